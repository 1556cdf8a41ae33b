/*
 * Tests how MIDI reaches the pitch correction. The free tests check `classifyMidiEvent` against
 * JUCE's own message predicates and check that the `HeldNotes` table ignores out-of-range notes.
 * The `MidiTargets` fixture feeds a `MelodrosselungProcessor` real audio blocks and MIDI buffers,
 * with silence or a sung vowel. Events are stamped with the sample counter plus the analysis delay
 * and wait in a queue until they are due. `send` and `settle` drain that queue, and the accessors
 * read the held-note table, the chord mask, the melody note and the note the correction aims at.
 * Every fixture test starts from `SetUp`'s 44.1 kHz preparation, and cases that loop call
 * `harness::prepare` again to start from a reset processor.
 */
#include <gtest/gtest.h>

#include "AllocationGuard.h"
#include "MelodrosselungProcessor.h"
#include "Parameters.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    // Formats a chord mask for failure messages; a mask of 145 (C, E and G) prints as "0x91".
    juce::String hex (int mask) { return "0x" + juce::String::toHexString (mask).toUpperCase(); }

    // One MIDI message with its sample position inside the block that carries it.
    struct TimedMessage
    {
        juce::MidiMessage message;
        int position = 0;
    };

    // Builds a block's MIDI buffer from messages and positions. `MidiBuffer` keeps its events
    // ordered by position, so the list order only matters among equal positions.
    juce::MidiBuffer midiOf (std::initializer_list<TimedMessage> messages)
    {
        juce::MidiBuffer buffer;
        for (const auto& m : messages)
            buffer.addEvent (m.message, m.position);
        return buffer;
    }

    // The velocity defaults to 100 so that the message is a real note-on; velocity 0 would count
    // as a release.
    juce::MidiMessage noteOn (int channel, int note, int velocity = 100)
    {
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
    }

    juce::MidiMessage noteOff (int channel, int note, int velocity = 64)
    {
        return juce::MidiMessage::noteOff (channel, note, (juce::uint8) velocity);
    }

    // Wheel values run from 0 to 16383, with 8192 as the centre.
    juce::MidiMessage bend (int channel, int wheel) { return juce::MidiMessage::pitchWheel (channel, wheel); }

    juce::MidiMessage controller (int channel, int number, int value = 0)
    {
        return juce::MidiMessage::controllerEvent (channel, number, value);
    }

    // Converts a wheel value to semitones over a range of plus or minus 2, as the classifier does.
    // For example, 16022 gives (16022 - 8192) / 4096 = 1.91162109375. The division by a power of
    // two is exact, so tests may compare the result with `==`.
    float bendFor (int wheel) { return (float) ((wheel - 8192) / 4096.0); }

    // Drives a processor at 44.1 kHz (analysis delay 947 samples) with silent audio and real MIDI buffers.
    class MidiTargets : public ::testing::Test
    {
    protected:
        // Must match the 44.1 kHz row of the table in
        // EventsAreStampedWithTheAnalysisDelayOfEachRate.
        static constexpr int delay44k = 947;

        MelodrosselungProcessor processor;
        // The sample storage behind every block. No block may exceed 4096 samples, and the same
        // storage is reused and cleared each block.
        std::vector<float> left = std::vector<float> (4096), right = std::vector<float> (4096);

        // Every fixture test starts prepared at 44.1 kHz with 2 channels and 512-sample blocks, so
        // the sample counter starts at 0.
        void SetUp() override { harness::prepare (processor, 44100.0, 2, 512); }

        // Mode 0 is Aus, 1 is Akkord and 2 is Melodie, as named in
        // TheCorrectionAimsAtTheTargetsOfTheMode.
        void setMode (int mode) { harness::setParameter (processor, ParameterIds::midi, (float) mode); }

        // Wraps the member vectors in an `AudioBuffer` that refers to them without copying. With 0
        // samples or 0 channels it produces the empty blocks that some tests need.
        void block (int numSamples, juce::MidiBuffer midi = {}, int numChannels = 2)
        {
            float* channels[] = { left.data(), right.data() };
            juce::AudioBuffer<float> buffer (channels, numChannels, numSamples);
            buffer.clear();

            // The vowel is read cyclically from `voicePosition`, so consecutive blocks continue
            // the waveform instead of restarting it.
            if (singing)
                for (int channel = 0; channel < numChannels; ++channel)
                    for (int i = 0; i < numSamples; ++i)
                        channels[channel][i] = sungVoice()[(size_t) (voicePosition + i) % sungVoice().size()];

            // Advances even while silent, so a later `startSinging` picks up wherever the position
            // stands.
            voicePosition += numSamples;
            // The MIDI buffer is passed in by the caller; the last test checks that `processBlock`
            // leaves its contents unchanged.
            processor.processBlock (buffer, midi);
        }

        // From here on the blocks carry a steady sung vowel at MIDI pitch 62.3 (D4 and 30 cents), so
        // that the correction is voiced and its chosen note shows what it aims at.
        void startSinging()
        {
            // Sets the flag before the warm-up blocks so that all 8 of them, 4096 samples, carry
            // the vowel before a test sends any events.
            singing = true;
            // Each of these blocks advances the sample counter, so stamps taken afterwards start
            // from 4096 rather than 0.
            for (int i = 0; i < 8; ++i)
                block (512);
        }

        static const std::vector<float>& sungVoice()
        {
            // Built once for the whole test program: 6 seconds, 264600 samples, of a vowel at the
            // frequency of MIDI pitch 62.3.
            static const auto voice = fixtures::vowel (44100.0, fixtures::frequencyOf (62.3), 6 * 44100);
            return voice;
        }

        // The nearest note the correction aimed at during the last sub-block it processed.
        int correctionNote() const { return processor.tuneReadout.note.load(); }

        bool singing = false;
        juce::int64 voicePosition = 0;

        // Sends the events in one 512-sample block, then runs blocks until every queued event is applied.
        void send (juce::MidiBuffer midi)
        {
            // The events land at their positions in a 512-sample block; `settle` then runs further
            // blocks until the analysis delay has passed.
            block (512, std::move (midi));
            settle();
        }

        void settle()
        {
            // 64 blocks are 32768 samples, far beyond the 947-sample delay at 44.1 kHz. The loop
            // stops as soon as the queue is empty.
            for (int i = 0; i < 64 && numWaiting() > 0; ++i)
                block (512);
            // As a fatal assertion in a helper, this ends only `settle`; the calling test carries
            // on and reports its own expectations too.
            ASSERT_EQ (numWaiting(), 0) << "events still wait after 64 blocks";
            block (512);   // one more, so that melodyNote and the correction show the settled state
        }

        // Counts the waiting events by asking for stamps at increasing indices. A negative stamp
        // marks the end of the queue, so real stamps are never negative. With a full queue this
        // makes 1024 calls.
        int numWaiting() const
        {
            int count = 0;
            while (processor.midiQueueForTests().waitingStampForTests (count) >= 0)
                ++count;
            return count;
        }

        // Index 0 is the front of the queue, which is the next event to be applied.
        juce::int64 waitingStamp (int index) const { return processor.midiQueueForTests().waitingStampForTests (index); }

        // Reads the processor's held-note table directly, between blocks, on the test thread.
        const HeldNotes::Table& held() const { return processor.heldNotesForTests().tableForTests(); }
        int chordMask() const { return processor.midiChordMask.load(); }
        float melodyNote() const { return processor.melodyNote.load(); }

        // The first `count` entries of the table's order array, oldest strike first and newest
        // last.
        std::vector<int> order() const
        {
            return { held().order, held().order + held().count };
        }
    };
}

