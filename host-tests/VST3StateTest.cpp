#include <gtest/gtest.h>

#include "HostedPlugin.h"

#include <cstring>
#include <vector>

// Programs and state of the built Melodrosselung.vst3, through JUCE's VST3 hosting code.
namespace
{
    constexpr int numOwnParameters = 29;

    std::unique_ptr<juce::AudioPluginInstance> loadInstance()
    {
        return hosted::load().instance;
    }

    // Parameter changes reach the plug-in with the next processed block.
    void processOneBlock (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
        hosted::pumpMessages (50);
    }

    void prepare (juce::AudioPluginInstance& instance)
    {
        hosted::prepare (instance, 44100.0, 512);
    }

    juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& instance, const char* utf8Name)
    {
        const auto name = juce::String (juce::CharPointer_UTF8 (utf8Name));
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (256) == name)
                return parameter;
        return nullptr;
    }

    juce::String textOf (juce::AudioPluginInstance& instance, const char* utf8Name)
    {
        auto* parameter = byName (instance, utf8Name);
        return parameter != nullptr ? parameter->getCurrentValueAsText() : juce::String ("<missing>");
    }

    // The component state that the host stores for the plug-in: the engine's block and the wrapper's trailer.
    juce::MemoryBlock componentStateOf (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostState, componentState;
        instance.getStateInformation (hostState);

        if (auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* component = hostXml->getChildByName ("IComponent"))
                componentState.fromBase64Encoding (component->getAllSubText().trim());

        return componentState;
    }

    // The engine's parameter tree, read from the block at the start of the component state.
    std::unique_ptr<juce::XmlElement> engineStateOf (juce::AudioPluginInstance& instance)
    {
        const auto block = componentStateOf (instance);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    juce::uint32 readLittleEndian (const char* p)
    {
        juce::uint32 v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | (juce::uint8) p[i];
        return v;
    }
}

