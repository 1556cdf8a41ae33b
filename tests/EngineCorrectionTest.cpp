// The whole engine through processBlock: detector, correction and shifter together on synthesised voices.
// The output pitch is measured with the plain autocorrelation meter of OutputPitch, not the engine's
// detector; an output sample i belongs to the input sample i - latency.
#include "AllocationGuard.h"
#include "OutputPitch.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
    using Parameters = std::vector<std::pair<juce::String, float>>;

    struct Render
    {
        harness::Channels output;
        int latency = 0;
    };

    Render renderEngine (const std::vector<float>& input, const Parameters& parameters, double rate = 48000.0,
                         int numChannels = 1, int blockSize = 512)
    {
        MelodrosselungProcessor processor;
        for (const auto& [id, value] : parameters)
            harness::setParameter (processor, id, value);

        harness::prepare (processor, rate, numChannels, blockSize);
        Render render;
        render.latency = processor.getLatencySamples();
        render.output = harness::render (processor, input, numChannels, blockSize);
        return render;
    }

    int samples (double rate, double seconds) { return (int) std::lround (seconds * rate); }

    // One sung note: a vowel around `midi` + detune, with optional vibrato and a glide into it.
    struct Note
    {
        double midi;
        double detuneCents;
        double vibratoCents = 0.0;
        double vibratoHz = 5.5;
        double glideFromCents = 0.0;   // starting offset of a glide into the note
        double glideSeconds = 0.0;
        double seconds = 0.6;
    };

    struct Phrase
    {
        std::vector<float> signal;
        std::vector<std::pair<int, int>> spans;   // input samples of every note
    };

    // Notes separated by short rests, so that every note starts afresh.
    Phrase sing (const std::vector<Note>& notes, double rate, double rest = 0.15)
    {
        Phrase phrase;
        phrase.signal.assign ((size_t) samples (rate, rest), 0.0f);

        for (const auto& note : notes)
        {
            const auto contour = [note] (double t)
            {
                double cents = note.detuneCents + note.vibratoCents * std::sin (6.283185307179586 * note.vibratoHz * t);
                if (t < note.glideSeconds)
                    cents += note.glideFromCents * (1.0 - t / note.glideSeconds);
                return fixtures::frequencyOf (note.midi + cents / 100.0);
            };

            const auto voice = fixtures::vowel (rate, contour, samples (rate, note.seconds));
            const int start = (int) phrase.signal.size();
            phrase.signal.insert (phrase.signal.end(), voice.begin(), voice.end());
            phrase.spans.push_back ({ start, (int) phrase.signal.size() });
            phrase.signal.insert (phrase.signal.end(), (size_t) samples (rate, rest), 0.0f);
        }

        return phrase;
    }

    // The largest deviation in cents from `targetMidi` of the output's pitch over the input span
    // [from, to), in windows of 2048 samples every 256.
    double largestDeviation (const Render& render, int from, int to, double rate, double targetMidi, double* mean = nullptr)
    {
        const auto& out = render.output[0];
        const auto values = measure::contour (out, from + render.latency, to + render.latency, 2048, 256, rate, 60.0, 1000.0);
        double largest = 0.0, sum = 0.0;

        for (auto f : values)
        {
            const double cents = f > 0.0 ? measure::cents (f, fixtures::frequencyOf (targetMidi)) : 1e6;
            sum += cents;
            if (std::abs (cents) > std::abs (largest))
                largest = cents;
        }

        if (mean != nullptr)
            *mean = values.empty() ? 0.0 : sum / (double) values.size();
        return largest;
    }

    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
}

