#include <gtest/gtest.h>

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "MelodrosselungProcessor.h"
#include "ProcessorHarness.h"

#include <map>
#include <string>

// The standalone application's own state handling: the framework's StandalonePluginHolder (the
// object inside the stock standalone window) with a settings file, run twice as two starts of the
// application would. No audio device is needed; the holder starts without one.
namespace
{
    // Each test its own folder: ctest runs the tests of this file side by side in separate processes, and a
    // folder name merely free when looked at can be taken by the other test a moment later, which then
    // deletes the first one's settings file.
    juce::File uniqueTempFolder()
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("MelodrosselungStandalone-" + juce::Uuid().toString());
    }

    const std::pair<const char*, float> settingsToKeep[] = {
        { "key", 9 }, { "scale", 7 }, { "voice", 0 }, { "midi", 1 }, { "retune", 250 }, { "humanize", 12 },
        { "flex", 33 }, { "nuance", 44 }, { "amount", 55 }, { "tracking", 66 }, { "transpose", 5 },
        { "formant", -1.5f }, { "vibdepth", 20 }, { "vibrate", 3.3f }, { "refhz", 415.5f }, { "mix", 88 },
        { "output", 6.5f }, { "rm1", 1 }, { "rm6", 1 }, { "rm11", 1 },
    };

    juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Melodrosselung";
        options.filenameSuffix = ".settings";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        return options;
    }

    std::unique_ptr<juce::StandalonePluginHolder> startApplication (juce::PropertiesFile& settings)
    {
        return std::make_unique<juce::StandalonePluginHolder> (&settings, false, juce::String(), nullptr,
                                                               juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
                                                               false);
    }

    std::map<juce::String, float> valuesOf (MelodrosselungProcessor& processor)
    {
        std::map<juce::String, float> values;
        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                values[withId->paramID] = harness::getParameter (processor, withId->paramID);
        return values;
    }
}

TEST (StandaloneState, ParametersPersistAcrossRunsThroughTheSettingsFile)
{
    const auto folder = uniqueTempFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Melodrosselung.settings");
    std::map<juce::String, float> expected;

    // First run: change the parameters, then quit the way the application does.
    {
        juce::PropertiesFile settings (file, settingsOptions());
        auto holder = startApplication (settings);
        auto* processor = dynamic_cast<MelodrosselungProcessor*> (holder->processor.get());
        ASSERT_NE (processor, nullptr) << "the holder must make the engine through createPluginFilter";
        EXPECT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);

        processor->setCurrentProgram (3);
        for (const auto& [id, value] : settingsToKeep)
            harness::setParameter (*processor, id, value);
        expected = valuesOf (*processor);

        holder->savePluginState();
        holder.reset();
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    ASSERT_TRUE (file.existsAsFile());

    // The settings file holds the engine's block, base-64 encoded, under "filterState".
    {
        juce::PropertiesFile settings (file, settingsOptions());
        ASSERT_TRUE (settings.containsKey ("filterState"));
        juce::MemoryBlock block;
        ASSERT_TRUE (block.fromBase64Encoding (settings.getValue ("filterState")));
        ASSERT_GT (block.getSize(), 9u);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (block.getData()), 0x21324356u);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4), (juce::uint32) block.getSize() - 9);

        // The same block restores in an engine that the plug-in wrapper would make.
        MelodrosselungProcessor pluginEngine;
        pluginEngine.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (valuesOf (pluginEngine), expected);
    }

    // Second run: the holder restores the state while it starts; the program is not part of it.
    {
        juce::PropertiesFile settings (file, settingsOptions());
        auto holder = startApplication (settings);
        auto* processor = dynamic_cast<MelodrosselungProcessor*> (holder->processor.get());
        ASSERT_NE (processor, nullptr);

        EXPECT_EQ (valuesOf (*processor), expected);
        EXPECT_EQ (processor->getCurrentProgram(), 0);
    }

    folder.deleteRecursively();
}

TEST (StandaloneState, HostileSettingsLeaveTheDefaults)
{
    const auto folder = uniqueTempFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Melodrosselung.settings");

    MelodrosselungProcessor reference;
    const auto defaults = valuesOf (reference);

    juce::MemoryBlock deep;
    {
        std::string text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MELODROSSELUNG><PARAM id=\"retune\" value=\"300\"/>");
        for (int i = 0; i < 100000; ++i)
            text += "<a>";
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        deep = out.getMemoryBlock();
    }

    const juce::String cases[] = { "not base 64 at all", juce::MemoryBlock ("VC2!\xff\xff\xff\x7f<", 9).toBase64Encoding(),
                                   deep.toBase64Encoding() };

    for (const auto& value : cases)
    {
        SCOPED_TRACE (value.substring (0, 40));
        {
            juce::PropertiesFile settings (file, settingsOptions());
            settings.setValue ("filterState", value);
            ASSERT_TRUE (settings.saveIfNeeded());
        }

        juce::PropertiesFile settings (file, settingsOptions());
        auto holder = startApplication (settings);
        auto* processor = dynamic_cast<MelodrosselungProcessor*> (holder->processor.get());
        ASSERT_NE (processor, nullptr);
        EXPECT_EQ (valuesOf (*processor), defaults);
    }

    folder.deleteRecursively();
}
