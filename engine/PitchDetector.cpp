#include "PitchDetector.h"
#include "SimdKernels.h"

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

    constexpr float lowestFrequency = 70.0f;
    constexpr double twoPi = 6.283185307179586;
}

PitchDetector::PitchDetector() = default;

void PitchDetector::prepare (double sampleRate)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        sampleRate = 48000.0;

    decimation = std::max (1, (int) std::round (sampleRate / 48000.0));
    detectorRate = sampleRate / decimation;
    decimationPhase = 0;
    heldSample = lowpass1 = lowpass2 = 0.0f;
    lowpassCoeff = (float) std::exp (-2.638937829015426 * detectorRate / sampleRate);

    ring.assign (frameSize, 0.0f);
    ringWrite = hopCounter = 0;

    const Complex zero {};
    for (auto* work : { &newestHalf, &wholeFrame, &newestHalfSpectrum, &wholeFrameSpectrum, &complexCorrelation })
        work->assign (frameSize, zero);

    frameFft.prepare (11);
    halfFrameFft.prepare (10);

    for (auto* work : { &paddedNewestHalf, &spectrumRe, &spectrumIm, &correlation })
        work->assign (frameSize, 0.0f);
    for (auto* work : { &foldedRe, &foldedIm, &pairsRe, &pairsIm, &foldCos, &foldSin })
        work->assign (halfFrame, 0.0f);
    crossRe.assign (halfFrame + 1, 0.0f);
    crossIm.assign (halfFrame + 1, 0.0f);

    for (int k = 0; k < halfFrame; ++k)
    {
        foldCos[(size_t) k] = (float) std::cos (twoPi * k / frameSize);
        foldSin[(size_t) k] = (float) std::sin (twoPi * k / frameSize);
    }

    for (auto* work : { &lagDifference, &lagEnergy, &runningDifference })
        work->assign (lagCount, 0.0);

    frame.assign (frameSize, 0.0f);
    energyPrefix.assign (frameSize + 1, 0.0);
    cmndf.assign (lagCount, 1.0f);
    normDiff.assign (lagCount, 1.0f);

    hannWeights.resize (frameSize);
    for (int n = 0; n < frameSize; ++n)
        hannWeights[(size_t) n] = 0.5 - 0.5 * std::cos (twoPi * n / (frameSize - 1));
    weightedFrame.assign (frameSize, 0.0);
}

void PitchDetector::resetTracking()
{
    voiced = false;
    period = 0.0f;
    missCount = jumpCount = 0;
}

void PitchDetector::setBlockSettings (float voiceValue, float trackingValue)
{
    const int v = voiceValue > 0.0f ? std::min ((int) voiceValue, 3) : 0;   // NaN gives 0 too
    minFrequency = std::max (voiceRanges[v].lowest, lowestFrequency);
    maxFrequency = voiceRanges[v].highest;

    if (! std::isfinite (trackingValue))
        trackingValue = 50.0f;

    threshold = trackingValue * 0.002f + 0.1f;
}

