/*
 * Generates deterministic test signals as float vectors: sines, band-limited harmonic sums,
 * vowel-like tones, seeded noise and single-sample clicks, plus conversions between frequency and
 * MIDI note. Sawtooth and vowel signals share one path. harmonicSeries builds a double-precision
 * harmonic sum that follows a pitch contour. For vowels, applyFormants then filters it in place
 * through a cascade of resonators. Finally, normalised scales the peak to the requested amplitude
 * and narrows it to float. Constant-pitch callers wrap their frequency in a lambda contour, while
 * sine and harmonics compute each sample straight from its index, with no running phase.
 */
#include "SignalFixtures.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace fixtures
{
    namespace
    {
        constexpr double twoPi = 6.283185307179586;

        // Sum of harmonics k = 1.. below Nyquist with amplitude 1 / k^power, following the contour.
        std::vector<double> harmonicSeries (double sampleRate, const Contour& f0, int numSamples, double power)
        {
            std::vector<double> out ((size_t) numSamples, 0.0);
            // A running phase lets the contour change pitch from sample to sample without a jump
            // in the waveform.
            double phase = 0.0;

            for (int n = 0; n < numSamples; ++n)
            {
                // The contour is read at time n / sampleRate seconds.
                const double f = f0 (n / sampleRate);
                // Keeps the top harmonic under 0.45 times the rate, just below Nyquist. At 48000
                // Hz and f = 200 Hz this gives 108 harmonics, the top one at 21600 Hz. At least
                // one harmonic is kept even when f lies above that limit.
                const int harmonics = std::max (1, (int) (0.45 * sampleRate / f));
                double sum = 0.0;

                // Harmonic k's phase is k times the fundamental's phase, so no per-harmonic
                // accumulator is needed; power sets the 1/k^power roll-off.
                for (int k = 1; k <= harmonics; ++k)
                    sum += std::sin (k * phase) / std::pow ((double) k, power);

                out[(size_t) n] = sum;
                // The step uses this sample's f, so a contour change shows from the next sample
                // on.
                phase += twoPi * f / sampleRate;
                // One subtraction keeps the phase within [0, 2π] while each step stays under 2π,
                // that is, while f is below the sample rate.
                if (phase > twoPi)
                    phase -= twoPi;
            }

            return out;
        }

        std::vector<float> normalised (const std::vector<double>& x, float amplitude)
        {
            double peak = 0.0;
            for (auto v : x)
                peak = std::max (peak, std::abs (v));

            std::vector<float> out (x.size());
            // Scales the largest absolute value to amplitude: a peak of 2.0 with amplitude 0.5
            // gives a gain of 0.25. All-zero input gives zeros rather than a division by zero.
            const double gain = peak > 0.0 ? amplitude / peak : 0.0;
            for (size_t i = 0; i < x.size(); ++i)
                out[i] = (float) (x[i] * gain);
            return out;
        }
    }

    std::vector<float> sine (double sampleRate, double frequency, int numSamples, float amplitude)
    {
        std::vector<float> out ((size_t) numSamples);
        for (int n = 0; n < numSamples; ++n)
            out[(size_t) n] = amplitude * (float) std::sin (twoPi * frequency * n / sampleRate);
        return out;
    }

    std::vector<float> sawtooth (double sampleRate, double frequency, int numSamples, float amplitude)
    {
        // A constant contour with power 1 gives 1/k amplitudes; amplitude sets the normalised
        // peak, not the fundamental's level.
        return normalised (harmonicSeries (sampleRate, [frequency] (double) { return frequency; }, numSamples, 1.0),
                           amplitude);
    }

    std::vector<double> formants (Vowel vowel)
    {
        switch (vowel)
        {
            case Vowel::a: return { 800.0, 1150.0, 2900.0 };
            case Vowel::e: return { 400.0, 1600.0, 2700.0 };
            case Vowel::i: return { 300.0, 2300.0, 3000.0 };
            case Vowel::o: return { 450.0, 800.0, 2830.0 };
            case Vowel::u: return { 325.0, 700.0, 2530.0 };
        }
        // Reached only for values outside the enumerators; the empty list makes applyFormants
        // leave the signal unchanged.
        return {};
    }

    // Cascade of two-pole resonators at the vowel's formants, each with unity gain at 0 Hz.
    void applyFormants (std::vector<double>& signal, double sampleRate, Vowel v)
    {
        // Bandwidths in Hz, indexed by resonator, so formants can supply at most three centres.
        const double bandwidths[] = { 80.0, 90.0, 120.0 };
        const auto centres = formants (v);

        for (size_t r = 0; r < centres.size(); ++r)
        {
            // Pole radius from bandwidth: at 48000 Hz, 80 Hz gives exp(-π·80/48000) ≈ 0.9948.
            const double radius = std::exp (-M_PI * bandwidths[r] / sampleRate);
            const double a1 = -2.0 * radius * std::cos (twoPi * centres[r] / sampleRate);
            const double a2 = radius * radius;
            // 1 + a1 + a2 is the denominator's value at z = 1, so dividing it out gives unity gain
            // at 0 Hz.
            const double gain = 1.0 + a1 + a2;
            // State restarts for each resonator, because each pass filters the previous pass's
            // output in place.
            double y1 = 0.0, y2 = 0.0;

            for (auto& x : signal)
            {
                const double y = gain * x - a1 * y1 - a2 * y2;
                y2 = y1;
                y1 = y;
                x = y;
            }
        }
    }

    std::vector<float> vowel (double sampleRate, const Contour& f0, int numSamples, Vowel v, float amplitude)
    {
        // Harmonics fall as 1/k²; filtering runs in double before the result is narrowed to float.
        auto signal = harmonicSeries (sampleRate, f0, numSamples, 2.0);
        applyFormants (signal, sampleRate, v);
        return normalised (signal, amplitude);
    }

    std::vector<float> vowel (double sampleRate, double f0, int numSamples, Vowel v, float amplitude)
    {
        return vowel (sampleRate, [f0] (double) { return f0; }, numSamples, v, amplitude);
    }

    std::vector<float> noise (int numSamples, float amplitude, std::uint32_t seed)
    {
        // A fixed seed makes every call with the same arguments return the same samples.
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
        std::vector<float> out ((size_t) numSamples);
        for (auto& x : out)
            x = distribution (generator);
        return out;
    }

    std::vector<float> click (int numSamples, int position, float amplitude)
    {
        std::vector<float> out ((size_t) numSamples, 0.0f);
        // An out-of-range position leaves pure silence instead of writing outside the buffer.
        if (position >= 0 && position < numSamples)
            out[(size_t) position] = amplitude;
        return out;
    }

    std::vector<float> harmonics (double sampleRate, double f0, int numSamples, const std::vector<float>& amplitudes)
    {
        std::vector<float> out ((size_t) numSamples, 0.0f);

        for (size_t k = 1; k <= amplitudes.size(); ++k)
        {
            const double f = f0 * (double) k;
            // Zero amplitudes and harmonics at or above Nyquist are skipped. With f0 = 10000 Hz at
            // 48000 Hz, harmonic 2 (20000 Hz) is kept and harmonic 3 (30000 Hz) is dropped.
            if (amplitudes[k - 1] == 0.0f || f >= 0.5 * sampleRate)
                continue;

            for (int n = 0; n < numSamples; ++n)
                out[(size_t) n] += amplitudes[k - 1] * (float) std::sin (twoPi * f * n / sampleRate);
        }

        return out;
    }

    double midiNoteOf (double frequency, double referenceHz)
    {
        // Twelve semitones per doubling, with note 69 at the reference: 880 Hz gives 69 + 12 = 81.
        return 69.0 + 12.0 * std::log2 (frequency / referenceHz);
    }

    double frequencyOf (double midiNote, double referenceHz)
    {
        // Inverse of midiNoteOf: note 57 gives 440 · 2^-1 = 220 Hz.
        return referenceHz * std::pow (2.0, (midiNote - 69.0) / 12.0);
    }
}
