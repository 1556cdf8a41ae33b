#include <gtest/gtest.h>

#include "AllocationGuard.h"
#include "MidiTargets.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"
#include "SungPhrases.h"

#include <atomic>
#include <thread>

// What a host does beyond plain processing: it bypasses the plug-in (the VST3 wrapper then calls
// processBlockBypassed) and stops and restarts processing (the wrapper calls reset, and no
// prepareToPlay follows).
namespace
{
    using harness::BypassSchedule;

    // A singer on one or two microphones, numSamples long.
    harness::Channels sungInput (double rate, int numChannels, int numSamples,
                                 fixtures::Singer singer = fixtures::Singer::alto)
    {
        harness::Channels channels { fixtures::sungPhrase (rate, singer) };
        if (numChannels > 1)
            channels.push_back (fixtures::sungPhraseSecondChannel (rate, singer));
        for (auto& channel : channels)
            channel.resize ((size_t) numSamples, 0.0f);
        return channels;
    }

    std::vector<float> delayedBy (const std::vector<float>& input, int latency)
    {
        std::vector<float> delayed (input.size(), 0.0f);
        for (size_t i = (size_t) latency; i < input.size(); ++i)
            delayed[i] = input[i - (size_t) latency];
        return delayed;
    }

    float largestStep (const std::vector<float>& x, size_t from, size_t to)
    {
        float step = 0.0f;
        for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
            step = std::max (step, std::abs (x[i] - x[i - 1]));
        return step;
    }

    // The first sample from `from` on at which the two signals differ; `to` when they agree throughout.
    size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
            if (a[i] != b[i])
                return i;
        return to;
    }

    // A correction that is plainly audible, so that the processed and the bypassed output differ.
    void setAudibleCorrection (MelodrosselungProcessor& processor)
    {
        harness::setParameter (processor, "transpose", 5.0f);
        harness::setParameter (processor, "retune", 0.0f);
        harness::setParameter (processor, "output", -12.0f);
    }
}

TEST (Bypass, OutputIsTheInputDelayedByTheLatencyAtUnityGain)
{
    struct Case { double rate; int numChannels; int blockSize; };
    const Case cases[] = { { 44100.0, 1, 33 }, { 48000.0, 2, 512 }, { 96000.0, 2, 4096 }, { 22050.0, 1, 1 },
                           { 48000.0, 1, 5000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.numChannels) + " channels, blocks of "
                      + juce::String (c.blockSize));
        MelodrosselungProcessor processor;
        setAudibleCorrection (processor);
        harness::prepare (processor, c.rate, c.numChannels, c.blockSize);

        auto channels = sungInput (c.rate, c.numChannels, (int) (1.5 * c.rate));
        const auto input = channels;
        harness::process (processor, channels, c.blockSize, {}, [] (int) { return true; });

        const int latency = processor.getLatencySamples();
        for (int ch = 0; ch < c.numChannels; ++ch)
        {
            const auto expected = delayedBy (input[(size_t) ch], latency);
            const auto at = firstDifference (channels[(size_t) ch], expected, 0, expected.size());
            EXPECT_EQ (at, expected.size()) << "channel " << ch << " differs from the input delayed by " << latency
                                            << " samples at sample " << at;
        }

        // The meter shows what leaves the plug-in: at least the last block's peak.
        float lastBlockPeak = 0.0f;
        const auto size = channels[0].size();
        for (const auto& channel : channels)
            for (size_t i = (size - 1) / (size_t) c.blockSize * (size_t) c.blockSize; i < size; ++i)
                lastBlockPeak = std::max (lastBlockPeak, std::abs (channel[i]));
        EXPECT_GE (processor.outputLevel.load(), lastBlockPeak);
        EXPECT_GT (processor.outputLevel.load(), 0.0f);
    }
}

TEST (Bypass, TheEngineKeepsListeningSoSwitchingBackStartsFromTheCurrentVoice)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const int switchBack = (int) (1.2 * rate) / blockSize * blockSize;

    // Melody mode with a note struck while bypassed: the held note must be there after the switch.
    const harness::MidiSource strikeNote = [] (juce::MidiBuffer& midi, int start, int)
    {
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 67, 0.8f), 17);
    };

    auto render = [&] (const BypassSchedule& bypassed)
    {
        MelodrosselungProcessor processor;
        setAudibleCorrection (processor);
        harness::setParameter (processor, "midi", 2.0f);
        harness::prepare (processor, rate, 2, blockSize);
        auto channels = sungInput (rate, 2, (int) (2.5 * rate), fixtures::Singer::soprano);
        harness::process (processor, channels, blockSize, strikeNote, bypassed);
        EXPECT_EQ (processor.melodyNote.load(), 67.0f);
        return channels;
    };

    const auto switchedBack = render ([switchBack] (int start) { return start < switchBack; });
    const auto neverBypassed = render ([] (int) { return false; });

    const auto fadeEnd = (size_t) switchBack + (size_t) (0.01 * rate);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto at = firstDifference (switchedBack[c], neverBypassed[c], fadeEnd, neverBypassed[c].size());
        EXPECT_EQ (at, neverBypassed[c].size())
            << "10 ms after the switch the output differs from an instance that was never bypassed, "
            << (double) (at - fadeEnd) / rate * 1000.0 << " ms after the fade";
    }
}

