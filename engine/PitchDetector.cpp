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

//==============================================================================
namespace
{
    // Radix-4 butterflies of a Stockham pass. Butterfly p of a pass with stride s reads the four inputs
    // q + s (p + m quarter) and writes q + s (4p + r), m, r = 0..3, q = 0..s-1; its twiddles w, w^2, w^3
    // lie at table[6p..6p+5]. dir is +1 forward and -1 inverse.
    struct Quad
    {
        float re, im;
    };

    inline void butterfly (Quad a, Quad b, Quad c, Quad d, const float* w, float dir,
                           Quad& y0, Quad& y1, Quad& y2, Quad& y3) noexcept
    {
        const float sumAcRe = a.re + c.re, sumAcIm = a.im + c.im, difAcRe = a.re - c.re, difAcIm = a.im - c.im;
        const float sumBdRe = b.re + d.re, sumBdIm = b.im + d.im;
        const float rotRe = dir * (b.im - d.im), rotIm = -dir * (b.re - d.re);   // -i dir (b - d)

        const float t1Re = difAcRe + rotRe, t1Im = difAcIm + rotIm;
        const float t2Re = sumAcRe - sumBdRe, t2Im = sumAcIm - sumBdIm;
        const float t3Re = difAcRe - rotRe, t3Im = difAcIm - rotIm;
        const float w1Im = dir * w[1], w2Im = dir * w[3], w3Im = dir * w[5];

        y0 = { sumAcRe + sumBdRe, sumAcIm + sumBdIm };
        y1 = { t1Re * w[0] - t1Im * w1Im, t1Re * w1Im + t1Im * w[0] };
        y2 = { t2Re * w[2] - t2Im * w2Im, t2Re * w2Im + t2Im * w[2] };
        y3 = { t3Re * w[4] - t3Im * w3Im, t3Re * w3Im + t3Im * w[4] };
    }

    // Stride 1: one butterfly per p, along p.
    void firstPass (const float* __restrict xRe, const float* __restrict xIm, float* __restrict yRe, float* __restrict yIm,
                    const float* __restrict table, int quarter, float dir) noexcept
    {
        for (int p = 0; p < quarter; ++p)
        {
            Quad y0, y1, y2, y3;
            butterfly ({ xRe[p], xIm[p] }, { xRe[p + quarter], xIm[p + quarter] },
                       { xRe[p + 2 * quarter], xIm[p + 2 * quarter] }, { xRe[p + 3 * quarter], xIm[p + 3 * quarter] },
                       table + 6 * p, dir, y0, y1, y2, y3);
            yRe[4 * p] = y0.re;     yIm[4 * p] = y0.im;
            yRe[4 * p + 1] = y1.re; yIm[4 * p + 1] = y1.im;
            yRe[4 * p + 2] = y2.re; yIm[4 * p + 2] = y2.im;
            yRe[4 * p + 3] = y3.re; yIm[4 * p + 3] = y3.im;
        }
    }

    // One butterfly's columns q = 0..count-1, each array given on its own so that the loop vectorises.
    void columns (const float* __restrict aRe, const float* __restrict aIm, const float* __restrict bRe, const float* __restrict bIm,
                  const float* __restrict cRe, const float* __restrict cIm, const float* __restrict dRe, const float* __restrict dIm,
                  float* __restrict y0Re, float* __restrict y0Im, float* __restrict y1Re, float* __restrict y1Im,
                  float* __restrict y2Re, float* __restrict y2Im, float* __restrict y3Re, float* __restrict y3Im,
                  int count, const float* w, float dir) noexcept
    {
        const float tw[6] = { w[0], w[1], w[2], w[3], w[4], w[5] };

        for (int q = 0; q < count; ++q)
        {
            Quad y0, y1, y2, y3;
            butterfly ({ aRe[q], aIm[q] }, { bRe[q], bIm[q] }, { cRe[q], cIm[q] }, { dRe[q], dIm[q] }, tw, dir, y0, y1, y2, y3);
            y0Re[q] = y0.re; y0Im[q] = y0.im;
            y1Re[q] = y1.re; y1Im[q] = y1.im;
            y2Re[q] = y2.re; y2Im[q] = y2.im;
            y3Re[q] = y3.re; y3Im[q] = y3.im;
        }
    }

