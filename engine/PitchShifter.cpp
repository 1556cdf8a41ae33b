#include "PitchShifter.h"
#include <cmath>

void PitchShifter::prepare (double sampleRate)
{
    maxPeriod = (int) std::ceil (sampleRate / 70.0);
    const int h = maxPeriod;
    analysisDelay = h + h / 2 + 2;
    latency = 2 * h + h / 2 + 6;

    int ringLength = 1;
    while (ringLength < 6 * h + h / 2 + 70)
        ringLength *= 2;
    ringMask = ringLength - 1;

    for (auto* ring : { &inRing[0], &inRing[1], &outRing[0], &outRing[1], &monoRing })
        ring->assign ((size_t) ringLength, 0.0f);

    writePos = 0;
}

void PitchShifter::setBlockSettings (float mixPercent, float formantSemitones)
{
    wetMix = juce::jlimit (0.0f, 1.0f, mixPercent / 100.0f);
    blockFormantRatio = std::pow (2.0f, formantSemitones / 12.0f);
}

void PitchShifter::setSubBlockControls (bool, float, bool, float, float)
{
    formantRatio = juce::jlimit (0.5f, 2.0f, blockFormantRatio);
}

void PitchShifter::process (float* left, float* right, int numSamples)
{
    // Grain synthesis is not built yet: the output is the dry signal, delayed by the latency.
    float* channels[] = { left, right };
    const int numChannels = right != nullptr ? 2 : 1;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto p = (size_t) (writePos & ringMask);
        const auto r = (size_t) ((writePos - latency) & ringMask);

        for (int c = 0; c < numChannels; ++c)
        {
            inRing[c][p] = channels[c][i];
            channels[c][i] = inRing[c][r];
        }

        ++writePos;
    }
}
