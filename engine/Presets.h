#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The eleven factory presets, offered as the processor's programs.
struct FactoryPreset
{
    const char* name;   // UTF-8
    float retune;
    float humanize;
    float flex;
    float vibdepth;
    float vibrate;
    float transpose;
    float formant;
    float mix;
    int scale;          // item index, or -1 to leave the scale as it is
    float nuance;
    float amount;
};

inline constexpr int numFactoryPresets = 11;
extern const FactoryPreset factoryPresets[numFactoryPresets];

// The preset's name, or an empty string for an index outside 0..10.
juce::String getFactoryPresetName (int index);

// Moves the preset's parameters, one gesture each, in the preset's order (the scale last).
void applyFactoryPreset (juce::AudioProcessorValueTreeState& parameters, const FactoryPreset& preset);
