#pragma once

#include <juce_core/juce_core.h>
#include <vector>

// Pitch-synchronous overlap-add shifter with formant control. It also owns the delay geometry that
// ties the analysis delay, the synthesis point and the read-out point (the reported latency) together.
class PitchShifter
{
public:
    // Sizes and clears the rings and sets the delay geometry for the host rate.
    void prepare (double sampleRate);

    // Per-block settings from the plain values of "mix" (%) and "formant" (semitones).
    void setBlockSettings (float mixPercent, float formantSemitones);

    // Per-sub-block controls from the detector and the correction.
    void setSubBlockControls (bool detectorVoiced, float detectorPeriod,
                              bool correctionVoiced, float correctionFlattenWeight, float correctionShiftRatio);

    // Processes one sub-block in place; right is null for a mono bus.
    void process (float* left, float* right, int numSamples);

    bool isPrepared() const noexcept { return ringMask > 0; }

    // Delay geometry (h = maxPeriod, the period of 70 Hz).
    int maxPeriod = 700;
    int analysisDelay = 702;
    int latency = 1408;
    int ringMask = 0;

    float wetMix = 1.0f;
    float formantRatio = 1.0f;

private:
    std::vector<float> inRing[2];
    std::vector<float> outRing[2];
    std::vector<float> monoRing;
    juce::int64 writePos = 0;
    float blockFormantRatio = 1.0f;
};
