// The vector kernels against plain loops, for every build of them that this processor can run: the
// baseline build and the one the program picks. Both must give the plain loops' results to the bit.
#include "SimdKernels.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>
#include <xsimd/xsimd.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
    // When the program picks the baseline build, the same kernels are simply checked twice.
    std::vector<const simd::Kernels*> kernelBuilds()
    {
        return { &simd::baselineKernels(), &simd::kernels() };
    }

    double goertzelPower (double previous, double beforePrevious, double coefficient)
    {
        // Goertzel power from the last two states s1 and s2: s1² + s2² − c·s1·s2, where c = 2cos
        // ω.
        return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    }

    // The recurrence a sample at a time.
    double plainGoertzel (const std::vector<double>& samples, double coefficient)
    {
        double previous = 0.0, beforePrevious = 0.0;
        for (auto x : samples)
        {
            // s[n] = x[n] + c·s[n−1] − s[n−2].
            const double next = x + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = next;
        }
        return goertzelPower (previous, beforePrevious, coefficient);
    }

    // The same recurrence two samples per step (a last odd sample alone), as the kernels take it.
    double twoStepGoertzel (const std::vector<double>& samples, double coefficient)
    {
        // Substituting one step into the next gives s[n+1] = x[n+1] + c·x[n] + (c²−1)·s[n−1] −
        // c·s[n−2]. The grouping of the additions fixes the rounding, so it must match the
        // kernels' grouping for bit equality.
        const double squareLessOne = coefficient * coefficient - 1.0;
        double previous = 0.0, beforePrevious = 0.0;
        size_t n = 0;
        // The condition n + 1 < size stops before a lone last sample, and it also handles lengths
        // 0 and 1 without underflow.
        for (; n + 1 < samples.size(); n += 2)
        {
            const double next = (samples[n] + coefficient * previous) - beforePrevious;
            const double afterNext = (samples[n + 1] + coefficient * samples[n]) + (squareLessOne * previous - coefficient * beforePrevious);
            // After a pair, beforePrevious holds s[n] and previous holds s[n+1].
            beforePrevious = next;
            previous = afterNext;
        }
        // Only odd lengths reach this single plain step.
        if (n < samples.size())
        {
            const double next = (samples[n] + coefficient * previous) - beforePrevious;
            beforePrevious = previous;
            previous = next;
        }
        return goertzelPower (previous, beforePrevious, coefficient);
    }
}

TEST (SimdKernels, GoertzelFiltersSideBySideTakeTwoSamplesPerStepBitForBit)
{
    // An even and an odd length (the last sample alone), filters from near DC, where the recurrence is
    // most sensitive to rounding, to a quarter of the rate.
    for (const int length : { 2048, 2047 })
    {
        // Seed 3 gives the same noise on every run, so any mismatch can be reproduced.
        const auto noise = fixtures::noise (length, 0.5f, 3);
        const std::vector<double> samples (noise.begin(), noise.end());

        for (const auto* build : kernelBuilds())
        {
            for (int count : { 1, 2, 3, 5, 8, 10, simd::maxGoertzelFilters })
            {
                SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (count) + " filters, " + std::to_string (length) + " samples");
                // Powers start at −1. For |c| ≤ 2 the Goertzel power is a non-negative quadratic
                // form, so a filter the kernel leaves unwritten shows up as a mismatch.
                std::vector<double> coefficients, powers ((size_t) count, -1.0);

                for (int f = 0; f < count; ++f)
                    coefficients.push_back (2.0 * std::cos (6.283185307179586 * (30.0 + 1000.0 * f) / 48000.0));

                build->goertzelPowers (samples.data(), (int) samples.size(), coefficients.data(), count, powers.data());

                for (int f = 0; f < count; ++f)
                {
                    const double coefficient = coefficients[(size_t) f];
                    // Exact equality holds only against the two-step order, since that is how the
                    // kernels evaluate the recurrence.
                    EXPECT_EQ (powers[(size_t) f], twoStepGoertzel (samples, coefficient)) << "filter " << f;

                    const double plain = plainGoertzel (samples, coefficient);
                    // The one-step recurrence rounds differently; the relative tolerance of 1e-9
                    // bounds the drift between the two orders.
                    EXPECT_NEAR (powers[(size_t) f], plain, 1e-9 * plain) << "filter " << f;
                }
            }
        }
    }
}

