#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "SungPhrases.h"
#include "TransportSignals.h"

#include <functional>
#include <vector>

// The built module under what a host does besides processing: its bypass switch (the wrapper's
// "Bypass" parameter) and a stop of its transport or audio engine (setProcessing false, then true,
// with no new activation).
namespace
{
    using fixtures::Channels, fixtures::delayedBy, fixtures::firstDifference, fixtures::largestStep,
          fixtures::settledFrom, fixtures::sungInput;

    struct Session
    {
        hosted::Plugin plugin;
        int latency = 0;

        juce::AudioPluginInstance& instance() { return *plugin.instance; }
        juce::AudioProcessorParameter& parameter (const char* utf8Name)
        {
            return *hosted::parametersByName (instance()).at (juce::String (juce::CharPointer_UTF8 (utf8Name)));
        }
    };

    // A loaded and prepared instance with a plainly audible correction (+6 semitones at -6 dB), so that
    // its processed and its bypassed output differ.
    Session openSession (double rate, int numChannels, int blockSize)
    {
        Session session { hosted::load (rate, blockSize) };
        if (session.plugin.instance == nullptr)
            return session;

        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        session.instance().setBusesLayout (layout);

        session.parameter ("Transponieren").setValueNotifyingHost (0.75f);
        session.parameter ("Ausgang").setValueNotifyingHost (0.5f);
        session.parameter ("Retune").setValueNotifyingHost (0.0f);

        hosted::prepare (session.instance(), rate, blockSize);
        session.latency = session.instance().getLatencySamples();
        return session;
    }

    // Processes the channels in place, block by block; before each block `beforeBlock` may change
    // parameters (they reach the module with that block) and add MIDI.
    void play (Session& session, Channels& channels, int blockSize,
               const std::function<void (int blockStart, juce::MidiBuffer&)>& beforeBlock = {})
    {
        const int numChannels = (int) channels.size();
        const int total = (int) channels[0].size();
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < total; start += blockSize)
        {
            const int length = std::min (blockSize, total - start);
            buffer.setSize (numChannels, length, false, false, true);
            for (int c = 0; c < numChannels; ++c)
                buffer.copyFrom (c, 0, channels[(size_t) c].data() + start, length);

            midi.clear();
            if (beforeBlock)
                beforeBlock (start, midi);

            session.instance().processBlock (buffer, midi);

            for (int c = 0; c < numChannels; ++c)
                std::copy_n (buffer.getReadPointer (c), length, channels[(size_t) c].data() + start);
        }
    }
}

TEST (VST3Transport, BypassedOutputIsTheInputDelayedByTheReportedLatency)
{
    struct Case { double rate; int numChannels; int blockSize; int latency; };
    const Case cases[] = { { 44100.0, 1, 512, 1581 }, { 48000.0, 2, 480, 1721 }, { 96000.0, 2, 1024, 3436 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.numChannels) + " channels");
        auto session = openSession (c.rate, c.numChannels, c.blockSize);
        ASSERT_NE (session.plugin.instance, nullptr);
        ASSERT_EQ (session.latency, c.latency);

        session.parameter ("Bypass").setValueNotifyingHost (1.0f);

        auto channels = sungInput (c.rate, c.numChannels, (int) (1.2 * c.rate));
        const auto input = channels;
        play (session, channels, c.blockSize);

        for (size_t ch = 0; ch < channels.size(); ++ch)
        {
            const auto at = firstDifference (channels[ch], delayedBy (input[ch], session.latency));
            EXPECT_EQ (at, channels[ch].size()) << "channel " << ch << " is not the input delayed by "
                                                << session.latency << " samples from sample " << at;
        }
    }
}

