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

//==============================================================================
// The transform's helpers are inlined into each copy of perform, so that every copy gets its own code.
#define MELODROSSELUNG_FFT_INLINE inline __attribute__ ((always_inline))

// On x86 the transform is built a second time for processors with AVX2 (chosen in prepare).
#if defined (__x86_64__) || defined (__i386__)
 #define MELODROSSELUNG_FFT_HAS_AVX_BUILD 1
#else
 #define MELODROSSELUNG_FFT_HAS_AVX_BUILD 0
#endif

// The other loops of the analysis are built twice as well where the compiler can: the copy for AVX2 is
// chosen when the library loads. Neither copy fuses multiplies and adds, so both give the same results.
// ThreadSanitizer cannot run the load-time resolvers of such copies, so its builds keep one copy.
#if MELODROSSELUNG_FFT_HAS_AVX_BUILD && ! defined (__SANITIZE_THREAD__)
 #define MELODROSSELUNG_WITH_AVX_COPY __attribute__ ((target_clones ("avx2", "default")))
#else
 #define MELODROSSELUNG_WITH_AVX_COPY
#endif

namespace
{
    // Four floats processed as one: the first pass runs along p four butterflies at a time, the later
    // passes along q.
    typedef float Vec4 __attribute__ ((vector_size (16)));

    MELODROSSELUNG_FFT_INLINE Vec4 load4 (const float* source) noexcept
    {
        Vec4 v;
        std::memcpy (&v, source, sizeof (v));
        return v;
    }

    MELODROSSELUNG_FFT_INLINE void store4 (float* target, Vec4 v) noexcept
    {
        std::memcpy (target, &v, sizeof (v));
    }

    // Eight floats as one, for the passes of stride 16 and more. Where the processor has AVX, the
    // transform runs in a copy built for it (see perform); elsewhere these are pairs of four.
    typedef float Vec8 __attribute__ ((vector_size (32)));

    template <typename V, typename T>
    MELODROSSELUNG_FFT_INLINE V loadVector (const T* source) noexcept
    {
        V v;
        std::memcpy (&v, source, sizeof (v));
        return v;
    }

    template <typename T, typename V>
    MELODROSSELUNG_FFT_INLINE void storeVector (T* target, const V& v) noexcept
    {
        std::memcpy (target, &v, sizeof (v));
    }

   #if defined (__clang__)
    #define MELODROSSELUNG_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector (a, b, i0, i1, i2, i3)
   #else
    #define MELODROSSELUNG_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle (a, b, Vec4i { i0, i1, i2, i3 })
    typedef int Vec4i __attribute__ ((vector_size (16)));
   #endif

    // Rows (a, b, c, d) become columns: out[i] = (a[i], b[i], c[i], d[i]).
    MELODROSSELUNG_FFT_INLINE void transpose (Vec4 a, Vec4 b, Vec4 c, Vec4 d, Vec4 out[4]) noexcept
    {
        const Vec4 ab01 = MELODROSSELUNG_SHUFFLE (a, b, 0, 4, 1, 5), ab23 = MELODROSSELUNG_SHUFFLE (a, b, 2, 6, 3, 7);
        const Vec4 cd01 = MELODROSSELUNG_SHUFFLE (c, d, 0, 4, 1, 5), cd23 = MELODROSSELUNG_SHUFFLE (c, d, 2, 6, 3, 7);
        out[0] = MELODROSSELUNG_SHUFFLE (ab01, cd01, 0, 1, 4, 5);
        out[1] = MELODROSSELUNG_SHUFFLE (ab01, cd01, 2, 3, 6, 7);
        out[2] = MELODROSSELUNG_SHUFFLE (ab23, cd23, 0, 1, 4, 5);
        out[3] = MELODROSSELUNG_SHUFFLE (ab23, cd23, 2, 3, 6, 7);
    }

    MELODROSSELUNG_FFT_INLINE Vec4 reversed (Vec4 v) noexcept
    {
        return MELODROSSELUNG_SHUFFLE (v, v, 3, 2, 1, 0);
    }