//==============================================================================
TEST (EngineCorrection, OffScaleNotesLandOnTheScaleWithinAHundredMilliseconds)
{
    // C major, retune 20 ms (the defaults). Every note lies off a scale note by the detune given and is
    // expected on that scale note from 100 ms after its start until 40 ms before its abrupt end (where
    // the detector's frame already holds the silence after it and the correction holds its last value).
    const std::vector<Note> notes {
        { 57, +30 }, { 60, -40 }, { 64, +25 }, { 62, -45 }, { 67, +35 }, { 55, -30 }, { 65, +45 },
        { 64, +30, 25.0, 5.5 }, { 59, -35, 20.0, 6.0 }, { 69, +28, 30.0, 5.0 },
        { 62, +30, 0.0, 5.5, -150.0, 0.06 }, { 69, -30, 0.0, 5.5, +120.0, 0.05 }, { 52, +40, 15.0, 5.0, -100.0, 0.04 },
    };

    for (double rate : { 44100.0, 48000.0 })
    {
        const auto phrase = sing (notes, rate);
        const auto render = renderEngine (phrase.signal, {}, rate);

        for (size_t k = 0; k < notes.size(); ++k)
        {
            const auto& note = notes[k];
            SCOPED_TRACE ("note " + juce::String (note.midi).toStdString() + " detuned " + juce::String (note.detuneCents).toStdString()
                          + " cents, vibrato " + juce::String (note.vibratoCents).toStdString() + ", glide from "
                          + juce::String (note.glideFromCents).toStdString() + " at " + juce::String (rate).toStdString());
            const auto [start, end] = phrase.spans[k];
            double mean = 0.0;
            const double deviation = largestDeviation (render, start + samples (rate, 0.1), end - samples (rate, 0.04), rate, note.midi, &mean);
            std::printf ("[ landing ] %5.0f Hz note %2.0f %+4.0f cents (vibrato %2.0f, glide %+4.0f): largest %+6.2f cents, mean %+6.2f\n",
                         rate, note.midi, note.detuneCents, note.vibratoCents, note.glideFromCents, deviation, mean);
            EXPECT_NEAR (deviation, 0.0, 5.0) << "largest deviation from the scale note from 100 ms on, in cents";
        }
    }
}

TEST (EngineCorrection, SettingsMoveThePitchAsTheyShould)
{
    struct Case
    {
        const char* name;
        Parameters parameters;
        Note note;
        double expectedMidi;       // where the output belongs
        double from;               // seconds after the note's start from which it must be there
        double tolerance;          // cents
    };

    const Case cases[] = {
        { "retune 0 lands at once", { { "retune", 0.0f } }, { 60, -40 }, 60.0, 0.06, 3.0 },
        { "retune 0, held +35 cents", { { "retune", 0.0f } }, { 67, +35 }, 67.0, 0.06, 3.0 },
        { "retune 0 with vibrato", { { "retune", 0.0f } }, { 64, +30, 25.0 }, 64.0, 0.06, 3.0 },
        { "transpose +7 on a scale note", { { "transpose", 7.0f } }, { 57, 0 }, 64.0, 0.1, 5.0 },
        { "transpose -12 on a scale note", { { "transpose", -12.0f } }, { 64, 0 }, 52.0, 0.1, 5.0 },
        { "transpose +7 corrects as well", { { "transpose", 7.0f } }, { 60, +30 }, 67.0, 0.1, 5.0 },
        { "amount 50 % lands halfway", { { "amount", 50.0f } }, { 62, +40 }, 62.2, 0.1, 3.0 },
        { "amount 50 % from below", { { "amount", 50.0f } }, { 65, -36 }, 64.82, 0.1, 3.0 },
    };

    const double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto note = c.note;
        note.seconds = 0.8;
        const auto phrase = sing ({ note }, rate);
        const auto render = renderEngine (phrase.signal, c.parameters, rate);
        const auto [start, end] = phrase.spans[0];
        double mean = 0.0;
        const double deviation = largestDeviation (render, start + samples (rate, c.from), end, rate, c.expectedMidi, &mean);
        std::printf ("[ settings ] %-32s largest %+6.2f cents, mean %+6.2f cents from %.0f ms on\n", c.name, deviation, mean, 1000.0 * c.from);
        EXPECT_NEAR (deviation, 0.0, c.tolerance) << "largest deviation from note " << c.expectedMidi << " in cents";
    }
}

