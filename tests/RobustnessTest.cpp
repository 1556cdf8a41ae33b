/*
 * Soak and concurrency tests for the whole processor. The soak prepares one processor for numbered
 * runs, each with its own seeded rate, channel count and announced block size. It feeds segments
 * of voice, silence, NaN, infinities, denormals, square and noise in random block sizes, with
 * random MIDI and parameter changes, while AutomationThread moves parameters from another thread.
 * Every processBlock must neither allocate nor lock and must return finite samples within
 * outputBound, and after a non-finite segment a voice must be heard again. The other tests read
 * published values during processing and compare instances run alone with instances run at once.
 */
#include <gtest/gtest.h>

#include "AllocationGuard.h"
#include "NoteMasks.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"
#include "SimdKernels.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>

// The whole plug-in under what hosts, devices and users throw at it.
namespace
{
    // The kinds a soak segment is made of. isBad picks out the two non-finite kinds, which are
    // followed by a recovery check.
    enum class InputKind { voice, silence, notANumber, infinity, denormals, square, noise };

    // Wraps a seeded std::mt19937, so the same seed gives the same sequence of draws and a run can
    // be replayed.
    struct Generator
    {
        explicit Generator (std::uint32_t seed) : random (seed) {}

        // Both bounds are inclusive.
        int uniform (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }
        float uniformFloat (float low, float high) { return std::uniform_real_distribution<float> (low, high) (random); }
        bool chance (double p) { return std::bernoulli_distribution (p) (random); }

        int blockSize (int announced)
        {
            // Six equally likely draws. Values 0 to 3 give tiny blocks, including empty ones. The
            // default covers both 4 and 5, so blocks of 1 to 4096 get a third of all draws.
            switch (uniform (0, 5))
            {
                case 0:  return uniform (0, 3);
                case 1:  return uniform (1, 64);
                case 2:  return announced;
                case 3:  return uniform (announced, 4096);   // larger than announced
                default: return uniform (1, 4096);
            }
        }

        std::mt19937 random;
    };

    bool isBad (InputKind kind)
    {
        return kind == InputKind::notANumber || kind == InputKind::infinity;
    }

    // Fills the first numSamples of each channel. voicePosition advances once, after all channels,
    // so every channel gets the same voice and square samples. NaN, infinity, denormal and noise
    // samples are drawn separately for each sample of each channel.
    void fillInput (juce::AudioBuffer<float>& buffer, int numSamples, InputKind kind, const std::vector<float>& voice,
                    juce::int64& voicePosition, Generator& generator)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* x = buffer.getWritePointer (c);

