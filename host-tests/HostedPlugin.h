#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

// The built Melodrosselung.vst3, loaded through JUCE's VST3 hosting code as a host loads it.
namespace hosted
{
    struct Plugin
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::PluginDescription description;
    };

    Plugin load (double sampleRate = 44100.0, int blockSize = 512);

    // Lets the message thread deliver what the plug-in reported (latency changes and the like).
    void pumpMessages (int milliseconds = 100);

    void prepare (juce::AudioPluginInstance& instance, double sampleRate, int blockSize);

    std::map<juce::String, juce::AudioProcessorParameter*> parametersByName (juce::AudioPluginInstance& instance);

    // What a host does when its transport or audio engine stops (false) and starts again (true):
    // IAudioProcessor::setProcessing on the module, nothing else. False if the call failed.
    bool setProcessing (juce::AudioPluginInstance& instance, bool processing);
}
