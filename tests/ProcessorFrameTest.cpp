/*
 * Checks the processor's host-facing behaviour apart from the pitch shifting itself: the constants
 * it reports, the bus rule, the delay geometry and latency at each rate, the dry path at mix 0,
 * how often pitch frames are published and how the frame queue overflows, output gain smoothing,
 * the level meter, and edge cases such as empty, oversized or early blocks. Most tests set "mix"
 * to 0, so the output is only the delayed input times the output gain. That makes sample values
 * exact and easy to trace. The helpers at the top either build layouts or run blocks of silence,
 * and they read the pitch fifo directly.
 */
#include <gtest/gtest.h>

#include "AllocationGuard.h"
#include "Parameters.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"

#include <random>

namespace
{
    // Builds a layout with one input bus and one output bus, so the bus rule can be asked about
    // each pair without preparing the processor.
    juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    // Counts the latency changes that the processor reports to its host.
    struct LatencyListener : juce::AudioProcessorListener
    {
        int latencyChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Only notifications flagged as latency changes are counted; other processor changes
            // the host hears about are ignored here.
            if (details.latencyChanged)
                ++latencyChanges;
        }
    };

    // Frames published by the audio side and not yet read. No test reads them unless it says so,
    // so this count only grows until the fifo is full.
    int framesWaiting (MelodrosselungProcessor& processor)
    {
        return processor.pitchFifo.getNumReady();
    }

    // Runs one zeroed block with no MIDI. The length may differ from the prepared block size, and
    // the tests rely on that.
    void processSilence (MelodrosselungProcessor& processor, int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
}

// Before any prepare the processor already reports the 44.1 kHz latency from the geometry table
// below. Its readouts hold the "no pitch" markers: -1 for pitch, note and melody note, and 0 for
// cents, frequency, level and chord mask.
TEST (ProcessorFrame, NewProcessorReportsItsConstants)
{
    MelodrosselungProcessor processor;

    EXPECT_EQ (processor.getName(), "Melodrosselung");
    EXPECT_EQ (processor.getLatencySamples(), 1581);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());

    EXPECT_EQ (processor.melodyNote.load(), -1.0f);
    EXPECT_EQ (processor.outputLevel.load(), 0.0f);
    EXPECT_EQ (processor.midiChordMask.load(), 0);
    EXPECT_EQ (processor.tuneReadout.pitch.load(), -1.0f);
    EXPECT_EQ (processor.tuneReadout.cents.load(), 0.0f);
    EXPECT_EQ (processor.tuneReadout.frequency.load(), 0.0f);
    EXPECT_EQ (processor.tuneReadout.note.load(), -1);
    EXPECT_EQ (framesWaiting (processor), 0);
    EXPECT_EQ (processor.pitchFifo.getTotalSize(), 1024);

    // Each of the twelve pitch classes, 0 to 11, must have its own switch parameter registered.
    for (int i = 0; i < 12; ++i)
        EXPECT_NE (processor.parameters.getRawParameterValue (ParameterIds::noteSwitch (i)), nullptr);
}

TEST (ProcessorFrame, DefaultBusesAreStereoInputAndOutput)
{
    MelodrosselungProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
}

// Only an input and output of the same set pass, and only when that set is mono or stereo.
// Mismatched, disabled, discrete or surround layouts are rejected.
TEST (ProcessorFrame, BusLayoutRule)
{
    MelodrosselungProcessor processor;
    using Set = juce::AudioChannelSet;

    struct Case { const char* what; Set in, out; bool supported; };
    const Case cases[] = {
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "disabled input", Set::disabled(), Set::stereo(), false },
        { "disabled output", Set::stereo(), Set::disabled(), false },
        { "two discrete channels", Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (processor.isBusesLayoutSupported (layoutOf (c.in, c.out)), c.supported);
    }

    // A layout with no buses at all is rejected too.
    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (processor.isBusesLayoutSupported (noBuses));
}

