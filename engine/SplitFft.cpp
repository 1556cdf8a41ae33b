#include "SplitFft.h"

#include <cmath>

void SplitFft::prepare (int order, const simd::Kernels& kernelsToUse)
{
    constexpr double twoPi = 6.283185307179586;

    size = 1 << order;
    kernels = &kernelsToUse;
    workRe.assign ((size_t) size, 0.0f);
    workIm.assign ((size_t) size, 0.0f);
    twiddles.clear();

    const auto twiddle = [] (int power, int butterfly, int length, bool imaginary)
    {
        const double angle = -twoPi * power * butterfly / length;
        return (float) (imaginary ? std::sin (angle) : std::cos (angle));
    };

    // The first pass reads its twiddles in six planes (w re, w im, w^2 re, ...), one value per butterfly;
    // the later passes per butterfly (six values in a row).
    for (int power = 1; power <= 3; ++power)
        for (bool imaginary : { false, true })
            for (int p = 0; p < size / 4; ++p)
                twiddles.push_back (twiddle (power, p, size, imaginary));

    for (int length = size / 4; length >= 4; length /= 4)
        for (int p = 0; p < length / 4; ++p)
            for (int power = 1; power <= 3; ++power)
                for (bool imaginary : { false, true })
                    twiddles.push_back (twiddle (power, p, length, imaginary));

    // The stride-4 pass (length size / 4) on eight lanes takes butterflies p and p + 1 at once: each of
    // the six values four times for p, then four times for p + 1.
    pairedTwiddles.clear();
    const int pairedQuarter = size / 16;

    for (int p = 0; p + 1 < pairedQuarter; p += 2)
        for (int power = 1; power <= 3; ++power)
            for (bool imaginary : { false, true })
                for (int member = 0; member < 2; ++member)
                    for (int lane = 0; lane < 4; ++lane)
                        pairedTwiddles.push_back (twiddle (power, p + member, size / 4, imaginary));
}

void SplitFft::perform (const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse) noexcept
{
    if (size < 4)
        return;

    const simd::FftTables tables { size, twiddles.data(), pairedTwiddles.data(), workRe.data(), workIm.data() };
    kernels->fftPerform (tables, inRe, inIm, outRe, outIm, inverse);
}