    // (a0, b0, a1, b1) and (a2, b2, a3, b3).
    MELODROSSELUNG_FFT_INLINE void interleave (Vec4 a, Vec4 b, Vec4& low, Vec4& high) noexcept
    {
        low = MELODROSSELUNG_SHUFFLE (a, b, 0, 4, 1, 5);
        high = MELODROSSELUNG_SHUFFLE (a, b, 2, 6, 3, 7);
    }

    #undef MELODROSSELUNG_SHUFFLE

   #if defined (__clang__)
    #define MELODROSSELUNG_SHUFFLE8(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
   #else
    typedef int Vec8i __attribute__ ((vector_size (32)));
    #define MELODROSSELUNG_SHUFFLE8(a, b, ...) __builtin_shuffle (a, b, Vec8i { __VA_ARGS__ })
   #endif

    // The same transposition in each half: out[i] = (a[i], b[i], c[i], d[i], a[i + 4], b[i + 4], c[i + 4], d[i + 4]).
    MELODROSSELUNG_FFT_INLINE void transpose (Vec8 a, Vec8 b, Vec8 c, Vec8 d, Vec8 out[4]) noexcept
    {
        const Vec8 ab01 = MELODROSSELUNG_SHUFFLE8 (a, b, 0, 8, 1, 9, 4, 12, 5, 13), ab23 = MELODROSSELUNG_SHUFFLE8 (a, b, 2, 10, 3, 11, 6, 14, 7, 15);
        const Vec8 cd01 = MELODROSSELUNG_SHUFFLE8 (c, d, 0, 8, 1, 9, 4, 12, 5, 13), cd23 = MELODROSSELUNG_SHUFFLE8 (c, d, 2, 10, 3, 11, 6, 14, 7, 15);
        out[0] = MELODROSSELUNG_SHUFFLE8 (ab01, cd01, 0, 1, 8, 9, 4, 5, 12, 13);
        out[1] = MELODROSSELUNG_SHUFFLE8 (ab01, cd01, 2, 3, 10, 11, 6, 7, 14, 15);
        out[2] = MELODROSSELUNG_SHUFFLE8 (ab23, cd23, 0, 1, 8, 9, 4, 5, 12, 13);
        out[3] = MELODROSSELUNG_SHUFFLE8 (ab23, cd23, 2, 3, 10, 11, 6, 7, 14, 15);
    }

    #undef MELODROSSELUNG_SHUFFLE8

    // The transposed outputs of butterflies p, p + 1, ... into their places 4p + r.
    MELODROSSELUNG_FFT_INLINE void storeRows (float* y, int p, const Vec4 rows[4]) noexcept
    {
        for (int i = 0; i < 4; ++i)
            store4 (y + 4 * (p + i), rows[i]);
    }

    MELODROSSELUNG_FFT_INLINE void storeHalves (float* lowTarget, float* highTarget, const Vec8& v) noexcept
    {
        std::memcpy (lowTarget, &v, sizeof (v) / 2);
        std::memcpy (highTarget, reinterpret_cast<const char*> (&v) + sizeof (v) / 2, sizeof (v) / 2);
    }

    MELODROSSELUNG_FFT_INLINE void storeRows (float* y, int p, const Vec8 rows[4]) noexcept
    {
        for (int i = 0; i < 4; ++i)
            storeHalves (y + 4 * (p + i), y + 4 * (p + 4 + i), rows[i]);
    }

    typedef double Vec4d __attribute__ ((vector_size (32)));

    MELODROSSELUNG_FFT_INLINE Vec4d reversed (const Vec4d& v) noexcept
    {
        return Vec4d { v[3], v[2], v[1], v[0] };
    }

    // The values rounded to float, as a cast of each would.
    MELODROSSELUNG_FFT_INLINE void store4f (float* target, const Vec4d& v) noexcept
    {
        store4 (target, __builtin_convertvector (v, Vec4));
    }

    template <typename T>
    struct Split
    {
        T re, im;
    };

    // The twiddles w, w^2, w^3 of one butterfly (or of four, one per lane).
    template <typename T>
    struct Twiddles
    {
        T w1Re, w1Im, w2Re, w2Im, w3Re, w3Im;
    };

