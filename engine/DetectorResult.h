#pragma once

// What the pitch detector reports after each sub-block, read by the correction and the shifter.
struct DetectorResult
{
    bool voiced = false;
    float period = 0.0f;        // host samples; keeps its last value once the voice ends
    int decimation = 1;         // host samples per detector sample
    double detectorRate = 48000.0;
    float levelDb = -120.0f;    // mean square of the newest half-frame
};
