#include "HostedPlugin.h"

namespace hosted
{
    Plugin load (double sampleRate, int blockSize)
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());

        juce::OwnedArray<juce::PluginDescription> types;
        formats.getFormat (0)->findAllTypesForFile (types, juce::File (MELODROSSELUNG_VST3_PATH).getFullPathName());

        Plugin plugin;
        if (types.isEmpty())
            return plugin;

        plugin.description = *types[0];
        juce::String error;
        plugin.instance = formats.createPluginInstance (plugin.description, sampleRate, blockSize, error);
        return plugin;
    }

    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    void prepare (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
    {
        instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance.prepareToPlay (sampleRate, blockSize);
        pumpMessages();
    }

    std::map<juce::String, juce::AudioProcessorParameter*> parametersByName (juce::AudioPluginInstance& instance)
    {
        std::map<juce::String, juce::AudioProcessorParameter*> byName;
        for (auto* parameter : instance.getParameters())
            byName[parameter->getName (256)] = parameter;
        return byName;
    }
}
