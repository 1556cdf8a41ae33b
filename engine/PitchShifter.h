#pragma once

#include "SimdKernels.h"

#include <juce_core/juce_core.h>
#include <vector>

// One analysis mark on the mono input.
struct PitchMark
{
    double position = 0.0;   // absolute input position in host samples, fractional
    float period = 0.0f;     // period in force when the mark was placed
    bool voiced = false;
};

// Pitch-synchronous overlap-add shifter with formant control. It also owns the delay geometry that
// ties the analysis delay, the synthesis point and the read-out point (the reported latency) together.
class PitchShifter
{
public:
    static constexpr int markCapacity = 256;
    // Marks older than this many behind the newest are never used: their entries may be overwritten.
    static constexpr int usableMarks = 254;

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

    const PitchMark& getMark (juce::int64 markNumber) const noexcept
    {
        return marks[(size_t) (markNumber & (markCapacity - 1))];
    }

    // Delay geometry (h = maxPeriod, the period of 70 Hz).
    int maxPeriod = 700;
    int analysisDelay = 702;
    int latency = 1408;
    int ringMask = 0;

    PitchMark marks[markCapacity] {};
    juce::int64 writePos = 0;
    juce::int64 markCount = 0;
    juce::int64 cursor = 0;
    double synthPos = 0.0;
    float currentPeriod = 256.0f;
    float defaultPeriod = 256.0f;
    float ratio = 1.0f;
    float formantRatio = 1.0f;
    float wetMix = 1.0f;
    float flattenWeight = 0.0f;
    bool voiced = false;

private:
    void placeMarks();
    void synthesiseGrains (int numChannels);
    double correlationScore (juce::int64 candidate, juce::int64 reference, int half) const noexcept;
    juce::int64 peakPosition (juce::int64 centre, int half) const noexcept;
    bool grainReadsAhead (const PitchMark& mark, double centre, double halfLength) const noexcept;
    void writeInput (float* const* channels, int numChannels, juce::int64 start, int count) noexcept;
    void readOutput (float* const* channels, int numChannels, juce::int64 start, int count) noexcept;

    // Calls visit (ring index, offset in the run, length) for the one or two unbroken stretches of the
    // rings that hold the positions start .. start + count - 1.
    template <typename Visit>
    void forEachRingSpan (juce::int64 start, int count, Visit&& visit) const
    {
        for (int offset = 0; offset < count;)
        {
            const auto index = (int) ((start + offset) & ringMask);
            const int length = std::min (count - offset, ringMask + 1 - index);
            visit (index, offset, length);
            offset += length;
        }
    }

    float& ringAt (std::vector<float>& ring, juce::int64 position) noexcept
    {
        return ring[(size_t) (position & ringMask)];
    }

    float ringAt (const std::vector<float>& ring, juce::int64 position) const noexcept
    {
        return ring[(size_t) (position & ringMask)];
    }

    std::vector<float> inRing[2];
    std::vector<float> outRing[2];
    std::vector<float> monoRing;
    std::vector<float> grainWeights, grainFractions;   // per sample of the grain being made
    std::vector<float> grainPhases;                    // offset from the grain centre over the half-length
    std::vector<int> grainTaps, grainNextTaps;         // ring slots of the two input samples interpolated
    std::vector<double> correlationReference, correlationCandidates;   // every second sample of the windows
    const simd::Kernels* kernels = &simd::kernels();
    float blockFormantRatio = 1.0f;
    juce::int64 nextMarkDue = 0;   // placeMarks stops at once before writePos reaches this
};
