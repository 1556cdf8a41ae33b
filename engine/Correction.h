#pragma once

#include <cstdint>

// What the correction needs of the detector in one sub-block.
struct DetectorResult
{
    bool voiced = false;
    float period = 0.0f;        // host samples
    int decimation = 1;
    double detectorRate = 48000.0;
};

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

// Target choice and correction curve, updated once per 32-sample sub-block.
class CorrectionState
{
public:
    void prepare (double newSampleRate);

    // Takes the block's settings; values that are not finite fall back to the defaults, and every
    // value is held to its parameter's range.
    void setBlockSettings (const CorrectionSettings& newSettings);

    // One sub-block of len host samples; mask is the 12-bit target set, melodyTarget -1 for none.
    void update (const DetectorResult& detector, int len, int mask, float melodyTarget);

    double sampleRate = 48000.0;
    float appliedCorrection = 0.0f;
    float timeOnNote = 0.0f;
    float shiftRatio = 1.0f;
    float flattenWeight = 0.0f;
    float pitch = 0.0f;
    float correctedPitch = 0.0f;
    int note = -1;
    float pitchHistory[3] {};
    int historyCount = 0;
    double vibratoPhase = 0.0;
    bool voiced = false;
    float unvoicedTime = 1.0f;
    float smoothStage1 = 0.0f;
    float smoothStage2 = 0.0f;
    bool smootherReady = false;

    // Detected fundamental in Hz of the last sub-block, 0 while unvoiced.
    float frequency = 0.0f;

private:
    float detectedFrequency (const DetectorResult& detector) const noexcept;
    float subBlockSeconds (int len) const noexcept;
    void mendState() noexcept;
    void updateUnvoiced (float dt) noexcept;
    void updateVoiced (float f, float dt, int mask, float melodyTarget) noexcept;
    float rejectOutlier (float p) noexcept;
    void smooth (float p, float dt) noexcept;
    int chooseNote (float q, int mask, float melodyTarget) const noexcept;

    CorrectionSettings settings;

    // Derived once per block from the settings.
    float humanizeSpanMs = 0.0f;
    float flexZone = 0.0f;
    float nuanceWeight = 1.0f;
    float amountWeight = 1.0f;
    float flattenScale = 1.0f;
    float vibratoDepth = 0.0f;
};
