// The kernels built for AVX2 (this file is compiled with the AVX2 instruction set enabled, but not FMA).
#include "SimdKernelsImpl.h"

namespace simd
{
    namespace
    {
        const Kernels avx2 = makeKernels<xsimd::avx2> ("avx2");
    }

    extern const Kernels* const avx2Kernels;
    const Kernels* const avx2Kernels = &avx2;
}