TEST (EngineCorrection, FormantShiftMovesTheEnvelopeWhileThePitchLands)
{
    const double rate = 48000.0;
    const Note note { 57, +30, 0.0, 5.5, 0.0, 0.0, 1.0 };   // 220 Hz + 30 cents, corrected to 220 Hz
    const auto phrase = sing ({ note }, rate);
    const auto [start, end] = phrase.spans[0];
    const int from = start + samples (rate, 0.3), length = 16384;

    const auto centroidFor = [&] (float formant)
    {
        const auto render = renderEngine (phrase.signal, { { "formant", formant } }, rate);
        const double deviation = largestDeviation (render, start + samples (rate, 0.1), end, rate, 57.0);
        EXPECT_NEAR (deviation, 0.0, 5.0) << "formant " << formant << ": largest pitch deviation from A3 in cents";
        return measure::harmonicCentroid (render.output[0], from + render.latency, length, rate, 220.0, 4000.0, 2.0);
    };

    const double neutral = centroidFor (0.0f);
    const double up = centroidFor (4.0f) / neutral;
    const double down = centroidFor (-4.0f) / neutral;
    std::printf ("[ formant ] engine: envelope centroid %.0f Hz; +4 st: x%.3f, -4 st: x%.3f\n", neutral, up, down);
    EXPECT_NEAR (up, 1.26, 0.12) << "formant +4: the envelope should move up by a factor 1.26";
    EXPECT_NEAR (down, 1.0 / 1.26, 0.08) << "formant -4: the envelope should move down by a factor 0.79";
}

//==============================================================================
TEST (EngineCorrection, MixZeroIsTheInputDelayedByTheLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string (rate));
        const auto input = fixtures::vowel (rate, [] (double t) { return 200.0 + 150.0 * t; }, samples (rate, 0.8));
        const auto render = renderEngine (input, { { "mix", 0.0f }, { "transpose", 5.0f }, { "formant", 2.0f } }, rate, 2, 480);

        for (const auto& channel : render.output)
        {
            int mismatch = -1;
            for (int i = 0; i < (int) input.size() && mismatch < 0; ++i)
            {
                const float expected = i >= render.latency ? input[(size_t) (i - render.latency)] : 0.0f;
                if (channel[(size_t) i] != expected)
                    mismatch = i;
            }
            EXPECT_EQ (mismatch, -1) << "expected the input delayed by exactly " << render.latency << " samples";
        }
    }
}

TEST (EngineCorrection, SteadyVoiceOnAScaleNoteStaysCloseToTheDelayedInput)
{
    const double rate = 48000.0;

    for (double midi : { 57.0, 64.0, 48.0 })
    {
        SCOPED_TRACE ("note " + std::to_string (midi));
        const double f0 = fixtures::frequencyOf (midi);
        const auto input = fixtures::vowel (rate, f0, samples (rate, 1.0));
        const auto render = renderEngine (input, {}, rate);
        const auto& out = render.output[0];
        const int start = render.latency + samples (rate, 0.15), n = (int) input.size();
        const double period = rate / f0;

        // A grain is laid at its synthesis point, a constant fraction of a period away from its mark,
        // so the copy may be shifted: the comparison allows the best shift within half a period.
        double bestSnr = -1e9, unshiftedSnr = 0.0;
        int bestShift = 0;
        for (int shift = -(int) (period / 2); shift <= (int) (period / 2); ++shift)
        {
            double signal = 0.0, error = 0.0;
            for (int i = start; i < n; ++i)
            {
                const double reference = input[(size_t) (i - render.latency - shift)];
                signal += reference * reference;
                error += (out[(size_t) i] - reference) * (out[(size_t) i] - reference);
            }
            const double snr = 10.0 * std::log10 (signal / std::max (error, 1e-30));
            if (shift == 0)
                unshiftedSnr = snr;
            if (snr > bestSnr)
            {
                bestSnr = snr;
                bestShift = shift;
            }
        }

        const double inputStep = measure::largestStep (input, 1, n);
        const double outputStep = measure::largestStep (out, 0, n);
        std::printf ("[ steady ] note %.0f: SNR %.1f dB against the delayed input shifted by %d samples (%.1f dB unshifted), largest step %.4f (input %.4f)\n",
                     midi, bestSnr, bestShift, unshiftedSnr, outputStep, inputStep);
        EXPECT_GT (bestSnr, 20.0) << "SNR in dB";
        EXPECT_LT (outputStep, 1.2 * inputStep) << "largest sample-to-sample step: a click";
    }
}

