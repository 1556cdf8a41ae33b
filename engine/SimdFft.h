#pragma once

// The FFT kernel of simd::Kernels as templates on an xsimd architecture (included by SimdKernelsImpl.h
// only). Radix-4 Stockham passes on split arrays; the first pass runs along the butterflies a vector at a
// time and interleaves their outputs, the later passes run along each butterfly's column.
#include "SimdKernels.h"

#include <xsimd/xsimd.hpp>

#include <cstring>

namespace simd
{
namespace
{
namespace fft
{
    template <typename T>
    struct Split
    {
        T re, im;
    };

    // The twiddles w, w^2, w^3 of one butterfly (or of one per lane).
    template <typename T>
    struct Twiddles
    {
        T w1Re, w1Im, w2Re, w2Im, w3Re, w3Im;
    };

    // One radix-4 butterfly (or one per lane). The inverse conjugates the twiddles and turns the rotation by
    // -i into one by +i; negations are exact, so both directions round as one shared form would.
    template <bool inverse, typename T>
    inline void butterfly (Split<T> a, Split<T> b, Split<T> c, Split<T> d, const Twiddles<T>& w, Split<T> y[4]) noexcept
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

    // Moves of data between lanes, for any architecture whose float vectors hold four lanes
    // (SSE2, NEON); AVX2 has its own below.
    template <class Arch>
    struct Lanes
    {
        using Batch = xsimd::batch<float, Arch>;
        using Pairs = xsimd::batch<double, Arch>;
        static_assert (Batch::size == 4, "architectures with other widths need their own lane moves");

        // Lane l of rows[r] goes to target[4 l + r].
        static void storeInterleaved (float* target, const Batch rows[4]) noexcept
        {
            const auto pairs = [] (const Batch& v) { return xsimd::bitwise_cast<Pairs> (v); };
            const auto floats = [] (const Pairs& v) { return xsimd::bitwise_cast<Batch> (v); };
            const Pairs low01 = pairs (xsimd::zip_lo (rows[0], rows[1])), high01 = pairs (xsimd::zip_hi (rows[0], rows[1]));
            const Pairs low23 = pairs (xsimd::zip_lo (rows[2], rows[3])), high23 = pairs (xsimd::zip_hi (rows[2], rows[3]));
            floats (xsimd::zip_lo (low01, low23)).store_unaligned (target);
            floats (xsimd::zip_hi (low01, low23)).store_unaligned (target + 4);
            floats (xsimd::zip_lo (high01, high23)).store_unaligned (target + 8);
            floats (xsimd::zip_hi (high01, high23)).store_unaligned (target + 12);
        }
    };

   #if XSIMD_WITH_AVX2
    template <>
    struct Lanes<xsimd::avx2>
    {
        using Batch = xsimd::batch<float, xsimd::avx2>;