namespace
{
    // Whether this program carries the AVX2 build of the kernels.
    constexpr bool avx2Built()
    {
       #if MELODROSSELUNG_SIMD_BASELINE_ONLY || ! (defined (__x86_64__) || defined (_M_X64))
        // Baseline-only builds and targets other than x86-64 carry no AVX2 kernels.
        return false;
       #else
        return true;
       #endif
    }
}

TEST (SimdKernels, TheProgramPicksAvx2WhereTheProcessorHasItUnlessBuiltOrAskedForTheBaselineOnly)
{
    const char* requested = std::getenv (simd::kernelsVariable);
    // Only the exact text "baseline" counts; any other value, or an unset variable, leaves the
    // choice to the processor.
    const bool askedForBaseline = requested != nullptr && std::string (requested) == "baseline";
    const bool expectAvx2 = avx2Built() && ! askedForBaseline && xsimd::available_architectures().avx2;

    // Checks the choice actually made for this process, so the expectation depends on the real
    // machine and environment.
    EXPECT_EQ (std::string (simd::kernels().name), expectAvx2 ? "avx2" : "baseline");
    EXPECT_EQ (std::string (simd::baselineKernels().name), "baseline");
}

TEST (SimdKernels, OnlyTheWordBaselineTurnsTheAvx2BuildAway)
{
    struct Case
    {
        const char* requested;
        bool hasAvx2;
        bool expectAvx2; // where the AVX2 build is part of the program
    };

    // The cases show that an empty string, a trailing space or different capitals do not select
    // the baseline. They also show that "avx2" cannot force AVX2 onto a processor that lacks it.
    const Case cases[] = {
        { nullptr,     true,  true },
        { nullptr,     false, false },
        { "baseline",  true,  false },
        { "baseline",  false, false },
        { "",          true,  true },
        { "avx2",      true,  true },
        { "avx2",      false, false }, // never a build that the processor cannot run
        { "baseline ", true,  true },
        { "Baseline",  true,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("requested ") + (c.requested != nullptr ? "\"" + std::string (c.requested) + "\"" : "nothing")
                      + (c.hasAvx2 ? ", processor with AVX2" : ", processor without AVX2"));
        // The request and the processor's capability are passed in, so every combination is tested
        // whatever the host machine is.
        const auto& chosen = simd::chooseKernels (c.requested, c.hasAvx2);

        if (c.expectAvx2 && avx2Built())
        {
            EXPECT_EQ (std::string (chosen.name), "avx2");
        }
        else
        {
            // Comparing addresses requires the very object baselineKernels returns, not merely one
            // with the same name.
            EXPECT_EQ (&chosen, &simd::baselineKernels());
        }
    }
}

namespace
{
    std::vector<float> randomFloats (int count, std::uint32_t seed)
    {
        // Uniform values in [−1, 1]. Each test uses distinct seeds, so its inputs differ from one
        // another yet stay fixed across runs.
        return fixtures::noise (count, 1.0f, seed);
    }
}

