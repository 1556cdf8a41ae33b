#include "PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    struct VoiceRange
    {
        float lowest, highest;
    };

    // "Sopran", "Alt/Tenor/Bariton", "Tiefe Männerstimme", "Instrument".
    constexpr VoiceRange voiceRanges[] = { { 160.0f, 1100.0f }, { 75.0f, 800.0f }, { 70.0f, 450.0f }, { 70.0f, 1300.0f } };

    constexpr float lowestDetectableFrequency = 70.0f;
    constexpr double twoPi = 6.283185307179586;

    // Decimation: the low-pass stages' cut-off is 0.42 of the detector rate (2 pi 0.42 here).
    constexpr double lowpassCutoffRadians = 2.638937829015426;

    // Tracking (%) to the threshold of the first dip.
    constexpr float thresholdPerTrackingPercent = 0.002f;
    constexpr float thresholdAtNoTracking = 0.1f;
    constexpr float defaultTrackingPercent = 50.0f;

    // The gate: a newest half-frame quieter than this is not analysed.
    constexpr double silentEnergy = 1e-9;
    constexpr float gateLevelDb = -60.0f;
    constexpr double levelFloor = 1e-12;

    // While a voice is tracked, a dip counts up to this looser threshold.
    constexpr float voicedThresholdFactor = 1.6f;
    constexpr float voicedThresholdFloor = 0.22f;

    // Octave check: a first dip shallower than this may be a harmonic's; a dip at a longer lag less than
    // deeperDipFactor as deep calls for the harmonics test.
    constexpr float octaveCheckDepth = 0.04f;
    constexpr float deeperDipFactor = 0.4f;
    constexpr double harmonicPositionTolerance = 0.12;   // of a harmonic of the shorter lag
    constexpr double extraHarmonicEnergy = 0.05;         // of the harmonics both lags explain
    constexpr double highestHarmonicFraction = 0.45;     // of the detector rate
    constexpr double highestHarmonicHz = 5000.0;

    // After the harmonics test: the longer lag over 4, 3, 2 wins if its dip (searched within these
    // factors) is nearly as deep.
    constexpr int largestDivisor = 4;
    constexpr float divisorSearchBelow = 0.96f, divisorSearchAbove = 1.04f;
    constexpr float divisorDepthFactor = 1.5f, divisorDepthMargin = 0.02f;

    // Continuity: a lag outside these ratios of the tracked period is a jump, held back for up to
    // jumpsHeld analyses while the old period still has a dip within periodTolerance.
    constexpr float smallestSteadyRatio = 0.75f, largestSteadyRatio = 1.33f;
    constexpr float periodTolerance = 0.06f;
    constexpr float smallestSubharmonicStep = 1.5f;
    constexpr int jumpsHeld = 3;

    constexpr float flatCurvature = 1e-9f;
    constexpr float largestParabolicOffset = 0.5f;
}

DetectorSettings DetectorSettings::fromParameters (float voiceChoice, float trackingPercent) noexcept
{
    const int voice = voiceChoice > 0.0f ? (int) std::min (voiceChoice, 3.0f) : 0;   // NaN gives 0 too
    DetectorSettings settings;
    settings.lowestFrequency = std::max (voiceRanges[voice].lowest, lowestDetectableFrequency);
    settings.highestFrequency = voiceRanges[voice].highest;

    if (! std::isfinite (trackingPercent))
        trackingPercent = defaultTrackingPercent;

    settings.threshold = trackingPercent * thresholdPerTrackingPercent + thresholdAtNoTracking;
    return settings;
}

//==============================================================================
void PitchDetector::prepare (double sampleRate)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        sampleRate = 48000.0;

    result.decimation = std::max (1, (int) std::round (sampleRate / 48000.0));
    result.detectorRate = sampleRate / result.decimation;
    lowpassCoefficient = (float) std::exp (-lowpassCutoffRadians * result.detectorRate / sampleRate);

    ring.resize (frameSize);

    frameFft.prepare (11);
    halfFrameFft.prepare (10);

    for (auto* work : { &paddedNewestHalf, &spectrumRe, &spectrumIm, &correlation })
        work->resize (frameSize);
    for (auto* work : { &foldedRe, &foldedIm, &pairsRe, &pairsIm, &foldCos, &foldSin })
        work->resize (halfFrame);
    crossRe.resize (halfFrame + 1);
    crossIm.resize (halfFrame + 1);

    for (int bin = 0; bin < halfFrame; ++bin)
    {
        foldCos[(size_t) bin] = (float) std::cos (twoPi * bin / frameSize);
        foldSin[(size_t) bin] = (float) std::sin (twoPi * bin / frameSize);
    }

    frame.resize (frameSize);
    energyPrefix.resize (frameSize + 1);
    cmndf.resize (lagCount);
    normalisedDifference.resize (lagCount);

    hannWeights.resize (frameSize);
    for (int n = 0; n < frameSize; ++n)
        hannWeights[(size_t) n] = 0.5 - 0.5 * std::cos (twoPi * n / (frameSize - 1));
    weightedFrame.resize (frameSize);

    clearAudio();
}