            for (int i = 0; i < numSamples; ++i)
            {
                switch (kind)
                {
                    // The modulo wraps around the one-second voice.
                    case InputKind::voice:      x[i] = voice[(size_t) ((voicePosition + i) % (juce::int64) voice.size())]; break;
                    case InputKind::silence:    x[i] = 0.0f; break;
                    case InputKind::notANumber: x[i] = generator.chance (0.5) ? std::numeric_limits<float>::quiet_NaN() : 0.3f; break;
                    case InputKind::infinity:   x[i] = generator.chance (0.5) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity(); break;
                    // denorm_min times 1 to 1000 stays subnormal.
                    case InputKind::denormals:  x[i] = std::numeric_limits<float>::denorm_min() * (float) generator.uniform (1, 1000); break;
                    // 50 samples at +1, then 50 at -1, for a period of 100 samples, with phase
                    // following voicePosition.
                    case InputKind::square:     x[i] = ((voicePosition + i) / 50) % 2 == 0 ? 1.0f : -1.0f; break;
                    case InputKind::noise:      x[i] = generator.uniformFloat (-1.0f, 1.0f); break;
                }
            }
        }

        voicePosition += numSamples;
    }

    // Note-ons and -offs (also with note numbers above 127), controllers, pitch wheel, SysEx and garbage.
    void fillMidi (juce::MidiBuffer& midi, int numSamples, Generator& generator)
    {
        midi.clear();
        // One block in ten gets a flood of 500 to 1500 events; the rest get 0 to 8.
        const int count = generator.chance (0.1) ? generator.uniform (500, 1500) : generator.uniform (0, 8);

        for (int e = 0; e < count; ++e)
        {
            // A zero-length block places every event at position 0.
            const int position = numSamples > 0 ? generator.uniform (0, numSamples - 1) : 0;
            const auto channel = (juce::uint8) generator.uniform (0, 15);
            juce::uint8 bytes[3] = { 0, (juce::uint8) generator.uniform (0, 255), (juce::uint8) generator.uniform (0, 255) };

            switch (generator.uniform (0, 6))
            {
                case 0: bytes[0] = (juce::uint8) (0x90 | channel); break;
                case 1: bytes[0] = (juce::uint8) (0x80 | channel); break;
                // Controllers 120 and 123, which MIDI defines as All Sound Off and All Notes Off.
                case 2: bytes[0] = (juce::uint8) (0xb0 | channel); bytes[1] = generator.chance (0.5) ? 120 : 123; break;
                case 3: bytes[0] = (juce::uint8) (0xe0 | channel); break;
                case 4:
                {
                    // 3 to 300 bytes framed by 0xf0 and 0xf7. continue skips the three-byte add
                    // below.
                    std::vector<juce::uint8> sysex ((size_t) generator.uniform (3, 300), 0x11);
                    sysex.front() = 0xf0;
                    sysex.back() = 0xf7;
                    midi.addEvent (sysex.data(), (int) sysex.size(), position);
                    continue;
                }
                // Any channel-voice status byte. The data bytes drawn above may exceed 127.
                default: bytes[0] = (juce::uint8) generator.uniform (0x80, 0xef); break;
            }

            midi.addEvent (bytes, 3, position);
        }
    }

    void randomiseParameters (MelodrosselungProcessor& processor, Generator& generator)
    {
        // Each parameter has a 30% chance of a random normalised value.
        for (auto* parameter : processor.getParameters())
            if (generator.chance (0.3))
                parameter->setValueNotifyingHost (generator.uniformFloat (0.0f, 1.0f));
    }

    // Automates every parameter from another thread, as hosts do, until stopped.
    class AutomationThread
    {
    public:
        // thread is declared after processor and stop, so both are initialised before run starts.
        explicit AutomationThread (MelodrosselungProcessor& p, std::uint32_t seed)
            : processor (p), thread ([this, seed] { run (seed); }) {}

        ~AutomationThread()
        {
            // The loop checks stop on every pass, so join returns soon after, and no automation
            // outlives the object.
            stop = true;
            thread.join();
        }

    private:
        void run (std::uint32_t seed)
        {
            Generator generator (seed);
            const auto& parameters = processor.getParameters();

            while (! stop)
            {
                // Picks a random parameter and gives it a normalised value; the yield leaves room
                // for the audio thread.
                parameters[generator.uniform (0, parameters.size() - 1)]->setValueNotifyingHost (generator.uniformFloat (0.0f, 1.0f));
                std::this_thread::yield();
            }
        }

        MelodrosselungProcessor& processor;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    constexpr float outputBound = 64.0f;   // full-scale input, +12 dB output gain, grain gains: far below this

    // Which runs of the soak's sequence a process makes. Each run draws from a generator of its own, so a
    // run can be made alone, in any order: scripts/test.sh starts each build of the tests at another place
    // in the sequence (wrapping around at its end), so that the builds together make every run.
    //   MELODROSSELUNG_SOAK_FIRST_RUN   the run to start at (0 when not set); "avx2:9,baseline:19" gives each
    //                                   build of the vector kernels its own (one process takes one of them),
    //   MELODROSSELUNG_SOAK_SECONDS     a time budget: no further run starts once it is spent (none when not
    //                                   set: the whole sequence),
    //   MELODROSSELUNG_SOAK_LEAST_RUNS  the runs made whatever the budget (3 when not set).
    // Replaying run 17 alone: MELODROSSELUNG_SOAK_FIRST_RUN=17 MELODROSSELUNG_SOAK_LEAST_RUNS=1
    // MELODROSSELUNG_SOAK_SECONDS=0 with --gtest_filter=Robustness.RandomisedSoak.
    struct SoakPlan
    {
        int firstRun = 0, leastRuns = 3;
        double budgetSeconds = std::numeric_limits<double>::infinity();
    };

    // With no variables set the plan starts at run 0, makes at least 3 runs and has no time
    // budget, so it makes all 24.
    SoakPlan soakPlan (int numRuns)
    {
        const auto variable = [] (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); };
        SoakPlan plan;

        auto first = variable ("MELODROSSELUNG_SOAK_FIRST_RUN");

        // In the list form, the entry whose prefix is this build's kernel name is used. For
        // example, "avx2:9,baseline:19" on kernels named baseline gives 19. No matching entry
        // leaves first empty, which means run 0.
        if (first.containsChar (':'))
        {
            const auto prefix = juce::String (simd::kernels().name) + ":";
            const auto entries = juce::StringArray::fromTokens (first, ",", {});
            first = {};

            for (const auto& entry : entries)
                if (entry.trim().startsWith (prefix))
                    first = entry.trim().fromFirstOccurrenceOf (prefix, false, false);
        }

        if (first.isNotEmpty())
            plan.firstRun = ((first.getIntValue() % numRuns) + numRuns) % numRuns;
        if (const auto least = variable ("MELODROSSELUNG_SOAK_LEAST_RUNS"); least.isNotEmpty())
            plan.leastRuns = juce::jlimit (1, numRuns, least.getIntValue());
        if (const auto seconds = variable ("MELODROSSELUNG_SOAK_SECONDS"); seconds.isNotEmpty())
            plan.budgetSeconds = seconds.getDoubleValue();

        return plan;
    }
}