    // One radix-4 butterfly (or four side by side). The inverse conjugates the twiddles and turns the
    // rotation by -i into one by +i; negations are exact, so both directions round as one shared form would.
    template <bool inverse, typename T>
    MELODROSSELUNG_FFT_INLINE void butterfly (Split<T> a, Split<T> b, Split<T> c, Split<T> d, const Twiddles<T>& w, Split<T> y[4]) noexcept
    {
        const T sumAcRe = a.re + c.re, sumAcIm = a.im + c.im, difAcRe = a.re - c.re, difAcIm = a.im - c.im;
        const T sumBdRe = b.re + d.re, sumBdIm = b.im + d.im;
        const T rotRe = inverse ? d.im - b.im : b.im - d.im;
        const T rotIm = inverse ? b.re - d.re : d.re - b.re;

        const T t1Re = difAcRe + rotRe, t1Im = difAcIm + rotIm;
        const T t2Re = sumAcRe - sumBdRe, t2Im = sumAcIm - sumBdIm;
        const T t3Re = difAcRe - rotRe, t3Im = difAcIm - rotIm;
        const T w1Im = inverse ? -w.w1Im : w.w1Im, w2Im = inverse ? -w.w2Im : w.w2Im, w3Im = inverse ? -w.w3Im : w.w3Im;

        y[0] = { sumAcRe + sumBdRe, sumAcIm + sumBdIm };
        y[1] = { t1Re * w.w1Re - t1Im * w1Im, t1Re * w1Im + t1Im * w.w1Re };
        y[2] = { t2Re * w.w2Re - t2Im * w2Im, t2Re * w2Im + t2Im * w.w2Re };
        y[3] = { t3Re * w.w3Re - t3Im * w3Im, t3Re * w3Im + t3Im * w.w3Re };
    }

    // The stride-1 pass: butterfly p reads p + m quarter (m = 0..3) and writes 4p + r (r = 0..3). A vector
    // of butterflies at a time, their outputs transposed into place; the twiddles lie in six planes of quarter.
    template <bool inverse, typename V>
    MELODROSSELUNG_FFT_INLINE void firstPass (const float* xRe, const float* xIm, float* yRe, float* yIm, const float* planes, int quarter) noexcept
    {
        constexpr int width = (int) (sizeof (V) / sizeof (float));
        int p = 0;

        for (; p + width <= quarter; p += width)
        {
            const auto at = [=] (const float* x, int m) { return loadVector<V> (x + p + m * quarter); };
            const Twiddles<V> w { at (planes, 0), at (planes, 1), at (planes, 2), at (planes, 3), at (planes, 4), at (planes, 5) };
            Split<V> y[4];
            butterfly<inverse, V> ({ at (xRe, 0), at (xIm, 0) }, { at (xRe, 1), at (xIm, 1) },
                                   { at (xRe, 2), at (xIm, 2) }, { at (xRe, 3), at (xIm, 3) }, w, y);

            V rows[4];
            transpose (y[0].re, y[1].re, y[2].re, y[3].re, rows);
            storeRows (yRe, p, rows);
            transpose (y[0].im, y[1].im, y[2].im, y[3].im, rows);
            storeRows (yIm, p, rows);
        }

        for (; p < quarter; ++p)   // short transforms
        {
            const Twiddles<float> w { planes[p], planes[quarter + p], planes[2 * quarter + p],
                                      planes[3 * quarter + p], planes[4 * quarter + p], planes[5 * quarter + p] };
            Split<float> y[4];
            butterfly<inverse, float> ({ xRe[p], xIm[p] }, { xRe[p + quarter], xIm[p + quarter] },
                                       { xRe[p + 2 * quarter], xIm[p + 2 * quarter] }, { xRe[p + 3 * quarter], xIm[p + 3 * quarter] }, w, y);

            for (int r = 0; r < 4; ++r)
            {
                yRe[4 * p + r] = y[r].re;
                yIm[4 * p + r] = y[r].im;
            }
        }
    }

