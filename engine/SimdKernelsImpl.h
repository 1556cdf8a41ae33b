/*
 * Each kernel is a template on an xsimd architecture, and makeKernels gathers one instantiation of
 * every kernel into a Kernels table of function pointers. Most kernels share one shape: a main
 * loop over whole vectors, then a scalar tail that does the same operations in the same order, so
 * the split never changes a result. The correlation kernels all keep four partial sums indexed by
 * m modulo 4 and join them as (s0 + s1) + (s2 + s3), so windows scored one at a time, in groups,
 * or from correlationProducts' numerators through runningScores agree bit for bit. AVX2-only
 * intrinsics sit behind XSIMD_WITH_AVX2 and if constexpr, so other builds never see them. The
 * kernels keep no state between calls; the caller owns every buffer.
 */
#pragma once

// The kernels as templates on an xsimd architecture. Included only by the source files that build them for
// one architecture each; everything here has internal linkage, so no copy built for one instruction set
// can stand in for another's.
#include "SimdKernels.h"
#include "SimdFft.h"

#include <xsimd/xsimd.hpp>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace simd
{
namespace
{
    //==============================================================================
    // Goertzel filters in vector lanes: the recurrences of different filters do not wait for each other, and
    // each takes two samples per step, s(n + 1) straight from s(n - 1) and s(n - 2), so that its chain of
    // dependent operations is half as long.
    template <class Arch, size_t batchCount>
    void goertzelInBatches (const double* samples, int numSamples, const double* coefficients, double* powers) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        // Doubles per vector: 4 for AVX2, 2 for SSE2 or NEON, so each batch runs that many
        // filters.
        constexpr size_t lanes = Batch::size;

        // After every step, previous holds s(n-1) and beforePrevious holds s(n-2) for each lane's
        // filter. Both start at zero, as the recurrence requires.
        Batch coefficient[batchCount], previous[batchCount], beforePrevious[batchCount];

        for (size_t b = 0; b < batchCount; ++b)
        {
            coefficient[b] = Batch::load_unaligned (coefficients + b * lanes);
            previous[b] = Batch (0.0);
            beforePrevious[b] = Batch (0.0);
        }

        // c^2 - 1 is used on every pair of samples, so it is worked out once per filter here.
        Batch squareLessOne[batchCount];
        for (size_t b = 0; b < batchCount; ++b)
            squareLessOne[b] = coefficient[b] * coefficient[b] - Batch (1.0);

        int n = 0;
        // Pairs of samples while two remain. For example, numSamples = 5 runs the pairs (0, 1) and
        // (2, 3), and the tail loop below takes sample 4. After a pair, beforePrevious holds s(n)
        // and previous holds s(n+1), which is exactly the state the one-step form would leave.
        for (; n + 1 < numSamples; n += 2)
        {
            // Each sample is broadcast to every lane, because every lane is a different filter
            // over the same signal.
            const Batch first (samples[n]), second (samples[n + 1]);

            for (size_t b = 0; b < batchCount; ++b)
            {
                const Batch next = (first + coefficient[b] * previous[b]) - beforePrevious[b];
                // Substituting s(n) = x(n) + c s(n-1) - s(n-2) into s(n+1) = x(n+1) + c s(n) -
                // s(n-1) gives this form. It does not read next, so both outputs of the pair
                // depend only on the state before the pair.
                const Batch afterNext = (second + coefficient[b] * first) + (squareLessOne[b] * previous[b] - coefficient[b] * beforePrevious[b]);
                beforePrevious[b] = next;
                previous[b] = afterNext;
            }
        }

        // At most one sample is left here, when numSamples is odd.
        for (; n < numSamples; ++n)
        {
            const Batch sample (samples[n]);

            for (size_t b = 0; b < batchCount; ++b)
            {
                const Batch next = (sample + coefficient[b] * previous[b]) - beforePrevious[b];
                beforePrevious[b] = previous[b];
                previous[b] = next;
            }
        }

        for (size_t b = 0; b < batchCount; ++b)
        {
            // previous is s(N-1) and beforePrevious is s(N-2). With no samples at all, both stay
            // zero and every power is 0.
            const Batch power = (previous[b] * previous[b] + beforePrevious[b] * beforePrevious[b])
                                - coefficient[b] * previous[b] * beforePrevious[b];
            power.store_unaligned (powers + b * lanes);
        }
    }

    template <class Arch>
    void goertzelPowers (const double* samples, int numSamples, const double* coefficients, int count, double* powers) noexcept
    {
        constexpr size_t lanes = xsimd::batch<double, Arch>::size;
        // maxGoertzelFilters rounded up to whole vectors. With 12 filters, that gives 12 for both
        // 4 and 2 lanes.
        constexpr size_t padded = ((size_t) maxGoertzelFilters + lanes - 1) / lanes * lanes;

        // A count of zero or below writes nothing to powers.
        if (count <= 0)
            return;

        // Filters beyond maxGoertzelFilters are dropped, and their entries in powers are left
        // untouched.
        count = count < maxGoertzelFilters ? count : maxGoertzelFilters;

        // Whole vectors are loaded from these local copies, so no load goes past the caller's
        // coefficients. The zeroed spare lanes run a filter with c = 0, and their powers are never
        // copied out.
        double paddedCoefficients[padded] {}, paddedPowers[padded] {};
        for (int f = 0; f < count; ++f)
            paddedCoefficients[(size_t) f] = coefficients[f];

        // Rounded up. For example, count = 5 needs 2 batches of 4 lanes, or 3 batches of 2 lanes.
        const auto batches = ((size_t) count + lanes - 1) / lanes;

        // The number of batches fixed at compile time keeps every filter state in a register.
        switch (batches)
        {
            // Cases 1 to 6 cover every batch count that 2- or 4-lane vectors can reach under the
            // 12-filter limit. The default case runs all padded / lanes batches.
            case 1:  goertzelInBatches<Arch, 1> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 2:  goertzelInBatches<Arch, 2> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 3:  goertzelInBatches<Arch, 3> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 4:  goertzelInBatches<Arch, 4> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 5:  goertzelInBatches<Arch, 5> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 6:  goertzelInBatches<Arch, 6> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            default: goertzelInBatches<Arch, padded / lanes> (samples, numSamples, paddedCoefficients, paddedPowers); break;
        }

        // Only the first count powers are copied back.
        for (int f = 0; f < count; ++f)
            powers[f] = paddedPowers[(size_t) f];
    }

    //==============================================================================
    struct ReversedIndex
    {
        // Lane i takes lane size - 1 - i. This is the compile-time pattern handed to the swizzle.
        static constexpr unsigned get (unsigned index, unsigned size) { return size - 1 - index; }
    };

    // The lanes in reverse order.
    template <class T, class Arch>
    xsimd::batch<T, Arch> reversed (const xsimd::batch<T, Arch>& v) noexcept
    {
        using Batch = xsimd::batch<T, Arch>;

       #if XSIMD_WITH_SSE2
        using Index = xsimd::batch<std::conditional_t<sizeof (T) == 8, uint64_t, uint32_t>, Arch>;

        // Architectures derived from xsimd::sse2 use a compile-time swizzle. The others, such as
        // NEON, reverse the lanes through memory below.
        if constexpr (std::is_base_of_v<xsimd::sse2, Arch>)
            return xsimd::swizzle (v, xsimd::make_batch_constant<Index, ReversedIndex>());
        else
       #endif
        {
            // For example, with 4 lanes, lanes 0 and 3 swap, then lanes 1 and 2.
            alignas (64) T lanes[Batch::size];
            v.store_aligned (lanes);
            for (size_t i = 0; i < Batch::size / 2; ++i)
                std::swap (lanes[i], lanes[Batch::size - 1 - i]);
            return Batch::load_aligned (lanes);
        }
    }

    template <class Arch>
    void crossSpectrum (const float* zRe, const float* zIm, float* cRe, float* cIm, int size) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;
        // Bins 0..half are written, so cRe and cIm need half + 1 entries.
        const int half = size / 2;

        const auto crossAt = [] (auto re, auto im, auto mirrorRe, auto mirrorIm, auto& outRe, auto& outIm) noexcept
        {
            // Z[k] = re + i im and Z[-k] = mirrorRe + i mirrorIm. Here A is (Z[k] + conj Z[-k]) /
            // 2. Multiplying (Z[k] - conj Z[-k]) by -i / 2 gives W, with real part (im + mirrorIm)
            // / 2 and imaginary part (mirrorRe - re) / 2.
            const auto aRe = (re + mirrorRe) * 0.5f, aIm = (im - mirrorIm) * 0.5f;
            const auto wRe = (im + mirrorIm) * 0.5f, wIm = (mirrorRe - re) * 0.5f;
            // W conj(A) = (wRe aRe + wIm aIm) + i (wIm aRe - wRe aIm).
            outRe = wRe * aRe + wIm * aIm;
            outIm = wIm * aRe - wRe * aIm;
        };

        // Bin 0 mirrors itself, because Z[-0] = Z[0].
        crossAt (zRe[0], zIm[0], zRe[0], zIm[0], cRe[0], cIm[0]);

        // Bins 1..size/2 a vector at a time, their mirrors size - k read backwards; bin size/2 is its own mirror.
        int k = 1;
        // k + width <= half keeps bin half out of the vectors and leaves it to the tail. For
        // example, with size 16 and width 4: k = 1 covers bins 1..4, and mirror = 12 loads 12..15,
        // so after reversal lane 0 holds bin 15 = 16 - 1. The tail then takes bins 5..8.
        for (; k + width <= half; k += width)
        {
            const int mirror = size - k - (width - 1);
            Batch outRe, outIm;
            crossAt (Batch::load_unaligned (zRe + k), Batch::load_unaligned (zIm + k),
                     reversed (Batch::load_unaligned (zRe + mirror)), reversed (Batch::load_unaligned (zIm + mirror)), outRe, outIm);
            outRe.store_unaligned (cRe + k);
            outIm.store_unaligned (cIm + k);
        }

        // This includes bin half, whose mirror size - half is itself.
        for (; k <= half; ++k)
            crossAt (zRe[k], zIm[k], zRe[size - k], zIm[size - k], cRe[k], cIm[k]);
    }

    template <class Arch>
    void foldSpectrum (const float* cRe, const float* cIm, const float* cosine, const float* sine, float* yRe, float* yIm, int half) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;
        // Folds the /2 of E and O and the 1/half scaling into one factor. For example, half = 512
        // gives scale = 1/1024.
        const float scale = 0.5f / (float) half;

        // D = (C[k] - conj C[half-k]) scale. Then O = D (c + i s) = (dRe c - dIm s) + i (dRe s +
        // dIm c), and Y = E + i O gives the two outputs.
        const auto foldAt = [scale] (auto re, auto im, auto mirrorRe, auto mirrorIm, auto c, auto s, auto& outRe, auto& outIm) noexcept
        {
            const auto eRe = (re + mirrorRe) * scale, eIm = (im - mirrorIm) * scale;
            const auto dRe = (re - mirrorRe) * scale, dIm = (im + mirrorIm) * scale;
            outRe = eRe - (dRe * s + dIm * c);
            outIm = eIm + (dRe * c - dIm * s);
        };

        int k = 0;
        // The mirror half - k reaches C[half] when k = 0, so cRe and cIm need half + 1 entries.
        // For example, with half 8 and width 4, k = 0 loads 5..8 and reversal puts bin 8 in lane
        // 0; k = 4 loads 1..4, putting bin 4 in lane 0.
        for (; k + width <= half; k += width)
        {
            const int mirror = half - k - (width - 1);
            Batch outRe, outIm;
            foldAt (Batch::load_unaligned (cRe + k), Batch::load_unaligned (cIm + k),
                    reversed (Batch::load_unaligned (cRe + mirror)), reversed (Batch::load_unaligned (cIm + mirror)),
                    Batch::load_unaligned (cosine + k), Batch::load_unaligned (sine + k), outRe, outIm);
            outRe.store_unaligned (yRe + k);
            outIm.store_unaligned (yIm + k);
        }

        for (; k < half; ++k)
            foldAt (cRe[k], cIm[k], cRe[half - k], cIm[half - k], cosine[k], sine[k], yRe[k], yIm[k]);
    }

    // The correlation at half - lag - (width - 1) .. half - lag, widened to double and reversed, so that lane i
    // holds the lag + i.
    template <class Arch>
    xsimd::batch<double, Arch> reversedCorrelation (const float* correlation, int half, int lag) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        constexpr int width = (int) Batch::size;

       #if XSIMD_WITH_AVX2
        // AVX2 loads four floats at half - lag - 3 .. half - lag, widens them in one instruction,
        // and reverses them. For example, with half 8 and lag 1, the lanes hold correlation[7],
        // [6], [5], [4].
        if constexpr (std::is_same_v<Arch, xsimd::avx2>)
            return reversed (Batch (_mm256_cvtps_pd (_mm_loadu_ps (correlation + half - lag - (width - 1)))));
        else
       #endif
        {
            // The generic path widens lane by lane, already in reversed order.
            alignas (64) double correlated[(size_t) width];
            for (int i = 0; i < width; ++i)
                correlated[i] = (double) correlation[half - lag - i];
            return Batch::load_aligned (correlated);
        }
    }

    // The running sum carried on through values[0..width), one addition after another; the vector made
    // from the scalars directly (a vector load of separately stored lanes would wait for the stores).
    template <class Batch, size_t... lane>
    Batch runningSums (const double* values, double& running, std::index_sequence<lane...>) noexcept
    {
        // Each lane gets the running total after its own addition. For example, running 2 and
        // values 1, 3 give lanes 3, 6, and leave running at 6: the same additions as the scalar
        // tail, in the same order.
        double sums[sizeof... (lane)];
        ((running += values[lane], sums[lane] = running), ...);
        return Batch { sums[lane]... };
    }

    // Each lane rounded to float (to nearest, as a cast does) and stored.
    template <class Arch>
    void storeAsFloats (const xsimd::batch<double, Arch>& values, float* target) noexcept
    {
       #if XSIMD_WITH_AVX2
        if constexpr (std::is_same_v<Arch, xsimd::avx2>)
        {
            _mm_storeu_ps (target, _mm256_cvtpd_ps (values));
            return;
        }
       #endif
        // Generic path: one cast per lane.
        constexpr size_t width = xsimd::batch<double, Arch>::size;
        alignas (64) double lanes[width];
        values.store_aligned (lanes);
        for (size_t i = 0; i < width; ++i)
            target[i] = (float) lanes[i];
    }

    template <class Arch>
    void differenceFunctions (const double* prefix, const float* correlation, int size, double newestEnergy, double scale,
                              int lastLag, float* cmndf, float* normDiff) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        constexpr int width = (int) Batch::size;
        const int half = size / 2;
        // Worked out once, so the vector loop and the scalar tail multiply by the same value.
        const double twiceScale = 2.0 * scale;

        // Lane i stands for lag + i, which the cmndf numerator needs.
        alignas (64) double laneLags[(size_t) width];
        for (int i = 0; i < width; ++i)
            laneLags[i] = (double) i;

        const Batch lagOffsets = Batch::load_aligned (laneLags);
        double running = 0.0;
        // Lag 0 is skipped, and cmndf[0] and normDiff[0] are not written.
        int lag = 1;

        // A vector of lags at a time; only the running sum goes lag by lag. The prefix sums and the
        // correlation run backwards as the lag grows.
        for (; lag + width - 1 <= lastLag; lag += width)
        {
            // Lane i needs prefix[size - lag - i]. Loading from size - lag - (width - 1) and
            // reversing puts it there. For example, with size 1024, lag 1 and width 4,
            // prefix[1020..1023] is loaded and lane 0 holds prefix[1023].
            const Batch energy = reversed (Batch::load_unaligned (prefix + size - lag - (width - 1)))
                                 - reversed (Batch::load_unaligned (prefix + half - lag - (width - 1))) + Batch (newestEnergy);
            const Batch unclamped = energy - Batch (twiceScale) * reversedCorrelation<Arch> (correlation, half, lag);
            // Negative differences are clamped to zero, as in the scalar tail.
            const Batch difference = xsimd::select (unclamped < Batch (0.0), Batch (0.0), unclamped);

            // The differences go through memory so the running sum can advance lag by lag. That is
            // the only serial part of the loop.
            alignas (64) double differences[(size_t) width];
            difference.store_aligned (differences);
            const Batch sum = runningSums<Batch> (differences, running, std::make_index_sequence<(size_t) width>());

            // Lane i gives (lag + i) difference / running, the product taken before the division
            // as in the tail, or 1 while running is still 0. For example, lag 3, difference 2 and
            // running 12 give 0.5.
            storeAsFloats<Arch> (xsimd::select (sum > Batch (0.0), (Batch ((double) lag) + lagOffsets) * difference / sum, Batch (1.0)),
                                 cmndf + lag);
            // The 1e-20 floor applies only to the divisor; the energy itself stays as it was for
            // the difference.
            storeAsFloats<Arch> (difference / xsimd::select (energy < Batch (1e-20), Batch (1e-20), energy), normDiff + lag);
        }

        // The lags that do not fill a vector. For example, with lastLag 10 and width 4, the
        // vectors take lags 1..4 and 5..8, and this loop takes 9 and 10.
        for (; lag <= lastLag; ++lag)
        {
            const double energy = prefix[size - lag] - prefix[half - lag] + newestEnergy;
            const double unclamped = energy - twiceScale * (double) correlation[half - lag];
            const double difference = unclamped < 0.0 ? 0.0 : unclamped;
            running += difference;
            cmndf[lag] = (float) (running > 0.0 ? (double) lag * difference / running : 1.0);
            normDiff[lag] = (float) (difference / (energy < 1e-20 ? 1e-20 : energy));
        }
    }

    template <class Arch>
    double normalisedCorrelation (const double* x, const double* y, int count) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        // 4 / width batches: 1 with 4 doubles per vector, 2 with 2. The assertion rejects any
        // width that does not divide 4.
        constexpr int sums = 4, width = (int) Batch::size, batches = sums / width;
        static_assert (batches * width == sums, "the four partial sums must fill whole vectors");

        Batch products[(size_t) batches], energies[(size_t) batches];
        for (int b = 0; b < batches; ++b)
            products[b] = energies[b] = Batch (0.0);

        int m = 0;
        // Lane j of batch b is partial sum b width + j, which is m modulo 4 whatever the width. So
        // every build adds the same values into the same sums.
        for (; m + sums - 1 < count; m += sums)
        {
            for (int b = 0; b < batches; ++b)
            {
                const Batch values = Batch::load_unaligned (x + m + b * width);
                products[b] += values * Batch::load_unaligned (y + m + b * width);
                energies[b] += values * values;
            }
        }

        alignas (64) double product[(size_t) sums], energy[(size_t) sums];
        for (int b = 0; b < batches; ++b)
        {
            products[b].store_aligned (product + b * width);
            energies[b].store_aligned (energy + b * width);
        }

        // The count mod 4 leftover values all go into partial sum 0. For example, with count 7,
        // x[4..6] are added to s0.
        for (; m < count; ++m)
        {
            product[0] += x[m] * y[m];
            energy[0] += x[m] * x[m];
        }

        // With count 0, the result is 0 / sqrt(1e-12) = 0. The 1e-12 keeps a silent window from
        // dividing by zero.
        return ((product[0] + product[1]) + (product[2] + product[3]))
               / std::sqrt (1e-12 + ((energy[0] + energy[1]) + (energy[2] + energy[3])));
    }

    //==============================================================================
    // The shifter's kernels.

    // normalisedCorrelation for `group` windows x + 0 .. x + group - 1 at once: each keeps its own four
    // partial sums, and the chains of different windows, which do not wait for each other, interleave.
    template <class Arch, int group>
    void correlationScoreGroup (const double* x, const double* y, int count, double* scores) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        constexpr int sums = 4, width = (int) Batch::size, batches = sums / width;

        // One set of partial sums per window, so group windows run side by side.
        Batch products[(size_t) group][(size_t) batches], energies[(size_t) group][(size_t) batches];
        for (int g = 0; g < group; ++g)
            for (int b = 0; b < batches; ++b)
                products[g][b] = energies[g][b] = Batch (0.0);

        int m = 0;
        for (; m + sums - 1 < count; m += sums)
        {
            for (int b = 0; b < batches; ++b)
            {
                // Each block of y is loaded once and shared by every window, with window g shifted
                // by g values.
                const Batch reference = Batch::load_unaligned (y + m + b * width);

                for (int g = 0; g < group; ++g)
                {
                    const Batch values = Batch::load_unaligned (x + g + m + b * width);
                    products[g][b] += values * reference;
                    energies[g][b] += values * values;
                }
            }
        }

        for (int g = 0; g < group; ++g)
        {
            alignas (64) double product[(size_t) sums], energy[(size_t) sums];
            for (int b = 0; b < batches; ++b)
            {
                products[g][b].store_aligned (product + b * width);
                energies[g][b].store_aligned (energy + b * width);
            }

            // Each window's leftovers go into its sum 0 in the same order as
            // normalisedCorrelation, so the score is the same bit for bit.
            for (int rest = m; rest < count; ++rest)
            {
                product[0] += x[g + rest] * y[rest];
                energy[0] += x[g + rest] * x[g + rest];
            }

            scores[g] = ((product[0] + product[1]) + (product[2] + product[3]))
                        / std::sqrt (1e-12 + ((energy[0] + energy[1]) + (energy[2] + energy[3])));
        }
    }

    template <class Arch>
    void correlationScores (const double* x, const double* y, int count, int numScores, double* scores) noexcept
    {
        // As many windows side by side as keep their sums in registers.
        constexpr int group = xsimd::batch<double, Arch>::size >= 4 ? 4 : 2;
        int q = 0;

        // For example, numScores 7 with groups of 4 runs windows 0..3, then a pair 4..5, then 6
        // alone. Each window's arithmetic is the same whatever the group size, so this split never
        // changes a score.
        for (; q + group <= numScores; q += group)
            correlationScoreGroup<Arch, group> (x + q, y, count, scores + q);

        // With groups of 2, the first loop already leaves fewer than 2 windows.
        if constexpr (group > 2)
            for (; q + 2 <= numScores; q += 2)
                correlationScoreGroup<Arch, 2> (x + q, y, count, scores + q);

        for (; q < numScores; ++q)
            correlationScoreGroup<Arch, 1> (x + q, y, count, scores + q);
    }

    // The numerators of correlationScoreGroup alone, for `group` windows x + 0 .. x + group - 1.
    template <class Arch, int group>
    void correlationProductGroup (const double* x, const double* y, int count, double* products) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        constexpr int sums = 4, width = (int) Batch::size, batches = sums / width;

        // Without the energies there are half as many accumulators per window, so twice as many
        // windows fit.
        Batch partial[(size_t) group][(size_t) batches];
        for (int g = 0; g < group; ++g)
            for (int b = 0; b < batches; ++b)
                partial[g][b] = Batch (0.0);

        int m = 0;
        for (; m + sums - 1 < count; m += sums)
        {
            for (int b = 0; b < batches; ++b)
            {
                const Batch reference = Batch::load_unaligned (y + m + b * width);

                for (int g = 0; g < group; ++g)
                    partial[g][b] += Batch::load_unaligned (x + g + m + b * width) * reference;
            }
        }

        for (int g = 0; g < group; ++g)
        {
            alignas (64) double product[(size_t) sums];
            for (int b = 0; b < batches; ++b)
                partial[g][b].store_aligned (product + b * width);

            for (int rest = m; rest < count; ++rest)
                product[0] += x[g + rest] * y[rest];

            // The same join as normalisedCorrelation's numerator.
            products[g] = (product[0] + product[1]) + (product[2] + product[3]);
        }
    }

    template <class Arch>
    void correlationProducts (const double* x, const double* y, int count, int numWindows, double* products) noexcept
    {
        // One accumulator per window and vector: twice as many windows side by side as correlationScores.
        constexpr int group = xsimd::batch<double, Arch>::size >= 4 ? 8 : 4;
        int q = 0;

        for (; q + group <= numWindows; q += group)
            correlationProductGroup<Arch, group> (x + q, y, count, products + q);

        // For example, numWindows 13 with groups of 8 runs windows 0..7, then the pairs 8..9 and
        // 10..11, then 12 alone.
        for (; q + 2 <= numWindows; q += 2)
            correlationProductGroup<Arch, 2> (x + q, y, count, products + q);

        for (; q < numWindows; ++q)
            correlationProductGroup<Arch, 1> (x + q, y, count, products + q);
    }

    // The sum of v[m]^2 for m < n in four interleaved partial sums joined as (s0 + s1) + (s2 + s3).
    template <class Arch>
    double sumOfSquares (const double* v, int n) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        constexpr int sums = 4, width = (int) Batch::size, batches = sums / width;

        Batch partial[(size_t) batches];
        for (int b = 0; b < batches; ++b)
            partial[b] = Batch (0.0);

        int m = 0;
        // The same lane-to-sum layout and tail handling as normalisedCorrelation's energy.
        for (; m + sums - 1 < n; m += sums)
            for (int b = 0; b < batches; ++b)
            {
                const Batch values = Batch::load_unaligned (v + m + b * width);
                partial[b] += values * values;
            }

        alignas (64) double sum[(size_t) sums];
        for (int b = 0; b < batches; ++b)
            partial[b].store_aligned (sum + b * width);

        for (; m < n; ++m)
            sum[0] += v[m] * v[m];

        return (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }

    template <class Arch>
    RunningEnergies runningScores (const double* x, const double* products, int count, int numWindows, double* scores) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        constexpr int width = (int) Batch::size;

        // count + numWindows - 1 values are every value that any window touches.
        const double total = sumOfSquares<Arch> (x, count + numWindows - 1);
        // Window 0's energy is summed exactly as normalisedCorrelation's denominator, so score 0
        // matches it. Later windows slide from it.
        double energy = sumOfSquares<Arch> (x, count), smallest = energy;
        // scores holds the energies first and is turned into scores below.
        scores[0] = energy;

        for (int q = 1; q < numWindows; ++q)
        {
            // The new value is added first, then the old one taken away. For example, with x = 1,
            // 2, 3 and count 2: energy 5, then (5 + 9) - 1 = 13. Rounding can leave a sliding
            // energy slightly below zero, which the max (0, ...) below clamps.
            energy = (energy + x[q + count - 1] * x[q + count - 1]) - x[q - 1] * x[q - 1];
            scores[q] = energy;
            smallest = energy < smallest ? energy : smallest;
        }

        // The energies turned into scores in place.
        const Batch zero (0.0), offset (1e-12);
        int q = 0;

        // The vectors and the tail use the same formula.
        for (; q + width <= numWindows; q += width)
            (Batch::load_unaligned (products + q) / xsimd::sqrt (offset + xsimd::max (zero, Batch::load_unaligned (scores + q))))
                .store_unaligned (scores + q);

        for (; q < numWindows; ++q)
            scores[q] = products[q] / std::sqrt (1e-12 + (scores[q] > 0.0 ? scores[q] : 0.0));

        return { total, smallest };
    }

    template <class Arch>
    void grainGeometry (double first, double centre, double mark, double formantRatio, double halfLength, int ringMask,
                        int count, float* phases, float* fractions, int* taps, int* nextTaps) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        constexpr int width = (int) Batch::size;

        // Lane i adds i, so lane i handles output n + i.
        alignas (64) double laneSteps[(size_t) width];
        for (int i = 0; i < width; ++i)
            laneSteps[i] = (double) i;

        // Adding and taking away 1.5 2^52 rounds to a whole number: exact floor without SSE4.1.
        const Batch wholeNumberShift (6755399441055744.0);
        const Batch firstBatch (first), centreBatch (centre), markBatch (mark), formantBatch (formantRatio),
                    halfLengthBatch (halfLength), one (1.0), steps = Batch::load_aligned (laneSteps);
        // ringMask + 1 is a power of two, so its reciprocal and every product by it are exact.
        const Batch ringSize ((double) ringMask + 1.0), inverseRingSize (1.0 / ((double) ringMask + 1.0));

        for (int n = 0; n < count; n += width)
        {
            const Batch offset = (firstBatch + (Batch ((double) n) + steps)) - centreBatch;
            const Batch source = markBatch + formantBatch * offset;
            // Gives the nearest whole number while the magnitude stays below the 2^50 bound.
            const Batch nearest = (source + wholeNumberShift) - wholeNumberShift;
            // When rounding went up, one is taken away to get the floor. For example, 3.7 rounds
            // to 4, so the tap is 3. -2.5 rounds to -2 (ties to even), so the tap is -3. 5.0 stays
            // 5.
            const Batch tap = xsimd::select (nearest > source, nearest - one, nearest);

           #if XSIMD_WITH_AVX2
            // A whole vector narrowed to floats and ints in the lanes (the same conversions as one by one);
            // the tap first wrapped into the ring in doubles, exactly, so that it fits an int.
            if constexpr (std::is_base_of_v<xsimd::avx2, Arch>)
            {
                // Only whole vectors take this path; the last partial vector goes through the
                // scalar lanes below.
                if (n + width <= count)
                {
                    // The result lies in [0, ringSize) and equals tap & ringMask. For example,
                    // with ringMask 1023 and tap -3: floor(-3 / 1024) = -1, so wrapped = 1021,
                    // which is -3 & 1023.
                    const Batch wrapped = tap - ringSize * xsimd::floor (tap * inverseRingSize);
                    // wrapped is whole and not negative, so truncating it is exact.
                    const __m128i index = _mm256_cvttpd_epi32 (wrapped);
                    _mm_storeu_ps (phases + n, _mm256_cvtpd_ps (offset / halfLengthBatch));
                    _mm_storeu_ps (fractions + n, _mm256_cvtpd_ps (source - tap));
                    _mm_storeu_si128 (reinterpret_cast<__m128i*> (taps + n), index);
                    // The mask wraps the last slot to the first. For example, 1023 + 1 becomes 0
                    // with ringMask 1023.
                    _mm_storeu_si128 (reinterpret_cast<__m128i*> (nextTaps + n),
                                      _mm_and_si128 (_mm_add_epi32 (index, _mm_set1_epi32 (1)), _mm_set1_epi32 (ringMask)));
                    continue;
                }
            }
           #endif

            alignas (64) double phase[(size_t) width], fraction[(size_t) width], whole[(size_t) width];
            (offset / halfLengthBatch).store_aligned (phase);
            (source - tap).store_aligned (fraction);
            tap.store_aligned (whole);

            // Only the lanes below count are stored; the rest of the vector is ignored.
            const int lanes = count - n < width ? count - n : width;
            for (int i = 0; i < lanes; ++i)
            {
                // long long holds any tap under the 2^50 bound. On two's complement, the mask
                // wraps negative taps as in the AVX2 path.
                const auto wholeTap = (long long) whole[i];
                phases[n + i] = (float) phase[i];
                fractions[n + i] = (float) fraction[i];
                taps[n + i] = (int) (wholeTap & ringMask);
                nextTaps[n + i] = (int) ((wholeTap + 1) & ringMask);
            }
        }
    }

   #if XSIMD_WITH_AVX2
    // in[indices[0..7]]: one plain load where the indices run on one by one (a grain read at the formant
    // ratio 1, away from the ring's end), else the gather instruction (xsimd 8.1's Batch::gather picks its
    // generic lane-by-lane copy for AVX2).
    inline __m256 readAtAvx2 (const float* in, const int* indices) noexcept
    {
        const __m256i index = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (indices));
        // indices[0] + 0..7: the indices of a run with no gaps.
        const __m256i runOn = _mm256_add_epi32 (_mm256_set1_epi32 (indices[0]), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));

        // All eight lanes equal sets every byte of the mask, which gives -1. For example, indices
        // 100..107 take one load from in + 100, while 1022, 1023, 0, ... take the gather.
        if (_mm256_movemask_epi8 (_mm256_cmpeq_epi32 (index, runOn)) == -1)
            return _mm256_loadu_ps (in + indices[0]);

        // Scale 4 is the size of a float.
        return _mm256_i32gather_ps (in, index, 4);
    }
   #endif

    template <class Arch>
    void grainOverlapAdd (const float* in, const int* taps, const int* nextTaps, const float* fractions,
                          const float* weights, int count, float* out) noexcept
    {
        // Shared by both loops, so the scalar loop takes whatever the vectors left: all of it in
        // builds without AVX2.
        int n = 0;

       #if XSIMD_WITH_AVX2
        // Where the processor gathers: the two interpolated samples of a vector of outputs at once.
        if constexpr (std::is_base_of_v<xsimd::avx2, Arch>)
        {
            using Batch = xsimd::batch<float, Arch>;
            constexpr int width = (int) Batch::size;

            for (; n + width <= count; n += width)
            {
                const Batch a = readAtAvx2 (in, taps + n);
                const Batch b = readAtAvx2 (in, nextTaps + n);
                // The same order of operations as the scalar tail: difference, product, sum.
                const Batch value = (b - a) * Batch::load_unaligned (fractions + n) + a;
                (Batch::load_unaligned (out + n) + value * Batch::load_unaligned (weights + n)).store_unaligned (out + n);
            }
        }
       #endif

        for (; n < count; ++n)
        {
            const float a = in[taps[n]];
            const float b = in[nextTaps[n]];
            out[n] += ((b - a) * fractions[n] + a) * weights[n];
        }
    }

    // grainOverlapAdd for two channels that share the taps, fractions and weights, read once for both.
    template <class Arch>
    void grainOverlapAddPair (const float* inLeft, const float* inRight, const int* taps, const int* nextTaps,
                              const float* fractions, const float* weights, int count, float* outLeft, float* outRight) noexcept
    {
        int n = 0;

       #if XSIMD_WITH_AVX2
        if constexpr (std::is_base_of_v<xsimd::avx2, Arch>)
        {
            using Batch = xsimd::batch<float, Arch>;
            constexpr int width = (int) Batch::size;

            for (; n + width <= count; n += width)
            {
                // Fractions and weights are loaded once for both channels.
                const Batch fraction = Batch::load_unaligned (fractions + n), weight = Batch::load_unaligned (weights + n);

                const Batch aLeft = readAtAvx2 (inLeft, taps + n), bLeft = readAtAvx2 (inLeft, nextTaps + n);
                (Batch::load_unaligned (outLeft + n) + ((bLeft - aLeft) * fraction + aLeft) * weight).store_unaligned (outLeft + n);

                const Batch aRight = readAtAvx2 (inRight, taps + n), bRight = readAtAvx2 (inRight, nextTaps + n);
                (Batch::load_unaligned (outRight + n) + ((bRight - aRight) * fraction + aRight) * weight).store_unaligned (outRight + n);
            }
        }
       #endif

        for (; n < count; ++n)
        {
            // Taps, fractions and weights are read once per output and used for both channels.
            const int tap = taps[n], nextTap = nextTaps[n];
            const float fraction = fractions[n], weight = weights[n];

            const float aLeft = inLeft[tap], bLeft = inLeft[nextTap];
            outLeft[n] += ((bLeft - aLeft) * fraction + aLeft) * weight;

            const float aRight = inRight[tap], bRight = inRight[nextTap];
            outRight[n] += ((bRight - aRight) * fraction + aRight) * weight;
        }
    }

    // cos (pi phase) for phases in [-1, 1]: folded into [0, 1/2] (cos (pi a) = -cos (pi (1 - a))), then the
    // Taylor series of cos (pi r) to r^12, whose error there stays below 1e-8. Own code rather than
    // xsimd::cos, whose argument reduction for huge values is a shared out-of-line function: built into the
    // AVX2 file, the linker may keep that copy for the baseline too.
    template <class Arch>
    xsimd::batch<float, Arch> cosineOfPiTimes (const xsimd::batch<float, Arch>& phase) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        // Only magnitudes matter, because cos(pi a) is even in a.
        const Batch magnitude = xsimd::abs (phase);
        const auto upperHalf = magnitude > Batch (0.5f);
        // For example, phase 0.75 gives magnitude 0.75, which is above 0.5, so r = 0.25.
        const Batch r = xsimd::select (upperHalf, Batch (1.0f) - magnitude, magnitude);
        const Batch r2 = r * r;

        // Horner's rule in r^2. With r = 0.25, the series is about 0.7071, the cosine of pi/4.
        Batch series (0.00192957430940559505f);          //  pi^12 / 12!
        series = series * r2 + Batch (-0.0258068913900141f);   // -pi^10 / 10!
        series = series * r2 + Batch (0.235330630358893f);     //  pi^8 / 8!
        series = series * r2 + Batch (-1.33526276885459f);     // -pi^6 / 6!
        series = series * r2 + Batch (4.05871212641677f);      //  pi^4 / 4!
        series = series * r2 + Batch (-4.93480220054468f);     // -pi^2 / 2!
        series = series * r2 + Batch (1.0f);

        // The sign flip completes the fold. For example, 0.75 gives -0.7071, and phase ±1 gives r
        // = 0 and -1.
        return xsimd::select (upperHalf, -series, series);
    }

    template <class Arch>
    void raisedCosine (const float* phases, int count, float scale, float* weights) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;
        const Batch one (1.0f), scaleBatch (scale);
        // Phase 0 gives 2 scale, and phase ±1 gives 0.
        const auto weightOf = [&] (const Batch& phase) { return (one + cosineOfPiTimes (phase)) * scaleBatch; };

        int i = 0;
        for (; i + width <= count; i += width)
            weightOf (Batch::load_unaligned (phases + i)).store_unaligned (weights + i);

        // The rest through a whole vector as well, so that every value is computed the same way.
        if (i < count)
        {
            // The spare lanes see phase 0, and their weights are never copied out.
            alignas (64) float rest[(size_t) width] {};
            for (int k = 0; k < count - i; ++k)
                rest[k] = phases[i + k];

            weightOf (Batch::load_aligned (rest)).store_aligned (rest);

            for (int k = 0; k < count - i; ++k)
                weights[i + k] = rest[k];
        }
    }

    //==============================================================================
    // Detector: the energy prefix and the interleaving of the correlation's even and odd samples.
    constexpr int energyChains = 4;

   #if XSIMD_WITH_AVX2
    // The 4 x 4 doubles of rows transposed in place.
    inline void transposeFour (__m256d rows[4]) noexcept
    {
        // Rows 0..3 hold a, b, c, d. The unpacks pair the lanes of each 128-bit half, and the
        // permutes join low halves (0x20) or high halves (0x31) into whole columns.
        const __m256d low01 = _mm256_unpacklo_pd (rows[0], rows[1]), high01 = _mm256_unpackhi_pd (rows[0], rows[1]);
        const __m256d low23 = _mm256_unpacklo_pd (rows[2], rows[3]), high23 = _mm256_unpackhi_pd (rows[2], rows[3]);
        rows[0] = _mm256_permute2f128_pd (low01, low23, 0x20);
        rows[1] = _mm256_permute2f128_pd (high01, high23, 0x20);
        rows[2] = _mm256_permute2f128_pd (low01, low23, 0x31);
        rows[3] = _mm256_permute2f128_pd (high01, high23, 0x31);
    }

    // The four chains in the four lanes: four samples of each chain widened and squared, turned so that
    // each vector holds one position of every chain, summed, and turned back.
    inline void chainSumsAvx2 (const float* samples, int chainLength, double* prefix, double* chainSum) noexcept
    {
        // Lane c holds chain c's running sum.
        __m256d sums = _mm256_setzero_pd();

        // A multiple of 16 for size makes chainLength a multiple of 4, so each step of four
        // samples stays inside its chain.
        for (int i = 0; i < chainLength; i += 4)
        {
            __m256d values[energyChains];
            for (int chain = 0; chain < energyChains; ++chain)
            {
                const __m256d widened = _mm256_cvtps_pd (_mm_loadu_ps (samples + chain * chainLength + i));
                values[chain] = _mm256_mul_pd (widened, widened);
            }

            // After the transpose, values[p] holds position i + p of every chain. Each addition
            // then advances all four chains by one sample.
            transposeFour (values);
            for (int position = 0; position < 4; ++position)
            {
                sums = _mm256_add_pd (sums, values[position]);
                values[position] = sums;
            }
            // Turned back, each vector holds four running sums of one chain. For example, squares
            // 1, 4, 9, 16 become 1, 5, 14, 30 above the chain's earlier total.
            transposeFour (values);

            // Shifted by one, because prefix[0] is 0.
            for (int chain = 0; chain < energyChains; ++chain)
                _mm256_storeu_pd (prefix + chain * chainLength + i + 1, values[chain]);
        }

        _mm256_storeu_pd (chainSum, sums);
    }
   #endif

    template <class Arch>
    double energyPrefix (const float* samples, int size, double* prefix) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        constexpr int width = (int) Batch::size;
        // The samples are split into four consecutive chains of size/4.
        const int chainLength = size / energyChains;
        double chainSum[energyChains] {};
        prefix[0] = 0.0;

       #if XSIMD_WITH_AVX2
        if constexpr (std::is_same_v<Arch, xsimd::avx2>)
        {
            chainSumsAvx2 (samples, chainLength, prefix, chainSum);
        }
        else
       #endif
        {
            // The same additions per chain, in the same order as the AVX2 path, so both builds
            // agree.
            for (int i = 0; i < chainLength; ++i)
            {
                for (int chain = 0; chain < energyChains; ++chain)
                {
                    const double value = samples[chain * chainLength + i];
                    chainSum[chain] += value * value;
                    prefix[chain * chainLength + i + 1] = chainSum[chain];
                }
            }
        }

        // The chain totals are added left to right. For example, totals 10, 20, 30 and 40 give
        // starts of 10, 30 and 60, so prefix[size] = 40 + 60 = 100. Chain 0 needs no start.
        double chainStart = 0.0;
        for (int chain = 1; chain < energyChains; ++chain)
        {
            chainStart += chainSum[chain - 1];
            const Batch start (chainStart);
            double* values = prefix + chain * chainLength + 1;
            int i = 0;

            for (; i + width <= chainLength; i += width)
                (Batch::load_unaligned (values + i) + start).store_unaligned (values + i);

            for (; i < chainLength; ++i)
                values[i] += chainStart;
        }

        // This is the sum of squares of the second half of the samples, as chains 2 and 3 hold it.
        return chainSum[2] + chainSum[3];
    }

    template <class Arch>
    void interleave (const float* even, const float* odd, int count, float* target) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;
        int i = 0;

        for (; i + width <= count; i += width)
        {
            const Batch evens = Batch::load_unaligned (even + i), odds = Batch::load_unaligned (odd + i);
           #if XSIMD_WITH_AVX2
            if constexpr (std::is_same_v<Arch, xsimd::avx2>)
            {
                // zip_lo and zip_hi work within each 128-bit half: put the halves in order.
                const __m256 low = _mm256_unpacklo_ps (evens, odds), high = _mm256_unpackhi_ps (evens, odds);
                // 0x20 joins the low halves into e0 o0 e1 o1 e2 o2 e3 o3, and 0x31 joins the high
                // halves into e4 o4 ... e7 o7.
                _mm256_storeu_ps (target + 2 * i, _mm256_permute2f128_ps (low, high, 0x20));
                _mm256_storeu_ps (target + 2 * i + width, _mm256_permute2f128_ps (low, high, 0x31));
                continue;
            }
           #endif
            // Vectors of 128 bits have no halves to cross, so the generic zip already gives this
            // order.
            xsimd::zip_lo (evens, odds).store_unaligned (target + 2 * i);
            xsimd::zip_hi (evens, odds).store_unaligned (target + 2 * i + width);
        }

        for (; i < count; ++i)
        {
            target[2 * i] = even[i];
            target[2 * i + 1] = odd[i];
        }
    }

    //==============================================================================
    // Detector: scans of the lag functions, a vector of lags at a time until one matters.
    template <class Arch, class Accept>
    int firstAccepted (const float* values, int from, int to, float bound, Accept accept) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;
        int i = from;

        // The vectors only find the block that holds the first match. The break leaves i at that
        // block's start, and the scalar loop finds the exact index within it. For example, with
        // from 2, width 8 and a match at 6, the scan breaks at 2 and returns 6.
        for (; i + width - 1 <= to; i += width)
            if (xsimd::any (accept (Batch::load_unaligned (values + i), Batch (bound))))
                break;

        // With from > to, both loops skip and the result is -1. Values that are never accepted
        // also fall through to -1.
        for (; i <= to; ++i)
            if (accept (values[i], bound))
                return i;

        return -1;
    }

    template <class Arch>
    int firstBelow (const float* values, int from, int to, float threshold) noexcept
    {
        // Strictly below: a value equal to the threshold is not accepted.
        return firstAccepted<Arch> (values, from, to, threshold, [] (const auto& v, const auto& t) { return v < t; });
    }

    template <class Arch>
    int firstSmallest (const float* values, int from, int to) noexcept
    {
        using Batch = xsimd::batch<float, Arch>;
        constexpr int width = (int) Batch::size;

        if (from > to)
            return -1;

        // Seeding every lane with values[from] does not change the minimum, because that value
        // lies in the range.
        Batch smallestLanes (values[from]);
        int i = from;

        for (; i + width - 1 <= to; i += width)
            smallestLanes = xsimd::min (smallestLanes, Batch::load_unaligned (values + i));

        alignas (64) float lanes[(size_t) width];
        smallestLanes.store_aligned (lanes);
        float smallest = lanes[0];

        // The lanes are reduced, then the leftover values that did not fill a vector.
        for (int lane = 1; lane < width; ++lane)
            smallest = lanes[lane] < smallest ? lanes[lane] : smallest;

        for (; i <= to; ++i)
            smallest = values[i] < smallest ? values[i] : smallest;

        // A second scan finds the first value that is not above the minimum, which is the first
        // occurrence of the minimum, as std::min_element gives it.
        return firstAccepted<Arch> (values, from, to, smallest, [] (const auto& v, const auto& s) { return v <= s; });
    }

    //==============================================================================
    template <class Arch>
    constexpr Kernels makeKernels (const char* name) noexcept
    {
        // Aggregate initialisation is positional, so these pointers must stay in the same order as
        // Kernels' fields.
        return { name, &goertzelPowers<Arch>, &fft::perform<Arch>, &crossSpectrum<Arch>, &foldSpectrum<Arch>,
                 &differenceFunctions<Arch>, &raisedCosine<Arch>, &normalisedCorrelation<Arch>,
                 &energyPrefix<Arch>, &interleave<Arch>, &firstBelow<Arch>, &firstSmallest<Arch>,
                 &correlationScores<Arch>, &grainGeometry<Arch>, &grainOverlapAdd<Arch>, &grainOverlapAddPair<Arch>,
                 &correlationProducts<Arch>, &runningScores<Arch> };
    }
}
}