// Each switch of the host's bypass fades for 10 ms (within half a millisecond, see the engine's test
// Bypass.SwitchingEitherWayCrossfadesOverTenMilliseconds): from the block that brings the parameter change
// to where the output becomes the new signal sample for sample, with no step larger than the signals' own.
TEST (VST3Transport, TogglingBypassWhileAVoicePlaysCrossfadesForTenMillisecondsWithoutAClick)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int toggleEvery = 48 * blockSize;   // about a quarter of a second
    constexpr double fadeLength = 0.01 * rate;
    constexpr double tolerance = 0.05 * fadeLength;

    auto render = [&] (bool toggles, int& latency)
    {
        auto session = openSession (rate, 2, blockSize);
        EXPECT_NE (session.plugin.instance, nullptr);
        latency = session.latency;
        auto channels = sungInput (rate, 2, (int) (3.0 * rate));
        auto& bypass = session.parameter ("Bypass");
        play (session, channels, blockSize, [&] (int start, juce::MidiBuffer&)
        {
            if (toggles && start % toggleEvery == 0)
                bypass.setValueNotifyingHost ((start / toggleEvery) % 2 == 1 ? 1.0f : 0.0f);
        });
        return channels;
    };

    int latency = 0;
    const auto toggled = render (true, latency);
    const auto processed = render (false, latency);
    const auto input = sungInput (rate, 2, (int) (3.0 * rate));

    for (size_t c = 0; c < 2; ++c)
    {
        for (auto x : toggled[c])
            ASSERT_TRUE (std::isfinite (x));

        // The signal's own steepest step, processed or bypassed; a switch without a fade would jump by
        // the difference between the two.
        const auto dry = delayedBy (input[c], latency);
        const auto ownStep = std::max (largestStep (processed[c], (size_t) latency), largestStep (dry, (size_t) latency));
        const auto step = largestStep (toggled[c], (size_t) latency);
        EXPECT_LE (step, 1.1f * ownStep) << "channel " << c << ": a step of " << step
                                         << " where the signal itself steps at most " << ownStep;

        // Into the bypass at odd multiples of toggleEvery, out of it at even ones.
        const auto size = toggled[c].size();
        for (size_t at = toggleEvery; at < size; at += toggleEvery)
        {
            const bool intoBypass = (at / toggleEvery) % 2 == 1;
            const auto next = std::min (at + toggleEvery, size);
            const auto& before = intoBypass ? processed[c] : dry;
            const auto& after = intoBypass ? dry : processed[c];
            SCOPED_TRACE ("channel " + juce::String ((int) c) + (intoBypass ? ", into" : ", out of") + " bypass at "
                          + juce::String ((double) at / rate, 3) + " s");

            EXPECT_EQ (firstDifference (toggled[c], before, at - toggleEvery / 2, at), at)
                << "the output changed before the switch";
            const auto fade = settledFrom (toggled[c], after, at, next) - at;
            EXPECT_NEAR ((double) fade, fadeLength, tolerance)
                << "the fade to the new state took " << fade << " samples (" << (double) fade / rate * 1000.0 << " ms)";
        }
    }
}

TEST (VST3Transport, AStopForgetsTheAudioAndAVoiceAfterItIsCorrectedAsAfterAFreshStart)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    // Melody mode, with a note held on the MIDI input when the host stops.
    auto open = [&]
    {
        auto session = openSession (rate, 2, blockSize);
        session.parameter ("MIDI-Zieltöne").setValueNotifyingHost (1.0f);
        return session;
    };

    auto stopped = open();
    ASSERT_NE (stopped.plugin.instance, nullptr);
    auto before = sungInput (rate, 2, (int) rate);
    play (stopped, before, blockSize, [] (int start, juce::MidiBuffer& midi)
    {
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 72, 0.8f), 0);
    });

    ASSERT_TRUE (hosted::setProcessing (stopped.instance(), false));
    ASSERT_TRUE (hosted::setProcessing (stopped.instance(), true));

    // Half a second of silence, then the phrase again.
    auto after = sungInput (rate, 2, (int) (1.5 * rate));
    for (auto& channel : after)
        channel.insert (channel.begin(), (size_t) (rate / 2), 0.0f);
    auto fromFreshStart = after;

    play (stopped, after, blockSize);

    auto fresh = open();
    ASSERT_NE (fresh.plugin.instance, nullptr);
    play (fresh, fromFreshStart, blockSize);

    for (size_t c = 0; c < 2; ++c)
    {
        float silencePeak = 0.0f;
        for (size_t i = 0; i < (size_t) (rate / 2); ++i)
            silencePeak = std::max (silencePeak, std::abs (after[c][i]));
        EXPECT_LT (silencePeak, juce::Decibels::decibelsToGain (-100.0f, -200.0f))
            << "channel " << c << ": the silence after the stop peaks at " << juce::Decibels::gainToDecibels (silencePeak)
            << " dB";

        const auto at = firstDifference (after[c], fromFreshStart[c]);
        EXPECT_EQ (at, after[c].size()) << "channel " << c << " differs from a fresh start at "
                                        << (double) at / rate << " s";
    }
}
