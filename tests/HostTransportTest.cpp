#include <gtest/gtest.h>

#include "AllocationGuard.h"
#include "MidiTargets.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"
#include "SungPhrases.h"
#include "TransportSignals.h"

#include <atomic>
#include <ostream>
#include <thread>
#include <tuple>

// What a host does beyond plain processing: it bypasses the plug-in (the VST3 wrapper then calls
// processBlockBypassed) and stops and restarts processing (the wrapper calls reset, and no
// prepareToPlay follows).
namespace
{
    using harness::BypassSchedule;
    using fixtures::delayedBy, fixtures::firstDifference, fixtures::largestStep, fixtures::settledFrom,
          fixtures::sungInput;

    // What the processor publishes about the audio for the editor: the meter, the tune readout, the MIDI
    // targets and the notes the correction aims at (which decide whether the key and scale boxes apply).
    struct PublishedAudio
    {
        float outputLevel, melodyNote, pitch, cents, frequency;
        int note, chordMask, targetNotes;

        bool operator== (const PublishedAudio& other) const
        {
            return std::tie (outputLevel, melodyNote, pitch, cents, frequency, note, chordMask, targetNotes)
                == std::tie (other.outputLevel, other.melodyNote, other.pitch, other.cents, other.frequency,
                             other.note, other.chordMask, other.targetNotes);
        }

        friend std::ostream& operator<< (std::ostream& stream, const PublishedAudio& p)
        {
            return stream << "{ output level " << p.outputLevel << ", melody note " << p.melodyNote << ", pitch "
                          << p.pitch << ", cents " << p.cents << ", frequency " << p.frequency << ", note " << p.note
                          << ", chord mask " << p.chordMask << ", target notes " << p.targetNotes << " }";
        }
    };