//==============================================================================
TEST (MidiClassification, AgreesWithJuceMidiMessageTests)
{
    // JUCE's own MidiMessage predicates are the reference; the one deliberate difference is that a
    // note byte above 127 is dropped instead of indexing the held-note table.
    const int dataBytes1[] = { 0, 1, 60, 119, 120, 121, 122, 123, 124, 127, 128, 200, 255 };
    // Second data bytes include 0, so that a note-on with velocity 0 is covered, and values above
    // 127.
    const int dataBytes2[] = { 0, 1, 64, 127, 128, 255 };
    // Counts the accepted combinations, so the closing check can show that the loops exercised
    // more than rejections.
    int accepted = 0;

    // Runs through every status byte from 0x80 to 0xff, including system messages, which no branch
    // below accepts.
    for (int status = 0x80; status <= 0xff; ++status)
    {
        for (auto d1 : dataBytes1)
        {
            for (auto d2 : dataBytes2)
            {
                const juce::uint8 bytes[] = { (juce::uint8) status, (juce::uint8) d1, (juce::uint8) d2 };
                const juce::MidiMessage reference (bytes, 3);

                int expectedKind = -1;
                int expectedNote = 0;
                double expectedValue = 0.0;

                // The order matters: `isNoteOn` rejects velocity 0, so such a note-on falls
                // through to `isNoteOff (true)` and is expected as a release.
                if (reference.isNoteOn())
                    expectedKind = MidiTargetEvent::noteOn;
                else if (reference.isNoteOff (true))
                    expectedKind = MidiTargetEvent::noteOff;
                else if (reference.isAllNotesOff() || reference.isAllSoundOff())
                    expectedKind = MidiTargetEvent::allNotesOff;
                else if (reference.isPitchWheel())
                {
                    // Controllers 123 (all notes off) and 120 (all sound off) both map to
                    // `allNotesOff` just above; every other controller stays at -1.
                    expectedKind = MidiTargetEvent::pitchBend;
                    // Maps the wheel to semitones; for example, 12288 gives (12288 - 8192) * 2 /
                    // 8192 = 1.0.
                    expectedValue = (reference.getPitchWheelValue() - 8192) * 2.0 / 8192.0;
                }

                if (expectedKind == MidiTargetEvent::noteOn || expectedKind == MidiTargetEvent::noteOff)
                {
                    // The note number comes straight from the data byte, so bytes 128 to 255 reach
                    // this check and are expected to be rejected.
                    expectedNote = reference.getNoteNumber();
                    if (expectedNote > 127)
                        expectedKind = -1;
                }

                // Every failure then reports the three bytes in hex.
                SCOPED_TRACE (juce::String::toHexString (bytes, 3).toStdString());
                MidiTargetEvent event;
                // Sentinels that the classifier must overwrite. Accepted events are expected to
                // carry note 0 or value 0 where their kind has no note or no value.
                event.note = -99;
                event.value = -99.0f;
                const bool taken = classifyMidiEvent (bytes, 3, event);

                // Acceptance must agree exactly; a mismatch stops the test, because comparing
                // fields after it would mean nothing.
                ASSERT_EQ (taken, expectedKind >= 0);
                if (! taken)
                    continue;

                ++accepted;
                EXPECT_EQ (event.kind, expectedKind);
                EXPECT_EQ (event.note, expectedNote);
                // Exact comparison works because the wheel offset divided by 4096 is exactly
                // representable as a float.
                EXPECT_EQ ((double) event.value, expectedValue);
            }
        }
    }

    // 16 channels of note-on, note-off, two controllers and the wheel must have come through.
    EXPECT_GT (accepted, 16 * 4);
}