// In every row the latency equals maxPeriod plus analysisDelay plus 4; at 44.1 kHz, 630 + 947 + 4
// = 1581. Every ring size is a power of two. One processor is prepared at each rate in turn, so
// each row also checks that a re-prepare replaces the previous rate's values.
TEST (ProcessorFrame, DelayGeometryAndLatencyPerSampleRate)
{
    struct Case { double rate; int h, analysisDelay, latency, ringSize; };
    const Case cases[] = {
        { 8000.0, 115, 174, 293, 1024 },
        { 22050.0, 315, 474, 793, 4096 },
        { 44100.0, 630, 947, 1581, 8192 },
        { 48000.0, 686, 1031, 1721, 8192 },
        { 88200.0, 1260, 1892, 3156, 16384 },
        { 96000.0, 1372, 2060, 3436, 16384 },
        { 192000.0, 2743, 4116, 6863, 32768 },
        { 384000.0, 5486, 8231, 13721, 65536 },
    };

    MelodrosselungProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        processor.prepareToPlay (c.rate, 512);
        const auto& geometry = processor.shifterForTests().getGeometry();
        EXPECT_EQ (geometry.maxPeriod, c.h);
        EXPECT_EQ (geometry.analysisDelay, c.analysisDelay);
        EXPECT_EQ (geometry.latency, c.latency);
        EXPECT_EQ (geometry.ringSize(), c.ringSize);
        EXPECT_EQ (processor.getLatencySamples(), c.latency);

        // MIDI events wait for the analysis delay: one queued at the first sample is stamped with it.
        juce::AudioBuffer<float> noSamples (2, 0);
        // A block with no samples still hands its MIDI to the queue, so the stamp can be read
        // without processing any audio.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);
        processor.processBlock (noSamples, midi);
        EXPECT_EQ (processor.midiQueueForTests().waitingStampForTests (0), c.analysisDelay);
    }
}

TEST (ProcessorFrame, HostIsNotifiedOnlyWhenTheLatencyChanges)
{
    MelodrosselungProcessor processor;
    LatencyListener listener;
    processor.addListener (&listener);

    processor.prepareToPlay (44100.0, 512);   // 1581, as before
    EXPECT_EQ (listener.latencyChanges, 0);

    // 48 kHz gives 1721, different from 1581, so the host hears of exactly one change.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (listener.latencyChanges, 1);

    // Only the block size changes and the latency stays 1721, so no notification is sent.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (listener.latencyChanges, 1);

    // 96 kHz gives 3436, which is the second change.
    processor.prepareToPlay (96000.0, 512);
    EXPECT_EQ (listener.latencyChanges, 2);

    processor.removeListener (&listener);
}

// At mix 0 the output must equal the input shifted by exactly the latency, bit for bit. This holds
// for mono and stereo and for blocks of 1 to 4096 samples. The first samples, up to the latency,
// are zero because the delay starts out silent.
TEST (ProcessorFrame, OutputIsTheInputDelayedByTheLatencyAtMixZero)
{
    for (int numChannels : { 1, 2 })
    {
        for (int blockSize : { 1, 33, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (numChannels) + " channels, blocks of " + juce::String (blockSize));
            MelodrosselungProcessor processor;
            harness::setParameter (processor, "mix", 0.0f);
            harness::prepare (processor, 44100.0, numChannels, blockSize);

            harness::Channels channels;
            for (int c = 0; c < numChannels; ++c)
                channels.push_back (fixtures::noise (20000, 0.5f, (std::uint32_t) (11 + c)));
            // Kept as a copy because harness::process overwrites the channels in place.
            const auto input = channels;

            // 20000 samples in blocks of 512 ends with a short block of 32. The delay must stay
            // exact across partial blocks.
            harness::process (processor, channels, blockSize);

            const int latency = processor.getLatencySamples();
            for (int c = 0; c < numChannels; ++c)
                for (size_t i = 0; i < input[0].size(); ++i)
                    ASSERT_EQ (channels[(size_t) c][i], i < (size_t) latency ? 0.0f : input[(size_t) c][i - (size_t) latency])
                        << "channel " << c << ", sample " << i;
        }
    }
}

