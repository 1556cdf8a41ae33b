#pragma once

// The kernels as templates on an xsimd architecture. Included only by the source files that build them for
// one architecture each; everything here has internal linkage, so no copy built for one instruction set
// can stand in for another's.
#include "SimdKernels.h"
#include "SimdFft.h"

#include <xsimd/xsimd.hpp>

namespace simd
{
namespace
{
    //==============================================================================
    // Goertzel filters in vector lanes: the recurrences of different filters do not wait for each other.
    template <class Arch, size_t batchCount>
    void goertzelInBatches (const double* samples, int numSamples, const double* coefficients, double* powers) noexcept
    {
        using Batch = xsimd::batch<double, Arch>;
        constexpr size_t lanes = Batch::size;

        Batch coefficient[batchCount], previous[batchCount], beforePrevious[batchCount];

        for (size_t b = 0; b < batchCount; ++b)
        {
            coefficient[b] = Batch::load_unaligned (coefficients + b * lanes);
            previous[b] = Batch (0.0);
            beforePrevious[b] = Batch (0.0);
        }

        for (int n = 0; n < numSamples; ++n)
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
            const Batch power = (previous[b] * previous[b] + beforePrevious[b] * beforePrevious[b])
                                - coefficient[b] * previous[b] * beforePrevious[b];
            power.store_unaligned (powers + b * lanes);
        }
    }

    template <class Arch>
    void goertzelPowers (const double* samples, int numSamples, const double* coefficients, int count, double* powers) noexcept
    {
        constexpr size_t lanes = xsimd::batch<double, Arch>::size;
        constexpr size_t padded = ((size_t) maxGoertzelFilters + lanes - 1) / lanes * lanes;

        if (count <= 0)
            return;

        count = count < maxGoertzelFilters ? count : maxGoertzelFilters;

        double paddedCoefficients[padded] {}, paddedPowers[padded] {};
        for (int f = 0; f < count; ++f)
            paddedCoefficients[(size_t) f] = coefficients[f];

        const auto batches = ((size_t) count + lanes - 1) / lanes;

        // The number of batches fixed at compile time keeps every filter state in a register.
        switch (batches)
        {
            case 1:  goertzelInBatches<Arch, 1> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 2:  goertzelInBatches<Arch, 2> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 3:  goertzelInBatches<Arch, 3> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 4:  goertzelInBatches<Arch, 4> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 5:  goertzelInBatches<Arch, 5> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            case 6:  goertzelInBatches<Arch, 6> (samples, numSamples, paddedCoefficients, paddedPowers); break;
            default: goertzelInBatches<Arch, padded / lanes> (samples, numSamples, paddedCoefficients, paddedPowers); break;
        }

        for (int f = 0; f < count; ++f)
            powers[f] = paddedPowers[(size_t) f];
    }

    //==============================================================================
    template <class Arch>
    constexpr Kernels makeKernels (const char* name) noexcept
    {
        return { name, &goertzelPowers<Arch>, &fft::perform<Arch> };
    }
}
}