TEST (Robustness, RandomisedSoak)
{
    // Every rate comes round in turn, so that each one is among any ten consecutive runs.
    const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
    const InputKind kinds[] = { InputKind::voice, InputKind::silence, InputKind::notANumber, InputKind::infinity,
                                InputKind::denormals, InputKind::square, InputKind::noise };

    MelodrosselungProcessor processor;
    AutomationThread automation (processor, 99);

    constexpr int numRuns = 24;
    const auto plan = soakPlan (numRuns);
    const auto started = std::chrono::steady_clock::now();
    const auto secondsSoFar = [started] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(); };
    juce::StringArray runsMade;

    // Continues while fewer than leastRuns are made or the budget remains, and never past numRuns,
    // so no run repeats.
    for (int made = 0; made < numRuns && (made < plan.leastRuns || secondsSoFar() < plan.budgetSeconds); ++made)
    {
        // Wraps at the end: a first run of 20 makes 20, 21, 22, 23, 0, 1, and so on.
        const int run = (plan.firstRun + made) % numRuns;
        runsMade.add (juce::String (run));
        // The seed depends only on the run number, so a run's draws do not depend on which runs
        // came before.
        Generator generator (20261214u + (std::uint32_t) run);
        // Runs cycle through the rates: run 13 is at 44100 Hz.
        const double rate = rates[run % (int) std::size (rates)];
        const int numChannels = generator.uniform (1, 2);
        const int announced = generator.uniform (16, 2048);
        SCOPED_TRACE ("run " + juce::String (run) + ": " + juce::String (rate) + " Hz, " + juce::String (numChannels)
                      + " channels, blocks announced " + juce::String (announced) + " (alone: MELODROSSELUNG_SOAK_FIRST_RUN="
                      + juce::String (run) + " MELODROSSELUNG_SOAK_LEAST_RUNS=1 MELODROSSELUNG_SOAK_SECONDS=0)");

        harness::prepare (processor, rate, numChannels, announced);
        // One second of the vowel a, its pitch gliding as 150 * 2^(0.5 sin 3t), between about 106
        // and 212 Hz.
        const auto voice = fixtures::vowel (rate, [] (double t) { return 150.0 * std::pow (2.0, 0.5 * std::sin (3.0 * t)); },
                                            (int) rate, fixtures::Vowel::a, 0.7f);
        // 4096 covers the largest block size that Generator::blockSize can draw.
        juce::AudioBuffer<float> storage (numChannels, 4096);
        juce::MidiBuffer midi;
        midi.ensureSize (64 * 1024);
        juce::int64 voicePosition = 0;
        // At 44.1 kHz, for example, this is 8192 + 1581 + 13230 = 23003 samples.
        const int recoverySamples = processor.shifterForTests().getGeometry().ringSize() + processor.getLatencySamples() + (int) (0.3 * rate);

        for (int segment = 0; segment < 6; ++segment)
        {
            const auto kind = kinds[generator.uniform (0, (int) std::size (kinds) - 1)];
            // Each segment lasts 5% to 30% of a second.
            const int segmentLength = (int) (rate * generator.uniformFloat (0.05f, 0.3f));

            for (int done = 0; done < segmentLength;)
            {
                const int size = generator.blockSize (announced);
                randomiseParameters (processor, generator);
                fillInput (storage, size, kind, voice, voicePosition, generator);
                fillMidi (midi, size, generator);
                // The block views the first size samples of storage and is built before the guard.
                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, size);

                {
                    AllocationGuard guard;
                    processor.processBlock (block, midi);
                    ASSERT_EQ (guard.allocations(), 0u) << "processBlock allocated (block of " << size << ")";
                    ASSERT_EQ (guard.locks(), 0u) << "processBlock took a lock (block of " << size << ")";
                }

                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < size; ++i)
                        ASSERT_TRUE (std::isfinite (block.getSample (c, i)) && std::abs (block.getSample (c, i)) <= outputBound)
                            << "output " << block.getSample (c, i) << " at sample " << i << " of a block of " << size
                            << " during segment " << segment;

                // An empty block counts as one sample, so a run of zero sizes still ends the
                // segment.
                done += std::max (size, 1);
            }

            if (isBad (kind))
            {
                // After a bad burst, a voice must come through again: finite and audible. The other thread
                // keeps moving every parameter, so the check allows the quietest setting (-24 dB output, an
                // upward shift's level loss) and looks at the last 50 ms rather than at one short block.
                const int measured = (int) (0.05 * rate);
                float recentPeak = 0.0f;

                // Voice blocks of the announced size with no MIDI. Parameters still change from
                // the automation thread.
                for (int done = 0; done < recoverySamples + measured; done += announced)
                {
                    fillInput (storage, announced, InputKind::voice, voice, voicePosition, generator);
                    midi.clear();
                    juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, announced);
                    processor.processBlock (block, midi);

                    // Channel 0 only: its largest magnitude must be finite.
                    ASSERT_TRUE (std::isfinite (block.getMagnitude (0, 0, announced)));

                    // Only the samples from recoverySamples on count, also where a block straddles it.
                    const int from = juce::jlimit (0, announced, recoverySamples - done);
                    if (from < announced)
                        recentPeak = std::max (recentPeak, block.getMagnitude (0, from, announced - from));
                }

                EXPECT_GT (recentPeak, 1.0e-3f) << "the output did not recover after a burst of non-finite input";
            }
        }
    }

    // scripts/test.sh reads this line to tell which runs each build made.
    std::printf ("[ soak ] runs %s (%d of %d) in %.0f s (budget %.0f s, least runs %d) on the %s kernels\n",
                 runsMade.joinIntoString (",").toRawUTF8(), runsMade.size(), numRuns, secondsSoFar(),
                 plan.budgetSeconds, plan.leastRuns, simd::kernels().name);
}