TEST (ProcessorFrame, PitchFramesArePublishedEveryTenMillisecondsAtSubBlockEnds)
{
    // At 44.1 kHz (interval 441) the countdown starts at 0, so the first sub-block publishes at once.
    struct Case { int blockSize; std::vector<int> frameEnds; };
    const Case cases[] = {
        { 32, { 32, 448, 896, 1344, 1792, 2208 } },
        { 512, { 512, 512, 1024, 1536, 2048, 2560 } },   // two frames in the first block
        { 1, { 1, 441, 882, 1323, 1764, 2205 } },
        { 33, { 33, 462, 891, 1353, 1782 } },             // sub-blocks of 32 and 1 sample
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("blocks of " + juce::String (c.blockSize));
        MelodrosselungProcessor processor;
        harness::prepare (processor, 44100.0, 2, c.blockSize);

        std::vector<int> ends;
        // Runs silent blocks until as many frames have appeared as the row lists. Silence is
        // enough, since frames are published whether or not there is a pitch.
        for (int processed = 0; (int) ends.size() < (int) c.frameEnds.size();)
        {
            processSilence (processor, 2, c.blockSize);
            processed += c.blockSize;
            // Each newly waiting frame is recorded with the number of samples processed so far.
            // The loop has no increment because push_back grows ends until it matches n, so two
            // frames in one block give the same end twice.
            for (int n = framesWaiting (processor); n > (int) ends.size(); )
                ends.push_back (processed);
        }

        EXPECT_EQ (ends, c.frameEnds);
    }
}

// 4800 samples of silence at 48 kHz is 100 ms. That leaves several frames waiting, and each must
// mark its pitch and corrected pitch as -1.
TEST (ProcessorFrame, UnvoicedFramesAndReadoutShowNoPitch)
{
    MelodrosselungProcessor processor;
    harness::prepare (processor, 48000.0, 2, 512);
    processSilence (processor, 2, 4800);

    ASSERT_GT (framesWaiting (processor), 0);
    // Reading takes every waiting frame. Only the first contiguous part of the fifo's range is
    // checked.
    const auto scope = processor.pitchFifo.read (framesWaiting (processor));
    for (int i = 0; i < scope.blockSize1; ++i)
    {
        EXPECT_EQ (processor.pitchFrames[scope.startIndex1 + i].pitch, -1.0f);
        EXPECT_EQ (processor.pitchFrames[scope.startIndex1 + i].correctedPitch, -1.0f);
    }

    EXPECT_EQ (processor.tuneReadout.pitch.load(), -1.0f);
    EXPECT_EQ (processor.tuneReadout.cents.load(), 0.0f);
    EXPECT_EQ (processor.tuneReadout.frequency.load(), 0.0f);
    EXPECT_EQ (processor.tuneReadout.note.load(), -1);
    EXPECT_EQ (processor.melodyNote.load(), -1.0f);
}

TEST (ProcessorFrame, FullPitchFrameQueueDropsNewFramesUntilTheReaderTakesSome)
{
    MelodrosselungProcessor processor;
    harness::prepare (processor, 48000.0, 1, 4800);

    // 4800 samples at 48 kHz with a frame every 10 ms gives 10 frames per block, so 120 blocks
    // offer 1200 frames.
    for (int i = 0; i < 120; ++i)   // 12 s: 1200 frames offered
        processSilence (processor, 1, 4800);
    // The fifo has 1024 slots but keeps one free, so it fills at 1023 and the remaining 177 frames
    // are dropped.
    EXPECT_EQ (framesWaiting (processor), 1023);

    // The returned scope ends with this statement, which completes the read. 1023 - 100 = 923
    // remain, and the 10 frames offered next all fit: 933.
    processor.pitchFifo.read (100);   // the reader frees 100 slots
    processSilence (processor, 1, 4800);   // offers 10 frames
    EXPECT_EQ (framesWaiting (processor), 933);
}