TEST (Bypass, SwitchingEitherWayCrossfadesWithinTenMilliseconds)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 100;
    const int fadeLength = (int) (0.01 * rate);

    // Switch times as block starts; the last pair switches back before the first fade has ended.
    const std::vector<int> switches { 24000, 38400, 52800, 67200, 81600, 81800 };
    auto bypassedAt = [&switches] (int start)
    {
        bool bypassed = false;
        for (auto s : switches)
            if (start >= s)
                bypassed = ! bypassed;
        return bypassed;
    };

    const auto input = fixtures::vowel (rate, [] (double t) { return 200.0 + 30.0 * t; }, (int) (2.0 * rate));
    int latency = 0;

    auto render = [&] (const BypassSchedule& schedule)
    {
        MelodrosselungProcessor processor;
        setAudibleCorrection (processor);
        harness::setParameter (processor, "output", 0.0f);
        harness::prepare (processor, rate, 1, blockSize);
        harness::Channels channels { input };
        harness::process (processor, channels, blockSize, {}, schedule);
        latency = processor.getLatencySamples();
        return channels[0];
    };

    const auto processed = render ([] (int) { return false; });
    const auto output = render (bypassedAt);
    const auto dry = delayedBy (input, latency);

    const auto size = output.size();
    const auto ownStep = std::max (largestStep (processed, (size_t) latency, size), largestStep (dry, (size_t) latency, size));
    ASSERT_GT (ownStep, 0.0f);

    for (size_t n = 0; n < switches.size(); ++n)
    {
        const auto at = (size_t) switches[n];
        const auto next = n + 1 < switches.size() ? (size_t) switches[n + 1] : size;
        const auto settled = at + (size_t) fadeLength;
        const auto& before = n % 2 == 0 ? processed : dry;
        const auto& after = n % 2 == 0 ? dry : processed;
        SCOPED_TRACE ("switch " + juce::String ((int) n) + (n % 2 == 0 ? " into" : " out of") + " bypass at "
                      + juce::String ((double) at / rate, 3) + " s");

        // From the end of the last fade (at most 2000 samples back) up to the switch, the old state plays.
        const auto from = std::max (n > 0 ? (size_t) switches[n - 1] + (size_t) fadeLength : 0, at - 2000);
        EXPECT_EQ (firstDifference (output, before, from, at), at) << "the output changed before the switch";

        if (settled <= next)
        {
            EXPECT_EQ (firstDifference (output, after, settled, next), next)
                << "the output has not settled on the new state 10 ms after the switch";
        }

        const auto step = largestStep (output, at - 1, std::min (settled, next) + 1);
        EXPECT_LE (step, 1.1f * ownStep) << "a click at the switch: a step of " << step
                                         << " where the signals themselves step at most " << ownStep;
    }

    for (auto x : output)
        ASSERT_TRUE (std::isfinite (x));
}

