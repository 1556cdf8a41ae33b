/*
 * Checks what a host learns from the built module through JUCE's VST3 hosting: its description,
 * its parameter list, its latency at several rates, the bus layouts it accepts and its output at
 * Mix zero. Each test loads a fresh instance; tests that read latency or process audio call
 * hosted::prepare first, since the latency is checked only after preparing and running the message
 * loop.
 */
#include <gtest/gtest.h>
#include "HostedPlugin.h"

namespace
{
    // The module's own parameters come first in the host's list, in this order; entries after
    // them, such as Bypass and Program, are looked up by name.
    constexpr int numOwnParameters = 29;
}

TEST (VST3Host, ModuleDescribesThePlugin)
{
    auto plugin = hosted::load();
    ASSERT_NE (plugin.instance, nullptr) << "could not load " << MELODROSSELUNG_VST3_PATH;

    EXPECT_EQ (plugin.description.name, "Melodrosselung");
    EXPECT_EQ (plugin.description.manufacturerName, "Dovra Sorn");
    EXPECT_EQ (plugin.description.version, "1.0.5");
    EXPECT_EQ (plugin.description.category, "Fx|Pitch Shift");
    EXPECT_FALSE (plugin.description.isInstrument);
    EXPECT_EQ (plugin.instance->getName(), "Melodrosselung");
    EXPECT_TRUE (plugin.instance->acceptsMidi());
    EXPECT_FALSE (plugin.instance->producesMidi());
}

TEST (VST3Host, ParametersAsTheHostSeesThem)
{
    auto plugin = hosted::load();
    ASSERT_NE (plugin.instance, nullptr);
    const auto byName = hosted::parametersByName (*plugin.instance);

    // name, default as shown by the host's text
    const std::pair<const char*, const char*> expected[] = {
        { "Tonart", "C" }, { "Skala", "Dur" }, { "Stimme", "Alt/Tenor/Bariton" },
        { "MIDI-Zielt\xc3\xb6ne", "Aus" }, { "Retune", "20 ms" }, { "Humanize", "0 %" },
        { "Flex-Tune", "0 ct" }, { "Nuance", "100 %" }, { "Amount", "100 %" }, { "Tracking", "50 %" },
        { "Transponieren", "0 HT" }, { "Formant", "0.0" }, { "Vibrato", "0 ct" },
        { "Vibrato-Tempo", "5.5 Hz" }, { "Kammerton", "440.0 Hz" }, { "Mix", "100 %" },
        { "Ausgang", "0.0 dB" },
        { "Ton C entfernen", "Off" }, { "Ton C#/Db entfernen", "Off" }, { "Ton D entfernen", "Off" },
        { "Ton D#/Eb entfernen", "Off" }, { "Ton E entfernen", "Off" }, { "Ton F entfernen", "Off" },
        { "Ton F#/Gb entfernen", "Off" }, { "Ton G entfernen", "Off" }, { "Ton G#/Ab entfernen", "Off" },
        { "Ton A entfernen", "Off" }, { "Ton A#/B entfernen", "Off" }, { "Ton H entfernen", "Off" },
    };
    // Keeps the table and the count in step, so adding a parameter means editing both.
    static_assert (std::size (expected) == numOwnParameters);

    const auto& all = plugin.instance->getParameters();
    ASSERT_GE (all.size(), numOwnParameters);

    for (int i = 0; i < numOwnParameters; ++i)
    {
        // The table's strings are UTF-8 and are converted as such before comparing.
        const auto name = juce::String (juce::CharPointer_UTF8 (expected[i].first));
        SCOPED_TRACE (name.toStdString());
        EXPECT_EQ (all[i]->getName (256), name) << "host index " << i;
        // The default is read through the parameter's text conversion, so this checks both the
        // default value and its formatting.
        EXPECT_EQ (all[i]->getText (all[i]->getDefaultValue(), 256), juce::String (juce::CharPointer_UTF8 (expected[i].second)));
        EXPECT_TRUE (all[i]->isAutomatable());
    }

    ASSERT_EQ (byName.count ("Bypass"), 1u);
    EXPECT_EQ (byName.at ("Bypass")->getDefaultValue(), 0.0f);
    EXPECT_EQ (byName.at ("Bypass")->getNumSteps(), 2);

    ASSERT_EQ (byName.count ("Program"), 1u);
    EXPECT_EQ (byName.at ("Program")->getDefaultValue(), 0.0f);
    EXPECT_EQ (byName.at ("Program")->getNumSteps(), 11) << "one step per factory preset";
}

TEST (VST3Host, LatencyFollowsTheSampleRate)
{
    auto plugin = hosted::load();
    ASSERT_NE (plugin.instance, nullptr);

    // The last case returns to the first rate, checking that preparing again gives back the same
    // latency rather than one left from 96000 Hz.
    const std::pair<double, int> cases[] = { { 44100.0, 1581 }, { 48000.0, 1721 }, { 96000.0, 3436 }, { 44100.0, 1581 } };

    for (const auto& [rate, latency] : cases)
    {
        SCOPED_TRACE (rate);
        hosted::prepare (*plugin.instance, rate, 512);
        EXPECT_EQ (plugin.instance->getLatencySamples(), latency);
        // Released after each case so every prepare starts from an unprepared instance.
        plugin.instance->releaseResources();
    }
}

TEST (VST3Host, AcceptsMonoAndStereoOnly)
{
    auto plugin = hosted::load();
    ASSERT_NE (plugin.instance, nullptr);

    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool supported; };
    // Only the same mono or stereo set on both sides is supported; mixed widths and 5.1 are
    // refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin.instance->checkBusesLayoutSupported (layout), c.supported);
    }
}

TEST (VST3Host, OutputIsTheInputDelayedByTheLatencyAtMixZero)
{
    auto plugin = hosted::load();
    ASSERT_NE (plugin.instance, nullptr);

    auto* mix = hosted::parametersByName (*plugin.instance).at ("Mix");
    // Mix is set before prepare so it is in force from the first block.
    mix->setValueNotifyingHost (0.0f);

    hosted::prepare (*plugin.instance, 48000.0, 256);
    const int latency = plugin.instance->getLatencySamples();
    // The same value the latency test expects at 48000 Hz.
    ASSERT_EQ (latency, 1721);

    const int total = 48000;
    std::vector<float> input ((size_t) total);
    // A fixed seed makes the noise the same on every run.
    juce::Random random (7);
    for (auto& x : input)
        x = random.nextFloat() - 0.5f;

    std::vector<float> output[2];
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += 256)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, 256);

        plugin.instance->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            output[c].insert (output[c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + 256);
    }

    for (int c = 0; c < 2; ++c)
    {
        // Output must be exactly zero for the first latency samples and then equal the input bit
        // for bit, shifted by the latency, so at Mix zero the signal may be delayed but neither
        // scaled nor filtered.
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (output[c][(size_t) i], 0.0f) << "channel " << c << " sample " << i;

        for (int i = latency; i < total; ++i)
            ASSERT_EQ (output[c][(size_t) i], input[(size_t) (i - latency)]) << "channel " << c << " sample " << i;
    }
}
