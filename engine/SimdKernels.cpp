#include "SimdKernelsImpl.h"

namespace simd
{
    // Set by the source file built for AVX2 (absent when the program is built for the baseline only).
    extern const Kernels* const avx2Kernels;

    namespace
    {
        // The best instruction set that the compiler may assume everywhere this program runs.
        const Kernels baseline = makeKernels<xsimd::default_arch> ("baseline");

        const Kernels& choose() noexcept
        {
           #if MELODROSSELUNG_HAS_AVX2_KERNELS
            if (xsimd::available_architectures().avx2)
                return *avx2Kernels;
           #endif
            return baseline;
        }

        // Chosen while the program loads, before any audio runs: no first-use guard on the audio thread.
        // (Null only while static initialisers run, when the baseline stands in.)
        const Kernels* const chosen = &choose();
    }

    const Kernels& kernels() noexcept { return chosen != nullptr ? *chosen : baseline; }
    const Kernels& baselineKernels() noexcept { return baseline; }
}