void PitchDetector::feed (const float* left, const float* right, int numSamples)
{
    if (ring.empty())
        return;

    if (decimation == 1)
    {
        feedUndecimated (left, right, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float x = right != nullptr ? (right[i] + left[i]) * 0.5f : left[i];

        if (decimation > 1)
        {
            lowpass1 = (lowpass1 - x) * lowpassCoeff + x;
            lowpass2 = (lowpass2 - lowpass1) * lowpassCoeff + lowpass1;
            heldSample = lowpass2;

            if (++decimationPhase < decimation)
                continue;

            decimationPhase = 0;
            x = heldSample;
        }

        pushDetectorSample (x);
    }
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

void PitchDetector::pushDetectorSample (float x) noexcept
{
    // A non-finite sample would stay in the low-pass states for good and turn every analysis
    // of the next 2048 samples into NaN: it enters as silence and the filters start afresh.
    if (! std::isfinite (x))
    {
        x = 0.0f;
        lowpass1 = lowpass2 = heldSample = 0.0f;
    }

    ring[(size_t) ringWrite] = x;
    ringWrite = (ringWrite + 1) & (frameSize - 1);

    if (++hopCounter == hopSize)
    {
        hopCounter = 0;
        analyse();
    }
}

//==============================================================================
void PitchDetector::correlateWithComplexTransforms() noexcept
{
    for (int j = 0; j < frameSize; ++j)
    {
        newestHalf[(size_t) j] = { j < halfFrame ? frame[(size_t) (halfFrame + j)] : 0.0f, 0.0f };
        wholeFrame[(size_t) j] = { frame[(size_t) j], 0.0f };
    }

    fft.perform (newestHalf.data(), newestHalfSpectrum.data(), false);
    fft.perform (wholeFrame.data(), wholeFrameSpectrum.data(), false);

    for (int k = 0; k < frameSize; ++k)
        newestHalfSpectrum[(size_t) k] = wholeFrameSpectrum[(size_t) k] * std::conj (newestHalfSpectrum[(size_t) k]);

    fft.perform (newestHalfSpectrum.data(), complexCorrelation.data(), true);

    for (int i = 0; i < frameSize; ++i)
        correlation[(size_t) i] = complexCorrelation[(size_t) i].real();
}

void PitchDetector::correlateWithPackedTransforms() noexcept
{
    // z = a + i w, with a the newest half zero-padded and w the whole frame: Z[k] = A[k] + i W[k].
    std::memcpy (paddedNewestHalf.data(), frame.data() + halfFrame, halfFrame * sizeof (float));
    frameFft.perform (paddedNewestHalf.data(), frame.data(), spectrumRe.data(), spectrumIm.data(), false);

    // The cross spectrum of the two, then folded: it belongs to a real signal, so its inverse is a
    // half-length transform of (even samples, odd samples).
    kernels->crossSpectrum (spectrumRe.data(), spectrumIm.data(), crossRe.data(), crossIm.data(), frameSize);
    kernels->foldSpectrum (crossRe.data(), crossIm.data(), foldCos.data(), foldSin.data(), foldedRe.data(), foldedIm.data(), halfFrame);

    halfFrameFft.perform (foldedRe.data(), foldedIm.data(), pairsRe.data(), pairsIm.data(), true);

    for (int m = 0; m < halfFrame; ++m)
    {
        correlation[(size_t) (2 * m)] = pairsRe[(size_t) m];
        correlation[(size_t) (2 * m + 1)] = pairsIm[(size_t) m];
    }
}

void PitchDetector::computeDifferenceFunctions (double newestEnergy) noexcept
{
    if (useReferenceTransforms)
        correlateWithComplexTransforms();
    else
        correlateWithPackedTransforms();

    const double r0 = correlation[halfFrame];
    const double scale = std::abs (r0) > 1e-20 ? newestEnergy / r0 : 0.0;
    const int lastLag = std::min (maxLag + 1, halfFrame);

    // Three passes, so that only the running sum is serial.
    kernels->lagDifferences (energyPrefix.data(), correlation.data(), frameSize, newestEnergy, scale, lastLag,
                             lagEnergy.data(), lagDifference.data());

    double running = 0.0;
    for (int lag = 1; lag <= lastLag; ++lag)
    {
        running += lagDifference[(size_t) lag];
        runningDifference[(size_t) lag] = running;
    }

    cmndf[0] = 1.0f;
    kernels->normaliseLags (lagDifference.data(), runningDifference.data(), lagEnergy.data(), lastLag, cmndf.data(), normDiff.data());
}

float PitchDetector::vertexValue (int x) const noexcept
{
    const auto centre = normDiff[(size_t) x];

    if (x > minLag && x < maxLag)
    {
        const auto before = normDiff[(size_t) (x - 1)], after = normDiff[(size_t) (x + 1)];
        const auto kappa = before - 2.0f * centre + after;

        if (kappa > 1e-9f)
            return std::max (centre - (before - after) * (before - after) / (8.0f * kappa), 0.0f);
    }

    return centre;
}

namespace
{
    // The first index of the smallest value in values[from..to] (a later one wins only when strictly smaller).
    template <typename Values>
    int firstSmallest (const Values& values, int from, int to) noexcept
    {
        const auto begin = std::begin (values);
        return (int) (std::min_element (begin + from, begin + to + 1) - begin);
    }
}

int PitchDetector::smallestNormDiff (int from, int to) const noexcept
{
    return firstSmallest (normDiff, from, to);
}

int PitchDetector::findMinimumNear (float lag, float tolerance) const noexcept
{
    const int from = std::max (minLag, (int) std::floor ((1.0f - tolerance) * lag));
    const int to = std::min (maxLag, (int) std::ceil ((1.0f + tolerance) * lag));

    if (from > to)
        return -1;

    return firstSmallest (cmndf, from, to);
}

// Goertzel filters at the harmonics of the longer lag over the Hann-weighted frame: does energy lie at
// harmonics that the shorter lag does not explain?
bool PitchDetector::harmonicsNeedLongerPeriod (int shortLag, int longLag) const noexcept
{
    double frequencies[maxHarmonicsTested], coefficients[maxHarmonicsTested], powers[maxHarmonicsTested];
    int count = 0;

    for (int harmonic = 1; harmonic <= maxHarmonicsTested; ++harmonic)
    {
        const double f = harmonic * (detectorRate / longLag);

        if (f > 0.45 * detectorRate || f > 5000.0)
            break;

        frequencies[count] = f;
        coefficients[count] = 2.0 * std::cos (twoPi * f / detectorRate);
        ++count;
    }

    // All filters side by side: their recurrences do not wait for each other.
    kernels->goertzelPowers (weightedFrame.data(), frameSize, coefficients, count, powers);

    double common = 1e-20, extra = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const double position = frequencies[i] / (detectorRate / shortLag);

        if (std::abs (position - std::round (position)) < 0.12)
            common += powers[i];
        else
            extra += powers[i];
    }

    return extra > 0.05 * common;
}

void PitchDetector::miss() noexcept
{
    if (! voiced)
        return;

    if (++missCount <= missesHeld)
        return;

    voiced = false;
}

// Prefix sums of the squares in four chains of 512 side by side (their additions need not wait for each
// other), joined afterwards; returns the sum of the squares of the newest half.
double PitchDetector::computeEnergyPrefix() noexcept
{
    constexpr int chains = 4, chain = frameSize / chains;
    double chainSum[chains] {};
    const float* x = frame.data();
    double* prefix = energyPrefix.data();
    prefix[0] = 0.0;

    for (int i = 0; i < chain; ++i)
    {
        for (int c = 0; c < chains; ++c)
        {
            const double value = x[c * chain + i];
            chainSum[c] += value * value;
            prefix[c * chain + i + 1] = chainSum[c];
        }
    }

    double chainStart = 0.0;
    for (int c = 1; c < chains; ++c)
    {
        chainStart += chainSum[c - 1];
        for (int i = c * chain + 1; i <= (c + 1) * chain; ++i)
            prefix[i] += chainStart;
    }

    return chainSum[2] + chainSum[3];
}

void PitchDetector::analyse()
{
    const auto* oldest = ring.data() + ringWrite;
    const auto oldestCount = (size_t) (frameSize - ringWrite);
    std::memcpy (frame.data(), oldest, oldestCount * sizeof (float));
    std::memcpy (frame.data() + oldestCount, ring.data(), (size_t) ringWrite * sizeof (float));

    const double newestSquares = computeEnergyPrefix();
    levelDb = (float) (10.0 * std::log10 (newestSquares / halfFrame + 1e-12));

    maxLag = std::min ((int) std::ceil (detectorRate / minFrequency), halfFrame - 1);
    minLag = std::max ((int) std::floor (detectorRate / maxFrequency), 2);

    const double newestEnergy = energyPrefix[frameSize] - energyPrefix[halfFrame];

    if (newestEnergy < 1e-9 || levelDb < -60.0f)
    {
        voiced = false;
        return;
    }

    computeDifferenceFunctions (newestEnergy);

    const auto thr = voiced ? std::max (0.22f, 1.6f * threshold) : threshold;

    int e = -1;
    for (int k = minLag; k <= maxLag; ++k)
    {
        if (cmndf[(size_t) k] < thr)
        {
            e = k;
            break;
        }
    }

    if (e < 0)
    {
        miss();
        return;
    }

    while (e + 1 <= maxLag && cmndf[(size_t) e] > cmndf[(size_t) (e + 1)])
        ++e;

    missCount = 0;

    // Octave check: a much deeper dip at a longer lag whose harmonics the shorter lag cannot explain.
    const auto depthAtE = vertexValue (e);

    if (depthAtE > 0.04f)
    {
        const int j = smallestNormDiff (e, maxLag);

        if (j > e && vertexValue (j) < 0.4f * depthAtE)
        {
            for (int n = 0; n < frameSize; ++n)
                weightedFrame[(size_t) n] = hannWeights[(size_t) n] * frame[(size_t) n];

            if (harmonicsNeedLongerPeriod (e, j))
            {
                const auto depthAtJ = vertexValue (j);
                int chosen = j;

                for (int n = 4; n >= 2; --n)
                {
                    const float q = (float) j / (float) n;
                    const int lo = std::max ((int) std::floor (0.96f * q), minLag);
                    const int hi = std::min ((int) std::ceil (1.04f * q), maxLag);

                    if (lo > hi)
                        continue;

                    const int m = smallestNormDiff (lo, hi);

                    if (m > 0 && vertexValue (m) < 1.5f * depthAtJ + 0.02f)
                    {
                        chosen = m;
                        break;
                    }
                }

                e = chosen;
            }
        }
    }

    // Continuity: a jump away from the tracked period is held back for up to three analyses, unless the
    // new lag is a whole fraction of the old period (an octave or more upward).
    if (voiced && period > 0.0f)
    {
        const float g = period / (float) decimation;
        const float u = g / (float) e;
        const float ratio = (float) e / g;
        const bool subharmonicStep = std::abs (u - std::round (u)) < 0.06f && u > 1.5f;

        if ((ratio < 0.75f || ratio > 1.33f) && ! subharmonicStep)
        {
            const int m = findMinimumNear (g, 0.06f);

            if (m >= 1 && cmndf[(size_t) m] < thr)
            {
                if (++jumpCount < 4)
                    e = m;
                else
                    jumpCount = 0;
            }
            else
            {
                jumpCount = 0;
            }
        }
        else
        {
            jumpCount = 0;
        }
    }

    if (e >= maxLag - 1)
    {
        miss();
        return;
    }

    float offset = 0.0f;

    if (e > 1 && e < maxLag)
    {
        const auto before = cmndf[(size_t) (e - 1)], centre = cmndf[(size_t) e], after = cmndf[(size_t) (e + 1)];
        const auto kappa = before - 2.0f * centre + after;

        if (std::abs (kappa) > 1e-9f)
            offset = juce::jlimit (-0.5f, 0.5f, (before - after) * 0.5f / kappa);
    }

    voiced = true;
    period = (float) decimation * ((float) e + offset);
}
