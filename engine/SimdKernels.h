#pragma once

// The loops of the detector and the shifter that run on vectors, chosen once per process: the build for
// the processor's best instruction set (AVX2 where it has it) or the baseline build (SSE2 on x86-64,
// NEON on arm64). Both builds do the same operations in the same order and give the same results to the
// bit: no fused multiply-adds, no reassociated sums.
namespace simd
{
    // Up to this many Goertzel filters run side by side over one signal.
    inline constexpr int maxGoertzelFilters = 12;

    // What the FFT kernel needs of a prepared transform (see SplitFft).
    struct FftTables
    {
        int size;
        const float* twiddles;
        const float* pairedTwiddles;
        float* workRe;
        float* workIm;
    };

    struct Kernels
    {
        const char* name;

        // Goertzel filters over samples[0..numSamples): for each f < count, s(n) = x(n) + c s(n - 1) - s(n - 2)
        // from zeros with c = coefficients[f], then powers[f] = s(N-1)^2 + s(N-2)^2 - c s(N-1) s(N-2).
        void (*goertzelPowers) (const double* samples, int numSamples, const double* coefficients, int count, double* powers) noexcept;

        // Unscaled complex FFT of tables.size points on split arrays (SplitFft prepares the tables).
        void (*fftPerform) (const FftTables& tables, const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse) noexcept;
    };

    // The build for this processor; the baseline only when the program was built with
    // MELODROSSELUNG_SIMD_BASELINE_ONLY.
    const Kernels& kernels() noexcept;

    // The baseline build, whatever the processor.
    const Kernels& baselineKernels() noexcept;
}