void PitchDetector::clearAudio() noexcept
{
    decimationPhase = 0;
    lowpassStage1 = lowpassStage2 = 0.0f;
    ringWrite = hopCounter = 0;

    for (auto* work : { &ring, &paddedNewestHalf, &spectrumRe, &spectrumIm, &correlation, &foldedRe, &foldedIm,
                        &pairsRe, &pairsIm, &crossRe, &crossIm, &frame })
        std::fill (work->begin(), work->end(), 0.0f);

    std::fill (energyPrefix.begin(), energyPrefix.end(), 0.0);
    std::fill (cmndf.begin(), cmndf.end(), 1.0f);
    std::fill (normalisedDifference.begin(), normalisedDifference.end(), 1.0f);
    std::fill (weightedFrame.begin(), weightedFrame.end(), 0.0);
}

void PitchDetector::reset() noexcept
{
    result.voiced = false;
    result.period = 0.0f;
    missCount = jumpCount = 0;
}

//==============================================================================
void PitchDetector::feed (const float* left, const float* right, int numSamples) noexcept
{
    if (ring.empty())
        return;

    if (result.decimation == 1)
        feedUndecimated (left, right, numSamples);
    else
        feedDecimated (left, right, numSamples);
}

// Two one-pole low-pass stages, every decimation-th output into the ring. The filter states stay in locals
// through the loop: the analysis never reads them.
void PitchDetector::feedDecimated (const float* left, const float* right, int numSamples) noexcept
{
    const float coefficient = lowpassCoefficient;
    float stage1 = lowpassStage1, stage2 = lowpassStage2;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = right != nullptr ? (right[i] + left[i]) * 0.5f : left[i];

        stage1 = (stage1 - x) * coefficient + x;
        stage2 = (stage2 - stage1) * coefficient + stage1;

        if (++decimationPhase < result.decimation)
            continue;

        decimationPhase = 0;
        float sample = stage2;

        // A non-finite sample would stay in the low-pass states for good and turn every analysis
        // of the next 2048 samples into NaN: it enters as silence and the filters start afresh.
        if (! std::isfinite (sample))
        {
            sample = 0.0f;
            stage1 = stage2 = 0.0f;
        }

        ring[(size_t) ringWrite] = sample;
        ringWrite = (ringWrite + 1) & (frameSize - 1);

        if (++hopCounter == hopSize)
        {
            hopCounter = 0;
            analyse();
        }
    }

    lowpassStage1 = stage1;
    lowpassStage2 = stage2;
}

// Every host sample goes into the ring: in stretches that end at the ring's end or at the next analysis.
// The low-pass stages are unused at this rate, so a non-finite sample has no filter state to clear.
void PitchDetector::feedUndecimated (const float* left, const float* right, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const int length = std::min ({ numSamples - done, hopSize - hopCounter, frameSize - ringWrite });
        float* target = ring.data() + ringWrite;

        for (int i = 0; i < length; ++i)
        {
            const float x = right != nullptr ? (right[done + i] + left[done + i]) * 0.5f : left[done + i];
            target[i] = std::isfinite (x) ? x : 0.0f;
        }

        done += length;
        ringWrite = (ringWrite + length) & (frameSize - 1);
        hopCounter += length;

        if (hopCounter == hopSize)
        {
            hopCounter = 0;
            analyse();
        }
    }
}

//==============================================================================
void PitchDetector::analyse() noexcept
{
    copyFrameFromRing();

    const double newestSquares = computeEnergyPrefix();
    result.levelDb = (float) (10.0 * std::log10 (newestSquares / halfFrame + levelFloor));
    updateLagRange();
    candidateLag = -1;

    const double newestEnergy = energyPrefix[frameSize] - energyPrefix[halfFrame];

    if (newestEnergy < silentEnergy || result.levelDb < gateLevelDb)
    {
        result.voiced = false;
        return;
    }

    computeDifferenceFunctions (newestEnergy);

    const auto acceptance = result.voiced ? std::max (voicedThresholdFloor, voicedThresholdFactor * settings.threshold)
                                          : settings.threshold;
    const int dipLag = firstDipBelow (acceptance);

    if (dipLag < 0)
    {
        miss();
        return;
    }

    missCount = 0;
    candidateLag = checkOctave (dipLag);
    const int lag = applyContinuity (candidateLag, acceptance);

    // A dip at the end of the range may go on beyond it: no period.
    if (lag >= maxLag - 1)
    {
        miss();
        return;
    }

    result.voiced = true;
    result.period = (float) result.decimation * ((float) lag + parabolicOffset (lag));
}