    // A pass of stride s (a power of four, at least 4): butterfly p reads q + s (p + m quarter) and writes
    // q + s (4p + r) for q = 0..s-1, all with the twiddles at table[6p..6p+5]; V holds a run of q.
    template <bool inverse, typename V>
    MELODROSSELUNG_FFT_INLINE void laterPass (const float* xRe, const float* xIm, float* yRe, float* yIm, const float* table, int quarter, int s) noexcept
    {
        constexpr int width = (int) (sizeof (V) / sizeof (float));
        const int step = s * quarter;

        for (int p = 0; p < quarter; ++p)
        {
            const float* w = table + 6 * p;
            const Twiddles<V> broadcast { V {} + w[0], V {} + w[1], V {} + w[2], V {} + w[3], V {} + w[4], V {} + w[5] };
            const float* inRe = xRe + s * p;
            const float* inIm = xIm + s * p;
            float* outRe = yRe + 4 * s * p;
            float* outIm = yIm + 4 * s * p;

            for (int q = 0; q < s; q += width)
            {
                const auto at = [=] (const float* x, int m) { return loadVector<V> (x + q + m * step); };
                Split<V> y[4];
                butterfly<inverse, V> ({ at (inRe, 0), at (inIm, 0) }, { at (inRe, 1), at (inIm, 1) },
                                       { at (inRe, 2), at (inIm, 2) }, { at (inRe, 3), at (inIm, 3) }, broadcast, y);

                for (int r = 0; r < 4; ++r)
                {
                    storeVector (outRe + r * s + q, y[r].re);
                    storeVector (outIm + r * s + q, y[r].im);
                }
            }
        }
    }

    // The stride-4 pass with eight floats: the columns of butterflies p and p + 1 side by side. Their
    // twiddles come in pairs, each of the six values four times for p and four times for p + 1.
    template <bool inverse>
    MELODROSSELUNG_FFT_INLINE void stride4PassInPairs (const float* xRe, const float* xIm, float* yRe, float* yIm, const float* pairs, int quarter) noexcept
    {
        constexpr int s = 4;
        const int step = s * quarter;

        for (int p = 0; p < quarter; p += 2)
        {
            const float* w = pairs + 24 * p;
            const Twiddles<Vec8> twiddles { loadVector<Vec8> (w), loadVector<Vec8> (w + 8), loadVector<Vec8> (w + 16),
                                            loadVector<Vec8> (w + 24), loadVector<Vec8> (w + 32), loadVector<Vec8> (w + 40) };
            const auto at = [=] (const float* x, int m) { return loadVector<Vec8> (x + s * p + m * step); };
            Split<Vec8> y[4];
            butterfly<inverse, Vec8> ({ at (xRe, 0), at (xIm, 0) }, { at (xRe, 1), at (xIm, 1) },
                                      { at (xRe, 2), at (xIm, 2) }, { at (xRe, 3), at (xIm, 3) }, twiddles, y);

            for (int r = 0; r < 4; ++r)
            {
                storeHalves (yRe + 4 * s * p + r * s, yRe + 4 * s * (p + 1) + r * s, y[r].re);
                storeHalves (yIm + 4 * s * p + r * s, yIm + 4 * s * (p + 1) + r * s, y[r].im);
            }
        }
    }

