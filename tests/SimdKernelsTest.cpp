// The vector kernels against plain loops, for every build of them that this processor can run: the
// baseline build and the one the program picks. Both must give the plain loops' results to the bit.
#include "SimdKernels.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>
#include <xsimd/xsimd.hpp>

#include <cmath>

namespace
{
    std::vector<const simd::Kernels*> kernelBuilds()
    {
        return { &simd::baselineKernels(), &simd::kernels() };
    }

    void plainGoertzel (const std::vector<double>& samples, double coefficient, double& power)
    {
        double previous = 0.0, beforePrevious = 0.0;
        for (auto x : samples)
        {
            const double next = x + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = next;
        }
        power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    }
}

TEST (SimdKernels, GoertzelFiltersSideBySideGiveThePlainRecurrencesBitForBit)
{
    const auto noise = fixtures::noise (2048, 0.5f, 3);
    const std::vector<double> samples (noise.begin(), noise.end());

    for (const auto* build : kernelBuilds())
    {
        for (int count : { 1, 2, 3, 5, 8, 10, simd::maxGoertzelFilters })
        {
            SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (count) + " filters");
            std::vector<double> coefficients, powers ((size_t) count, -1.0);

            for (int f = 0; f < count; ++f)
                coefficients.push_back (2.0 * std::cos (6.283185307179586 * 110.0 * (f + 1) / 48000.0));

            build->goertzelPowers (samples.data(), (int) samples.size(), coefficients.data(), count, powers.data());

            for (int f = 0; f < count; ++f)
            {
                double expected = 0.0;
                plainGoertzel (samples, coefficients[(size_t) f], expected);
                EXPECT_EQ (powers[(size_t) f], expected) << "filter " << f;
            }
        }
    }
}

TEST (SimdKernels, TheProgramPicksAvx2WhereTheProcessorHasItUnlessBuiltForTheBaselineOnly)
{
   #if MELODROSSELUNG_SIMD_BASELINE_ONLY || ! (defined (__x86_64__) || defined (_M_X64))
    const std::string expected = "baseline";
   #else
    const std::string expected = xsimd::available_architectures().avx2 ? "avx2" : "baseline";
   #endif
    EXPECT_EQ (std::string (simd::kernels().name), expected);
    EXPECT_EQ (std::string (simd::baselineKernels().name), "baseline");
}
