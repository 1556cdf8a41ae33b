#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Synthesised test signals shared by all tests. Every generator is deterministic.
namespace fixtures
{
    using Contour = std::function<double (double seconds)>;   // fundamental in Hz over time

    std::vector<float> sine (double sampleRate, double frequency, int numSamples, float amplitude = 0.5f);

    // Band-limited sawtooth: every harmonic below Nyquist with amplitude 1/k.
    std::vector<float> sawtooth (double sampleRate, double frequency, int numSamples, float amplitude = 0.5f);

    enum class Vowel { a, e, i, o, u };

    // A sung vowel: a band-limited glottal pulse train (harmonics falling 12 dB per octave) following
    // the contour, through three formant resonators. Peak amplitude is normalised to `amplitude`.
    std::vector<float> vowel (double sampleRate, const Contour& f0, int numSamples,
                              Vowel vowel = Vowel::a, float amplitude = 0.5f);
    std::vector<float> vowel (double sampleRate, double f0, int numSamples,
                              Vowel vowel = Vowel::a, float amplitude = 0.5f);

    // The formant frequencies in Hz of a vowel.
    std::vector<double> formants (Vowel vowel);

    // Filters a signal in place through resonators at the vowel's formants (unity gain at 0 Hz).
    void applyFormants (std::vector<double>& signal, double sampleRate, Vowel vowel);

    // Uniform white noise in [-amplitude, amplitude] from a fixed seed.
    std::vector<float> noise (int numSamples, float amplitude, std::uint32_t seed = 1);

    // Silence with one sample of the given amplitude.
    std::vector<float> click (int numSamples, int position, float amplitude = 1.0f);

    // A steady sum of harmonics of f0: amplitudes[k - 1] is the amplitude of harmonic k (0 leaves it out).
    // Harmonics at or above Nyquist are skipped.
    std::vector<float> harmonics (double sampleRate, double f0, int numSamples, const std::vector<float>& amplitudes);

    // MIDI note of a frequency, A4 = 440 Hz unless given.
    double midiNoteOf (double frequency, double referenceHz = 440.0);
    double frequencyOf (double midiNote, double referenceHz = 440.0);
}