TEST (HostStop, ResetForgetsTheAudioAndTheVoiceAsAFreshStartDoes)
{
    struct Case { double rate; int numChannels; int blockSize; bool bypassedBeforeStop; };
    const Case cases[] = { { 44100.0, 2, 512, false }, { 48000.0, 1, 100, true }, { 96000.0, 2, 333, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.numChannels) + " channels, blocks of "
                      + juce::String (c.blockSize) + (c.bypassedBeforeStop ? ", bypassed before the stop" : ""));

        auto configure = [] (MelodrosselungProcessor& processor)
        {
            processor.setCurrentProgram (3);
            harness::setParameter (processor, "midi", 2.0f);
            harness::setParameter (processor, "transpose", -3.0f);
        };

        MelodrosselungProcessor stopped;
        configure (stopped);
        harness::prepare (stopped, c.rate, c.numChannels, c.blockSize);

        // Before the stop: a soprano with a held melody note, and a note-on still waiting in the MIDI
        // queue (events wait the analysis delay) when the host stops.
        auto before = sungInput (c.rate, c.numChannels, (int) c.rate, fixtures::Singer::soprano);
        const int lastBlock = ((int) c.rate - 1) / c.blockSize * c.blockSize;
        harness::process (stopped, before, c.blockSize,
                          [lastBlock] (juce::MidiBuffer& midi, int start, int)
                          {
                              if (start == 0)
                                  midi.addEvent (juce::MidiMessage::noteOn (1, 76, 0.8f), 0);
                              if (start == lastBlock)
                                  midi.addEvent (juce::MidiMessage::noteOn (1, 79, 0.8f), 0);
                          },
                          [&c] (int) { return c.bypassedBeforeStop; });
        ASSERT_NE (stopped.midiChordMask.load(), 0);
        ASSERT_GE (stopped.midiQueueForTests().waitingStampForTests (0), 0) << "no event waits at the stop";

        const auto pitchBefore = stopped.tuneReadout.pitch.load();
        const auto levelBefore = stopped.outputLevel.load();
        const auto transposeBefore = harness::getParameter (stopped, "transpose");

        stopped.reset();

        EXPECT_EQ (stopped.midiChordMask.load(), 0) << "held notes survived the stop";
        EXPECT_EQ (stopped.heldNotesForTests().tableForTests().count, 0);
        EXPECT_EQ (stopped.midiQueueForTests().waitingStampForTests (0), -1) << "a MIDI event survived the stop";
        EXPECT_EQ (stopped.getCurrentProgram(), 3);
        EXPECT_EQ (harness::getParameter (stopped, "transpose"), transposeBefore);
        EXPECT_EQ (stopped.tuneReadout.pitch.load(), pitchBefore) << "the published values keep until the next block";
        EXPECT_EQ (stopped.outputLevel.load(), levelBefore);

        // After the restart: silence, then an alto, exactly as a freshly prepared instance plays them.
        auto after = sungInput (c.rate, c.numChannels, (int) (1.5 * c.rate));
        for (auto& channel : after)
            channel.insert (channel.begin(), (size_t) (c.rate / 2), 0.0f);
        auto fresh = after;

        harness::process (stopped, after, c.blockSize);

        MelodrosselungProcessor freshInstance;
        configure (freshInstance);
        harness::prepare (freshInstance, c.rate, c.numChannels, c.blockSize);
        harness::process (freshInstance, fresh, c.blockSize);

        for (size_t ch = 0; ch < after.size(); ++ch)
        {
            float silencePeak = 0.0f;
            for (size_t i = 0; i < (size_t) (c.rate / 2); ++i)
                silencePeak = std::max (silencePeak, std::abs (after[ch][i]));
            EXPECT_EQ (silencePeak, 0.0f) << "channel " << ch << ": sound from before the stop";

            const auto at = firstDifference (after[ch], fresh[ch], 0, fresh[ch].size());
            EXPECT_EQ (at, fresh[ch].size()) << "channel " << ch << " differs from a fresh start at "
                                             << (double) at / c.rate << " s";
        }
    }
}

TEST (HostStop, ResetAllocatesNothing)
{
    for (double rate : { 44100.0, 192000.0 })
    {
        MelodrosselungProcessor processor;
        harness::prepare (processor, rate, 2, 512);
        auto channels = sungInput (rate, 2, (int) (0.3 * rate));
        harness::process (processor, channels, 512);

        AllocationGuard guard;
        processor.reset();
        EXPECT_EQ (guard.allocations(), 0u) << "reset allocated at " << rate << " Hz";
    }
}

// The wrappers hold the processor's callback lock around every block, and a host's stop may come from
// another thread while the audio thread is inside one.
TEST (Robustness, HostStopsWhileTheAudioThreadProcesses)
{
    MelodrosselungProcessor processor;
    harness::prepare (processor, 48000.0, 2, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> badSamples { 0 };

    std::thread audio ([&]
    {
        const auto voice = fixtures::vowel (48000.0, 196.0, 48000);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        for (int block = 0; ! stop; ++block)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, voice.data() + (block * 256) % (48000 - 256), 256);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, 0.8f), 3);

            const juce::ScopedLock lock (processor.getCallbackLock());
            if ((block / 7) % 2 == 0)
                processor.processBlock (buffer, midi);
            else
                processor.processBlockBypassed (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > 4.0f)
                        ++badSamples;
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        processor.reset();
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    stop = true;
    audio.join();
    EXPECT_EQ (badSamples.load(), 0);
}