    void laterPass (const float* xRe, const float* xIm, float* yRe, float* yIm, const float* table, int quarter, int s, float dir) noexcept
    {
        const int step = s * quarter;

        for (int p = 0; p < quarter; ++p)
        {
            const float* inRe = xRe + s * p;
            const float* inIm = xIm + s * p;
            float* outRe = yRe + 4 * s * p;
            float* outIm = yIm + 4 * s * p;

            columns (inRe, inIm, inRe + step, inIm + step, inRe + 2 * step, inIm + 2 * step, inRe + 3 * step, inIm + 3 * step,
                     outRe, outIm, outRe + s, outIm + s, outRe + 2 * s, outIm + 2 * s, outRe + 3 * s, outIm + 3 * s,
                     s, table + 6 * p, dir);
        }
    }

    void radix2LastPass (const float* __restrict xRe, const float* __restrict xIm,
                         float* __restrict yRe, float* __restrict yIm, int s) noexcept
    {
        for (int q = 0; q < s; ++q)
        {
            const float aRe = xRe[q], aIm = xIm[q], bRe = xRe[q + s], bIm = xIm[q + s];
            yRe[q] = aRe + bRe;
            yIm[q] = aIm + bIm;
            yRe[q + s] = aRe - bRe;
            yIm[q + s] = aIm - bIm;
        }
    }
}

void PitchDetector::SplitFft::prepare (int order)
{
    size = 1 << order;
    workRe.assign ((size_t) size, 0.0f);
    workIm.assign ((size_t) size, 0.0f);
    twiddles.clear();

    for (int n = size; n >= 4; n /= 4)
    {
        for (int p = 0; p < n / 4; ++p)
        {
            for (int r = 1; r <= 3; ++r)
            {
                const double angle = -twoPi * r * p / n;
                twiddles.push_back ((float) std::cos (angle));
                twiddles.push_back ((float) std::sin (angle));
            }
        }
    }
}

