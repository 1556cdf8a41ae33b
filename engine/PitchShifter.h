#pragma once

#include "Correction.h"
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

// The plain parameter values that the shifter reads once per block.
struct ShifterSettings
{
    float mixPercent = 100.0f;
    float formantSemitones = 0.0f;
};

// How far the shifter's points trail the newest input, for the host rate. h = maxPeriod is the longest
// period handled (that of 70 Hz) and the largest grain half-length.
struct ShifterGeometry
{
    int maxPeriod = 700;
    int analysisDelay = 702;   // the synthesis point behind the newest input
    int latency = 1408;        // the read-out point behind the newest input: the latency reported to the host
    int ringMask = 0;          // ring length - 1; the rings have power-of-two lengths

    int ringSize() const noexcept { return ringMask + 1; }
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

    // Forgets the audio and the marks as prepare does, keeping the storage and the geometry.
    void reset() noexcept;

    // The input as it left the read-out point: the next count samples that process will output, before
    // any mixing, for the channels of the bus (at most two). count is at most the latency.
    void copyDelayedInput (float* const* destinations, int numChannels, int count) const noexcept;

    void setBlockSettings (const ShifterSettings& settings);

    // Per-sub-block controls: the detector's voicing and period, the correction's flatten weight and ratio.
    void setSubBlockControls (const DetectorResult& detected, const CorrectionResult& corrected);

    // Processes one sub-block in place; right is null for a mono bus.
    void process (float* left, float* right, int numSamples);

    bool isPrepared() const noexcept { return geometry.ringMask > 0; }

    const ShifterGeometry& getGeometry() const noexcept { return geometry; }

    // Test hooks: the mark chain and how far input and synthesis have come.
    struct Progress
    {
        juce::int64 writePos = 0;    // input samples taken
        juce::int64 markCount = 0;   // marks placed; mark m is readable while m > markCount - 1 - usableMarks
        double synthPos = 0.0;       // centre of the next grain
    };

    Progress progressForTests() const noexcept { return { writePos, markCount, synthPos }; }
    const PitchMark& markForTests (juce::int64 markNumber) const noexcept { return getMark (markNumber); }

private:
    // Where a voiced mark is searched for: a period after the last one, give or take the reach.
    struct MarkSearch
    {
        juce::int64 candidate;
        int reach;   // largest offset from the candidate tried
        int half;    // half-width of the compared windows and of the peak search

        juce::int64 newestSampleRead() const noexcept { return candidate + half + reach + 2; }
    };

    // The offset from the candidate with the best score so far.
    struct Alignment
    {
        int offset;
        double score;
    };

    // The scores of the offsets from the coarse best - 2 to + 2 that the refinement and the sub-sample step
    // read, each taken at most once. Where the windows lie unbroken in the ring (there the kernels' sums are
    // correlationScore's): the coarse best's own, the two odd neighbours' from one vector pass, the even
    // ones' from the coarse search's gathered windows when first asked for; elsewhere correlationScore's.
    struct NeighbourScores
    {
        static constexpr int reach = 2;

        int bestOffset;
        double values[2 * reach + 1];
        bool known[2 * reach + 1];
        bool unbroken;   // the windows lie unbroken in the ring
    };

    // One grain: the analysis mark it is cut around, its period and its half-length.
    struct GrainSource
    {
        juce::int64 markNumber;
        float period;
        float halfLength;
    };

    //==============================================================================
    const PitchMark& getMark (juce::int64 markNumber) const noexcept
    {
        return marks[(size_t) (markNumber & (markCapacity - 1))];
    }

    void appendMark (const PitchMark& mark) noexcept;

    void placeMarks();
    MarkSearch searchAfter (const PitchMark& last, float period) const noexcept;
    double alignedPosition (const PitchMark& last, const MarkSearch& search) noexcept;
    Alignment coarseAlignment (juce::int64 reference, const MarkSearch& search) noexcept;
    NeighbourScores neighbourScores (const Alignment& coarse, juce::int64 reference, const MarkSearch& search) noexcept;
    double scoreAt (NeighbourScores& scores, int offset, juce::int64 reference, const MarkSearch& search) const noexcept;
    Alignment refinedAlignment (Alignment coarse, NeighbourScores& scores, juce::int64 reference, const MarkSearch& search) const noexcept;
    double subSampleStep (const Alignment& best, NeighbourScores& scores, juce::int64 reference, const MarkSearch& search) const noexcept;
    double correlationScore (juce::int64 candidate, juce::int64 reference, int half) const noexcept;
    void everySecondSample (juce::int64 start, int count, double* samples) const noexcept;
    juce::int64 largestPeakPosition (juce::int64 centre, int half) const noexcept;

    void synthesiseGrains (int numChannels);
    void advanceCursor (double centre) noexcept;
    GrainSource chooseGrainSource (double centre) const noexcept;
    GrainSource measureGrain (juce::int64 markNumber) const noexcept;
    bool grainReadsAhead (const GrainSource& source, double centre) const noexcept;
    float synthesisPeriodFor (const GrainSource& source) const noexcept;
    int prepareGrain (const PitchMark& mark, double centre, juce::int64 first, juce::int64 last, float halfLength, float gain) noexcept;
    void overlapAdd (int numChannels, juce::int64 first, int length) noexcept;

    juce::int64 firstSampleForNextGrain() const noexcept;
    void writeInput (float* const* channels, int numChannels, juce::int64 start, int count) noexcept;
    void readOutput (float* const* channels, int numChannels, juce::int64 start, int count) noexcept;

    // Calls visit (ring index, offset in the run, length) for the one or two unbroken stretches of the
    // rings that hold the positions start .. start + count - 1.
    template <typename Visit>
    void forEachRingSpan (juce::int64 start, int count, Visit&& visit) const
    {
        for (int offset = 0; offset < count;)
        {
            const auto index = (int) ((start + offset) & geometry.ringMask);
            const int length = std::min (count - offset, geometry.ringMask + 1 - index);
            visit (index, offset, length);
            offset += length;
        }
    }

    size_t ringIndex (juce::int64 position) const noexcept { return (size_t) (position & geometry.ringMask); }
    float monoAt (juce::int64 position) const noexcept { return monoRing[ringIndex (position)]; }

    //==============================================================================
    ShifterGeometry geometry;

    std::vector<float> inRing[2];
    std::vector<float> outRing[2];
    std::vector<float> monoRing;

    PitchMark marks[markCapacity] {};
    juce::int64 writePos = 0;
    juce::int64 markCount = 0;
    juce::int64 cursor = 0;
    juce::int64 nextMarkDue = 0;   // placeMarks stops at once before writePos reaches this
    double synthPos = 0.0;

    float currentPeriod = 256.0f;
    float defaultPeriod = 256.0f;
    float ratio = 1.0f;
    float formantRatio = 1.0f;
    float blockFormantRatio = 1.0f;
    float wetMix = 1.0f;
    float flattenWeight = 0.0f;
    bool voiced = false;

    // Per sample of the grain being made.
    std::vector<float> grainWeights, grainFractions;
    std::vector<float> grainPhases;                    // offset from the grain centre over the half-length
    std::vector<int> grainTaps, grainNextTaps;         // ring slots of the two input samples interpolated

    // Every second sample of the compared windows.
    std::vector<double> correlationReference, correlationCandidates, correlationOddCandidates;
    std::vector<double> coarseProducts, coarseScores;   // per coarse offset; the scores estimated

    const simd::Kernels* kernels = &simd::kernels();
};