TEST (ProcessorFrame, OutputGainRampsLinearlyOverTwentyMilliseconds)
{
    constexpr double rate = 44100.0;
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "mix", 0.0f);
    harness::prepare (processor, rate, 1, 512);

    // A steady input of 1 reaches the output after the latency at the current gain of 1.
    harness::Channels ones { std::vector<float> (4096, 1.0f) };
    harness::process (processor, ones, 512);
    ASSERT_EQ (ones[0].back(), 1.0f);

    // -6 dB is a target gain of 10^(-0.3), about 0.501. Every sample of this second pass is
    // already delayed input of 1, so the output shows the gain itself.
    harness::setParameter (processor, "output", -6.0f);
    harness::Channels ramp { std::vector<float> (2048, 1.0f) };
    harness::process (processor, ramp, 512);

    const float target = std::pow (10.0f, -6.0f * 0.05f);
    const int steps = 882;   // floor (0.02 * 44100)
    for (int i = 0; i < 2048; ++i)
    {
        // The gain moves linearly from 1 toward the target in 882 equal steps, and the first
        // output sample already takes one step. At i = 440: 1 + (0.501 - 1) * 441 / 882 ≈ 0.749.
        // From i = 881 on it holds the target.
        const float expected = i < steps ? 1.0f + (target - 1.0f) * (float) (i + 1) / (float) steps : target;
        // The smoother adds its step sample by sample, so float rounding accumulates slightly.
        ASSERT_NEAR (ramp[0][(size_t) i], expected, 5e-5f) << "sample " << i << " of the ramp";
    }
}

// The gain is set before prepare, and prepare starts the smoother at its target. So nothing ramps
// from 1.
TEST (ProcessorFrame, PrepareSetsTheOutputGainWithoutARamp)
{
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "mix", 0.0f);
    harness::setParameter (processor, "output", -6.0f);
    harness::prepare (processor, 44100.0, 1, 512);

    harness::Channels ones { std::vector<float> (4096, 1.0f) };
    harness::process (processor, ones, 512);

    const float gain = std::pow (10.0f, -6.0f * 0.05f);
    // Sample 1580 is the last one inside the 1581-sample latency, so it is still silent.
    EXPECT_EQ (ones[0][1580], 0.0f);
    EXPECT_NEAR (ones[0][1581], gain, 1e-6f) << "the first delayed sample must already have the set gain";
    EXPECT_NEAR (ones[0][4095], gain, 1e-6f);
}

TEST (ProcessorFrame, OutputLevelHoldsThePeakAndFallsByATenthPerBlock)
{
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "mix", 0.0f);
    harness::prepare (processor, 44100.0, 2, 2048);

    // A full-scale click leaves after 1581 samples, inside the first 2048-sample block.
    harness::Channels click { fixtures::click (2048, 0, 1.0f), fixtures::click (2048, 0, -1.0f) };
    harness::process (processor, click, 2048);
    // The click's magnitude of 1 reaches the output within the block, so the meter reads the full
    // peak at once.
    EXPECT_FLOAT_EQ (processor.outputLevel.load(), 1.0f);

    float expected = 1.0f;
    // The meter falls by 0.9 once per call, whatever the block's length. The lengths 1 and 4096
    // fall by the same factor.
    for (int length : { 1, 100, 4096, 32 })
    {
        processSilence (processor, 2, length);
        expected *= 0.9f;
        EXPECT_FLOAT_EQ (processor.outputLevel.load(), expected) << "after a silent block of " << length;
    }
}