//==============================================================================
TEST (EngineCorrection, BlockSizeDoesNotChangeTheOutput)
{
    const double rate = 48000.0;
    const auto phrase = sing ({ { 60, -40 }, { 64, +30, 25.0 }, { 62, +30, 0.0, 5.5, -150.0, 0.06 } }, rate);
    const Parameters parameters { { "formant", 1.5f }, { "humanize", 20.0f } };
    const auto reference = renderEngine (phrase.signal, parameters, rate, 2, 32);

    // Multiples of the 32-sample sub-block see the same sub-blocks: the output is identical.
    for (int block : { 64, 512, 4096 })
    {
        const auto render = renderEngine (phrase.signal, parameters, rate, 2, block);
        for (size_t c = 0; c < 2; ++c)
        {
            int mismatch = -1;
            for (size_t i = 0; i < phrase.signal.size() && mismatch < 0; ++i)
                if (render.output[c][i] != reference.output[c][i])
                    mismatch = (int) i;
            EXPECT_EQ (mismatch, -1) << "blocks of " << block << ", channel " << c << ": first differing sample";
        }
    }

    // Other block sizes cut the sub-blocks elsewhere; the pitch must not change.
    for (int block : { 1, 33 })
    {
        const auto render = renderEngine (phrase.signal, parameters, rate, 2, block);
        for (size_t k = 0; k < phrase.spans.size(); ++k)
        {
            const auto [start, end] = phrase.spans[k];
            const int from = start + samples (rate, 0.15) + render.latency, length = end - start - samples (rate, 0.2);
            const double a = measure::frequency (render.output[0], from, length, rate);
            const double b = measure::frequency (reference.output[0], from, length, rate);
            EXPECT_NEAR (measure::cents (a, b), 0.0, 1.0) << "blocks of " << block << ", note " << k << ": " << a << " Hz against " << b << " Hz";
        }
    }
}

TEST (EngineCorrection, ProcessBlockAllocatesNothing)
{
    const double rate = 48000.0;
    const auto phrase = sing ({ { 60, -40 }, { 64, +30, 25.0 } }, rate);
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "formant", -2.0f);
    harness::prepare (processor, rate, 2, 256);
    harness::Channels channels (2, phrase.signal);

    AllocationGuard guard;
    harness::process (processor, channels, 256);
    EXPECT_EQ (guard.allocations(), 0u);
}

//==============================================================================
TEST (EngineCorrection, SilenceStaysSilentAndAVoiceStartsAndStopsCleanly)
{
    const double rate = 48000.0;
    const std::vector<float> silence ((size_t) samples (rate, 1.0), 0.0f);
    const auto quiet = renderEngine (silence, { { "transpose", 3.0f } }, rate, 2);
    for (const auto& channel : quiet.output)
        for (size_t i = 0; i < channel.size(); ++i)
            ASSERT_EQ (channel[i], 0.0f) << "sample " << i << " of silence";

    // A voice between two stretches of silence: silent output before and after it, no jumps.
    const auto phrase = sing ({ { 60, -40, 0.0, 5.5, 0.0, 0.0, 0.5 } }, rate, 0.5);
    const auto render = renderEngine (phrase.signal, {}, rate);
    const auto& out = render.output[0];
    const auto [start, end] = phrase.spans[0];
    const int reach = 3 * (int) std::ceil (rate / 70.0);

    for (int i = 0; i < (int) out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out[(size_t) i])) << "sample " << i;
        if (i < start + render.latency - reach || i >= end + render.latency + reach)
        {
            ASSERT_EQ (out[(size_t) i], 0.0f) << "sample " << i << " should be silent";
        }
    }

    EXPECT_LT (measure::largestStep (out, 0, (int) out.size()), 1.3 * measure::largestStep (phrase.signal, 0, (int) out.size()));
    const double level = measure::decibels (measure::rms (out, start + render.latency + 4800, end - start - 9600)
                                            / measure::rms (phrase.signal, start + 4800, end - start - 9600));
    EXPECT_NEAR (level, 0.0, 1.5) << "level of the corrected voice against the input, dB";
}