void PitchDetector::copyFrameFromRing() noexcept
{
    const auto oldestCount = (size_t) (frameSize - ringWrite);
    std::memcpy (frame.data(), ring.data() + ringWrite, oldestCount * sizeof (float));
    std::memcpy (frame.data() + oldestCount, ring.data(), (size_t) ringWrite * sizeof (float));
}

// Running sums of the frame's squares (in four chains side by side); returns the sum of the squares of the
// newest half.
double PitchDetector::computeEnergyPrefix() noexcept
{
    return kernels->energyPrefix (frame.data(), frameSize, energyPrefix.data());
}

void PitchDetector::updateLagRange() noexcept
{
    maxLag = std::min ((int) std::ceil (result.detectorRate / settings.lowestFrequency), halfFrame - 1);
    minLag = std::max ((int) std::floor (result.detectorRate / settings.highestFrequency), 2);
}

void PitchDetector::correlateNewestHalfWithFrame (int lastLag) noexcept
{
    // z = a + i w, with a the newest half zero-padded and w the whole frame: Z[k] = A[k] + i W[k].
    std::memcpy (paddedNewestHalf.data(), frame.data() + halfFrame, halfFrame * sizeof (float));
    frameFft.perform (paddedNewestHalf.data(), frame.data(), spectrumRe.data(), spectrumIm.data(), false);

    // The cross spectrum of the two, then folded: it belongs to a real signal, so its inverse is a
    // half-length transform of (even samples, odd samples).
    kernels->crossSpectrum (spectrumRe.data(), spectrumIm.data(), crossRe.data(), crossIm.data(), frameSize);
    kernels->foldSpectrum (crossRe.data(), crossIm.data(), foldCos.data(), foldSin.data(), foldedRe.data(), foldedIm.data(), halfFrame);

    halfFrameFft.perform (foldedRe.data(), foldedIm.data(), pairsRe.data(), pairsIm.data(), true);

    // Only r(0..lastLag) is read: the indices halfFrame - lastLag .. halfFrame.
    const int firstPair = (halfFrame - lastLag) / 2;
    kernels->interleave (pairsRe.data() + firstPair, pairsIm.data() + firstPair, halfFrame / 2 - firstPair + 1,
                         correlation.data() + 2 * firstPair);
}

void PitchDetector::computeDifferenceFunctions (double newestEnergy) noexcept
{
    const int lastLag = std::min (maxLag + 1, halfFrame);
    correlateNewestHalfWithFrame (lastLag);

    const double zeroLagCorrelation = correlation[halfFrame];
    const double scale = std::abs (zeroLagCorrelation) > 1e-20 ? newestEnergy / zeroLagCorrelation : 0.0;

    cmndf[0] = 1.0f;
    kernels->differenceFunctions (energyPrefix.data(), correlation.data(), frameSize, newestEnergy, scale, lastLag,
                                  cmndf.data(), normalisedDifference.data());
}

// The first lag whose cmndf falls below the acceptance, followed down to the bottom of its dip; -1 for none.
int PitchDetector::firstDipBelow (float acceptance) const noexcept
{
    int lag = kernels->firstBelow (cmndf.data(), minLag, maxLag, acceptance);

    if (lag < 0)
        return -1;

    while (lag + 1 <= maxLag && cmndf[(size_t) lag] > cmndf[(size_t) (lag + 1)])
        ++lag;

    return lag;
}

// A much deeper dip at a longer lag whose harmonics the shorter lag cannot explain: the true period is
// that lag or the shortest whole fraction of it with a dip nearly as deep.
int PitchDetector::checkOctave (int dipLag) noexcept
{
    const auto dipDepth = vertexValue (dipLag);

    if (! (dipDepth > octaveCheckDepth))
        return dipLag;

    const int deepestLag = smallestNormalisedDifference (dipLag, maxLag);

    if (deepestLag <= dipLag || ! (vertexValue (deepestLag) < deeperDipFactor * dipDepth))
        return dipLag;

    for (int n = 0; n < frameSize; ++n)
        weightedFrame[(size_t) n] = hannWeights[(size_t) n] * frame[(size_t) n];

    if (! harmonicsNeedLongerPeriod (dipLag, deepestLag))
        return dipLag;

    const auto deepestDepth = vertexValue (deepestLag);

    for (int divisor = largestDivisor; divisor >= 2; --divisor)
    {
        const float fraction = (float) deepestLag / (float) divisor;
        const int from = std::max ((int) std::floor (divisorSearchBelow * fraction), minLag);
        const int to = std::min ((int) std::ceil (divisorSearchAbove * fraction), maxLag);

        if (from > to)
            continue;

        const int fractionLag = smallestNormalisedDifference (from, to);

        if (fractionLag > 0 && vertexValue (fractionLag) < divisorDepthFactor * deepestDepth + divisorDepthMargin)
            return fractionLag;
    }

    return deepestLag;
}