void PitchDetector::SplitFft::perform (const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse) noexcept
{
    int radix4Passes = 0;
    int rest = size;
    for (; rest >= 4; rest /= 4)
        ++radix4Passes;

    const int passes = radix4Passes + (rest == 2 ? 1 : 0);
    const float dir = inverse ? -1.0f : 1.0f;

    // Ping-pong between the output and the work arrays so that the last pass lands in the output.
    float* targetsRe[] = { outRe, workRe.data() };
    float* targetsIm[] = { outIm, workIm.data() };
    int target = passes % 2 == 1 ? 0 : 1;

    const float* srcRe = inRe;
    const float* srcIm = inIm;
    const float* table = twiddles.data();
    int s = 1;

    for (int n = size; n >= 4; n /= 4)
    {
        if (s == 1)
            firstPass (srcRe, srcIm, targetsRe[target], targetsIm[target], table, n / 4, dir);
        else
            laterPass (srcRe, srcIm, targetsRe[target], targetsIm[target], table, n / 4, s, dir);

        table += 6 * (n / 4);
        srcRe = targetsRe[target];
        srcIm = targetsIm[target];
        target ^= 1;
        s *= 4;
    }

    if (rest == 2)
        radix2LastPass (srcRe, srcIm, targetsRe[target], targetsIm[target], s);
}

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
    std::memcpy (paddedNewestHalf.data(), frame.data() + halfFrame, halfFrame * sizeof (float));
    frameFft.perform (paddedNewestHalf.data(), frame.data(), spectrumRe.data(), spectrumIm.data(), false);

    // Cross spectrum C[k] = W[k] conj (A[k]) for k = 0..N/2, with A and W split off Z through the symmetry
    // of real signals' spectra: A = (Z[k] + conj Z[N-k]) / 2, W = (Z[k] - conj Z[N-k]) / 2i.
    {
        const float* __restrict zRe = spectrumRe.data();
        const float* __restrict zIm = spectrumIm.data();
        float* __restrict cRe = crossRe.data();
        float* __restrict cIm = crossIm.data();

        const auto crossAt = [=] (int k, int mirror) noexcept
        {
            const float aRe = (zRe[k] + zRe[mirror]) * 0.5f, aIm = (zIm[k] - zIm[mirror]) * 0.5f;
            const float wRe = (zIm[k] + zIm[mirror]) * 0.5f, wIm = (zRe[mirror] - zRe[k]) * 0.5f;
            cRe[k] = wRe * aRe + wIm * aIm;
            cIm[k] = wIm * aRe - wRe * aIm;
        };

        crossAt (0, 0);
        for (int k = 1; k <= halfFrame; ++k)
            crossAt (k, frameSize - k);
    }

    // C belongs to a real signal, so its inverse is a half-length transform of (even samples, odd samples):
    // Y[k] = E[k] + i O[k], E = (C[k] + conj C[N/2-k]) / 2, O = (C[k] - conj C[N/2-k]) e^(2 pi i k / N) / 2.
    // The factor 1 / (N/2) gives the plain inverse's scale.
    {
        constexpr float half = 0.5f / (float) halfFrame;
        const float* cRe = crossRe.data();
        const float* cIm = crossIm.data();
        const float* twRe = foldCos.data();
        const float* twIm = foldSin.data();
        float* yRe = foldedRe.data();
        float* yIm = foldedIm.data();

        const auto foldAt = [=] (int k, int mirror) noexcept
        {
            const float eRe = (cRe[k] + cRe[mirror]) * half, eIm = (cIm[k] - cIm[mirror]) * half;
            const float dRe = (cRe[k] - cRe[mirror]) * half, dIm = (cIm[k] + cIm[mirror]) * half;
            yRe[k] = eRe - (dRe * twIm[k] + dIm * twRe[k]);
            yIm[k] = eIm + (dRe * twRe[k] - dIm * twIm[k]);
        };

        for (int k = 0; k < halfFrame; ++k)
            foldAt (k, halfFrame - k);
    }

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
    const double* prefix = energyPrefix.data();
    const float* corr = correlation.data();
    double* energyOf = lagEnergy.data();
    double* differenceOf = lagDifference.data();
    double* runningOf = runningDifference.data();

    const auto differenceAt = [=] (int k, int newer, int older, int correlationIndex) noexcept
    {
        const double c = prefix[newer] - prefix[older] + newestEnergy;
        energyOf[k] = c;
        differenceOf[k] = std::max (c - 2.0 * scale * (double) corr[correlationIndex], 0.0);
    };

    for (int k = 1; k <= lastLag; ++k)
        differenceAt (k, frameSize - k, halfFrame - k, halfFrame - k);

    double running = 0.0;
    for (int k = 1; k <= lastLag; ++k)
    {
        running += differenceOf[k];
        runningOf[k] = running;
    }

    float* cmndfOf = cmndf.data();
    float* normDiffOf = normDiff.data();
    cmndfOf[0] = 1.0f;

    for (int k = 1; k <= lastLag; ++k)
    {
        const double d = differenceOf[k], sum = runningOf[k];
        cmndfOf[k] = sum > 0.0 ? (float) (k * d / sum) : 1.0f;
        normDiffOf[k] = (float) (d / std::max (energyOf[k], 1e-20));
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

    // Prefix sums of the squares in four interleaved chains of 512, joined afterwards.
    constexpr int chain = frameSize / 4;
    double chainSum[4] {};
    energyPrefix[0] = 0.0;

    for (int i = 0; i < chain; ++i)
    {
        for (int c = 0; c < 4; ++c)
        {
            const double x = frame[(size_t) (c * chain + i)];
            chainSum[c] += x * x;
            energyPrefix[(size_t) (c * chain + i + 1)] = chainSum[c];
        }
    }

    double chainStart = 0.0;
    for (int c = 1; c < 4; ++c)
    {
        chainStart += chainSum[c - 1];
        for (int i = c * chain + 1; i <= (c + 1) * chain; ++i)
            energyPrefix[(size_t) i] += chainStart;
    }

    const double newestSquares = chainSum[2] + chainSum[3];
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