TEST (EngineCorrection, NonFiniteInputNeverHangsAndTheVoiceRecovers)
{
    const double rate = 48000.0;
    const Note note { 60, -40, 0.0, 5.5, 0.0, 0.0, 2.0 };
    auto phrase = sing ({ note }, rate);
    const auto [start, end] = phrase.spans[0];
    const int badFrom = start + samples (rate, 0.4), badTo = badFrom + samples (rate, 0.2);

    for (int i = badFrom; i < badTo; ++i)
        phrase.signal[(size_t) i] = (i / 100) % 3 == 0 ? notANumber : ((i / 100) % 3 == 1 ? infinity : -infinity);

    const auto render = renderEngine (phrase.signal, {}, rate, 2);

    for (const auto& channel : render.output)
        for (size_t i = 0; i < channel.size(); ++i)
            ASSERT_TRUE (std::isfinite (channel[i])) << "sample " << i;

    // Once the bad samples have left the detector's window, the voice is corrected again.
    const int from = badTo + samples (rate, 0.25);
    const double deviation = largestDeviation (render, from, end, rate, 60.0);
    EXPECT_NEAR (deviation, 0.0, 5.0) << "pitch after the bad samples, largest deviation from C4 in cents";
    const double level = measure::decibels (measure::rms (render.output[0], from + render.latency, end - from - 4800)
                                            / measure::rms (phrase.signal, from, end - from - 4800));
    EXPECT_NEAR (level, 0.0, 1.5) << "level after the bad samples, dB against the input";
}

//==============================================================================
TEST (EngineCorrection, LowVoicesAfterLoudAudioNeverBringItBack)
{
    // Voice "Tiefe Maennerstimme", retune 0: notes of 70 to 80 Hz, each after a loud noise burst and a
    // short rest, so that the ring slots ahead of the newest input still hold the burst. Grains must
    // never read them: the notes' output must equal that of the same input with silence in place of
    // the bursts. Noise leaves the detector unvoiced and the unvoiced marks do not look at the signal;
    // the rests, longer than the detector's frame, end the voice the same way in both runs.
    const double rate = 48000.0;
    const int burstLength = 5100, rest = 2100, noteLength = samples (rate, 0.4);
    std::vector<float> input, reference;
    std::vector<std::pair<int, int>> spans;

    for (double f : { 70.3, 70.8, 71.5, 72.5, 74.0, 77.0, 80.0 })
    {
        const auto note = fixtures::vowel (rate, [f] (double t) { return f * (1.0 - 0.01 * std::sin (30.0 * t)); },
                                           noteLength + 700, fixtures::Vowel::u);

        // Starting the vowel at a different point of its cycle moves its peaks against the marks.
        for (int phaseStep = 0; phaseStep < 12; ++phaseStep)
        {
            const auto burst = fixtures::noise (burstLength, 0.9f, (std::uint32_t) (spans.size() + 1));
            for (auto* signal : { &input, &reference })
                signal->insert (signal->end(), (size_t) rest, 0.0f);
            input.insert (input.end(), burst.begin(), burst.end());
            reference.insert (reference.end(), (size_t) burstLength, 0.0f);
            for (auto* signal : { &input, &reference })
                signal->insert (signal->end(), (size_t) rest, 0.0f);

            const int onset = (int) input.size();
            for (auto* signal : { &input, &reference })
                signal->insert (signal->end(), note.begin() + 53 * phaseStep, note.begin() + 53 * phaseStep + noteLength);
            spans.push_back ({ onset, onset + noteLength });
        }
    }

    const int h = (int) std::ceil (rate / 70.0);

    // A transposition makes the grains denser, so more of them fall where the mistake could happen.
    for (float transpose : { 0.0f, 7.0f })
    {
        const Parameters parameters { { "voice", 2.0f }, { "retune", 0.0f }, { "transpose", transpose } };
        const auto render = renderEngine (input, parameters, rate);
        const auto quietRender = renderEngine (reference, parameters, rate);
        double worst = 0.0;

        for (const auto& [onset, end] : spans)
        {
            // Grains near the note's end legitimately reach into the rest and the burst after it.
            const int from = onset + render.latency, to = end + render.latency - 3 * h;
            double largest = 0.0;
            for (int i = from; i < to; ++i)
                largest = std::max (largest, (double) std::abs (render.output[0][(size_t) i] - quietRender.output[0][(size_t) i]));

            worst = std::max (worst, largest);
            EXPECT_EQ (largest, 0.0) << "transpose " << transpose << ": the note starting at " << onset
                                     << " differs from the run without bursts by up to "
                                     << measure::decibels (largest / 0.9) << " dB re the burst";
        }

        std::printf ("[ low voices ] transpose %+.0f, %d notes after bursts: largest difference from the run without bursts %g\n",
                     transpose, (int) spans.size(), worst);
    }
}

