#pragma once

#include "SimdKernels.h"

#include <vector>

// A complex FFT of a power-of-two size (4 and up) on split real and imaginary arrays: radix-4 Stockham
// passes, a radix-2 pass last for odd orders, run by the vector kernels of simd::Kernels. Unscaled in both
// directions.
class SplitFft
{
public:
    // Sizes the tables and work arrays for 2^order points; the kernels default to the processor's best.
    void prepare (int order, const simd::Kernels& kernelsToUse = simd::kernels());

    // Transforms (inRe, inIm) into (outRe, outIm); the input is left untouched. No allocation.
    void perform (const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse) noexcept;

    int getSize() const noexcept { return size; }

private:
    int size = 0;
    const simd::Kernels* kernels = nullptr;
    std::vector<float> twiddles;          // per radix-4 pass: w, w^2, w^3 (see prepare for the layout)
    std::vector<float> pairedTwiddles;    // the stride-4 pass with two butterflies per eight lanes
    std::vector<float> workRe, workIm;
};
