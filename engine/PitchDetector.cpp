#include "PitchDetector.h"

PitchDetector::PitchDetector() = default;

void PitchDetector::prepare (double sampleRate)
{
    decimation = std::max (1, (int) std::lround (sampleRate / 48000.0));
    detectorRate = sampleRate / decimation;
}

void PitchDetector::resetTracking()
{
    voiced = false;
    period = 0.0f;
}

void PitchDetector::setBlockSettings (float, float)
{
}

void PitchDetector::feed (const float*, const float*, int)
{
}
