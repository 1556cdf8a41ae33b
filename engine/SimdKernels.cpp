#include "SimdKernelsImpl.h"

#include <cstdlib>
#include <cstring>

namespace simd
{
    // Set by the source file built for AVX2 (absent when the program is built for the baseline only).
    extern const Kernels* const avx2Kernels;

    namespace
    {
        // The best instruction set that the compiler may assume everywhere this program runs.
        const Kernels baseline = makeKernels<xsimd::default_arch> ("baseline");

        bool processorHasAvx2() noexcept
        {
           #if MELODROSSELUNG_HAS_AVX2_KERNELS
            return xsimd::available_architectures().avx2;
           #else
            return false;
           #endif
        }

        // Chosen while the program loads, before any audio runs: no first-use guard on the audio thread.
        // (Null only while static initialisers run, when the baseline stands in.)
        const Kernels* const chosen = &chooseKernels (std::getenv (kernelsVariable), processorHasAvx2());
    }

    const Kernels& chooseKernels (const char* requested, bool hasAvx2) noexcept
    {
        if (requested != nullptr && std::strcmp (requested, "baseline") == 0)
            return baseline;

       #if MELODROSSELUNG_HAS_AVX2_KERNELS
        if (hasAvx2)
            return *avx2Kernels;
       #else
        (void) hasAvx2;
       #endif
        return baseline;
    }

    const Kernels& kernels() noexcept { return chosen != nullptr ? *chosen : baseline; }
    const Kernels& baselineKernels() noexcept { return baseline; }
}