TEST (Robustness, EditorReadsPublishedValuesWhileAudioRuns)
{
    MelodrosselungProcessor processor;
    harness::prepare (processor, 48000.0, 2, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> badReads { 0 };

    // What the editor's timers do on the message thread.
    std::thread reader ([&]
    {
        while (! stop)
        {
            const auto pitch = processor.tuneReadout.pitch.load (std::memory_order_relaxed);
            const auto note = processor.tuneReadout.note.load (std::memory_order_relaxed);
            const auto level = processor.outputLevel.load (std::memory_order_relaxed);
            const auto melody = processor.melodyNote.load (std::memory_order_relaxed);
            const auto mask = processor.getTargetNoteMask();
            if (! std::isfinite (pitch) || note < -1 || note > 200 || ! (level >= 0.0f) || ! std::isfinite (melody)
                || (mask & ~0xfff) != 0)
                ++badReads;

            // The results are discarded: the helpers are only run on values read while audio is
            // running.
            getNoteName (note);
            getAllowedNoteMask (processor.midiChordMask.load() % 12, 1, 0);

            // Reading takes the waiting frames, so the fifo keeps draining while their pitches are
            // checked.
            if (const auto ready = processor.pitchFifo.getNumReady(); ready > 0)
            {
                const auto scope = processor.pitchFifo.read (ready);
                for (int i = 0; i < scope.blockSize1; ++i)
                    if (! std::isfinite (processor.pitchFrames[scope.startIndex1 + i].pitch))
                        ++badReads;
            }
        }
    });

    {
        // Scoped, so the automation thread is stopped and joined before the reader is told to
        // stop.
        AutomationThread automation (processor, 7);
        const auto voice = fixtures::vowel (48000.0, 196.0, 48000);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        // 600 blocks of 256 is 153600 samples, 3.2 s at 48 kHz.
        for (int block = 0; block < 600; ++block)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, voice.data() + (block * 256) % (48000 - 256), 256);
            midi.clear();
            // A note-on each block, cycling through 60 to 71. Every third block also gets a
            // note-off at sample 100 for the note five steps further round.
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, 0.8f), 0);
            if (block % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 5) % 12), 100);
            processor.processBlock (buffer, midi);
        }
    }

    stop = true;
    reader.join();
    EXPECT_EQ (badReads.load(), 0);
}