//==============================================================================
TEST (EngineCorrection, RandomSettingsBlocksAndInputNeverHangOrPoisonTheOutput)
{
    // Every block gets random settings and a random length; the input switches between voices over the
    // whole detector range, noise, silence, non-finite bursts and very loud stretches.
    const char* ids[] = { "voice", "retune", "humanize", "flex", "nuance", "amount", "tracking",
                          "transpose", "formant", "vibdepth", "vibrate", "refhz", "mix", "key", "scale" };

    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string (rate));
        juce::Random random (42 + (int) rate);
        const int n = samples (rate, rate > 100000.0 ? 1.0 : 2.5);
        std::vector<float> input;

        while ((int) input.size() < n)
        {
            const int length = samples (rate, 0.05 + 0.25 * random.nextDouble());
            std::vector<float> segment;

            switch (random.nextInt (6))
            {
                case 0:  segment = fixtures::vowel (rate, 60.0 * std::pow (20.0, random.nextDouble()), length); break;
                case 1:  segment = fixtures::noise (length, 0.5f, (std::uint32_t) random.nextInt (1000) + 1); break;
                case 2:  segment.assign ((size_t) length, 0.0f); break;
                case 3:  segment = fixtures::vowel (rate, 70.0 + 20.0 * random.nextDouble(), length, fixtures::Vowel::u, 1.0f); break;
                case 4:  segment = fixtures::vowel (rate, 200.0, length);
                         for (int i = 0; i < length; i += 1 + random.nextInt (40))
                             segment[(size_t) i] = random.nextBool() ? notANumber : (random.nextBool() ? infinity : -infinity);
                         break;
                default: segment = fixtures::vowel (rate, 300.0, length, fixtures::Vowel::i, 1.0f);
                         for (auto& x : segment)
                             x *= 1.0e4f;
                         break;
            }

            input.insert (input.end(), segment.begin(), segment.end());
        }

        input.resize ((size_t) n);
        std::vector<bool> loud ((size_t) n, false);
        for (int i = 0; i < n; ++i)
            loud[(size_t) i] = ! std::isfinite (input[(size_t) i]) || std::abs (input[(size_t) i]) > 2.0f;

        MelodrosselungProcessor processor;
        harness::prepare (processor, rate, 2, 512);
        harness::Channels channels (2, input);
        juce::MidiBuffer midi;

        for (int start = 0; start < n;)
        {
            const int length = std::min (n - start, 1 + random.nextInt (1500));

            for (const auto* id : ids)
            {
                auto* parameter = processor.parameters.getParameter (id);
                parameter->setValueNotifyingHost (random.nextFloat());
            }

            float* pointers[] = { channels[0].data() + start, channels[1].data() + start };
            juce::AudioBuffer<float> buffer (pointers, 2, length);
            processor.processBlock (buffer, midi);
            start += length;
        }

        // Output is finite everywhere. Away from the very loud input it stays bounded: input peaks of 1 and
        // +12 dB of output gain give 4; short grains spread far apart may be raised further by the gain
        // rule (the square root of spacing over half-length), so the bound leaves a wide margin.
        const int latency = processor.getLatencySamples();
        const int h = (int) std::ceil (rate / 70.0);
        std::vector<int> loudBefore ((size_t) n + 1, 0);
        for (int i = 0; i < n; ++i)
            loudBefore[(size_t) i + 1] = loudBefore[(size_t) i] + (loud[(size_t) i] ? 1 : 0);

        float largest = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            const int from = juce::jlimit (0, n, i - latency - 4 * h), to = juce::jlimit (0, n, i - latency + 3 * h);
            const bool nearLoud = loudBefore[(size_t) to] > loudBefore[(size_t) from];

            for (size_t c = 0; c < 2; ++c)
            {
                const float y = channels[c][(size_t) i];
                ASSERT_TRUE (std::isfinite (y)) << "channel " << c << " sample " << i;
                if (! nearLoud)
                {
                    ASSERT_LT (std::abs (y), 50.0f) << "channel " << c << " sample " << i;
                    largest = std::max (largest, std::abs (y));
                }
            }
        }

        std::printf ("[ random ] %.0f Hz: largest output away from the loud input %.2f\n", rate, largest);
    }
}