TEST (SimdKernels, CrossSpectrumAndFoldGiveThePlainFormulasBitForBit)
{
    constexpr int size = 2048, half = size / 2;
    const auto zRe = randomFloats (size, 21), zIm = randomFloats (size, 22);
    std::vector<float> cosine (half), sine (half);
    for (int k = 0; k < half; ++k)
    {
        // Twiddles cos and sin of 2πk/size, one for each k below half.
        cosine[(size_t) k] = (float) std::cos (6.283185307179586 * k / size);
        sine[(size_t) k] = (float) std::sin (6.283185307179586 * k / size);
    }

    // The plain formulas, one bin at a time.
    std::vector<float> crossRe (half + 1), crossIm (half + 1), foldedRe (half), foldedIm (half);
    for (int k = 0; k <= half; ++k)
    {
        // k = 0 mirrors onto itself and k = half onto half, so both ends of the half+1 bins are
        // covered.
        const int mirror = (size - k) % size;
        // From one complex transform z, a is the spectrum of the real input and w that of the
        // imaginary input. Each is split out by adding or subtracting bin k and the conjugate of
        // its mirror.
        const float aRe = (zRe[(size_t) k] + zRe[(size_t) mirror]) * 0.5f, aIm = (zIm[(size_t) k] - zIm[(size_t) mirror]) * 0.5f;
        const float wRe = (zIm[(size_t) k] + zIm[(size_t) mirror]) * 0.5f, wIm = (zRe[(size_t) mirror] - zRe[(size_t) k]) * 0.5f;
        // Cross spectrum w·conj(a), written out in real and imaginary parts.
        crossRe[(size_t) k] = wRe * aRe + wIm * aIm;
        crossIm[(size_t) k] = wIm * aRe - wRe * aIm;
    }
    for (int k = 0; k < half; ++k)
    {
        // For size 2048, scale is 0.5/1024 ≈ 0.000488.
        const float scale = 0.5f / (float) half;
        const auto re = crossRe[(size_t) k], im = crossIm[(size_t) k], mRe = crossRe[(size_t) (half - k)], mIm = crossIm[(size_t) (half - k)];
        // e is the scaled half-sum and d the half-difference of bin k and the conjugate of bin
        // half−k. d is then rotated by the twiddle for k.
        const float eRe = (re + mRe) * scale, eIm = (im - mIm) * scale, dRe = (re - mRe) * scale, dIm = (im + mIm) * scale;
        foldedRe[(size_t) k] = eRe - (dRe * sine[(size_t) k] + dIm * cosine[(size_t) k]);
        foldedIm[(size_t) k] = eIm + (dRe * cosine[(size_t) k] - dIm * sine[(size_t) k]);
    }

    for (const auto* build : kernelBuilds())
    {
        SCOPED_TRACE (build->name);
        std::vector<float> cRe (half + 1), cIm (half + 1), yRe (half), yIm (half);
        build->crossSpectrum (zRe.data(), zIm.data(), cRe.data(), cIm.data(), size);
        EXPECT_EQ (cRe, crossRe);
        EXPECT_EQ (cIm, crossIm);

        // The fold takes the plain cross spectrum, so its check does not depend on crossSpectrum's
        // output.
        build->foldSpectrum (crossRe.data(), crossIm.data(), cosine.data(), sine.data(), yRe.data(), yIm.data(), half);
        EXPECT_EQ (yRe, foldedRe);
        EXPECT_EQ (yIm, foldedIm);
    }
}

TEST (SimdKernels, DifferenceFunctionsGiveThePlainFormulasBitForBit)
{
    constexpr int size = 2048, half = size / 2;
    const auto frame = randomFloats (size, 31);
    const auto correlation = randomFloats (size, 32);
    // prefix[i] is the sum of the first i squares, in double.
    std::vector<double> prefix (size + 1, 0.0);
    for (int i = 0; i < size; ++i)
        prefix[(size_t) i + 1] = prefix[(size_t) i] + (double) frame[(size_t) i] * frame[(size_t) i];

    // newestEnergy is the energy of the frame's second half.
    const double newestEnergy = prefix[size] - prefix[half];

    // Every lag count from a few lags (shorter than a vector) to the longest the detector uses; a scale
    // that leaves some differences negative (clamped to 0, so that the running sum can stay 0 for a while).
    for (const double scale : { 1.7, 1000.0 })
    {
        for (int lastLag : { 1, 2, 3, 5, 300, 641, 1024 })
        {
            // Both arrays are half+2 long and start at zero. Whole-vector comparison therefore
            // also checks that index 0 and every entry past lastLag stay zero.
            std::vector<float> cmndf (half + 2, 0.0f), normDiff (half + 2, 0.0f);
            double sum = 0.0;

            for (int lag = 1; lag <= lastLag; ++lag)
            {
                // Energy of frame[half−lag, size−lag) plus the newest half. For lag 1 that spans
                // samples 1023..2046 and 1024..2047.
                const double energy = prefix[(size_t) (size - lag)] - prefix[(size_t) (half - lag)] + newestEnergy;
                const double d = energy - 2.0 * scale * (double) correlation[(size_t) (half - lag)];
                // A negative difference is clamped to 0. With scale 1000 many are clamped, so the
                // running sum can stay 0.
                const double difference = d < 0.0 ? 0.0 : d;
                sum += difference;
                // Cumulative mean normalised difference lag·d/sum, which is 1 while the sum is
                // still 0. Differences 2, 4 and 6 give 3·6/12 = 1.5 at lag 3.
                cmndf[(size_t) lag] = (float) (sum > 0.0 ? (double) lag * difference / sum : 1.0);
                // Energy is floored at 1e-20 so a silent frame cannot divide by zero.
                normDiff[(size_t) lag] = (float) (difference / std::max (energy, 1e-20));
            }

            for (const auto* build : kernelBuilds())
            {
                SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (lastLag) + " lags, scale " + std::to_string (scale));
                std::vector<float> c (half + 2, 0.0f), n (half + 2, 0.0f);
                build->differenceFunctions (prefix.data(), correlation.data(), size, newestEnergy, scale, lastLag, c.data(), n.data());
                EXPECT_EQ (c, cmndf);
                EXPECT_EQ (n, normDiff);
            }
        }
    }
}

