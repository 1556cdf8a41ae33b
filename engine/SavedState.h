#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in state: the parameter tree as single-line XML inside JUCE's binary XML block.
void writeSavedState (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData);

// Restores the parameters from a state block; a block that is not this engine's is ignored.
void restoreSavedState (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);
