/*
 * Drives MelodrosselungProcessor through processBlock with a synthesised two-phrase voice. After
 * each block it drains the PitchFrames from pitchFifo and snapshots the tune readout next to the
 * correction state's result. The parameterised test repeats this across channel counts, block
 * sizes, transpositions and vibrato depths. It then checks frames and readouts per time window
 * against the sung pitch, the target note, or -1 during silence. A second test stores NaN and
 * infinities straight into raw parameter values. It checks that nothing non-finite is published,
 * and that normal correction returns once the saved values are restored.
 */
#include "MelodrosselungProcessor.h"

#include "ProcessorHarness.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

// A synthesised voice through processBlock: what the editor is given (the PitchFrame queue and the
// tune readout) follows the detected and corrected pitch, and shows -1 / 0 while the voice is silent.

namespace
{
    constexpr double sampleRate = 44100.0;

    // Phrase 1: 30 cents above A3 (57), phrase 2: 20 cents above D4 (62), both in C major (the default
    // key and scale), with silence between them.
    constexpr double phrase1Pitch = 57.3, phrase1Note = 57.0;
    constexpr double phrase2Pitch = 62.2, phrase2Note = 62.0;
    // Times in seconds: phrase 1 runs from 0 to 1.0, silence to 1.5, and phrase 2 to 2.5.
    constexpr double phrase1End = 1.0, phrase2Start = 1.5, totalSeconds = 2.5;

    // Phrase 1 is 44100 samples. It is zero-padded to 66150 samples (1.5 s), and the 44100-sample
    // phrase 2 is then appended, giving 110250 samples in all.
    std::vector<float> twoPhrases()
    {
        const auto samplesOf = [] (double seconds) { return (int) std::lround (seconds * sampleRate); };
        auto first = fixtures::vowel (sampleRate, fixtures::frequencyOf (phrase1Pitch), samplesOf (phrase1End),
                                      fixtures::Vowel::a, 0.4f);
        const auto second = fixtures::vowel (sampleRate, fixtures::frequencyOf (phrase2Pitch),
                                             samplesOf (totalSeconds - phrase2Start), fixtures::Vowel::o, 0.4f);
        // resize fills the new tail with 0.0f; that tail is the silence between the phrases.
        first.resize ((size_t) samplesOf (phrase2Start), 0.0f);
        first.insert (first.end(), second.begin(), second.end());
        return first;
    }

    // seconds is the end time of the block after which the frame was read, not the frame's own
    // time.
    struct TimedFrame { double seconds; PitchFrame frame; };

    // The first fields copy processor.tuneReadout. The state fields copy the correction result
    // from the same moment, so the test can check that the readout mirrors the state.
    struct TimedReadout
    {
        double seconds;
        float pitch, cents, frequency;
        int note;
        bool stateVoiced;
        float statePitch, stateCorrection, stateFrequency;
        int stateNote;
    };

    struct Recording
    {
        std::vector<TimedFrame> frames;
        std::vector<TimedReadout> readouts;
    };

    // Copies the mono signal into each channel and feeds it block by block. The last block is
    // shorter: 110250 samples in blocks of 512 make 215 full blocks and then one of 170.
    Recording run (MelodrosselungProcessor& processor, const std::vector<float>& mono, int numChannels, int blockSize)
    {
        harness::Channels channels ((size_t) numChannels, mono);
        Recording recording;
        juce::MidiBuffer midi;
        const int total = (int) mono.size();

        for (int start = 0; start < total; start += blockSize)
        {
            const int length = std::min (blockSize, total - start);
            // Only two pointer slots, so numChannels must be 1 or 2.
            float* pointers[2] = {};
            for (int c = 0; c < numChannels; ++c)
                pointers[c] = channels[(size_t) c].data() + start;

            // This constructor wraps the existing channel memory, so processBlock works on the
            // harness's channel data in place.
            juce::AudioBuffer<float> buffer (pointers, numChannels, length);
            processor.processBlock (buffer, midi);

            const double end = (start + length) / sampleRate;
            // Takes every frame that is ready. forEach passes indices into processor.pitchFrames,
            // and each frame is stamped with the block's end time.
            const auto read = processor.pitchFifo.read (processor.pitchFifo.getNumReady());
            read.forEach ([&] (int index) { recording.frames.push_back ({ end, processor.pitchFrames[index] }); });

            const auto& t = processor.tuneReadout;
            // Read after processBlock returns, so the readout and the state are snapshots from the
            // same block.
            const auto& s = processor.correctionForTests().getResult();
            recording.readouts.push_back ({ end, t.pitch.load(), t.cents.load(), t.frequency.load(), t.note.load(),
                                            s.voiced, s.pitch, s.appliedCorrection, s.frequency, s.note });
        }

        return recording;
    }