namespace
{
    // Four partial sums, m modulo 4, the rest into the first; joined as (s0 + s1) + (s2 + s3).
    double plainNormalisedCorrelation (const double* x, const double* y, int count)
    {
        // Lane m mod 4 holds every fourth product and square, matching how the kernels accumulate.
        double products[4] {}, energies[4] {};
        int m = 0;
        for (; m + 3 < count; m += 4)
            for (int lane = 0; lane < 4; ++lane)
            {
                products[lane] += x[m + lane] * y[m + lane];
                energies[lane] += x[m + lane] * x[m + lane];
            }
        // Leftover values after the last full group of four all go into lane 0.
        for (; m < count; ++m)
        {
            products[0] += x[m] * y[m];
            energies[0] += x[m] * x[m];
        }
        // The join order (s0 + s1) + (s2 + s3) fixes the rounding. The 1e-12 keeps the root
        // positive for an all-zero window.
        return ((products[0] + products[1]) + (products[2] + products[3]))
               / std::sqrt (1e-12 + ((energies[0] + energies[1]) + (energies[2] + energies[3])));
    }

    // The denominator's sum of squares, summed as above.
    double plainEnergy (const double* x, int count)
    {
        double energies[4] {};
        int m = 0;
        for (; m + 3 < count; m += 4)
            for (int lane = 0; lane < 4; ++lane)
                energies[lane] += x[m + lane] * x[m + lane];
        for (; m < count; ++m)
            energies[0] += x[m] * x[m];
        return (energies[0] + energies[1]) + (energies[2] + energies[3]);
    }
}

TEST (SimdKernels, NormalisedCorrelationSumsInFourInterleavedPartsBitForBit)
{
    const auto xs = randomFloats (400, 41), ys = randomFloats (400, 42);
    const std::vector<double> x (xs.begin(), xs.end()), y (ys.begin(), ys.end());

    // Counts run from a tail with no full group (1, 3) up to 343, which is 85 groups of four plus
    // 3.
    for (int count : { 1, 3, 4, 7, 129, 343 })
    {
        const double expected = plainNormalisedCorrelation (x.data(), y.data(), count);

        for (const auto* build : kernelBuilds())
        {
            SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (count) + " values");
            EXPECT_EQ (build->normalisedCorrelation (x.data(), y.data(), count), expected);
        }
    }
}