TEST (MidiClassification, ShortAndLongMessagesAreIgnored)
{
    // A 64-byte SysEx message, longer than any message the classifier takes.
    const auto sysEx = juce::MidiMessage::createSysExMessage (std::vector<juce::uint8> (64, 0x11).data(), 64);
    const juce::uint8 truncatedNoteOn[] = { 0x90, 60 };
    // Program change and channel pressure are complete two-byte channel messages of kinds the
    // classifier does not use.
    const juce::uint8 programChange[] = { 0xc0, 5 };
    const juce::uint8 channelPressure[] = { 0xd3, 100 };
    // A one-byte real-time message, followed below by a null pointer with size 0, which must also
    // be refused.
    const juce::uint8 clock[] = { 0xf8 };

    struct Case { const juce::uint8* data; int size; const char* what; };
    const Case cases[] = {
        { sysEx.getRawData(), sysEx.getRawDataSize(), "SysEx" },
        { truncatedNoteOn, 2, "note-on without velocity" },
        { programChange, 2, "program change" },
        { channelPressure, 2, "channel pressure" },
        { clock, 1, "timing clock" },
        { nullptr, 0, "no data" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MidiTargetEvent event;
        EXPECT_FALSE (classifyMidiEvent (c.data, c.size, event));
    }
}

TEST (MidiClassification, PitchWheelInSemitones)
{
    struct Case { int wheel; float semitones; };
    // The top value, 16383, is one step short of +2: (16383 - 8192) / 4096 = 1.999755859375.
    const Case cases[] = { { 0, -2.0f }, { 4096, -1.0f }, { 8192, 0.0f }, { 12288, 1.0f }, { 16383, 1.999755859375f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("wheel " + std::to_string (c.wheel));
        const auto message = bend (9, c.wheel);
        MidiTargetEvent event;
        ASSERT_TRUE (classifyMidiEvent (message.getRawData(), message.getRawDataSize(), event));
        EXPECT_EQ (event.kind, MidiTargetEvent::pitchBend);
        EXPECT_EQ (event.value, c.semitones) << "semitones";
    }
}

//==============================================================================
TEST_F (MidiTargets, EventsAreStampedWithTheAnalysisDelayOfEachRate)
{
    struct Case { double rate; int delay; };
    // The expected analysis delay in samples at each rate.
    const Case cases[] = { { 22050.0, 474 }, { 44100.0, 947 }, { 48000.0, 1031 }, { 88200.0, 1892 },
                           { 96000.0, 2060 }, { 192000.0, 4116 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("sample rate " + std::to_string (c.rate));
        // Preparing resets the sample counter to 0 at the new rate.
        harness::prepare (processor, c.rate, 2, 512);
        // Advances the counter to 100, then a 0-sample block carries the note at position 7. At
        // 44.1 kHz the stamp is 100 + 947 + 7 = 1054.
        block (100);
        block (0, midiOf ({ { noteOn (1, 60), 7 } }));

        ASSERT_EQ (numWaiting(), 1);
        EXPECT_EQ (waitingStamp (0), 100 + c.delay + 7)
            << "stamp in samples";
    }
}

TEST_F (MidiTargets, NoteOnIsAppliedAtTheFirstApplicationPointAtOrAfterItsStamp)
{
    // A note-on at position p of the first 512-sample block is due at 947 + p. The second block's
    // sub-blocks start at 512, 544, ... 960 (offset 448), 992; its end is the next application point.
    struct Case { int position, secondBlock; float lastSubBlockTarget, melodyAfter; const char* what; };
    // In each row, `secondBlock` is the length of the second block in samples.
    // `lastSubBlockTarget` says whether the last sub-block already aimed at note 60, and
    // `melodyAfter` is the published melody note after that block.
    const Case cases[] = {
        { 0,  416, -1.0f, -1.0f, "due at 947: not reached by a block ending at 928" },
        { 0,  448, -1.0f, 60.0f, "due at 947: applied at the block end 960, after the last sub-block" },
        { 0,  449, 60.0f, 60.0f, "due at 947: applied at the sub-block at offset 448 (sample 960)" },
        { 0,  512, 60.0f, 60.0f, "due at 947: the full second block has it from offset 448 on" },
        { 13, 449, 60.0f, 60.0f, "due at 960 exactly: a sub-block start at the stamp applies it" },
        { 14, 449, -1.0f, 60.0f, "due at 961: the block end at 961 applies it, the sub-block at 960 does not" },
        { 46, 481, -1.0f, 60.0f, "due at 993: the end of a block ending at 993, its last sub-block starts at 992" },
        { 47, 481, -1.0f, -1.0f, "due at 994: after the end of a block ending at 993" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        harness::prepare (processor, 44100.0, 2, 512);
        setMode (2);
        startSinging();
        // Stamps are counted from here; after preparation and `startSinging` this is 4096.
        const auto start = processor.midiQueueForTests().getSampleCounter();

        block (512, midiOf ({ { noteOn (1, 60), c.position } }));
        ASSERT_EQ (numWaiting(), 1);
        // For example, position 13 gives start + 960, which is offset 448 of the second block,
        // where one of its sub-blocks begins.
        EXPECT_EQ (waitingStamp (0), start + delay44k + c.position);
        EXPECT_EQ (melodyNote(), -1.0f) << "nothing may be applied within the delay";

        block (c.secondBlock);
        // While note 60 is not yet applied in Melodie mode, the correction aims at 62, the note
        // nearest to the sung 62.3.
        EXPECT_EQ (correctionNote(), c.lastSubBlockTarget >= 0.0f ? 60 : 62)
            << "the note the correction aimed at in the last sub-block (the voice sings 62.3)";
        EXPECT_EQ (melodyNote(), c.melodyAfter) << "melodyNote after the second block";
        // Bit 0 of the chord mask is pitch class C, so holding note 60 gives 0x001.
        EXPECT_EQ (chordMask(), c.melodyAfter > 0 ? 0x001 : 0);
    }
}

TEST_F (MidiTargets, AnEventNotYetDueHoldsBackTheOnesBehindIt)
{
    setMode (1);
    // Stamp 0 + 2000 + 947 = 2947, at the front of the queue.
    block (512, midiOf ({ { noteOn (1, 64), 2000 } }));   // due at 2947
    // Stamp 512 + 0 + 947 = 1459. The queue is applied in order, so it waits behind the note due
    // at 2947.
    block (512, midiOf ({ { noteOn (1, 60), 0 } }));      // due at 1459, queued behind it

    block (512);
    block (512);   // samples 1536..2047: past 1459
    EXPECT_EQ (chordMask(), 0) << "the earlier-due note must wait for the one in front of it";

    block (512);
    block (512);   // samples 2560..3071: the sub-block at 2976 reaches 2947
    // Both notes arrive together: bits 0 and 4, C and E.
    EXPECT_EQ (chordMask(), 0x011);
    EXPECT_EQ (numWaiting(), 0);
}

TEST_F (MidiTargets, EveryReleaseFormReleasesOnAnyChannel)
{
    struct Case { juce::MidiMessage release; const char* what; };
    const Case cases[] = {
        { noteOff (1, 64), "note-off, same channel" },
        { noteOff (16, 64, 0), "note-off with velocity 0, other channel" },
        { noteOn (7, 64, 0), "note-on with velocity 0, other channel" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        harness::prepare (processor, 44100.0, 2, 512);
        setMode (2);

        // Note 64 is struck one sample after 60, so it is the newest note and becomes the melody.
        send (midiOf ({ { noteOn (1, 60), 0 }, { noteOn (1, 64), 1 } }));
        ASSERT_EQ (melodyNote(), 64.0f);
        ASSERT_EQ (chordMask(), 0x011);

        send (midiOf ({ { c.release, 0 } }));
        // One release of any form clears the note, whatever channel struck it.
        EXPECT_EQ (held().held[64], 0);
        EXPECT_EQ (order(), std::vector<int> { 60 });
        EXPECT_EQ (chordMask(), 0x001) << "expected C alone, measured " << hex (chordMask());
        EXPECT_EQ (melodyNote(), 60.0f) << "the next newest note becomes the melody target";
    }
}

TEST_F (MidiTargets, TheSameNoteOnSeveralChannelsIsOneHeldNote)
{
    setMode (1);
    startSinging();
    // Note 64 is struck on channels 1 and 10 at the same position, then 67 and 60 follow.
    send (midiOf ({ { noteOn (1, 64), 0 }, { noteOn (10, 64), 0 }, { noteOn (3, 67), 1 }, { noteOn (5, 60), 2 } }));

    // Note 64 appears once, at the place of its first strike.
    EXPECT_EQ (order(), (std::vector<int> { 64, 67, 60 }));
    EXPECT_EQ (chordMask(), 0x091) << "expected C E G, measured " << hex (chordMask());
    // Of the held notes 60, 64 and 67, note 64 is 1.7 semitones from 62.3 and note 60 is 2.3, so
    // the correction aims at 64.
    EXPECT_EQ (correctionNote(), 64) << "the held note nearest to a voice at 62.3";
    // In Akkord mode the notes the processor targets are exactly the held chord.
    EXPECT_EQ (processor.getTargetNoteMask(), 0x091);

    send (midiOf ({ { noteOff (16, 64), 0 } }));
    EXPECT_EQ (chordMask(), 0x081) << "one note-off on any channel releases the note";
    EXPECT_EQ (order(), (std::vector<int> { 67, 60 }));
}

TEST_F (MidiTargets, AllNotesOffAndAllSoundOffReleaseEverythingButKeepTheBend)
{
    struct Case { int controllerNumber; bool releases; };
    // Controllers 123 (all notes off) and 120 (all sound off) release; 121 (reset all
    // controllers), 64 (sustain) and 7 (volume) do not.
    const Case cases[] = { { 123, true }, { 120, true }, { 121, false }, { 64, false }, { 7, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("controller " + std::to_string (c.controllerNumber));
        harness::prepare (processor, 44100.0, 2, 512);
        setMode (2);

        // The bend on channel 3 applies to notes held on other channels: 67 is the newest note,
        // plus 8191 / 4096 semitones.
        send (midiOf ({ { noteOn (1, 60), 0 }, { noteOn (2, 67), 1 }, { bend (3, 16383), 2 } }));
        ASSERT_EQ (melodyNote(), 67.0f + 1.999755859375f);

        // Sent on channel 11, which holds no notes, to show that these controllers act on every
        // channel.
        send (midiOf ({ { controller (11, c.controllerNumber), 0 } }));
        EXPECT_EQ (held().bendSemitones, 1.999755859375f) << "the bend survives";

        if (c.releases)
        {
            EXPECT_EQ (held().count, 0);
            EXPECT_EQ (chordMask(), 0);
            EXPECT_EQ (melodyNote(), -1.0f);
            EXPECT_EQ (held().held[60] + held().held[67], 0);

            send (midiOf ({ { noteOn (4, 60), 0 } }));
            // The kept bend applies to the next note too: 60 + 1.999755859375.
            EXPECT_EQ (melodyNote(), 61.999755859375f) << "note 60 plus the surviving bend";
        }
        else
        {
            EXPECT_EQ (order(), (std::vector<int> { 60, 67 }));
            EXPECT_EQ (chordMask(), 0x081);
        }
    }
}

TEST_F (MidiTargets, MelodyTargetIsTheNewestNotePlusTheBend)
{
    setMode (2);
    startSinging();

    struct Step { juce::MidiMessage message; float expectedMelody; const char* what; };
    const Step steps[] = {
        { noteOn (1, 60), 60.0f, "first note" },
        { noteOn (1, 64), 64.0f, "second note" },
        { noteOn (1, 67), 67.0f, "third note" },
        { noteOn (2, 60, 90), 60.0f, "60 struck again becomes the newest" },
        { bend (1, 0), 58.0f, "wheel at 0: -2 semitones" },
        { bend (1, 8192), 60.0f, "wheel centred" },
        { noteOff (1, 60), 67.0f, "releasing the newest falls back to the next newest" },
        { bend (5, 16383), 67.0f + 1.999755859375f, "wheel at 16383" },
        { noteOff (1, 67), 64.0f + 1.999755859375f, "the bend stays on the next newest note" },
        { noteOff (1, 64), -1.0f, "no note held" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        send (midiOf ({ { step.message, 0 } }));
        EXPECT_EQ (melodyNote(), step.expectedMelody) << "melody target in semitones";
        // The correction aims at the melody target rounded to a note, for example 58 for the wheel
        // at 0. With no note held it falls back to 62, the note nearest to the voice.
        EXPECT_EQ (correctionNote(), step.expectedMelody >= 0.0f ? (int) std::lround (step.expectedMelody) : 62)
            << "the note the correction aims at (the voice sings 62.3)";
    }
}

TEST_F (MidiTargets, ThirtyThreeHeldNotesDropTheOldestFromTheOrderOnly)
{
    setMode (2);

    // The oldest note is the only one of pitch class C#, so the chord shows whether it is still held.
    std::vector<int> others;
    // Collects the lowest 32 notes from 0 upward while skipping pitch class C# (1, 13, 25), so
    // they run from 0 to 34.
    for (int n = 0; (int) others.size() < 32; ++n)
        if (n % 12 != 1)
            others.push_back (n);

    juce::MidiBuffer strikes;
    strikes.addEvent (noteOn (1, 61), 0);
    for (size_t i = 0; i < others.size(); ++i)
        strikes.addEvent (noteOn (1 + (int) i % 16, others[i]), 1 + (int) i);
    send (strikes);

    // The order holds at most 32 notes; the 33rd strike pushes 61 out while its entry in `held`
    // stays set.
    EXPECT_EQ (held().count, 32);
    EXPECT_EQ (order(), others) << "61 must have left the order";
    EXPECT_EQ (held().held[61], 1);
    // The 32 notes cover every pitch class except C#, and 61 supplies C#, so all 12 bits are set.
    EXPECT_EQ (chordMask(), 0xFFF);

    // Striking a held note again with 32 in the order only moves it: nothing else leaves.
    send (midiOf ({ { noteOn (1, others[5]), 0 } }));
    // A repeated strike moves the note from its place to the end of the order.
    auto expectedOrder = others;
    expectedOrder.erase (expectedOrder.begin() + 5);
    expectedOrder.push_back (others[5]);
    EXPECT_EQ (order(), expectedOrder);

    // Release all but the oldest remaining: melody mode never falls back to 61.
    juce::MidiBuffer releases;
    // Starting at index 1 leaves `others[0]`, note 0, which is now the oldest entry in the order.
    for (size_t i = 1; i < others.size(); ++i)
        releases.addEvent (noteOff (1, others[i]), (int) i);
    send (releases);

    EXPECT_EQ (order(), std::vector<int> { others[0] });
    // Note 0 with no bend gives a melody target of exactly 0.
    EXPECT_EQ (melodyNote(), (float) others[0]);

    send (midiOf ({ { noteOff (1, others[0]), 0 } }));
    EXPECT_EQ (held().count, 0);
    EXPECT_EQ (melodyNote(), -1.0f) << "61 is held but no longer in the order";
    // Bit 1 is pitch class C#, lit only by note 61.
    EXPECT_EQ (chordMask(), 0x002) << "61 still lights C#: measured " << hex (chordMask());

    // A note outside the order can still be released, which clears its bit.
    send (midiOf ({ { noteOff (1, 61), 0 } }));
    EXPECT_EQ (chordMask(), 0);
}

TEST_F (MidiTargets, FullQueueDropsTheRestOfTheBlockAndKeepsTheWaitingEvents)
{
    setMode (2);

    // 1000 distinct bends wait (a block of 0 samples applies nothing).
    juce::MidiBuffer first;
    // The wheel values 0, 16, ... 15984 give each bend a distinct value. Nothing is applied,
    // because the 0-sample block processes no sub-blocks.
    for (int i = 0; i < 1000; ++i)
        first.addEvent (bend (1, i * 16), 0);
    block (0, first);
    ASSERT_EQ (numWaiting(), 1000);

    // 23 fit; the 24th is refused and everything after it in the block is dropped, the note-on too.
    juce::MidiBuffer second;
    for (int i = 0; i < 30; ++i)
        second.addEvent (bend (1, 16000 + i), i);
    // Lies behind the refused bend in the same block, so it is dropped too.
    second.addEvent (noteOn (1, 60), 40);
    block (0, second);
    EXPECT_EQ (numWaiting(), 1023) << "at most 1023 events wait";

    // A full queue refuses a whole block.
    block (0, midiOf ({ { noteOn (1, 62), 0 } }));
    EXPECT_EQ (numWaiting(), 1023);

    settle();
    EXPECT_EQ (held().count, 0) << "the dropped note-ons must never arrive";
    // The bend with wheel 16022 is the last one applied.
    EXPECT_EQ (held().bendSemitones, bendFor (16000 + 22)) << "the last accepted bend is the 23rd of the second block";

    // Once drained, the queue takes events again.
    send (midiOf ({ { noteOn (1, 60), 0 } }));
    // The bend left by the refused block still applies: 60 + (16022 - 8192) / 4096.
    EXPECT_EQ (melodyNote(), 60.0f + bendFor (16022));
}

TEST_F (MidiTargets, EmptyBlocksQueueTheirEventsAgainstTheUnchangedCounter)
{
    setMode (1);
    block (512);
    // One 512-sample block advances the counter from 0 to 512.
    ASSERT_EQ (processor.midiQueueForTests().getSampleCounter(), 512);

    // Markers that only a processed block would overwrite.
    processor.outputLevel.store (0.5f);
    processor.melodyNote.store (12.0f);

    // Both events are stamped against the counter of 512: 512 + 947 = 1459, and 512 + 947 + 5 =
    // 1464.
    block (0, midiOf ({ { noteOn (1, 60), 0 } }));                 // no samples
    block (512, midiOf ({ { noteOn (1, 64), 5 } }), 0);            // no channels

    EXPECT_EQ (processor.midiQueueForTests().getSampleCounter(), 512) << "empty blocks do not advance the counter";
    ASSERT_EQ (numWaiting(), 2);
    EXPECT_EQ (waitingStamp (0), 512 + delay44k);
    EXPECT_EQ (waitingStamp (1), 512 + delay44k + 5);
    EXPECT_EQ (chordMask(), 0);
    EXPECT_EQ (processor.outputLevel.load(), 0.5f) << "an empty block publishes nothing";
    EXPECT_EQ (processor.melodyNote.load(), 12.0f) << "an empty block publishes nothing";

    block (512);   // samples 512..1023: both due at 1459 and 1464, not yet
    EXPECT_EQ (chordMask(), 0);

    // Sub-blocks start every 32 samples from 1024. The one at 1440 is before 1459, so 1472 is the
    // first start that reaches both stamps.
    block (512);   // samples 1024..1535: the sub-block at 1472 applies both
    // Bits 0 and 4: notes 60 and 64 are both applied.
    EXPECT_EQ (chordMask(), 0x011);
}

TEST_F (MidiTargets, PrepareToPlayForgetsNotesBendAndWaitingEvents)
{
    setMode (2);
    send (midiOf ({ { noteOn (1, 60), 0 }, { noteOn (1, 65), 1 }, { bend (1, 0), 2 } }));
    block (512, midiOf ({ { noteOn (1, 70), 0 }, { bend (1, 16383), 1 } }));   // still waiting
    ASSERT_EQ (numWaiting(), 2);
    // Notes 60 and 65 light bits 0 and 5; the later strike of 70 is still waiting.
    ASSERT_EQ (chordMask(), 0x021);

    harness::prepare (processor, 48000.0, 2, 512);

    EXPECT_EQ (chordMask(), 0);
    EXPECT_EQ (numWaiting(), 0);
    EXPECT_EQ (processor.midiQueueForTests().getSampleCounter(), 0);
    // The counter restarted at 0, so the stamp is simply the 48 kHz delay.
    block (0, midiOf ({ { bend (1, 8192), 0 } }));   // stamped with the 48 kHz analysis delay, 1031
    EXPECT_EQ (waitingStamp (0), 1031);
    EXPECT_EQ (held().count, 0);
    EXPECT_EQ (held().bendSemitones, 0.0f);
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ (held().held[n], 0) << "note " << n;

    // 4096 samples pass the stamp of 1031, so the centred bend is applied; with no notes held the
    // melody stays at -1.
    for (int i = 0; i < 8; ++i)
        block (512);
    EXPECT_EQ (melodyNote(), -1.0f) << "discarded events must not come back";
    EXPECT_EQ (chordMask(), 0);

    send (midiOf ({ { noteOn (1, 62), 0 } }));
    // Exactly 62 shows that the bend is centred again after preparation and the bend that follows
    // it.
    EXPECT_EQ (melodyNote(), 62.0f) << "no stale bend after the reset";
}

TEST_F (MidiTargets, TheCorrectionAimsAtTheTargetsOfTheMode)
{
    // C Dur, no switches: allowed notes 0xAB5. Held: C and G, G newest.
    harness::setParameter (processor, ParameterIds::key, 0.0f);
    // With the key at 0, scale 1 gives the allowed notes 0xAB5 that the case table expects.
    harness::setParameter (processor, ParameterIds::scale, 1.0f);

    // The voice sings 62.3: D is the nearest note of C Dur, C the nearest of the held chord.
    struct Case { int mode; bool notesHeld; int expectedNote; float expectedTarget; int expectedTargetNotes; const char* what; };
    // In each row, `expectedNote` is the correction's note, `expectedTarget` the published melody
    // note and `expectedTargetNotes` the processor's target mask. For example, Akkord mode with C
    // and G held aims at 60, because 62.3 is 2.3 semitones from 60 and 4.7 from 67.
    const Case cases[] = {
        { 0, true,  62, -1.0f, 0xAB5, "Aus: held notes play no part" },
        { 1, true,  60, -1.0f, 0x081, "Akkord: the held chord replaces the allowed notes" },
        { 1, false, 62, -1.0f, 0xAB5, "Akkord without notes: allowed notes" },
        { 2, true,  67, 67.0f, 0x080, "Melodie: the newest note is the target" },
        { 2, false, 62, -1.0f, 0xAB5, "Melodie without notes: no target" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        harness::prepare (processor, 44100.0, 2, 512);
        setMode (c.mode);
        startSinging();

        // With notes, `send` holds 60 and then 67, 67 being the newest; without notes, one plain
        // block refreshes the readouts.
        if (c.notesHeld)
            send (midiOf ({ { noteOn (1, 60), 0 }, { noteOn (1, 67), 1 } }));
        else
            block (512);

        EXPECT_EQ (correctionNote(), c.expectedNote) << "the note the correction aims at";
        EXPECT_EQ (melodyNote(), c.expectedTarget);
        EXPECT_EQ (processor.getTargetNoteMask(), c.expectedTargetNotes);
    }
}

TEST_F (MidiTargets, NoteBytesAbove127AreDropped)
{
    setMode (1);
    // The raw-byte constructor lets the note byte exceed 127; the assertion below shows that JUCE
    // reports such note numbers unchanged.
    const juce::MidiMessage badMessages[] = {
        juce::MidiMessage (0x90, 200, 100), juce::MidiMessage (0x9f, 128, 1), juce::MidiMessage (0x80, 255, 0),
        juce::MidiMessage (0x93, 0xff, 0xff),
    };

    juce::MidiBuffer midi;
    for (const auto& m : badMessages)
    {
        ASSERT_GT (m.getNoteNumber(), 127);
        midi.addEvent (m, 0);
    }
    // The velocity is 72, a valid value.
    midi.addEvent (noteOn (1, 62, 200 - 128), 1);   // a valid note after them still arrives
    block (512, midi);

    // Rejected messages never enter the queue, so only the valid note waits.
    EXPECT_EQ (numWaiting(), 1);
    settle();
    EXPECT_EQ (order(), std::vector<int> { 62 });
    // Bit 2 is pitch class D, the pitch class of note 62.
    EXPECT_EQ (chordMask(), 0x004);
}

TEST (HeldNotesTable, OutOfRangeNotesNeverTouchMemoryAroundTheTable)
{
    // Places the table between two guard arrays, so any write outside the table changes bytes that
    // the snapshot compares.
    struct Guarded
    {
        int before[256];
        HeldNotes notes;
        int after[256];
    };

    auto guarded = std::make_unique<Guarded>();
    std::fill (std::begin (guarded->before), std::end (guarded->before), 0x5a5a5a5a);
    std::fill (std::begin (guarded->after), std::end (guarded->after), 0x5a5a5a5a);
    // Holds note 60 first, so a stray write into the table's own state would also show up in the
    // comparison.
    guarded->notes.apply ({ 0, MidiTargetEvent::noteOn, 60, 0.0f });
    // Copies the whole structure, guards and table, as the reference for every later comparison.
    const auto snapshot = std::make_unique<Guarded> (*guarded);

    // Covers just past the top, far above it, negative values and both extremes of `int`.
    for (int note : { 128, 200, 255, 1000, -1, -128, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE ("note " + std::to_string (note));
        guarded->notes.apply ({ 0, MidiTargetEvent::noteOn, note, 0.0f });
        guarded->notes.apply ({ 0, MidiTargetEvent::noteOff, note, 0.0f });
        // Compares the whole structure byte by byte: neither the guards nor the table may change.
        EXPECT_EQ (std::memcmp (guarded.get(), snapshot.get(), sizeof (Guarded)), 0);
    }

    // After all those events the table still holds only note 60.
    EXPECT_EQ (guarded->notes.chordMask(), 0x001);
    EXPECT_EQ (guarded->notes.melodyTarget (2), 60.0f);
}

TEST_F (MidiTargets, MidiHeavyBlocksAllocateNothingAndLeaveTheBufferUnchanged)
{
    setMode (1);

    std::vector<juce::uint8> sysExData (300);
    // Keeps every byte below 0x80, as SysEx data requires.
    for (size_t i = 0; i < sysExData.size(); ++i)
        sysExData[i] = (juce::uint8) (i & 0x7f);

    juce::MidiBuffer midi;
    // Mixes two SysEx messages, a meta event, other channel messages, a note byte above 127 and a
    // truncated note-on with the valid notes 60 and 67 and a bend.
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysExData.data(), (int) sysExData.size()), 0);
    midi.addEvent (juce::MidiMessage::textMetaEvent (1, "a long meta event that does not fit inline"), 0);
    midi.addEvent (noteOn (3, 60), 1);
    midi.addEvent (juce::MidiMessage::programChange (2, 7), 2);
    midi.addEvent (juce::MidiMessage::aftertouchChange (2, 60, 50), 3);
    midi.addEvent (juce::MidiMessage::channelPressureChange (2, 50), 4);
    midi.addEvent (controller (5, 1, 90), 5);
    midi.addEvent (juce::MidiMessage (0x90, 200, 100), 6);
    const juce::uint8 truncated[] = { 0x90, 61 };
    midi.addEvent (truncated, 2, 7);
    midi.addEvent (noteOn (9, 67), 8);
    midi.addEvent (bend (4, 12288), 9);
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysExData.data(), 200), 10);
    // A copy of the buffer, compared with the original after processing.
    const auto before = midi;

    // A second block overflows the queue with far more than 1023 events.
    juce::MidiBuffer flood;
    // 3000 events, every third one a SysEx; the others are bends spread over the 16 channels, with
    // positions that repeat every 512 samples.
    for (int i = 0; i < 3000; ++i)
        flood.addEvent (i % 3 == 0 ? juce::MidiMessage::createSysExMessage (sysExData.data(), 100)
                                   : bend (1 + i % 16, i), i % 512);

    // Both audio buffers are built before the guard, so their construction is not counted.
    float* channels[] = { left.data(), right.data() };
    juce::AudioBuffer<float> audio (channels, 2, 512);
    juce::AudioBuffer<float> emptyAudio (channels, 2, 0);
    audio.clear();

    {
        AllocationGuard guard;
        // The first block queues the valid events; the flood then fills the queue, so later events
        // are refused.
        processor.processBlock (audio, midi);
        processor.processBlock (emptyAudio, flood);
        processor.processBlock (audio, midi);
        for (int i = 0; i < 8; ++i)
            processor.processBlock (audio, flood);
        // Counts allocations only inside this scope, which holds nothing but the `processBlock`
        // calls.
        EXPECT_EQ (guard.allocations(), 0u) << "heap allocations on the audio thread";
    }

    // Compares the buffer's raw event bytes with those of the copy made before processing.
    EXPECT_TRUE (midi.data == before.data) << "the MIDI buffer must be left unchanged";

    // The valid events among the noise did arrive: notes 60 and 67 (C and G).
    harness::prepare (processor, 44100.0, 2, 512);
    block (512, midi);
    settle();
    EXPECT_EQ (order(), (std::vector<int> { 60, 67 }));
    EXPECT_EQ (chordMask(), 0x081);
    // The bend with wheel 12288 is (12288 - 8192) / 4096 = 1 semitone.
    EXPECT_EQ (held().bendSemitones, 1.0f);
}