// A jump away from the tracked period is held back for up to jumpsHeld analyses, unless the new lag is a
// whole fraction of the old period (an octave or more upward).
int PitchDetector::applyContinuity (int lag, float acceptance) noexcept
{
    if (! result.voiced || ! (result.period > 0.0f))
        return lag;

    const float trackedLag = result.period / (float) result.decimation;
    const float periodsInTracked = trackedLag / (float) lag;
    const float ratio = (float) lag / trackedLag;
    const bool subharmonicStep = std::abs (periodsInTracked - std::round (periodsInTracked)) < periodTolerance
                                 && periodsInTracked > smallestSubharmonicStep;

    const bool jump = (ratio < smallestSteadyRatio || ratio > largestSteadyRatio) && ! subharmonicStep;

    if (! jump)
    {
        jumpCount = 0;
        return lag;
    }

    const int trackedDip = findMinimumNear (trackedLag, periodTolerance);

    if (trackedDip < 1 || ! (cmndf[(size_t) trackedDip] < acceptance))
    {
        jumpCount = 0;
        return lag;
    }

    if (++jumpCount <= jumpsHeld)
        return trackedDip;

    jumpCount = 0;
    return lag;
}

// The offset of the parabola's vertex through the cmndf around lag, within half a lag.
float PitchDetector::parabolicOffset (int lag) const noexcept
{
    if (lag <= 1 || lag >= maxLag)
        return 0.0f;

    const auto before = cmndf[(size_t) (lag - 1)], centre = cmndf[(size_t) lag], after = cmndf[(size_t) (lag + 1)];
    const auto curvature = before - 2.0f * centre + after;

    if (! (std::abs (curvature) > flatCurvature))
        return 0.0f;

    return std::clamp ((before - after) * 0.5f / curvature, -largestParabolicOffset, largestParabolicOffset);
}

void PitchDetector::miss() noexcept
{
    if (! result.voiced)
        return;

    if (++missCount <= missesHeld)
        return;

    result.voiced = false;
}

//==============================================================================
// The depth of the normalised difference's dip at lag: the vertex of the parabola through its
// neighbours where they curve upward, never below 0.
float PitchDetector::vertexValue (int lag) const noexcept
{
    const auto centre = normalisedDifference[(size_t) lag];

    if (lag > minLag && lag < maxLag)
    {
        const auto before = normalisedDifference[(size_t) (lag - 1)], after = normalisedDifference[(size_t) (lag + 1)];
        const auto curvature = before - 2.0f * centre + after;

        if (curvature > flatCurvature)
            return std::max (centre - (before - after) * (before - after) / (8.0f * curvature), 0.0f);
    }

    return centre;
}

int PitchDetector::smallestNormalisedDifference (int from, int to) const noexcept
{
    return kernels->firstSmallest (normalisedDifference.data(), from, to);
}

int PitchDetector::findMinimumNear (float lag, float tolerance) const noexcept
{
    const int from = std::max (minLag, (int) std::floor ((1.0f - tolerance) * lag));
    const int to = std::min (maxLag, (int) std::ceil ((1.0f + tolerance) * lag));

    if (from > to)
        return -1;

    return kernels->firstSmallest (cmndf.data(), from, to);
}

// Goertzel filters at the harmonics of the longer lag over the Hann-weighted frame: does energy lie at
// harmonics that the shorter lag does not explain?
bool PitchDetector::harmonicsNeedLongerPeriod (int shortLag, int longLag) noexcept
{
    const double detectorRate = result.detectorRate;
    double frequencies[maxHarmonicsTested], coefficients[maxHarmonicsTested], powers[maxHarmonicsTested];
    int count = 0;

    for (int harmonic = 1; harmonic <= maxHarmonicsTested; ++harmonic)
    {
        const double frequency = harmonic * (detectorRate / longLag);

        if (frequency > highestHarmonicFraction * detectorRate || frequency > highestHarmonicHz)
            break;

        frequencies[count] = frequency;
        coefficients[count] = 2.0 * std::cos (twoPi * frequency / detectorRate);
        ++count;
    }

    // All filters side by side: their recurrences do not wait for each other.
    kernels->goertzelPowers (weightedFrame.data(), frameSize, coefficients, count, powers);

    double explained = 1e-20, unexplained = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const double position = frequencies[i] / (detectorRate / shortLag);

        if (std::abs (position - std::round (position)) < harmonicPositionTolerance)
            explained += powers[i];
        else
            unexplained += powers[i];
    }

    return unexplained > extraHarmonicEnergy * explained;
}