// The shifter's coarse search scores a run of windows, each one sample further on, against one reference;
// its numerators alone are the same sums.
TEST (SimdKernels, CorrelationScoresOfNeighbouringWindowsAreTheSingleScoresBitForBit)
{
    const auto xs = randomFloats (400, 43), ys = randomFloats (400, 44);
    const std::vector<double> x (xs.begin(), xs.end()), y (ys.begin(), ys.end());

    for (int count : { 1, 3, 4, 7, 129, 343 })
        for (int numScores : { 1, 2, 3, 4, 5, 7, 9, 57 })
        {
            std::vector<double> expected ((size_t) numScores);
            for (int q = 0; q < numScores; ++q)
                expected[(size_t) q] = plainNormalisedCorrelation (x.data() + q, y.data(), count);

            for (const auto* build : kernelBuilds())
            {
                SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (count) + " values, "
                              + std::to_string (numScores) + " windows");
                // The extra slot holds −7, which no correct score writes, so a write past the end
                // is caught.
                std::vector<double> scores ((size_t) numScores + 1, -7.0);
                build->correlationScores (x.data(), y.data(), count, numScores, scores.data());
                EXPECT_EQ (std::vector<double> (scores.begin(), scores.end() - 1), expected);
                EXPECT_EQ (scores.back(), -7.0) << "wrote beyond the last score";

                // The numerators alone: dividing by the same energies gives the same scores.
                std::vector<double> products ((size_t) numScores + 1, -7.0);
                build->correlationProducts (x.data(), y.data(), count, numScores, products.data());
                for (int q = 0; q < numScores; ++q)
                    EXPECT_EQ (products[(size_t) q] / std::sqrt (1e-12 + plainEnergy (x.data() + q, count)), expected[(size_t) q]) << "window " << q;
                EXPECT_EQ (products.back(), -7.0) << "wrote beyond the last numerator";
            }
        }
}

// The coarse search's estimates: the energies of neighbouring windows as one running sum, a value in and
// a value out per window, and the facts from which the search bounds their error.
TEST (SimdKernels, RunningScoresTakeTheEnergiesAsOneRunningSumBitForBit)
{
    const auto xs = randomFloats (400, 45), ps = randomFloats (60, 46);
    const std::vector<double> x (xs.begin(), xs.end()), products (ps.begin(), ps.end());

    for (int count : { 1, 3, 4, 7, 129, 343 })
        for (int numWindows : { 1, 2, 5, 57 })
        {
            std::vector<double> expected ((size_t) numWindows);
            // The first window's energy is summed in four lanes; later windows update it as a
            // running sum.
            double energy = plainEnergy (x.data(), count), smallest = energy;

            for (int q = 0; q < numWindows; ++q)
            {
                if (q > 0)
                    energy = (energy + x[(size_t) (q + count - 1)] * x[(size_t) (q + count - 1)]) - x[(size_t) (q - 1)] * x[(size_t) (q - 1)];
                smallest = std::min (smallest, energy);
                // Rounding in the running sum can go slightly negative, so it is clamped to 0
                // before the square root.
                expected[(size_t) q] = products[(size_t) q] / std::sqrt (1e-12 + std::max (0.0, energy));
            }

            for (const auto* build : kernelBuilds())
            {
                SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (count) + " values, "
                              + std::to_string (numWindows) + " windows");
                std::vector<double> scores ((size_t) numWindows + 1, -7.0);
                const auto energies = build->runningScores (x.data(), products.data(), count, numWindows, scores.data());
                EXPECT_EQ (std::vector<double> (scores.begin(), scores.end() - 1), expected);
                EXPECT_EQ (scores.back(), -7.0) << "wrote beyond the last score";
                // total covers all count + numWindows − 1 values reached by any window, summed in
                // four lanes.
                EXPECT_EQ (energies.total, plainEnergy (x.data(), count + numWindows - 1));
                // smallest is the least running energy among all windows, the first window
                // included.
                EXPECT_EQ (energies.smallest, smallest);
            }
        }
}

