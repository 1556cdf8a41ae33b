// The detector's FFT against a direct DFT in double precision, for every order from 4 points up to the
// 2048 that the detector uses (1024 and 2048 are the ones it runs), both directions, with the baseline
// kernels and with the ones the program picks for this processor.
#include "SplitFft.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <algorithm>
#include <cstring>

namespace
{
    using ComplexSignal = std::vector<std::complex<double>>;

    ComplexSignal directDft (const std::vector<float>& re, const std::vector<float>& im, bool inverse)
    {
        const auto size = re.size();
        const double sign = inverse ? 1.0 : -1.0;
        ComplexSignal out (size);

        for (size_t k = 0; k < size; ++k)
        {
            std::complex<double> sum;
            for (size_t n = 0; n < size; ++n)
            {
                const double angle = sign * 6.283185307179586 * (double) ((k * n) % size) / (double) size;
                sum += std::complex<double> (re[n], im[n]) * std::complex<double> (std::cos (angle), std::sin (angle));
            }
            out[k] = sum;
        }

        return out;
    }

    struct Transformed
    {
        std::vector<float> re, im;
    };

    Transformed transform (int order, const simd::Kernels& kernels, const std::vector<float>& re, const std::vector<float>& im, bool inverse)
    {
        SplitFft fft;
        fft.prepare (order, kernels);
        Transformed out { std::vector<float> (re.size()), std::vector<float> (re.size()) };
        fft.perform (re.data(), im.data(), out.re.data(), out.im.data(), inverse);
        return out;
    }

    // Root-mean-square error over the root-mean-square value of the exact result.
    double relativeError (const Transformed& result, const ComplexSignal& exact)
    {
        double error = 0.0, power = 0.0;
        for (size_t k = 0; k < exact.size(); ++k)
        {
            error += std::norm (std::complex<double> (result.re[k], result.im[k]) - exact[k]);
            power += std::norm (exact[k]);
        }
        return std::sqrt (error / power);
    }

    std::vector<const simd::Kernels*> kernelBuilds()
    {
        return { &simd::baselineKernels(), &simd::kernels() };
    }
}

TEST (SplitFft, MatchesADirectDftAtEveryOrderInBothDirections)
{
    for (int order = 2; order <= 11; ++order)
    {
        const int size = 1 << order;
        const auto re = fixtures::noise (size, 1.0f, (std::uint32_t) order);
        const auto im = fixtures::noise (size, 1.0f, (std::uint32_t) (100 + order));

        for (bool inverse : { false, true })
        {
            const auto exact = directDft (re, im, inverse);

            for (const auto* build : kernelBuilds())
            {
                SCOPED_TRACE (std::string (build->name) + ", " + std::to_string (size) + " points" + (inverse ? ", inverse" : ", forward"));
                // Single precision: a few float epsilons (6e-8) per pass.
                EXPECT_LT (relativeError (transform (order, *build, re, im, inverse), exact), 1e-6);
            }
        }
    }
}

TEST (SplitFft, BaselineAndPickedKernelsGiveTheSameBits)
{
    // At 32 points the baseline (four lanes) joins the radix-2 pass to the last radix-4 pass and AVX2
    // (eight lanes) runs them one after the other: the two forms must agree to the bit as well.
    for (int order = 2; order <= 11; ++order)
    {
        SCOPED_TRACE (std::to_string (1 << order) + " points");
        const auto re = fixtures::noise (1 << order, 1.0f, 7);
        const auto im = fixtures::noise (1 << order, 1.0f, 8);

        for (bool inverse : { false, true })
        {
            const auto baseline = transform (order, simd::baselineKernels(), re, im, inverse);
            const auto picked = transform (order, simd::kernels(), re, im, inverse);
            EXPECT_EQ (std::memcmp (baseline.re.data(), picked.re.data(), re.size() * sizeof (float)), 0);
            EXPECT_EQ (std::memcmp (baseline.im.data(), picked.im.data(), re.size() * sizeof (float)), 0);
        }
    }
}

TEST (SplitFft, ForwardThenInverseGivesTheInputTimesTheSize)
{
    for (int order : { 10, 11 })
    {
        const int size = 1 << order;
        const auto re = fixtures::noise (size, 1.0f, 11);
        const std::vector<float> im ((size_t) size, 0.0f);
        const auto spectrum = transform (order, simd::kernels(), re, im, false);
        const auto back = transform (order, simd::kernels(), spectrum.re, spectrum.im, true);

        double worst = 0.0;
        for (size_t n = 0; n < (size_t) size; ++n)
            worst = std::max ({ worst, (double) std::abs (back.re[n] / (float) size - re[n]), (double) std::abs (back.im[n] / (float) size) });

        EXPECT_LT (worst, 1e-5) << size << " points";
    }
}
