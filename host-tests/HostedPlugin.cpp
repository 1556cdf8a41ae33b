/*
 * Loads the built VST3 module through JUCE's hosting code and gives the tests the calls a host
 * makes around it. load scans the module file and creates its first description; prepare must come
 * before processing and ends by running the message loop so that reports such as latency reach the
 * instance; setProcessing goes past JUCE to the module's own audio-processor interface.
 */
#include "HostedPlugin.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

namespace hosted
{
    Plugin load (double sampleRate, int blockSize)
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());

        juce::OwnedArray<juce::PluginDescription> types;
        formats.getFormat (0)->findAllTypesForFile (types, juce::File (MELODROSSELUNG_VST3_PATH).getFullPathName());

        Plugin plugin;
        // No description found means the returned Plugin holds a null instance, which callers
        // assert on.
        if (types.isEmpty())
            return plugin;

        plugin.description = *types[0];
        juce::String error;
        // The error text is dropped; a failed creation also leaves instance null.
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

    bool setProcessing (juce::AudioPluginInstance& instance, bool processing)
    {
        // JUCE's VST3 hosting hands out the module's component; its audio processor is the same object.
        auto* component = static_cast<Steinberg::Vst::IComponent*> (instance.getPlatformSpecificData());
        if (component == nullptr)
            return false;

        Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> processor (component);
        // Stop is sent as 0 and start as 1; any result other than kResultOk counts as failure.
        return processor != nullptr && processor->setProcessing (processing ? 1 : 0) == Steinberg::kResultOk;
    }
}