// A grain's read positions around its mark, also where the grain starts before the first sample and
// where the ring wraps.
TEST (SimdKernels, GrainGeometryGivesThePlainPerSampleFormulasBitForBit)
{
    struct Case { double first, centre, mark; float formantRatio, halfLength; int count; };
    const Case cases[] = {
        { -300.0, -17.6180339887, 0.0, 1.0f, 282.4f, 565 },
        { 1000.0, 1240.25, 1237.8125, 1.41421354f, 240.3f, 481 },
        { 5000.0, 5686.0, 5701.3333333, 0.707106769f, 686.0f, 1373 },
        { 16380.0, 16384.5, 16390.0625, 1.189207f, 5.0f, 10 },
        { 1234567.0, 1234567.9, 1234600.123456789, 0.5f, 2.2f, 3 },
        { 4294967000.0, 4294967345.375, 4294967300.8, 1.0f, 345.0f, 691 },   // hours into a session, past 2^32
        { 7.0, 7.5, 9.75, 2.0f, 0.9f, 1 },
    };
    // A mask of 16383 wraps indexes into a 16384-sample ring with &.
    const int ringMask = 16383;

    for (const auto& c : cases)
    {
        const auto n = (size_t) c.count;
        std::vector<float> phases (n), fractions (n);
        std::vector<int> taps (n), nextTaps (n);

        for (size_t i = 0; i < n; ++i)
        {
            // offset is how far sample i of the grain lies from the grain's centre.
            const double offset = (c.first + (double) i) - c.centre;
            // The read position is the mark plus the offset scaled by the formant ratio.
            const double source = c.mark + (double) c.formantRatio * offset;
            // floor into long long keeps positions past 2^32 intact and rounds negative ones down.
            // For example, −2.3 gives tap −3 and fraction 0.7.
            const auto tap = (long long) std::floor (source);
            phases[i] = (float) (offset / (double) c.halfLength);
            fractions[i] = (float) (source - (double) tap);
            // On two's complement, −3 & 16383 is 16381, so a grain starting before sample 0 reads
            // from the ring's end.
            taps[i] = (int) (tap & ringMask);
            // The next tap wraps on its own: a tap of 16383 gives a next tap of 0.
            nextTaps[i] = (int) ((tap + 1) & ringMask);
        }

        for (const auto* build : kernelBuilds())
        {
            SCOPED_TRACE (std::string (build->name) + ", grain from " + std::to_string (c.first));
            // One sentinel slot per array (9 or −1) catches writes past count.
            std::vector<float> builtPhases (n + 1, 9.0f), builtFractions (n + 1, 9.0f);
            std::vector<int> builtTaps (n + 1, -1), builtNextTaps (n + 1, -1);
            build->grainGeometry (c.first, c.centre, c.mark, (double) c.formantRatio, (double) c.halfLength, ringMask, c.count,
                                  builtPhases.data(), builtFractions.data(), builtTaps.data(), builtNextTaps.data());

            EXPECT_EQ (std::vector<float> (builtPhases.begin(), builtPhases.end() - 1), phases);
            EXPECT_EQ (std::vector<float> (builtFractions.begin(), builtFractions.end() - 1), fractions);
            EXPECT_EQ (std::vector<int> (builtTaps.begin(), builtTaps.end() - 1), taps);
            EXPECT_EQ (std::vector<int> (builtNextTaps.begin(), builtNextTaps.end() - 1), nextTaps);
            EXPECT_TRUE (builtPhases.back() == 9.0f && builtFractions.back() == 9.0f && builtTaps.back() == -1
                         && builtNextTaps.back() == -1) << "wrote beyond the grain";
        }
    }
}