// The output gain scales every sample of every channel, and the level is the peak of each block's
// products, between ramps and during one, whichever channel and sign holds it.
TEST (ProcessorFrame, OutputLevelIsThePeakOfEveryBlockAtAnyGain)
{
    struct Case { const char* what; int numChannels; int blockSize; float decibels; bool rampMidway; };
    const Case cases[] = {
        { "mono, steady -6 dB",               1, 512, -6.0f, false },
        { "stereo, steady +7.5 dB",           2, 256, 7.5f,  false },
        { "stereo, ramp to -12 dB midway",    2, 512, -12.0f, true },
        { "mono, odd blocks, ramp to +3 dB",  1, 333, 3.0f,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MelodrosselungProcessor processor;
        harness::setParameter (processor, "mix", 0.0f);
        // Steady cases set the gain before prepare, so there is no ramp and the products are
        // exact. Ramp cases change it partway through.
        if (! c.rampMidway)
            harness::setParameter (processor, "output", c.decibels);
        harness::prepare (processor, 44100.0, c.numChannels, c.blockSize);

        // Noise whose loudest sample moves between the channels and the signs from block to block.
        std::vector<std::vector<float>> input;
        for (int channel = 0; channel < c.numChannels; ++channel)
            input.push_back (fixtures::noise (24000, 0.3f + 0.2f * (float) channel, (std::uint32_t) (40 + channel)));

        const int latency = processor.getLatencySamples();
        const float steadyGain = juce::Decibels::decibelsToGain (c.decibels, -100.0f);
        juce::MidiBuffer midi;
        float expectedLevel = processor.outputLevel.load();

        // Only whole blocks are processed. With blocks of 333 that is 72 blocks, or 23976 of the
        // 24000 samples.
        for (int start = 0; start + c.blockSize <= (int) input[0].size(); start += c.blockSize)
        {
            // Exactly one block start falls in this window, so the gain changes once. With
            // 512-sample blocks that is the block starting at 12288.
            if (c.rampMidway && start >= 12000 && start < 12000 + c.blockSize)
                harness::setParameter (processor, "output", c.decibels);

            juce::AudioBuffer<float> block (c.numChannels, c.blockSize);
            for (int channel = 0; channel < c.numChannels; ++channel)
                block.copyFrom (channel, 0, input[(size_t) channel].data() + start, c.blockSize);

            processor.processBlock (block, midi);

            float peak = 0.0f;
            for (int channel = 0; channel < c.numChannels; ++channel)
            {
                for (int i = 0; i < c.blockSize; ++i)
                {
                    const auto output = block.getSample (channel, i);
                    peak = std::max (peak, std::abs (output));

                    const int source = start + i - latency;
                    // Exact products are checked only without a ramp and past the latency, where
                    // the output comes from real input.
                    if (! c.rampMidway && source >= 0)
                    {
                        ASSERT_EQ (output, input[(size_t) channel][(size_t) source] * steadyGain)
                            << "channel " << channel << ", sample " << start + i;
                    }
                }
            }

            // Models the meter: the previous level decays by 0.9 and is replaced by the block's
            // peak when that is larger.
            expectedLevel = std::max (0.9f * expectedLevel, peak);
            ASSERT_EQ (processor.outputLevel.load(), expectedLevel) << "block at " << start;
        }

        EXPECT_GT (expectedLevel, 0.1f) << "the noise must reach the output";
    }
}

TEST (ProcessorFrame, EmptyBlocksChangeNothing)
{
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "mix", 0.0f);
    harness::prepare (processor, 44100.0, 2, 512);

    harness::Channels click { fixtures::click (2048, 0, 0.5f), fixtures::click (2048, 0, 0.5f) };
    harness::process (processor, click, 2048);
    const float level = processor.outputLevel.load();
    const int frames = framesWaiting (processor);
    const auto counter = processor.midiQueueForTests().getSampleCounter();
    ASSERT_GT (level, 0.0f);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noSamples (2, 0);
    // A block with no samples and then a block with no channels must leave the meter, the
    // published frames and the MIDI queue's sample counter exactly as they were.
    processor.processBlock (noSamples, midi);
    juce::AudioBuffer<float> noChannels (0, 512);
    processor.processBlock (noChannels, midi);

    EXPECT_EQ (processor.outputLevel.load(), level);
    EXPECT_EQ (framesWaiting (processor), frames);
    EXPECT_EQ (processor.midiQueueForTests().getSampleCounter(), counter);
}

