#pragma once

#include "DetectorResult.h"

#include <cstdint>

// The plain parameter values that the correction reads once per block.
struct CorrectionSettings
{
    float refHz = 440.0f;
    float retuneMs = 20.0f;
    float humanizePercent = 0.0f;
    float flexCents = 0.0f;
    float nuancePercent = 100.0f;
    float amountPercent = 100.0f;
    float vibratoCents = 0.0f;
    float vibratoRate = 5.5f;
    float transpose = 0.0f;
};

// The notes the correction may aim at in one sub-block.
struct CorrectionTargets
{
    int mask = 0xfff;             // 12-bit pitch-class set
    float melodyTarget = -1.0f;   // exact MIDI melody target (note plus bend), -1 for none
};

// What the correction hands on after each sub-block: to the shifter and to the published values.
struct CorrectionResult
{
    bool voiced = false;
    float frequency = 0.0f;           // detected fundamental in Hz, 0 while unvoiced
    float pitch = 0.0f;               // detected pitch as a fractional MIDI note, after the outlier rule
    float correctedPitch = 0.0f;      // pitch plus the total shift in semitones
    int note = -1;                    // chosen target note, -1 for none
    float appliedCorrection = 0.0f;   // semitones, without vibrato and transposition
    float flattenWeight = 0.0f;       // 0 to 1: how far the shifter replaces each grain's period
    float shiftRatio = 1.0f;          // frequency ratio for the shifter
};

// Target choice and correction curve, updated once per 32-sample sub-block.
class CorrectionState
{
public:
    // Takes the host rate and resets.
    void prepare (double newSampleRate);
    void reset();

    // Takes the block's settings; values that are not finite fall back to the defaults, and every
    // value is held to its parameter's range.
    void setBlockSettings (const CorrectionSettings& newSettings);

    // One sub-block of numSamples host samples.
    const CorrectionResult& process (const DetectorResult& detector, int numSamples, const CorrectionTargets& targets);

    const CorrectionResult& getResult() const noexcept { return result; }

    // What the correction carries from one sub-block to the next besides its result.
    struct Tracking
    {
        float timeOnNote = 0.0f;          // seconds on the current note
        float unvoicedTime = 1.0f;        // seconds since the last voiced sub-block
        float pitchHistory[3] {};         // raw pitches of the current voiced stretch, round-robin
        int historyCount = 0;
        double vibratoPhase = 0.0;        // radians, 0 to 2 pi
        float smoothStage1 = 0.0f;        // the two stages of the 2 Hz pitch smoother
        float smoothStage2 = 0.0f;
        bool smootherReady = false;
    };

    // Test hook: the carried state, which the result shows only in part.
    const Tracking& trackingForTests() const noexcept { return tracking; }

private:
    float detectedFrequency (const DetectorResult& detector) const noexcept;
    float subBlockSeconds (int numSamples) const noexcept;

    void processUnvoiced (float seconds) noexcept;
    void processVoiced (float frequency, float seconds, const CorrectionTargets& targets) noexcept;
    float rejectOutlier (float rawPitch) noexcept;
    void smooth (float pitch, float seconds) noexcept;
    int chooseNote (float blendedPitch, const CorrectionTargets& targets) const noexcept;
    float wantedCorrection (float blendedPitch, float melodyTarget) const noexcept;
    float retuneTimeMs() const noexcept;
    float flattenWeightFor (float wanted, float retuneMs) const noexcept;
    void approach (float wanted, float retuneMs, float seconds) noexcept;
    float vibrato (float seconds) noexcept;

    double sampleRate = 48000.0;
    CorrectionResult result;
    Tracking tracking;
    CorrectionSettings settings;

    // Derived once per block from the settings.
    float humanizeSpanMs = 0.0f;
    float flexZone = 0.0f;
    float nuanceWeight = 1.0f;
    float amountWeight = 1.0f;
    float flattenScale = 1.0f;
    float vibratoDepth = 0.0f;
};