    MELODROSSELUNG_FFT_INLINE void radix2LastPass (const float* __restrict xRe, const float* __restrict xIm,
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
   #if MELODROSSELUNG_FFT_HAS_AVX_BUILD
    withAvx = __builtin_cpu_supports ("avx2");
   #endif
    workRe.assign ((size_t) size, 0.0f);
    workIm.assign ((size_t) size, 0.0f);
    twiddles.clear();

    const auto twiddle = [] (int r, int p, int n, bool imaginary)
    {
        const double angle = -twoPi * r * p / n;
        return (float) (imaginary ? std::sin (angle) : std::cos (angle));
    };

    // The first pass reads its twiddles in planes (w re, w im, w^2 re, ...), the later ones per butterfly.
    for (int r = 1; r <= 3; ++r)
        for (bool imaginary : { false, true })
            for (int p = 0; p < size / 4; ++p)
                twiddles.push_back (twiddle (r, p, size, imaginary));

    for (int n = size / 4; n >= 4; n /= 4)
        for (int p = 0; p < n / 4; ++p)
            for (int r = 1; r <= 3; ++r)
                for (bool imaginary : { false, true })
                    twiddles.push_back (twiddle (r, p, n, imaginary));

    // The stride-4 pass on eight floats (n = size / 4) takes its butterflies in pairs.
    pairedTwiddles.clear();
    const int pairedQuarter = size / 16;

    for (int p = 0; p + 1 < pairedQuarter; p += 2)
        for (int r = 1; r <= 3; ++r)
            for (bool imaginary : { false, true })
                for (int member = 0; member < 2; ++member)
                    for (int lane = 0; lane < 4; ++lane)
                        pairedTwiddles.push_back (twiddle (r, p + member, size / 4, imaginary));
}

namespace
{
    // Wide is the vector type of the passes of stride 8 and more.
    template <bool inverse, typename Wide>
    MELODROSSELUNG_FFT_INLINE void transform (int size, const float* twiddles, const float* pairedTwiddles, float* workRe, float* workIm,
                                              const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
    {
        int radix4Passes = 0;
        int rest = size;
        for (; rest >= 4; rest /= 4)
            ++radix4Passes;

        const int passes = radix4Passes + (rest == 2 ? 1 : 0);

        // Ping-pong between the output and the work arrays so that the last pass lands in the output.
        float* targetsRe[] = { outRe, workRe };
        float* targetsIm[] = { outIm, workIm };
        int target = passes % 2 == 1 ? 0 : 1;

        const float* srcRe = inRe;
        const float* srcIm = inIm;
        const float* table = twiddles;
        int s = 1;

        for (int n = size; n >= 4; n /= 4)
        {
            constexpr bool wide = sizeof (Wide) == sizeof (Vec8);

            if (s == 1)
                firstPass<inverse, Wide> (srcRe, srcIm, targetsRe[target], targetsIm[target], table, n / 4);
            else if (wide && s == 4 && (n / 4) % 2 == 0)
                stride4PassInPairs<inverse> (srcRe, srcIm, targetsRe[target], targetsIm[target], pairedTwiddles, n / 4);
            else if (s % 8 == 0)
                laterPass<inverse, Wide> (srcRe, srcIm, targetsRe[target], targetsIm[target], table, n / 4, s);
            else
                laterPass<inverse, Vec4> (srcRe, srcIm, targetsRe[target], targetsIm[target], table, n / 4, s);

            table += 6 * (n / 4);
            srcRe = targetsRe[target];
            srcIm = targetsIm[target];
            target ^= 1;
            s *= 4;
        }

        if (rest == 2)
            radix2LastPass (srcRe, srcIm, targetsRe[target], targetsIm[target], s);
    }
}

namespace
{
   #if MELODROSSELUNG_FFT_HAS_AVX_BUILD
    __attribute__ ((target ("avx2")))
    void transformWithAvx (bool inverse, int size, const float* twiddles, const float* pairedTwiddles, float* workRe, float* workIm,
                           const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
    {
        if (inverse)
            transform<true, Vec8> (size, twiddles, pairedTwiddles, workRe, workIm, inRe, inIm, outRe, outIm);
        else
            transform<false, Vec8> (size, twiddles, pairedTwiddles, workRe, workIm, inRe, inIm, outRe, outIm);
    }
   #endif

    void transformPortable (bool inverse, int size, const float* twiddles, const float* pairedTwiddles, float* workRe, float* workIm,
                            const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
    {
        if (inverse)
            transform<true, Vec4> (size, twiddles, pairedTwiddles, workRe, workIm, inRe, inIm, outRe, outIm);
        else
            transform<false, Vec4> (size, twiddles, pairedTwiddles, workRe, workIm, inRe, inIm, outRe, outIm);
    }
}

void PitchDetector::SplitFft::perform (const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse) noexcept
{
    // Both forms do the same operations in the same order, so their results agree to the bit.
   #if MELODROSSELUNG_FFT_HAS_AVX_BUILD
    if (withAvx)
    {
        transformWithAvx (inverse, size, twiddles.data(), pairedTwiddles.data(), workRe.data(), workIm.data(), inRe, inIm, outRe, outIm);
        return;
    }
   #endif

    transformPortable (inverse, size, twiddles.data(), pairedTwiddles.data(), workRe.data(), workIm.data(), inRe, inIm, outRe, outIm);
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

    splitCrossSpectrum();
    foldCrossSpectrum();

    halfFrameFft.perform (foldedRe.data(), foldedIm.data(), pairsRe.data(), pairsIm.data(), true);

    for (int m = 0; m < halfFrame; m += 4)
    {
        Vec4 low, high;
        interleave (load4 (pairsRe.data() + m), load4 (pairsIm.data() + m), low, high);
        store4 (correlation.data() + 2 * m, low);
        store4 (correlation.data() + 2 * m + 4, high);
    }
}

// Cross spectrum C[k] = W[k] conj (A[k]) for k = 0..N/2, with A and W split off Z through the symmetry
// of real signals' spectra: A = (Z[k] + conj Z[N-k]) / 2, W = (Z[k] - conj Z[N-k]) / 2i.
MELODROSSELUNG_WITH_AVX_COPY
void PitchDetector::splitCrossSpectrum() noexcept
{
    const float* zRe = spectrumRe.data();
    const float* zIm = spectrumIm.data();
    float* cRe = crossRe.data();
    float* cIm = crossIm.data();

    const auto crossAt = [=] (auto re, auto im, auto mirrorRe, auto mirrorIm, auto& outRe, auto& outIm) noexcept
    {
        const auto aRe = (re + mirrorRe) * 0.5f, aIm = (im - mirrorIm) * 0.5f;
        const auto wRe = (im + mirrorIm) * 0.5f, wIm = (mirrorRe - re) * 0.5f;
        outRe = wRe * aRe + wIm * aIm;
        outIm = wIm * aRe - wRe * aIm;
    };

    crossAt (zRe[0], zIm[0], zRe[0], zIm[0], cRe[0], cIm[0]);

    // Bins 1..N/2 four at a time, their mirrors N-k read backwards; bin N/2 is its own mirror.
    int k = 1;
    for (; k + 4 <= halfFrame; k += 4)
    {
        Vec4 outRe, outIm;
        crossAt (load4 (zRe + k), load4 (zIm + k), reversed (load4 (zRe + frameSize - k - 3)), reversed (load4 (zIm + frameSize - k - 3)),
                 outRe, outIm);
        store4 (cRe + k, outRe);
        store4 (cIm + k, outIm);
    }

    for (; k <= halfFrame; ++k)
        crossAt (zRe[k], zIm[k], zRe[frameSize - k], zIm[frameSize - k], cRe[k], cIm[k]);
}

// C belongs to a real signal, so its inverse is a half-length transform of (even samples, odd samples):
// Y[k] = E[k] + i O[k], E = (C[k] + conj C[N/2-k]) / 2, O = (C[k] - conj C[N/2-k]) e^(2 pi i k / N) / 2.
// The factor 1 / (N/2) gives the plain inverse's scale.
MELODROSSELUNG_WITH_AVX_COPY
void PitchDetector::foldCrossSpectrum() noexcept
{
    constexpr float half = 0.5f / (float) halfFrame;
    const float* cRe = crossRe.data();
    const float* cIm = crossIm.data();
    const float* twRe = foldCos.data();
    const float* twIm = foldSin.data();
    float* yRe = foldedRe.data();
    float* yIm = foldedIm.data();

    for (int k = 0; k < halfFrame; k += 4)
    {
        const Vec4 re = load4 (cRe + k), im = load4 (cIm + k);
        const Vec4 mirrorRe = reversed (load4 (cRe + halfFrame - k - 3)), mirrorIm = reversed (load4 (cIm + halfFrame - k - 3));
        const Vec4 cosine = load4 (twRe + k), sine = load4 (twIm + k);
        const Vec4 eRe = (re + mirrorRe) * half, eIm = (im - mirrorIm) * half;
        const Vec4 dRe = (re - mirrorRe) * half, dIm = (im + mirrorIm) * half;
        store4 (yRe + k, eRe - (dRe * sine + dIm * cosine));
        store4 (yIm + k, eIm + (dRe * cosine - dIm * sine));
    }
}

MELODROSSELUNG_WITH_AVX_COPY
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

    const auto differenceAt = [=] (auto newer, auto older, auto correlated, auto zero, auto& energy, auto& difference) noexcept
    {
        energy = newer - older + newestEnergy;
        const auto d = energy - 2.0 * scale * correlated;
        difference = d < 0.0 ? zero : d;
    };

    // Four lags at a time; the prefix sums and the correlation run backwards as the lag grows.
    int lag = 1;
    for (; lag + 3 <= lastLag; lag += 4)
    {
        const Vec4d correlated = __builtin_convertvector (reversed (load4 (corr + halfFrame - lag - 3)), Vec4d);
        Vec4d energy, difference;
        differenceAt (reversed (loadVector<Vec4d> (prefix + frameSize - lag - 3)), reversed (loadVector<Vec4d> (prefix + halfFrame - lag - 3)),
                      correlated, Vec4d {}, energy, difference);
        storeVector (energyOf + lag, energy);
        storeVector (differenceOf + lag, difference);
    }

    for (; lag <= lastLag; ++lag)
        differenceAt (prefix[frameSize - lag], prefix[halfFrame - lag], (double) corr[halfFrame - lag], 0.0, energyOf[lag], differenceOf[lag]);

    double running = 0.0;
    for (int k = 1; k <= lastLag; ++k)
    {
        running += differenceOf[k];
        runningOf[k] = running;
    }

    float* cmndfOf = cmndf.data();
    float* normDiffOf = normDiff.data();
    cmndfOf[0] = 1.0f;

    const auto normalise = [] (auto lagValue, auto d, auto sum, auto energy, auto one, auto floor, auto& cmndfOut, auto& normDiffOut) noexcept
    {
        cmndfOut = sum > 0.0 ? lagValue * d / sum : one;
        normDiffOut = d / (energy < 1e-20 ? floor : energy);
    };

    // Four lags at a time (the divisions dominate), then the rest.
    int k = 1;
    for (; k + 3 <= lastLag; k += 4)
    {
        Vec4d ratio, normalised;
        normalise (Vec4d { (double) k, (double) (k + 1), (double) (k + 2), (double) (k + 3) },
                   loadVector<Vec4d> (differenceOf + k), loadVector<Vec4d> (runningOf + k), loadVector<Vec4d> (energyOf + k),
                   Vec4d {} + 1.0, Vec4d {} + 1e-20, ratio, normalised);
        store4f (cmndfOf + k, ratio);
        store4f (normDiffOf + k, normalised);
    }

    for (; k <= lastLag; ++k)
    {
        double ratio, normalised;
        normalise ((double) k, differenceOf[k], runningOf[k], energyOf[k], 1.0, 1e-20, ratio, normalised);
        cmndfOf[k] = (float) ratio;
        normDiffOf[k] = (float) normalised;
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

// Prefix sums of the squares in four interleaved chains of 512, joined afterwards; returns the sum of the
// squares of the newest half.
MELODROSSELUNG_WITH_AVX_COPY
double PitchDetector::computeEnergyPrefix() noexcept
{
    constexpr int chain = frameSize / 4;
    double chainSum[4] {};
    energyPrefix[0] = 0.0;

    // The chains side by side in one vector: four samples of each chain read at once and transposed.
    const float* x = frame.data();
    double* prefix = energyPrefix.data();
    Vec4d sums {};

    for (int i = 0; i < chain; i += 4)
    {
        Vec4 samples[4];
        transpose (load4 (x + i), load4 (x + chain + i), load4 (x + 2 * chain + i), load4 (x + 3 * chain + i), samples);

        for (int j = 0; j < 4; ++j)
        {
            const Vec4d value = __builtin_convertvector (samples[j], Vec4d);
            sums += value * value;

            for (int c = 0; c < 4; ++c)
                prefix[c * chain + i + j + 1] = sums[c];
        }
    }

    for (int c = 0; c < 4; ++c)
        chainSum[c] = sums[c];

    double chainStart = 0.0;
    for (int c = 1; c < 4; ++c)
    {
        chainStart += chainSum[c - 1];
        for (int i = c * chain + 1; i <= (c + 1) * chain; ++i)
            energyPrefix[(size_t) i] += chainStart;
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