TEST (ProcessorFrame, ExtraChannelsAreClearedAndOnlyTwoAreProcessed)
{
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "mix", 0.0f);
    harness::prepare (processor, 44100.0, 2, 512);

    // Four channels against a stereo preparation. Channels 2 and 3 must come out zeroed.
    juce::AudioBuffer<float> buffer (4, 512);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, 512);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int c = 2; c < 4; ++c)
        EXPECT_EQ (buffer.getMagnitude (c, 0, 512), 0.0f) << "channel " << c;
}

TEST (ProcessorFrame, ProcessingBeforePrepareOutputsSilence)
{
    MelodrosselungProcessor processor;
    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    // Magnitude over all channels of the whole block: the input of 0.5 must not pass through
    // unprepared.
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (framesWaiting (processor), 0);
}

TEST (ProcessorFrame, ReleaseKeepsThePreparedStorage)
{
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "mix", 0.0f);
    harness::prepare (processor, 48000.0, 1, 512);
    processor.releaseResources();

    harness::Channels noise { fixtures::noise (4000, 0.5f) };
    const auto input = noise[0];
    harness::process (processor, noise, 512);
    // 1721 is the 48 kHz latency. The delayed sample arriving intact shows that the delay storage
    // survived releaseResources.
    EXPECT_EQ (noise[0][3000], input[3000 - 1721]);
}

TEST (ProcessorFrame, DenormalInputLeavesAsZero)
{
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "mix", 0.0f);
    harness::prepare (processor, 44100.0, 1, 512);

    // denorm_min times 64 is still subnormal, so every input sample is a denormal.
    harness::Channels tiny { std::vector<float> (8192, std::numeric_limits<float>::denorm_min() * 64.0f) };
    harness::process (processor, tiny, 512);

    for (size_t i = 0; i < tiny[0].size(); ++i)
        ASSERT_FALSE (std::fpclassify (tiny[0][i]) == FP_SUBNORMAL) << "sample " << i;
}

TEST (ProcessorFrame, ProcessBlockNeitherAllocatesNorLocks)
{
    std::mt19937 random (5);
    const int fixedSizes[] = { 1, 7, 32, 33, 64, 512, 1000, 4096 };

    for (double rate : { 44100.0, 96000.0 })
    {
        for (int numChannels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (numChannels) + " channels");
            MelodrosselungProcessor processor;
            harness::prepare (processor, rate, numChannels, 4096);

            juce::AudioBuffer<float> buffer (numChannels, 4096);
            juce::MidiBuffer midi;
            const auto voice = fixtures::vowel (rate, 220.0, 4096);

            // Eight fixed sizes, then 40 random ones from 0 to 4096, zero included.
            std::vector<int> sizes (std::begin (fixedSizes), std::end (fixedSizes));
            for (int i = 0; i < 40; ++i)
                sizes.push_back (std::uniform_int_distribution<int> (0, 4096) (random));

            // Runs of plain and bypassed blocks, so that the switches between them are guarded too.
            for (size_t n = 0; n < sizes.size(); ++n)
            {
                const int size = sizes[n];
                // Groups of three: blocks 0 to 2 are plain, 3 to 5 bypassed, 6 to 8 plain, and so
                // on, so every switch between the two paths is exercised.
                const bool bypassed = (n / 3) % 2 == 1;
                // The buffer is refilled each time because the previous call processed it in
                // place.
                for (int c = 0; c < numChannels; ++c)
                    buffer.copyFrom (c, 0, voice.data(), 4096);
                // The block borrows the buffer's channel pointers for the first size samples. It
                // is built before the guard, so only the processor's call is counted.
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, size);

                AllocationGuard guard;
                if (bypassed)
                    processor.processBlockBypassed (block, midi);
                else
                    processor.processBlock (block, midi);
                const char* call = bypassed ? "processBlockBypassed" : "processBlock";
                ASSERT_EQ (guard.allocations(), 0u) << call << " allocated with a block of " << size;
                ASSERT_EQ (guard.locks(), 0u) << call << " took a lock with a block of " << size;
            }
        }
    }
}