    struct PublishingCase
    {
        const char* name;
        int numChannels;
        int blockSize;
        float transpose;
        float vibratoCents;
    };
    // Makes gtest print the case name instead of the raw bytes of the struct.
    void PrintTo (const PublishingCase& c, std::ostream* os) { *os << c.name; }

}

class CorrectionPublishing : public ::testing::TestWithParam<PublishingCase> {};

TEST_P (CorrectionPublishing, FramesAndReadoutFollowTheVoice)
{
    const auto& c = GetParam();
    MelodrosselungProcessor processor;
    harness::prepare (processor, sampleRate, c.numChannels, c.blockSize);
    harness::setParameter (processor, "transpose", c.transpose);
    harness::setParameter (processor, "vibdepth", c.vibratoCents);

    const auto recording = run (processor, twoPhrases(), c.numChannels, c.blockSize);

    // One frame every 10 ms (441 samples), the first after the first sub-block.
    const double expectedFrames = std::floor ((totalSeconds * sampleRate - 32.0) / 441.0) + 1.0;
    // Worked value: (110250 - 32) / 441 = 249.93, floored to 249, plus 1 gives 250 frames. The ±1
    // tolerance absorbs where the block boundaries fall.
    EXPECT_NEAR ((double) recording.frames.size(), expectedFrames, 1.0) << "published frames";

    // Windows leave the detector 0.3 s to settle after each onset and 0.1 s to notice the silence.
    struct Window { const char* name; double from, to; double pitch, note; };
    // Phrase 1 is checked from 0.3 to 0.95 s, silence from 1.1 to 1.5 s, and phrase 2 from 1.8 to
    // 2.5 s. A pitch of -1 marks the silent window.
    const Window windows[] = { { "phrase 1", 0.3, phrase1End - 0.05, phrase1Pitch, phrase1Note },
                               { "silence", phrase1End + 0.1, phrase2Start, -1.0, -1.0 },
                               { "phrase 2", phrase2Start + 0.3, totalSeconds, phrase2Pitch, phrase2Note } };

    for (const auto& w : windows)
    {
        SCOPED_TRACE (w.name);
        const bool voiced = w.pitch > 0.0;
        // Transposition moves only the corrected pitch. The readout note is still compared with
        // the untransposed w.note further down.
        const double shiftedNote = w.note + c.transpose;
        double low = 1.0e9, high = -1.0e9;
        int count = 0;

        for (const auto& [seconds, frame] : recording.frames)
        {
            if (seconds < w.from || seconds > w.to)
                continue;

            ++count;
            SCOPED_TRACE ("frame at " + std::to_string (seconds) + " s");

            if (! voiced)
            {
                EXPECT_EQ (frame.pitch, -1.0f);
                EXPECT_EQ (frame.correctedPitch, -1.0f);
                continue;
            }

            // The detected pitch must be within 10 cents of the synthesised pitch, whatever the
            // transposition.
            EXPECT_NEAR (frame.pitch * 100.0, w.pitch * 100.0, 10.0) << "published detected pitch, cents";

            // Without vibrato the corrected pitch must be within 5 cents of note plus transpose.
            // For example, transposedUp2 in phrase 1 expects 59.0.
            if (c.vibratoCents <= 0.0f)
            {
                EXPECT_NEAR (frame.correctedPitch * 100.0, shiftedNote * 100.0, 5.0) << "published corrected pitch, cents";
            }

            // low and high track the deviation of the corrected pitch from the shifted note; only
            // the vibrato case checks them.
            low = std::min (low, frame.correctedPitch - shiftedNote);
            high = std::max (high, frame.correctedPitch - shiftedNote);
        }

        // At one frame per 10 ms, even the 0.4 s silence window holds about 40 frames, so 20 is a
        // floor that still leaves margin.
        EXPECT_GE (count, 20) << "frames in the window";

        if (voiced && c.vibratoCents > 0.0f)
        {
            // The swing of the vibrato, at full depth from 0.45 s on the note, is in the corrected pitch.
            EXPECT_NEAR (high * 100.0, c.vibratoCents, 6.0) << "upper swing of the corrected pitch, cents";
            EXPECT_NEAR (low * 100.0, -c.vibratoCents, 6.0) << "lower swing of the corrected pitch, cents";
        }

        // There is one readout per block, so the number of readouts depends on the block size
        // rather than the 10 ms frame rate.
        for (const auto& r : recording.readouts)
        {
            if (r.seconds < w.from || r.seconds > w.to)
                continue;

            SCOPED_TRACE ("readout after the block ending at " + std::to_string (r.seconds) + " s");

            if (! voiced)
            {
                EXPECT_FALSE (r.stateVoiced);
                EXPECT_EQ (r.pitch, -1.0f);
                EXPECT_EQ (r.cents, 0.0f);
                EXPECT_EQ (r.frequency, 0.0f);
                EXPECT_EQ (r.note, -1);
                continue;
            }

            // ASSERT stops the test at the first unvoiced readout inside a voiced window, instead
            // of reporting every comparison after it.
            ASSERT_TRUE (r.stateVoiced);
            EXPECT_EQ (r.pitch, r.statePitch);
            // Exact equality: the readout's cents value must be the state's appliedCorrection
            // times 100 computed in float, with no further rounding.
            EXPECT_EQ (r.cents, r.stateCorrection * 100.0f);
            EXPECT_EQ (r.frequency, r.stateFrequency);
            EXPECT_EQ (r.note, r.stateNote);

            EXPECT_NEAR (r.pitch * 100.0, w.pitch * 100.0, 10.0) << "readout pitch, cents";
            EXPECT_EQ (r.note, (int) w.note);
            EXPECT_NEAR (r.frequency, fixtures::frequencyOf (w.pitch), fixtures::frequencyOf (w.pitch) * 0.006)
                << "readout frequency in Hz (0.6 % is 10 cents)";
            // The correction is about the note minus the detected pitch. In phrase 1, 57 - 57.3
            // gives about -30 cents.
            EXPECT_NEAR (r.cents, (w.note - r.pitch) * 100.0, 3.0)
                << "readout correction in cents vs the detected distance from the note";
        }
    }
}