// A grain added into one channel, and into two at once (a stereo voice) with the same arithmetic per channel.
TEST (SimdKernels, GrainOverlapAddGivesThePlainInterpolationBitForBit)
{
    const int ringSize = 4096;
    const auto ring = randomFloats (ringSize, 51), fractionValues = randomFloats (1400, 52), weightValues = randomFloats (1400, 53);
    const auto secondRing = randomFloats (ringSize, 55);

    // Formant ratios above, at and below 1 (at 1 the taps run on one by one).
    struct Step { int numerator, denominator; };

    for (const auto step : { Step { 7, 5 }, Step { 1, 1 }, Step { 5, 7 } })
    {
        for (int count : { 1, 7, 8, 9, 33, 1373 })
        {
            // Taps that step forward by the formant ratio and wrap at the ring's end, as a grain's do.
            SCOPED_TRACE ("taps step by " + std::to_string (step.numerator) + "/" + std::to_string (step.denominator));
            std::vector<int> taps ((size_t) count), nextTaps ((size_t) count);
            std::vector<float> fractions ((size_t) count), weights ((size_t) count);
            for (int n = 0; n < count; ++n)
            {
                // Integer division makes the offsets step by the ratio. With 7/5, n = 0..4 gives
                // offsets 0, 1, 2, 4 and 5. Starting 300 before the end makes longer grains wrap
                // to the ring's start.
                const auto tap = (ringSize - 300 + (n * step.numerator) / step.denominator) % ringSize;
                taps[(size_t) n] = tap;
                nextTaps[(size_t) n] = (tap + 1) % ringSize;
                // Maps noise in [−1, 1] onto fractions in [0, 1].
                fractions[(size_t) n] = 0.5f + 0.5f * fractionValues[(size_t) n];
                weights[(size_t) n] = weightValues[(size_t) n];
            }

            const auto previous = randomFloats (count + 1, 54), secondPrevious = randomFloats (count + 1, 56);
            // out is taken by value, so previous stays untouched and each build can start from the
            // same contents.
            const auto plainOverlapAdd = [&] (const std::vector<float>& in, std::vector<float> out)
            {
                for (int n = 0; n < count; ++n)
                {
                    const float a = in[(size_t) taps[(size_t) n]], b = in[(size_t) nextTaps[(size_t) n]];
                    // Linear interpolation (b − a)·f + a, weighted and added to the existing
                    // sample. The kernels must evaluate it in exactly this form.
                    out[(size_t) n] += ((b - a) * fractions[(size_t) n] + a) * weights[(size_t) n];
                }
                return out;
            };
            const auto expected = plainOverlapAdd (ring, previous), secondExpected = plainOverlapAdd (secondRing, secondPrevious);

            for (const auto* build : kernelBuilds())
            {
                SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (count) + " samples");
                auto out = previous;
                build->grainOverlapAdd (ring.data(), taps.data(), nextTaps.data(), fractions.data(), weights.data(), count, out.data());
                EXPECT_EQ (out, expected);

                auto left = previous, right = secondPrevious;
                // The pair call shares taps, fractions and weights but reads two rings into two
                // outputs.
                build->grainOverlapAddPair (ring.data(), secondRing.data(), taps.data(), nextTaps.data(), fractions.data(),
                                            weights.data(), count, left.data(), right.data());
                EXPECT_EQ (left, expected) << "first of two channels";
                EXPECT_EQ (right, secondExpected) << "second of two channels";
            }
        }
    }
}

TEST (SimdKernels, RaisedCosineWindowFollowsTheLibraryCosineAndIsTheSameInEveryBuild)
{
    for (int count : { 1, 5, 8, 13, 631, 1261 })
    {
        std::vector<float> phases ((size_t) count);
        // Phases are evenly spaced from −1 to 1; a single sample uses 0.3.
        for (int i = 0; i < count; ++i)
            phases[(size_t) i] = count > 1 ? -1.0f + 2.0f * (float) i / (float) (count - 1) : 0.3f;

        std::vector<float> baseline ((size_t) count), picked ((size_t) count);
        simd::baselineKernels().raisedCosine (phases.data(), count, 0.75f, baseline.data());
        simd::kernels().raisedCosine (phases.data(), count, 0.75f, picked.data());

        SCOPED_TRACE (std::to_string (count) + " samples");
        // Both builds may approximate the library cosine, but they must do so identically.
        EXPECT_EQ (baseline, picked);

        for (int i = 0; i < count; ++i)
        {
            // (1 + cos πp)·0.75 peaks at 1.5 for p = 0 and falls to 0 at p = ±1.
            const double expected = (1.0 + std::cos (3.141592653589793 * phases[(size_t) i])) * 0.75;
            // Single precision: the window peaks at 1.5 here, a few float epsilons of that.
            EXPECT_NEAR (picked[(size_t) i], expected, 1e-6) << "phase " << phases[(size_t) i];
        }
    }
}

