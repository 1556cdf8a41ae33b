#include "Correction.h"

void CorrectionState::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    appliedCorrection = 0.0f;
    timeOnNote = 0.0f;
    pitch = 0.0f;
    correctedPitch = 0.0f;
    note = -1;
    pitchHistory[0] = pitchHistory[1] = pitchHistory[2] = 0.0f;
    historyCount = 0;
    vibratoPhase = 0.0;
    unvoicedTime = 1.0f;
    smootherReady = false;
}

void CorrectionState::setBlockSettings (const CorrectionSettings& newSettings)
{
    settings = newSettings;
}

void CorrectionState::update (const DetectorResult&, int, int, float)
{
    voiced = false;
    frequency = 0.0f;
    shiftRatio = 1.0f;
}