        // Lane l of rows[r] goes to target[4 l + r]: a transposition inside each 128-bit half, then the
        // halves put in order.
        static void storeInterleaved (float* target, const Batch rows[4]) noexcept
        {
            const __m256 low01 = _mm256_unpacklo_ps (rows[0], rows[1]), high01 = _mm256_unpackhi_ps (rows[0], rows[1]);
            const __m256 low23 = _mm256_unpacklo_ps (rows[2], rows[3]), high23 = _mm256_unpackhi_ps (rows[2], rows[3]);
            const __m256 lanes04 = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (low01), _mm256_castps_pd (low23)));
            const __m256 lanes15 = _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (low01), _mm256_castps_pd (low23)));
            const __m256 lanes26 = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (high01), _mm256_castps_pd (high23)));
            const __m256 lanes37 = _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (high01), _mm256_castps_pd (high23)));
            _mm256_storeu_ps (target, _mm256_permute2f128_ps (lanes04, lanes15, 0x20));
            _mm256_storeu_ps (target + 8, _mm256_permute2f128_ps (lanes26, lanes37, 0x20));
            _mm256_storeu_ps (target + 16, _mm256_permute2f128_ps (lanes04, lanes15, 0x31));
            _mm256_storeu_ps (target + 24, _mm256_permute2f128_ps (lanes26, lanes37, 0x31));
        }

        static void storeHalves (float* lowTarget, float* highTarget, const Batch& v) noexcept
        {
            _mm_storeu_ps (lowTarget, _mm256_castps256_ps128 (v));
            _mm_storeu_ps (highTarget, _mm256_extractf128_ps (v, 1));
        }
    };
   #endif

    // The stride-1 pass: butterfly p reads p + m quarter (m = 0..3) and writes 4p + r (r = 0..3), a vector of
    // butterflies at a time; the twiddles lie in six planes of quarter values.
    template <bool inverse, class Arch>
    void firstPass (const float* xRe, const float* xIm, float* yRe, float* yIm, const float* planes, int quarter) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;
        int p = 0;

        for (; p + width <= quarter; p += width)
        {
            const auto at = [=] (const float* x, int m) { return Batch::load_unaligned (x + p + m * quarter); };
            const Twiddles<Batch> w { at (planes, 0), at (planes, 1), at (planes, 2), at (planes, 3), at (planes, 4), at (planes, 5) };
            Split<Batch> y[4];
            butterfly<inverse, Batch> ({ at (xRe, 0), at (xIm, 0) }, { at (xRe, 1), at (xIm, 1) },
                                       { at (xRe, 2), at (xIm, 2) }, { at (xRe, 3), at (xIm, 3) }, w, y);

            const Batch realRows[4] { y[0].re, y[1].re, y[2].re, y[3].re };
            const Batch imaginaryRows[4] { y[0].im, y[1].im, y[2].im, y[3].im };
            Lanes<Arch>::storeInterleaved (yRe + 4 * p, realRows);
            Lanes<Arch>::storeInterleaved (yIm + 4 * p, imaginaryRows);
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

    // Loads and broadcasts for the column passes, on vectors or on single floats.
    template <typename T>
    struct Column
    {
        static T load (const float* source) noexcept { return T::load_unaligned (source); }
        static void store (float* target, const T& v) noexcept { v.store_unaligned (target); }
        static T broadcast (float value) noexcept { return T (value); }
        static constexpr int width = (int) T::size;
    };

    template <>
    struct Column<float>
    {
        static float load (const float* source) noexcept { return *source; }
        static void store (float* target, float v) noexcept { *target = v; }
        static float broadcast (float value) noexcept { return value; }
        static constexpr int width = 1;
    };

    // A pass of stride s (a power of four, at least 4, a multiple of T's width): butterfly p reads
    // q + s (p + m quarter) and writes q + s (4p + r) for q = 0..s-1, all with the twiddles at table[6p..6p+5].
    template <bool inverse, typename T>
    void columnPass (const float* xRe, const float* xIm, float* yRe, float* yIm, const float* table, int quarter, int s) noexcept
    {
        using C = Column<T>;
        const int step = s * quarter;

        for (int p = 0; p < quarter; ++p)
        {
            const float* w = table + 6 * p;
            const Twiddles<T> broadcast { C::broadcast (w[0]), C::broadcast (w[1]), C::broadcast (w[2]),
                                          C::broadcast (w[3]), C::broadcast (w[4]), C::broadcast (w[5]) };
            const float* inRe = xRe + s * p;
            const float* inIm = xIm + s * p;
            float* outRe = yRe + 4 * s * p;
            float* outIm = yIm + 4 * s * p;

            for (int q = 0; q < s; q += C::width)
            {
                const auto at = [=] (const float* x, int m) { return C::load (x + q + m * step); };
                Split<T> y[4];
                butterfly<inverse, T> ({ at (inRe, 0), at (inIm, 0) }, { at (inRe, 1), at (inIm, 1) },
                                       { at (inRe, 2), at (inIm, 2) }, { at (inRe, 3), at (inIm, 3) }, broadcast, y);

                for (int r = 0; r < 4; ++r)
                {
                    C::store (outRe + r * s + q, y[r].re);
                    C::store (outIm + r * s + q, y[r].im);
                }
            }
        }
    }

    // The stride-4 pass on eight lanes: the columns of butterflies p and p + 1 side by side, their twiddles
    // from the paired table.
    template <bool inverse, class Arch>
    void pairedColumnPass (const float* xRe, const float* xIm, float* yRe, float* yIm, const float* pairs, int quarter) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int s = 4;
        const int step = s * quarter;

        for (int p = 0; p < quarter; p += 2)
        {
            const float* w = pairs + 24 * p;
            const Twiddles<Batch> twiddles { Batch::load_unaligned (w), Batch::load_unaligned (w + 8), Batch::load_unaligned (w + 16),
                                             Batch::load_unaligned (w + 24), Batch::load_unaligned (w + 32), Batch::load_unaligned (w + 40) };
            const auto at = [=] (const float* x, int m) { return Batch::load_unaligned (x + s * p + m * step); };
            Split<Batch> y[4];
            butterfly<inverse, Batch> ({ at (xRe, 0), at (xIm, 0) }, { at (xRe, 1), at (xIm, 1) },
                                       { at (xRe, 2), at (xIm, 2) }, { at (xRe, 3), at (xIm, 3) }, twiddles, y);

            for (int r = 0; r < 4; ++r)
            {
                Lanes<Arch>::storeHalves (yRe + 4 * s * p + r * s, yRe + 4 * s * (p + 1) + r * s, y[r].re);
                Lanes<Arch>::storeHalves (yIm + 4 * s * p + r * s, yIm + 4 * s * (p + 1) + r * s, y[r].im);
            }
        }
    }

    // A column pass whose stride is narrower than a vector: on eight lanes the stride-4 pass takes two
    // butterflies at a time; anything else (short transforms only) runs on single floats.
    template <bool inverse, class Arch>
    void narrowColumnPass (const float* xRe, const float* xIm, float* yRe, float* yIm, const float* table, const float* pairs,
                           int quarter, int s) noexcept
    {
        if constexpr (xsimd::batch<float, Arch>::size == 8)
        {
            if (s == 4 && quarter % 2 == 0)
            {
                pairedColumnPass<inverse, Arch> (xRe, xIm, yRe, yIm, pairs, quarter);
                return;
            }
        }

        columnPass<inverse, float> (xRe, xIm, yRe, yIm, table, quarter, s);
    }

    template <class Arch>
    void radix2LastPass (const float* xRe, const float* xIm, float* yRe, float* yIm, int s) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;
        int q = 0;

        for (; q + width <= s; q += width)
        {
            const Batch aRe = Batch::load_unaligned (xRe + q), aIm = Batch::load_unaligned (xIm + q);
            const Batch bRe = Batch::load_unaligned (xRe + q + s), bIm = Batch::load_unaligned (xIm + q + s);
            (aRe + bRe).store_unaligned (yRe + q);
            (aIm + bIm).store_unaligned (yIm + q);
            (aRe - bRe).store_unaligned (yRe + q + s);
            (aIm - bIm).store_unaligned (yIm + q + s);
        }

        for (; q < s; ++q)
        {
            const float aRe = xRe[q], aIm = xIm[q], bRe = xRe[q + s], bIm = xIm[q + s];
            yRe[q] = aRe + bRe;
            yIm[q] = aIm + bIm;
            yRe[q + s] = aRe - bRe;
            yIm[q + s] = aIm - bIm;
        }
    }

    // For odd orders: the last radix-4 pass (length 8, two butterflies of stride s, s a multiple of the
    // vector width) and the radix-2 pass after it in one: the outputs of butterfly 0 and butterfly 1 at the
    // same row are the radix-2 pairs. Every value goes through the same operations as in the two passes.
    template <bool inverse, class Arch>
    void lastPassesFused (const float* xRe, const float* xIm, float* yRe, float* yIm, const float* table, int s) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;
        const int step = 2 * s, half = 4 * s;
        const auto broadcast = [] (const float* w)
        {
            return Twiddles<Batch> { Batch (w[0]), Batch (w[1]), Batch (w[2]), Batch (w[3]), Batch (w[4]), Batch (w[5]) };
        };
        const auto first = broadcast (table), second = broadcast (table + 6);

        for (int q = 0; q < s; q += width)
        {
            Split<Batch> y0[4], y1[4];
            const auto at = [=] (const float* x, int m) { return Batch::load_unaligned (x + q + m * step); };
            butterfly<inverse, Batch> ({ at (xRe, 0), at (xIm, 0) }, { at (xRe, 1), at (xIm, 1) },
                                       { at (xRe, 2), at (xIm, 2) }, { at (xRe, 3), at (xIm, 3) }, first, y0);
            const auto atSecond = [=] (const float* x, int m) { return Batch::load_unaligned (x + s + q + m * step); };
            butterfly<inverse, Batch> ({ atSecond (xRe, 0), atSecond (xIm, 0) }, { atSecond (xRe, 1), atSecond (xIm, 1) },
                                       { atSecond (xRe, 2), atSecond (xIm, 2) }, { atSecond (xRe, 3), atSecond (xIm, 3) }, second, y1);

            for (int r = 0; r < 4; ++r)
            {
                (y0[r].re + y1[r].re).store_unaligned (yRe + r * s + q);
                (y0[r].im + y1[r].im).store_unaligned (yIm + r * s + q);
                (y0[r].re - y1[r].re).store_unaligned (yRe + half + r * s + q);
                (y0[r].im - y1[r].im).store_unaligned (yIm + half + r * s + q);
            }
        }
    }

    template <bool inverse, class Arch>
    void transform (const FftTables& tables, const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;

        int radix4Passes = 0;
        int rest = tables.size;
        for (; rest >= 4; rest /= 4)
            ++radix4Passes;

        // The radix-2 pass joins the radix-4 pass before it where that one runs on whole vectors.
        const bool fuseLastPasses = rest == 2 && tables.size >= 16 && (tables.size / 8) % width == 0;
        const int passes = radix4Passes + (rest == 2 && ! fuseLastPasses ? 1 : 0);

        // Ping-pong between the output and the work arrays so that the last pass lands in the output.
        float* targetsRe[] = { outRe, tables.workRe };
        float* targetsIm[] = { outIm, tables.workIm };
        int target = passes % 2 == 1 ? 0 : 1;

        const float* sourceRe = inRe;
        const float* sourceIm = inIm;
        const float* table = tables.twiddles;
        int stride = 1;

        for (int length = tables.size; length >= 4; length /= 4)
        {
            const int quarter = length / 4;
            float* yRe = targetsRe[target];
            float* yIm = targetsIm[target];

            if (fuseLastPasses && length == 8)
            {
                lastPassesFused<inverse, Arch> (sourceRe, sourceIm, yRe, yIm, table, stride);
                return;
            }

            if (stride == 1)
                firstPass<inverse, Arch> (sourceRe, sourceIm, yRe, yIm, table, quarter);
            else if (stride % width == 0)
                columnPass<inverse, Batch> (sourceRe, sourceIm, yRe, yIm, table, quarter, stride);
            else
                narrowColumnPass<inverse, Arch> (sourceRe, sourceIm, yRe, yIm, table, tables.pairedTwiddles, quarter, stride);

            table += 6 * quarter;
            sourceRe = yRe;
            sourceIm = yIm;
            target ^= 1;
            stride *= 4;
        }

        if (rest == 2)
            radix2LastPass<Arch> (sourceRe, sourceIm, targetsRe[target], targetsIm[target], stride);
    }

    template <class Arch>
    void perform (const FftTables& tables, const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse) noexcept
    {
        if (inverse)
            transform<true, Arch> (tables, inRe, inIm, outRe, outIm);
        else
            transform<false, Arch> (tables, inRe, inIm, outRe, outIm);
    }
}
}
}