// Block sizes 512, 33, 256 and 480 vary how blocks line up with the internal sub-blocks. mono33
// also covers a single channel with very short, odd blocks.
INSTANTIATE_TEST_SUITE_P (Voices, CorrectionPublishing, ::testing::Values (
    PublishingCase { "stereo512", 2, 512, 0.0f, 0.0f },
    PublishingCase { "mono33", 1, 33, 0.0f, 0.0f },
    PublishingCase { "transposedUp2", 2, 256, 2.0f, 0.0f },
    PublishingCase { "transposedDown5", 2, 480, -5.0f, 0.0f },
    PublishingCase { "vibrato35", 2, 512, 0.0f, 35.0f }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// Parameter values that are not finite (written straight into the tree's raw values, as a faulty host
// or state could leave them) must not poison the correction or what it publishes; with sane values
// back, the next phrase is corrected as usual.
TEST (CorrectionPublishingBadInput, NonFiniteParameterValuesNeverReachThePublishedValues)
{
    // Every parameter that feeds the correction settings is set to the same bad value.
    const char* ids[] = { "refhz", "retune", "humanize", "flex", "nuance", "amount", "vibdepth", "vibrate", "transpose" };

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE ("parameter value " + std::to_string (bad));
        MelodrosselungProcessor processor;
        harness::prepare (processor, sampleRate, 2, 512);

        std::vector<float> saved;
        for (const auto* id : ids)
        {
            // The original values are saved so they can be restored before the second phrase.
            auto* raw = processor.parameters.getRawParameterValue (id);
            saved.push_back (raw->load());
            raw->store (bad);
        }

        auto signal = twoPhrases();
        // Splits at 1.5 s, which is 66150 samples. The first part is phrase 1 plus the silence;
        // the second is phrase 2 alone.
        const auto firstPhrase = std::vector<float> (signal.begin(), signal.begin() + (long) (phrase2Start * sampleRate));
        const auto secondPhrase = std::vector<float> (signal.begin() + (long) (phrase2Start * sampleRate), signal.end());

        const auto expectFinite = [] (const Recording& recording)
        {
            for (const auto& [seconds, frame] : recording.frames)
                ASSERT_TRUE (std::isfinite (frame.pitch) && std::isfinite (frame.correctedPitch)) << "frame at " << seconds << " s";

            for (const auto& r : recording.readouts)
                ASSERT_TRUE (std::isfinite (r.pitch) && std::isfinite (r.cents) && std::isfinite (r.frequency))
                    << "readout at " << r.seconds << " s";
        };

        // While the values are bad, every frame and readout must be finite, and so must the
        // correction's internal ratio, correction and vibrato phase.
        expectFinite (run (processor, firstPhrase, 2, 512));
        EXPECT_TRUE (std::isfinite (processor.correctionForTests().getResult().appliedCorrection));
        EXPECT_TRUE (std::isfinite (processor.correctionForTests().getResult().shiftRatio));
        EXPECT_TRUE (std::isfinite (processor.correctionForTests().trackingForTests().vibratoPhase));

        for (size_t i = 0; i < std::size (ids); ++i)
            processor.parameters.getRawParameterValue (ids[i])->store (saved[i]);

        const auto recording = run (processor, secondPhrase, 2, 512);
        expectFinite (recording);

        // The last readout comes 1.0 s into phrase 2, well past the 0.3 s settling time.
        const auto& last = recording.readouts.back();
        EXPECT_EQ (last.note, (int) phrase2Note);
        EXPECT_NEAR (last.pitch * 100.0, phrase2Pitch * 100.0, 10.0) << "readout pitch after recovery, cents";
        EXPECT_NEAR (last.cents, (phrase2Note - last.pitch) * 100.0, 3.0) << "readout correction after recovery, cents";
    }
}