TEST (VST3State, ProgramListShowsTheElevenPresets)
{
    auto instance = loadInstance();
    ASSERT_NE (instance, nullptr);

    const char* const names[] = {
        "Standard", "Nat\xc3\xbcrliche Korrektur", "Pop-Gesang", "Hard-Tune (Roboter)", "Hard-Tune chromatisch",
        "Oktave tiefer", "Mickymaus", "Monster", "Vibrato-S\xc3\xa4nger", "Dopplung (halb trocken)", "Halbe Korrektur",
    };

    ASSERT_EQ (instance->getNumPrograms(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (instance->getProgramName (i), juce::String (juce::CharPointer_UTF8 (names[i]))) << "program " << i;

    EXPECT_EQ (instance->getCurrentProgram(), 0);
}

// The preset is checked in the plug-in's own saved state: JUCE 7.0.5's VST3 host keeps showing its
// cached parameter values after a program change that the plug-in applies inside the controller.
TEST (VST3State, ProgramChangeAppliesThePreset)
{
    auto instance = loadInstance();
    ASSERT_NE (instance, nullptr);
    prepare (*instance);

    struct Case { int program; std::vector<std::pair<const char*, double>> values; };
    const Case cases[] = {
        { 6, { { "transpose", 7 }, { "formant", 4 }, { "retune", 10 }, { "scale", 1 } } },
        { 7, { { "transpose", -7 }, { "formant", -4 }, { "retune", 10 } } },
        { 4, { { "scale", 0 }, { "retune", 0 }, { "transpose", 0 }, { "formant", 0 } } },
        { 8, { { "vibdepth", 35 }, { "retune", 10 }, { "scale", 0 } } },
        { 9, { { "mix", 50 }, { "retune", 0 }, { "vibdepth", 0 } } },
        { 10, { { "amount", 50 }, { "nuance", 50 }, { "retune", 30 }, { "mix", 100 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("program " + juce::String (c.program));
        instance->setCurrentProgram (c.program);
        processOneBlock (*instance);
        EXPECT_EQ (instance->getCurrentProgram(), c.program);

        auto engine = engineStateOf (*instance);
        ASSERT_NE (engine, nullptr);
        for (const auto& [id, value] : c.values)
            EXPECT_EQ (engine->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), value) << id;

        // Presets leave the reference frequency and the key alone.
        EXPECT_EQ (engine->getChildByAttribute ("id", "refhz")->getDoubleAttribute ("value"), 440.0);
        EXPECT_EQ (engine->getChildByAttribute ("id", "key")->getDoubleAttribute ("value"), 0.0);
    }

    // A second instance given this state shows the last preset through the host's parameters.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    auto second = loadInstance();
    ASSERT_NE (second, nullptr);
    prepare (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());
    processOneBlock (*second);
    EXPECT_EQ (textOf (*second, "Amount"), "50 %");
    EXPECT_EQ (textOf (*second, "Retune"), "30 ms");
    EXPECT_EQ (textOf (*second, "Skala"), "Chromatisch");
}

TEST (VST3State, StateOfOneInstanceRestoresEveryParameterInAnother)
{
    auto source = loadInstance();
    auto target = loadInstance();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);
    prepare (*source);
    prepare (*target);

    // A value away from the default for each of the 29 parameters, set as a host sets it.
    for (int i = 0; i < numOwnParameters; ++i)
    {
        auto* parameter = source->getParameters()[i];
        parameter->setValueNotifyingHost (std::abs (parameter->getDefaultValue() - 0.8f) > 0.1f ? 0.8f : 0.2f);
    }
    processOneBlock (*source);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    target->setStateInformation (state.getData(), (int) state.getSize());
    processOneBlock (*target);

    // The engines hold the same plain values, none of them the default any more.
    auto sourceEngine = engineStateOf (*source);
    auto targetEngine = engineStateOf (*target);
    ASSERT_NE (sourceEngine, nullptr);
    ASSERT_NE (targetEngine, nullptr);
    EXPECT_EQ (targetEngine->getNumChildElements(), numOwnParameters);

    for (auto* child : sourceEngine->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        auto* restored = targetEngine->getChildByAttribute ("id", id);
        ASSERT_NE (restored, nullptr) << id;
        EXPECT_EQ (restored->getDoubleAttribute ("value"), child->getDoubleAttribute ("value")) << id;
    }

    // And the host shows the same texts for all of them.
    for (int i = 0; i < numOwnParameters; ++i)
    {
        auto* expected = source->getParameters()[i];
        auto* restored = target->getParameters()[i];
        EXPECT_EQ (restored->getCurrentValueAsText(), expected->getCurrentValueAsText()) << expected->getName (256);
        EXPECT_NE (restored->getCurrentValueAsText(), restored->getText (restored->getDefaultValue(), 256)) << expected->getName (256);
    }
}

// The component state that the host stores: the engine's block, then the wrapper's own trailer.
TEST (VST3State, EngineBlockSurvivesTheWrapperTrailer)
{
    auto instance = loadInstance();
    ASSERT_NE (instance, nullptr);
    prepare (*instance);
    instance->setCurrentProgram (5);
    processOneBlock (*instance);

    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);
    const auto componentState = componentStateOf (*instance);
    const auto* bytes = static_cast<const char*> (componentState.getData());
    const auto size = componentState.getSize();
    ASSERT_GT (size, 9u);

    // The engine's block stands first and whole: magic, length, one-line text, zero byte.
    EXPECT_EQ (readLittleEndian (bytes), 0x21324356u);
    const auto length = readLittleEndian (bytes + 4);
    ASSERT_LT ((size_t) length + 9, size) << "the wrapper's trailer should follow the block";
    EXPECT_EQ (bytes[8 + length], 0);
    const auto text = juce::String::fromUTF8 (bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MELODROSSELUNG>")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));
    auto engineXml = juce::parseXML (text);
    ASSERT_NE (engineXml, nullptr);
    EXPECT_EQ (engineXml->getNumChildElements(), numOwnParameters);
    EXPECT_EQ (engineXml->getChildByAttribute ("id", "transpose")->getDoubleAttribute ("value"), -12.0);

    // The trailer is the wrapper's, and ends with its marker.
    const juce::String marker ("JUCEPrivateData");
    EXPECT_EQ (juce::String (bytes + size - (size_t) marker.length(), (size_t) marker.length()), marker);

    // Restoring the host's state with the trailer in place brings the preset's values back.
    auto second = loadInstance();
    ASSERT_NE (second, nullptr);
    prepare (*second);
    second->setStateInformation (hostState.getData(), (int) hostState.getSize());
    processOneBlock (*second);
    EXPECT_EQ (textOf (*second, "Transponieren"), "-12 HT");
    EXPECT_EQ (textOf (*second, "Retune"), "20 ms");
}
