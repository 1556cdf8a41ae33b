// The detector's heaviest steps alone. First its correlation of the newest half-frame against the whole frame, which needs two forward
// transforms of 2048 real samples and one inverse: the project's own split-complex transform (one packed
// complex transform of 2048 and one of 1024) against FFTW's real transforms (plans made beforehand).
#include "PitchDetector.h"
#include "SplitFft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>

namespace
{
    constexpr int frameSize = PitchDetector::frameSize;

    // Seeded with 1, so every benchmark and every run transforms the same frame of values uniform
    // in [-1, 1).
    std::vector<float> randomFrame()
    {
        std::mt19937 generator (1);
        std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
        std::vector<float> frame (frameSize);
        for (auto& x : frame)
            x = distribution (generator);
        return frame;
    }

    void ownTransforms (benchmark::State& state)
    {
        SplitFft whole, half;
        whole.prepare (11);
        half.prepare (10);
        const auto frame = randomFrame();
        // The buffers are made before the timed loop, so only the transforms are measured.
        std::vector<float> re (frameSize), im (frameSize), halfRe (frameSize / 2), halfIm (frameSize / 2);

        for (auto _ : state)
        {
            // The real frame is passed as both the real and the imaginary input of the large
            // transform; its output is then the input of the half-size one.
            whole.perform (frame.data(), frame.data(), re.data(), im.data(), false);
            half.perform (re.data(), im.data(), halfRe.data(), halfIm.data(), true);
            // Keeps the result observable so the compiler cannot remove the timed work as unused.
            benchmark::DoNotOptimize (halfRe.data());
        }
    }

    void fftwRealTransforms (benchmark::State& state)
    {
        // The argument from the registration below is FFTW's planner flag: FFTW_ESTIMATE plans
        // quickly by guessing, FFTW_MEASURE times candidate algorithms first.
        const auto flags = (unsigned) state.range (0);
        // fftwf_alloc gives the alignment FFTW plans for, which the new-array execute calls below
        // require of every array they are handed.
        float* newest = fftwf_alloc_real (frameSize);
        float* whole = fftwf_alloc_real (frameSize);
        float* correlation = fftwf_alloc_real (frameSize);
        // A real transform of N samples gives N / 2 + 1 complex bins: 1025 for 2048.
        fftwf_complex* newestSpectrum = fftwf_alloc_complex (frameSize / 2 + 1);
        fftwf_complex* wholeSpectrum = fftwf_alloc_complex (frameSize / 2 + 1);
        fftwf_plan forward = fftwf_plan_dft_r2c_1d (frameSize, newest, newestSpectrum, flags);
        // Both plans are made before the frame is copied in, because planning with FFTW_MEASURE
        // overwrites its arrays.
        fftwf_plan inverse = fftwf_plan_dft_c2r_1d (frameSize, newestSpectrum, correlation, flags);

        const auto frame = randomFrame();
        std::copy (frame.begin(), frame.end(), whole);
        std::copy (frame.begin(), frame.end(), newest);

        for (auto _ : state)
        {
            fftwf_execute_dft_r2c (forward, newest, newestSpectrum);
            // One forward plan serves both arrays through the new-array interface. Only the three
            // transforms are timed; no product of the spectra is formed between them.
            fftwf_execute_dft_r2c (forward, whole, wholeSpectrum);
            // A complex-to-real transform overwrites its input, here newestSpectrum, which is safe
            // only because the next pass recomputes it first.
            fftwf_execute_dft_c2r (inverse, newestSpectrum, correlation);
            benchmark::DoNotOptimize (correlation);
        }

        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
        // Each array from fftwf_alloc_* goes back through fftwf_free.
        for (void* p : { (void*) newest, (void*) whole, (void*) correlation, (void*) newestSpectrum, (void*) wholeSpectrum })
            fftwf_free (p);
    }
}

// Seven repetitions, with only their mean, median and deviation reported.
BENCHMARK (ownTransforms)->Repetitions (7)->ReportAggregatesOnly (true);
BENCHMARK (fftwRealTransforms)->ArgName ("measured")->Arg (FFTW_ESTIMATE)->Arg (FFTW_MEASURE)->Repetitions (7)->ReportAggregatesOnly (true);


namespace
{
    // The octave check's ten Goertzel filters over the Hann-weighted frame: one recurrence after another
    // (as the detector ran them before) against the kernel that runs them side by side.
    struct GoertzelInput
    {
        std::vector<double> samples, coefficients;

        GoertzelInput()
        {
            const auto frame = randomFrame();
            samples.assign (frame.begin(), frame.end());
            // Goertzel coefficients 2 cos(2π f / fs) for harmonics 1 to 10 of 120 Hz at 48 kHz;
            // harmonic 1 gives about 1.99975, harmonic 10 (1200 Hz) about 1.97538.
            for (int harmonic = 1; harmonic <= 10; ++harmonic)
                coefficients.push_back (2.0 * std::cos (6.283185307179586 * 120.0 * harmonic / 48000.0));
        }
    };

    void goertzelOneAfterAnother (benchmark::State& state)
    {
        const GoertzelInput input;
        double powers[10];

        for (auto _ : state)
        {
            for (size_t f = 0; f < input.coefficients.size(); ++f)
            {
                const double w = input.coefficients[f];
                double s1 = 0.0, s2 = 0.0;
                for (auto x : input.samples)
                {
                    // Goertzel recurrence: s[n] = x[n] + w s[n-1] - s[n-2], each filter over the
                    // whole frame before the next starts.
                    const double s = x + w * s1 - s2;
                    s2 = s1;
                    s1 = s;
                }
                // Squared magnitude of the filter's response at its frequency after the last
                // sample.
                powers[f] = s1 * s1 + s2 * s2 - w * s1 * s2;
            }
            benchmark::DoNotOptimize (powers);
        }
    }

    void goertzelSideBySide (benchmark::State& state)
    {
        const GoertzelInput input;
        // Argument 0 picks the baseline kernel set and 1 the one kernels() returns; the label
        // names whichever ran.
        const auto& kernels = state.range (0) == 0 ? simd::baselineKernels() : simd::kernels();
        double powers[10];

        for (auto _ : state)
        {
            kernels.goertzelPowers (input.samples.data(), (int) input.samples.size(), input.coefficients.data(), 10, powers);
            benchmark::DoNotOptimize (powers);
        }

        // The label is set after the loop, so the report shows which kernel set produced each row.
        state.SetLabel (kernels.name);
    }
}

BENCHMARK (goertzelOneAfterAnother)->Repetitions (7)->ReportAggregatesOnly (true);
BENCHMARK (goertzelSideBySide)->ArgName ("picked")->Arg (0)->Arg (1)->Repetitions (7)->ReportAggregatesOnly (true);

BENCHMARK_MAIN();