    PublishedAudio publishedAudio (const MelodrosselungProcessor& processor)
    {
        const auto& readout = processor.tuneReadout;
        return { processor.outputLevel.load(), processor.melodyNote.load(), readout.pitch.load(),
                 readout.cents.load(), readout.frequency.load(), readout.note.load(),
                 processor.midiChordMask.load(), processor.getTargetNoteMask() };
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

// A switch fades between the processed and the bypassed output over 10 ms, measured from the output: the
// fade starts at the switch and ends where the output becomes the new signal sample for sample. The fade
// is a time, so the rates check that it is not a fixed number of samples. Within half a millisecond (5 %)
// counts as 10 ms: whether a ramp counts its first or last step, or rounds its length to whole samples,
// moves the end by a sample or two, while a fade one would hear as shorter or longer (5 ms, 20 ms) is far
// outside.
TEST (Bypass, SwitchingEitherWayCrossfadesOverTenMilliseconds)
{
    constexpr double fadeSeconds = 0.01;
    constexpr int blockSize = 100;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        const auto fadeLength = (size_t) (fadeSeconds * rate);
        const auto tolerance = 0.05 * (double) fadeLength;

        // Switch times as block starts; the last one comes two blocks after the one before it, before that
        // fade has ended, and fades back from where that one got to.
        std::vector<size_t> switches;
        for (double seconds : { 0.5, 0.8, 1.1, 1.4, 1.7 })
            switches.push_back ((size_t) (seconds * rate) / blockSize * blockSize);
        switches.push_back (switches.back() + 2 * blockSize);

        auto bypassedAt = [&switches] (int start)
        {
            bool bypassed = false;
            for (auto s : switches)
                if ((size_t) start >= s)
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
        const auto ownStep = std::max (largestStep (processed, (size_t) latency), largestStep (dry, (size_t) latency));
        ASSERT_GT (ownStep, 0.0f);

        for (size_t n = 0; n < switches.size(); ++n)
        {
            const auto at = switches[n];
            const auto next = n + 1 < switches.size() ? switches[n + 1] : size;
            const auto& before = n % 2 == 0 ? processed : dry;
            const auto& after = n % 2 == 0 ? dry : processed;
            SCOPED_TRACE ("switch " + juce::String ((int) n) + (n % 2 == 0 ? " into" : " out of") + " bypass at "
                          + juce::String ((double) at / rate, 3) + " s");

            // A fade that went the whole way takes fadeLength; one that turns back halfway returns as fast
            // as it went.
            const auto sinceLast = n > 0 ? at - switches[n - 1] : size;
            const auto expectedFade = std::min (fadeLength, sinceLast);

            // From the end of the last fade (at most 2000 samples back) up to the switch, the old state plays.
            const auto from = std::max (n > 0 ? switches[n - 1] + fadeLength : 0, at - 2000);
            EXPECT_EQ (firstDifference (output, before, from, at), at) << "the output changed before the switch";

            if ((double) (at + expectedFade) + tolerance < (double) next)
            {
                const auto fade = settledFrom (output, after, at, next) - at;
                EXPECT_NEAR ((double) fade, (double) expectedFade, tolerance)
                    << "the fade to the new state took " << fade << " samples (" << (double) fade / rate * 1000.0
                    << " ms), not " << expectedFade;
            }

            const auto step = largestStep (output, at - 1, std::min (at + fadeLength, next) + 1);
            EXPECT_LE (step, 1.1f * ownStep) << "a click at the switch: a step of " << step
                                             << " where the signals themselves step at most " << ownStep;
        }

        for (auto x : output)
            ASSERT_TRUE (std::isfinite (x));
    }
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

        const auto transposeBefore = harness::getParameter (stopped, "transpose");

        stopped.reset();

        EXPECT_EQ (stopped.midiChordMask.load(), 0) << "held notes survived the stop";
        EXPECT_EQ (stopped.heldNotesForTests().tableForTests().count, 0);
        EXPECT_EQ (stopped.midiQueueForTests().waitingStampForTests (0), -1) << "a MIDI event survived the stop";
        EXPECT_EQ (stopped.getCurrentProgram(), 3);
        EXPECT_EQ (harness::getParameter (stopped, "transpose"), transposeBefore);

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

// After a stop (reset) or a new activation (prepareToPlay, here after releaseResources and at another
// rate, as a host restarting its audio engine does) the values that describe the audio read as after
// construction, while the settings keep. Without a block to follow (a host stays stopped) anything left
// would stay on the displays: the meter's last level, and in melody mode the old note, which keeps the key
// and scale boxes out of use.
TEST (HostStop, TheValuesThatDescribeTheAudioReadAsAfterAFreshStartAndTheSettingsKeep)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int heldNote = 67;   // G4, which C major holds

    struct Restart { const char* name; std::function<void (MelodrosselungProcessor&)> apply; };
    const Restart restarts[] = {
        { "reset", [] (MelodrosselungProcessor& p) { p.reset(); } },
        { "releaseResources and prepareToPlay",
          [] (MelodrosselungProcessor& p) { p.releaseResources(); p.prepareToPlay (44100.0, blockSize); } },
    };
    struct Mode { const char* name; float midi; };
    const Mode modes[] = { { "melody", 2.0f }, { "chord", 1.0f } };

    for (const auto& restart : restarts)
    {
        for (const auto& mode : modes)
        {
            SCOPED_TRACE (juce::String (restart.name) + ", " + mode.name + " mode");

            auto configure = [&mode] (MelodrosselungProcessor& processor)
            {
                processor.setCurrentProgram (2);
                harness::setParameter (processor, "midi", mode.midi);
                harness::setParameter (processor, "key", 0.0f);
                harness::setParameter (processor, "scale", 1.0f);
                harness::setParameter (processor, "transpose", 2.0f);
                harness::setParameter (processor, "retune", 0.0f);
            };

            MelodrosselungProcessor constructed;
            configure (constructed);
            const auto atStart = publishedAudio (constructed);
            const auto allowedNotes = constructed.getAllowedNotes();
            ASSERT_EQ (allowedNotes & (1 << (heldNote % 12)), 1 << (heldNote % 12));
            ASSERT_NE (allowedNotes, 1 << (heldNote % 12));

            // A voice a little off A3, with G4 held on the MIDI input to the end.
            MelodrosselungProcessor processor;
            configure (processor);
            harness::prepare (processor, rate, 2, blockSize);
            harness::render (processor, fixtures::vowel (rate, 223.0, (int) (0.6 * rate)), 2, blockSize,
                             [] (juce::MidiBuffer& midi, int start, int)
                             {
                                 if (start == 0)
                                     midi.addEvent (juce::MidiMessage::noteOn (1, heldNote, 0.8f), 0);
                             });

            const auto playing = publishedAudio (processor);
            ASSERT_GT (playing.outputLevel, 0.0f) << playing;
            ASSERT_GT (playing.pitch, 0.0f) << playing;
            ASSERT_NE (playing.cents, 0.0f) << playing;
            ASSERT_GT (playing.frequency, 0.0f) << playing;
            ASSERT_GE (playing.note, 0) << playing;
            ASSERT_EQ (playing.targetNotes, 1 << (heldNote % 12)) << playing;

            restart.apply (processor);

            EXPECT_EQ (publishedAudio (processor), atStart);
            EXPECT_EQ (processor.getTargetNoteMask(), allowedNotes) << "the key and scale do not apply again";

            EXPECT_EQ (processor.getCurrentProgram(), 2);
            for (const auto* id : { "midi", "key", "scale", "transpose", "retune", "output" })
                EXPECT_EQ (harness::getParameter (processor, id), harness::getParameter (constructed, id)) << id;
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
