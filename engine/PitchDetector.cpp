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
    for (auto* work : { &newestHalf, &wholeFrame, &newestHalfSpectrum, &wholeFrameSpectrum, &complexCorrelation,
                        &packedFrame, &packedSpectrum })
        work->assign (frameSize, zero);

    crossHalves.assign (halfFrame, zero);
    correlationPairs.assign (halfFrame, zero);
    correlation.assign (frameSize, 0.0f);

    inverseTwiddles.resize (halfFrame);
    for (int k = 0; k < halfFrame; ++k)
        inverseTwiddles[(size_t) k] = std::polar (1.0f, (float) (twoPi * k / frameSize));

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
    for (int j = 0; j < halfFrame; ++j)
        packedFrame[(size_t) j] = { frame[(size_t) (halfFrame + j)], frame[(size_t) j] };
    for (int j = halfFrame; j < frameSize; ++j)
        packedFrame[(size_t) j] = { 0.0f, frame[(size_t) j] };

    fft.perform (packedFrame.data(), packedSpectrum.data(), false);

    // Cross spectrum C[k] = W[k] conj (A[k]) for k = 0..N/2, with A and W split off Z through the symmetry
    // of real signals' spectra: A = (Z[k] + conj Z[N-k]) / 2, W = (Z[k] - conj Z[N-k]) / 2i.
    // C is the spectrum of a real signal, so its inverse is taken as a half-length transform of
    // (even samples, odd samples): Y[k] = E[k] + i O[k] with E = (C[k] + conj C[N/2-k]) / 2 and
    // O = (C[k] - conj C[N/2-k]) e^(2 pi i k / N) / 2.
    const auto cross = [this] (int k) noexcept
    {
        const auto z = packedSpectrum[(size_t) k];
        const auto zMirror = std::conj (packedSpectrum[(size_t) ((frameSize - k) & (frameSize - 1))]);
        const auto a = (z + zMirror) * 0.5f;
        const auto wTimesTwoI = z - zMirror;
        const Complex w { wTimesTwoI.imag() * 0.5f, -wTimesTwoI.real() * 0.5f };
        return w * std::conj (a);
    };

    for (int k = 0; k <= halfFrame / 2; ++k)
    {
        const auto c = cross (k);
        const auto cMirror = std::conj (cross (halfFrame - k));
        const auto even = (c + cMirror) * 0.5f;
        const auto odd = (c - cMirror) * 0.5f * inverseTwiddles[(size_t) k];
        crossHalves[(size_t) k] = { even.real() - odd.imag(), even.imag() + odd.real() };

        if (k > 0 && k < halfFrame / 2)
        {
            // The mirrored bin N/2 - k uses the same two cross values.
            const auto evenMirror = std::conj (even);
            const auto oddMirror = (std::conj (cMirror) - std::conj (c)) * 0.5f * inverseTwiddles[(size_t) (halfFrame - k)];
            crossHalves[(size_t) (halfFrame - k)] = { evenMirror.real() - oddMirror.imag(), evenMirror.imag() + oddMirror.real() };
        }
    }

    halfFft.perform (crossHalves.data(), correlationPairs.data(), true);

    for (int m = 0; m < halfFrame; ++m)
    {
        correlation[(size_t) (2 * m)] = correlationPairs[(size_t) m].real();
        correlation[(size_t) (2 * m + 1)] = correlationPairs[(size_t) m].imag();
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

    cmndf[0] = 1.0f;
    double running = 0.0;

    for (int k = 1; k <= lastLag; ++k)
    {
        const double c = energyPrefix[(size_t) (frameSize - k)] - energyPrefix[(size_t) (halfFrame - k)] + newestEnergy;
        const double d = std::max (c - 2.0 * scale * (double) correlation[(size_t) (halfFrame - k)], 0.0);
        running += d;
        cmndf[(size_t) k] = running > 0.0 ? (float) (k * d / running) : 1.0f;
        normDiff[(size_t) k] = (float) (d / std::max (c, 1e-20));
    }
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

int PitchDetector::smallestNormDiff (int from, int to) const noexcept
{
    int best = from;

    for (int k = from + 1; k <= to; ++k)
        if (normDiff[(size_t) k] < normDiff[(size_t) best])
            best = k;

    return best;
}

int PitchDetector::findMinimumNear (float lag, float tolerance) const noexcept
{
    const int from = std::max (minLag, (int) std::floor ((1.0f - tolerance) * lag));
    const int to = std::min (maxLag, (int) std::ceil ((1.0f + tolerance) * lag));

    if (from > to)
        return -1;

    int best = from;

    for (int k = from + 1; k <= to; ++k)
        if (cmndf[(size_t) k] < cmndf[(size_t) best])
            best = k;

    return best;
}

bool PitchDetector::harmonicsNeedLongerPeriod (int shortLag, int longLag) const noexcept
{
    double common = 1e-20, extra = 0.0;

    for (int t = 1; t <= 10; ++t)
    {
        const double f = t * (detectorRate / longLag);

        if (f > 0.45 * detectorRate || f > 5000.0)
            break;

        const double w = 2.0 * std::cos (twoPi * f / detectorRate);
        double s1 = 0.0, s2 = 0.0;

        for (int n = 0; n < frameSize; ++n)
        {
            const double s = weightedFrame[(size_t) n] + w * s1 - s2;
            s2 = s1;
            s1 = s;
        }

        const double power = s1 * s1 + s2 * s2 - w * s1 * s2;
        const double position = f / (detectorRate / shortLag);

        if (std::abs (position - std::round (position)) < 0.12)
            common += power;
        else
            extra += power;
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

void PitchDetector::analyse()
{
    const auto* oldest = ring.data() + ringWrite;
    const auto oldestCount = (size_t) (frameSize - ringWrite);
    std::memcpy (frame.data(), oldest, oldestCount * sizeof (float));
    std::memcpy (frame.data() + oldestCount, ring.data(), (size_t) ringWrite * sizeof (float));

    double newestSquares = 0.0;
    energyPrefix[0] = 0.0;

    for (int i = 0; i < frameSize; ++i)
    {
        const double square = (double) frame[(size_t) i] * frame[(size_t) i];
        energyPrefix[(size_t) i + 1] = energyPrefix[(size_t) i] + square;

        if (i >= halfFrame)
            newestSquares += square;
    }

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