TEST (SimdKernels, EnergyPrefixSumsFourChainsAndJoinsThemBitForBit)
{
    for (const int size : { 16, 48, 2048 })
    {
        // Noise with quiet and loud stretches, so that the chains' sums differ in scale.
        auto samples = randomFloats (size, 31);
        for (int i = 0; i < size; ++i)
            samples[(size_t) i] *= (i / 7) % 3 == 0 ? 1.0e-3f : 1.0f;

        // Every size tested is a multiple of 4, so the four chains are equal in length.
        const int chainLength = size / 4;
        std::vector<double> expected ((size_t) size + 1, 0.0);
        double chainSum[4] {};
        for (int chain = 0; chain < 4; ++chain)
        {
            for (int i = 0; i < chainLength; ++i)
            {
                const double value = samples[(size_t) (chain * chainLength + i)];
                chainSum[chain] += value * value;
                // Each chain first sums its own squares from zero.
                expected[(size_t) (chain * chainLength + i + 1)] = chainSum[chain];
            }
        }

        double chainStart = 0.0;
        for (int chain = 1; chain < 4; ++chain)
        {
            // Each later chain is then offset by the totals of all chains before it, added after
            // its own sum, which sets the rounding.
            chainStart += chainSum[chain - 1];
            for (int i = chain * chainLength + 1; i <= (chain + 1) * chainLength; ++i)
                expected[(size_t) i] += chainStart;
        }

        for (const auto* build : kernelBuilds())
        {
            SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (size) + " samples");
            // Filled with −1, so prefix[0] must be written as 0 and every entry must be written.
            std::vector<double> prefix ((size_t) size + 1, -1.0);
            // The returned value is the energy of the second half, added as chain 2 plus chain 3.
            EXPECT_EQ (build->energyPrefix (samples.data(), size, prefix.data()), chainSum[2] + chainSum[3]);
            EXPECT_EQ (prefix, expected);
        }
    }
}

TEST (SimdKernels, InterleaveAlternatesEvenAndOddSamples)
{
    for (const int count : { 1, 7, 8, 13, 1024 })
    {
        const auto even = randomFloats (count, 41), odd = randomFloats (count, 42);

        for (const auto* build : kernelBuilds())
        {
            SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (count) + " pairs");
            // One extra slot of 7 detects a write past 2·count.
            std::vector<float> target ((size_t) (2 * count + 1), 7.0f);
            build->interleave (even.data(), odd.data(), count, target.data());

            for (int i = 0; i < count; ++i)
            {
                // ASSERT ends the test at the first wrong sample instead of reporting every later
                // one.
                ASSERT_EQ (target[(size_t) (2 * i)], even[(size_t) i]) << "pair " << i;
                ASSERT_EQ (target[(size_t) (2 * i + 1)], odd[(size_t) i]) << "pair " << i;
            }
            EXPECT_EQ (target.back(), 7.0f) << "nothing written past the end";
        }
    }
}

TEST (SimdKernels, LagScansFindTheFirstValueBelowAndTheFirstSmallestLikePlainLoops)
{
    auto values = randomFloats (700, 51);
    // All values are made non-negative, so only the planted negatives below can fall under
    // negative thresholds.
    for (auto& v : values)
        v = std::abs (v);

    // Ties: the same smallest value twice (the first must win), and a -0 before a +0.
    values[300] = values[420] = -0.5f;
    // −0 and +0 compare equal, so the first of them by position (index 600) must win.
    values[600] = -0.0f;
    values[610] = 0.0f;

    struct Range { int from, to; };
    // The ranges include a single element, the empty range {9, 8} that must give −1, the stretch
    // between the two −0.5 ties, and a span covering the signed zeros.
    const Range ranges[] = { { 0, 0 }, { 3, 9 }, { 5, 12 }, { 0, 699 }, { 17, 299 }, { 250, 500 }, { 590, 640 }, { 301, 419 }, { 9, 8 } };

    for (const auto* build : kernelBuilds())
    {
        for (const auto& range : ranges)
        {
            // Comparison is strict: values equal to −0.5 are not below a threshold of −0.5.
            for (const float threshold : { -1.0f, -0.5f, 0.0f, 0.01f, 0.3f, 2.0f })
            {
                SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (range.from) + ".." + std::to_string (range.to)
                              + " below " + std::to_string (threshold));
                int expected = -1;
                // The expected answer is the first index strictly below the threshold, or −1 when
                // there is none.
                for (int i = range.from; i <= range.to && expected < 0; ++i)
                    if (values[(size_t) i] < threshold)
                        expected = i;

                EXPECT_EQ (build->firstBelow (values.data(), range.from, range.to, threshold), expected);
            }

            SCOPED_TRACE (std::string (build->name) + ", smallest in " + std::to_string (range.from) + ".." + std::to_string (range.to));
            // min_element returns the first of several equal smallest values, so ties go to the
            // lower index.
            const int expected = range.from > range.to ? -1
                                 : (int) (std::min_element (values.begin() + range.from, values.begin() + range.to + 1) - values.begin());
            EXPECT_EQ (build->firstSmallest (values.data(), range.from, range.to), expected);
        }
    }
}
