#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "SungPhrases.h"

#include <functional>
#include <vector>

// The built module under what a host does besides processing: its bypass switch (the wrapper's
// "Bypass" parameter) and a stop of its transport or audio engine (setProcessing false, then true,
// with no new activation).
namespace
{
    using Channels = std::vector<std::vector<float>>;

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

    Channels sungInput (double rate, int numChannels, int numSamples)
    {
        Channels channels { fixtures::sungPhrase (rate, fixtures::Singer::alto) };
        if (numChannels > 1)
            channels.push_back (fixtures::sungPhraseSecondChannel (rate, fixtures::Singer::alto));
        for (auto& channel : channels)
            channel.resize ((size_t) numSamples, 0.0f);
        return channels;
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

    std::vector<float> delayedBy (const std::vector<float>& input, int latency)
    {
        std::vector<float> delayed (input.size(), 0.0f);
        for (size_t i = (size_t) latency; i < input.size(); ++i)
            delayed[i] = input[i - (size_t) latency];
        return delayed;
    }

    float largestStep (const std::vector<float>& x, size_t from)
    {
        float step = 0.0f;
        for (size_t i = std::max<size_t> (from, 1); i < x.size(); ++i)
            step = std::max (step, std::abs (x[i] - x[i - 1]));
        return step;
    }

    size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return i;
        return a.size();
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

TEST (VST3Transport, TogglingBypassWhileAVoicePlaysGivesNoClick)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int toggleEvery = 48 * blockSize;   // about a quarter of a second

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
        const auto ownStep = std::max (largestStep (processed[c], (size_t) latency),
                                       largestStep (delayedBy (input[c], latency), (size_t) latency));
        const auto step = largestStep (toggled[c], (size_t) latency);
        EXPECT_LE (step, 1.1f * ownStep) << "channel " << c << ": a step of " << step
                                         << " where the signal itself steps at most " << ownStep;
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
