#pragma once

#include <juce_dsp/juce_dsp.h>
#include <vector>

// Finds the fundamental period of the input voice: decimates to a detector rate near 48 kHz, keeps the
// last 2048 detector samples in a ring and analyses them every 128 detector samples.
class PitchDetector
{
public:
    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 128;

    PitchDetector();

    // Sizes the work buffers for the host rate and clears the ring and the decimator.
    void prepare (double sampleRate);

    // Forgets the tracked voice: not voiced, period 0.
    void resetTracking();

    // Per-block settings from the plain values of "voice" (choice index) and "tracking" (%).
    void setBlockSettings (float voiceValue, float trackingValue);

    // Feeds the host samples of one sub-block; right is null for a mono bus.
    void feed (const float* left, const float* right, int numSamples);

    // Results, read by the later stages of the same sub-block.
    bool voiced = false;
    float period = 0.0f;             // in host samples
    int decimation = 1;
    double detectorRate = 48000.0;

    float minFrequency = 80.0f;
    float maxFrequency = 1000.0f;
    float threshold = 0.15f;
    float levelDb = -120.0f;
};
