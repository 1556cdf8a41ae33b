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

    // What runningScores tells of its energies: the sum of all squares it read, and the smallest running energy.
    struct RunningEnergies
    {
        double total, smallest;
    };

    struct Kernels
    {
        const char* name;

        // Goertzel filters over samples[0..numSamples): for each f < count, s(n) = x(n) + c s(n - 1) - s(n - 2)
        // from zeros with c = coefficients[f], then powers[f] = s(N-1)^2 + s(N-2)^2 - c s(N-1) s(N-2). Two samples
        // per step: s(n) = (x(n) + c s(n-1)) - s(n-2) and s(n+1) = (x(n+1) + c x(n)) + ((c^2 - 1) s(n-1) - c s(n-2)),
        // a last odd sample by the one-step form (the same powers up to rounding).
        void (*goertzelPowers) (const double* samples, int numSamples, const double* coefficients, int count, double* powers) noexcept;

        // Unscaled complex FFT of tables.size points on split arrays (SplitFft prepares the tables).
        void (*fftPerform) (const FftTables& tables, const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse) noexcept;

        // From the spectrum Z = A + i W of two real signals packed into one complex one (size points):
        // C[k] = W[k] conj (A[k]) for k = 0..size/2, with A = (Z[k] + conj Z[-k]) / 2, W = (Z[k] - conj Z[-k]) / 2i.
        void (*crossSpectrum) (const float* zRe, const float* zIm, float* cRe, float* cIm, int size) noexcept;

        // The spectrum C (bins 0..half) of a real signal of 2 half points folded into the half-length one
        // whose inverse holds the even samples in its real part and the odd ones in its imaginary part:
        // Y[k] = E[k] + i O[k], E = (C[k] + conj C[half-k]) / 2, O = (C[k] - conj C[half-k]) e^(i pi k / half) / 2,
        // all scaled by 1 / half. cosine and sine hold e^(i pi k / half) for k < half.
        void (*foldSpectrum) (const float* cRe, const float* cIm, const float* cosine, const float* sine, float* yRe, float* yIm, int half) noexcept;

        // The difference functions for lag = 1..lastLag in one pass: energy = prefix[size - lag] - prefix[size/2 - lag]
        // + newestEnergy, difference = max (energy - 2 scale correlation[size/2 - lag], 0), running = the sum of the
        // differences to lag, taken in order of lag; then cmndf[lag] = lag difference / running when running > 0,
        // else 1, and normDiff[lag] = difference / max (energy, 1e-20), both rounded to float.
        void (*differenceFunctions) (const double* prefix, const float* correlation, int size, double newestEnergy, double scale,
                                     int lastLag, float* cmndf, float* normDiff) noexcept;

        // Raised-cosine grain window: weights[i] = (1 + cos (pi phases[i])) scale, for phases in [-1, 1], the
        // cosine from a polynomial (within a few float epsilons), the same in every build.
        void (*raisedCosine) (const float* phases, int count, float scale, float* weights) noexcept;

        // Sum of x[m] y[m] over the square root of (1e-12 + the sum of x[m]^2), m < count, each sum taken in
        // four interleaved partial sums (m modulo 4) joined as (s0 + s1) + (s2 + s3).
        double (*normalisedCorrelation) (const double* x, const double* y, int count) noexcept;

        // Detector: running sums of the squares of samples[0..size) in double (size a multiple of 16),
        // taken in four chains of size/4 side by side (their additions need not wait for each other) and
        // joined afterwards: prefix[0] = 0, and prefix[c size/4 + i + 1] = the chain's own sum to i plus
        // ((chain 0's total + chain 1's) + ...) over the chains before c. Returns chain 2's total plus chain 3's.
        double (*energyPrefix) (const float* samples, int size, double* prefix) noexcept;

        // Detector: target[2 i] = even[i], target[2 i + 1] = odd[i] for i < count.
        void (*interleave) (const float* even, const float* odd, int count, float* target) noexcept;

        // Detector, over values[from..to] (finite): the first index whose value is below threshold, and the
        // first index of the smallest value (as std::min_element finds it); -1 for none or an empty range.
        int (*firstBelow) (const float* values, int from, int to, float threshold) noexcept;
        int (*firstSmallest) (const float* values, int from, int to) noexcept;

        // The shifter's kernels.
        // scores[q] = normalisedCorrelation (x + q, y, count) for q < numScores, bit for bit, several q side by side.
        void (*correlationScores) (const double* x, const double* y, int count, int numScores, double* scores) noexcept;

        // A grain's read geometry for n < count, in doubles: offset = (first + n) - centre, source = mark +
        // formantRatio offset, tap = floor (source); then phases[n] = (float) (offset / halfLength),
        // fractions[n] = (float) (source - tap), taps[n] = tap & ringMask, nextTaps[n] = (tap + 1) & ringMask.
        // first is a whole number; ringMask + 1 is a power of two; positions and sources stay below 2^50 in magnitude.
        void (*grainGeometry) (double first, double centre, double mark, double formantRatio, double halfLength, int ringMask,
                               int count, float* phases, float* fractions, int* taps, int* nextTaps) noexcept;

        // A grain added into the output: out[n] += ((in[nextTaps[n]] - a) fractions[n] + a) weights[n] with
        // a = in[taps[n]], for n < count.
        void (*grainOverlapAdd) (const float* in, const int* taps, const int* nextTaps, const float* fractions,
                                 const float* weights, int count, float* out) noexcept;

        // grainOverlapAdd for two channels at once, each with the same arithmetic as on its own.
        void (*grainOverlapAddPair) (const float* inLeft, const float* inRight, const int* taps, const int* nextTaps,
                                     const float* fractions, const float* weights, int count, float* outLeft, float* outRight) noexcept;

        // The numerators of correlationScores alone: products[q] = the sum of x[q + m] y[m], m < count, in the same
        // four interleaved partial sums joined the same way, so bit for bit that score's numerator; q < numWindows.
        void (*correlationProducts) (const double* x, const double* y, int count, int numWindows, double* products) noexcept;

        // Scores of the windows x + q, q < numWindows, of count values each, from their numerators and from energies
        // taken as one running sum (energy[0] the four partial sums of squares as above, then energy[q] = (energy[q - 1]
        // + x[q + count - 1]^2) - x[q - 1]^2): scores[q] = products[q] / sqrt (1e-12 + max (0, energy[q])). Returns the
        // sum of squares of all count + numWindows - 1 values (summed the same way) and the smallest energy[q].
        RunningEnergies (*runningScores) (const double* x, const double* products, int count, int numWindows, double* scores) noexcept;
    };

    // The build for this processor; the baseline only when the program was built with
    // MELODROSSELUNG_SIMD_BASELINE_ONLY, or when the environment variable named below says "baseline" as the
    // program starts (so that one build runs the whole engine, and its tests, on either build of the kernels).
    const Kernels& kernels() noexcept;

    inline constexpr const char* kernelsVariable = "MELODROSSELUNG_SIMD_KERNELS";

    // What kernels() gives for a value of that variable (null when it is not set) on a processor with or
    // without AVX2: the baseline build for "baseline", else the AVX2 build where it was built and the
    // processor has it, else the baseline build.
    const Kernels& chooseKernels (const char* requested, bool hasAvx2) noexcept;

    // The baseline build, whatever the processor.
    const Kernels& baselineKernels() noexcept;
}