TEST (Robustness, InstancesProcessingAtOnceShareNothing)
{
    // A one-second voice gliding from 180 to 220 Hz.
    const auto voice = fixtures::vowel (44100.0, [] (double t) { return 180.0 + 40.0 * t; }, 44100);

    // Each call builds its own processor, sets transpose and retune before prepare, and renders
    // stereo in blocks of 128.
    auto render = [&voice] (float transpose)
    {
        MelodrosselungProcessor processor;
        harness::setParameter (processor, "transpose", transpose);
        harness::setParameter (processor, "retune", 0.0f);
        harness::prepare (processor, 44100.0, 2, 128);
        return harness::render (processor, voice, 2, 128);
    };

    const float transposes[] = { 0.0f, 7.0f, -5.0f, 12.0f };
    std::vector<harness::Channels> alone;
    for (auto t : transposes)
        alone.push_back (render (t));

    // Pre-sized so each thread assigns to its own existing element and the vector never
    // reallocates.
    std::vector<harness::Channels> together (std::size (transposes));
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size (transposes); ++i)
            threads.emplace_back ([&, i] { together[i] = render (transposes[i]); });
        for (auto& t : threads)
            t.join();
    }

    // Exact comparison: any state shared between instances would show up as a difference.
    for (size_t i = 0; i < std::size (transposes); ++i)
        EXPECT_TRUE (together[i] == alone[i]) << "instance " << i << " sounded different while others ran";
}
