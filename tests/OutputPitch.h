#pragma once

#include <vector>

// Measurements of rendered audio that do not depend on the engine's own analysis: pitch from a plain
// normalised autocorrelation, tone levels from Goertzel filters.
namespace measure
{
    // Period in samples of the segment x[0..length), refined over several periods; 0 when the segment has
    // no clear period between minHz and maxHz. The segment should hold at least three periods.
    double period (const float* x, int length, double sampleRate, double minHz, double maxHz);

    // Fundamental in Hz of x[start..start + length), 0 when there is none.
    double frequency (const std::vector<float>& x, int start, int length, double sampleRate,
                      double minHz = 50.0, double maxHz = 1200.0);

    // Frequency contour: one value per hop, each from the window starting there (0 = no clear period).
    std::vector<double> contour (const std::vector<float>& x, int start, int end, int window, int hop,
                                 double sampleRate, double minHz = 50.0, double maxHz = 1200.0);

    double cents (double frequency, double reference);

    // Amplitude of a sine component at the frequency (Hann window, Goertzel), in the signal's unit.
    double toneAmplitude (const std::vector<float>& x, int start, int length, double sampleRate, double frequency);

    // Power-weighted mean frequency of the harmonics k * f0 up to maxHz, each amplitude multiplied by
    // k^tiltPower to take out the source's slope: a measure of where the spectral envelope lies,
    // independent of the pitch.
    double harmonicCentroid (const std::vector<float>& x, int start, int length, double sampleRate,
                             double f0, double maxHz, double tiltPower);

    double rms (const std::vector<float>& x, int start, int length);
    double decibels (double ratio);

    // Largest absolute difference of neighbouring samples in [start, end).
    double largestStep (const std::vector<float>& x, int start, int end);
}
