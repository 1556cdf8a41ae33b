/*
 * Puts the module through repeated load, configure, prepare, process, re-prepare, release and
 * destroy cycles at many rates and block sizes, carrying saved state from each instance to the
 * next. The first instance gets parameter values set by hand; every later one is restored from the
 * state the previous one saved, and its parameters and saved state must then match what came
 * before. processTone drives audio and reports only whether the output stayed finite and bounded.
 */
#include <gtest/gtest.h>
#include "HostedPlugin.h"

// The module through the whole life a host gives it, again and again.
namespace
{
    constexpr int numOwnParameters = 29;

    // Reads the first numOwnParameters entries, the module's own parameters, as normalised values.
    std::vector<float> ownParameterValues (juce::AudioPluginInstance& instance)
    {
        std::vector<float> values;
        for (int i = 0; i < numOwnParameters; ++i)
            values.push_back (instance.getParameters()[i]->getValue());
        return values;
    }

    // Processes a gliding tone; returns false if any output sample is not finite or runs away.
    bool processTone (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int numBlocks)
    {
        // Mono cycles give one channel; with no input channels the buffer still gets one.
        const int numChannels = instance.getTotalNumInputChannels();
        juce::AudioBuffer<float> buffer (std::max (numChannels, 1), blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;

        for (int block = 0; block < numBlocks; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // The tone glides from 150 Hz towards 250 Hz over the run, the frequency changing
                // once per block.
                const double frequency = 150.0 + 100.0 * (double) block / numBlocks;
                phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;
                const auto x = (float) (0.4 * std::sin (phase) + 0.2 * std::sin (2.0 * phase) + 0.1 * std::sin (3.0 * phase));
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample (c, i, x);
            }

            instance.processBlock (buffer, midi);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > 16.0f)
                        return false;
        }

        return true;
    }
}

TEST (VST3Lifecycle, RepeatedCyclesWithStateSavedAndRestoredInBetween)
{
    struct Cycle { double rate; int blockSize; bool mono; };
    // Common and extreme rates and block sizes, including sizes that are not powers of two, with
    // two mono cycles.
    const Cycle cycles[] = {
        { 44100.0, 512, false }, { 48000.0, 128, true }, { 96000.0, 1024, false }, { 22050.0, 64, false },
        { 192000.0, 256, true }, { 44100.0, 32, false }, { 88200.0, 480, false }, { 48000.0, 4096, false },
    };

    juce::MemoryBlock saved;
    std::vector<float> expectedValues;

    for (size_t n = 0; n < std::size (cycles); ++n)
    {
        const auto& cycle = cycles[n];
        SCOPED_TRACE ("cycle " + juce::String ((int) n) + " at " + juce::String (cycle.rate) + " Hz, blocks of "
                      + juce::String (cycle.blockSize));

        auto plugin = hosted::load (cycle.rate, cycle.blockSize);
        ASSERT_NE (plugin.instance, nullptr);
        auto& instance = *plugin.instance;

        if (cycle.mono)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            // The layout is set before prepare, as a host sets buses before preparing.
            ASSERT_TRUE (instance.setBusesLayout (layout));
        }

        if (saved.isEmpty())
        {
            // The first instance: a session with settings far from the defaults.
            auto byName = hosted::parametersByName (instance);
            for (const auto& [name, value] : std::initializer_list<std::pair<const char*, float>> {
                     { "Retune", 0.7f }, { "Humanize", 0.3f }, { "Transponieren", 0.75f }, { "Formant", 0.6f },
                     { "Mix", 0.8f }, { "Ausgang", 0.5f }, { "Kammerton", 0.25f }, { "Skala", 0.5f },
                     { "Ton E entfernen", 1.0f }, { "Vibrato", 0.2f } })
            {
                ASSERT_EQ (byName.count (name), 1u) << name;
                byName.at (name)->setValueNotifyingHost (value);
            }
        }
        else
        {
            // Every instance after the first is restored from the previous one's state before
            // being prepared.
            instance.setStateInformation (saved.getData(), (int) saved.getSize());
        }

        hosted::prepare (instance, cycle.rate, cycle.blockSize);
        // About half a second of audio: at 44100 Hz with blocks of 512, 22050 / 512 gives 43, plus
        // one makes 44 blocks.
        EXPECT_TRUE (processTone (instance, cycle.rate, cycle.blockSize, (int) (0.5 * cycle.rate) / cycle.blockSize + 1))
            << "output not finite or out of bounds";

        // Prepared again at another rate without being destroyed, as hosts do on a device change.
        hosted::prepare (instance, cycle.rate * 2.0, cycle.blockSize);
        // Doubling reaches 384000 Hz in the 192000 Hz cycle.
        EXPECT_TRUE (processTone (instance, cycle.rate * 2.0, cycle.blockSize, 8));
        instance.releaseResources();

        // The first instance shows the host's own unsnapped values; from the first restore on, the
        // plug-in's snapped values must come back unchanged every time.
        const auto values = ownParameterValues (instance);
        const auto byName = hosted::parametersByName (instance);
        // The values 0.75 for Transponieren and 0.6 for Formant must read +6 HT and +1.2 in every
        // cycle, both as set and after each restore.
        EXPECT_EQ (byName.at ("Transponieren")->getCurrentValueAsText(), "+6 HT");
        EXPECT_EQ (byName.at ("Formant")->getCurrentValueAsText(), "+1.2");
        EXPECT_EQ (byName.at ("Ton E entfernen")->getCurrentValueAsText(), "On");

        // Cycle 0 is skipped; cycle 1's values, the first restored ones, become the reference for
        // every later cycle.
        if (n == 1)
        {
            expectedValues = values;
        }
        else if (n > 1)
        {
            EXPECT_EQ (values, expectedValues) << "parameters drifted across save and restore";
        }

        juce::MemoryBlock state;
        instance.getStateInformation (state);
        // From cycle 1 on, each restored instance must save exactly the bytes it was restored
        // from.
        if (! saved.isEmpty())
        {
            EXPECT_TRUE (state == saved) << "the saved state changed across a restore";
        }
        saved = state;

        // Destroyed at the end of each cycle, so the next load creates a fresh instance.
        plugin.instance.reset();   // destroy
    }
}
