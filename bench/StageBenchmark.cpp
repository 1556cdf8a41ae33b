// Real-time factors of the engine: seconds of audio processed per second of CPU time.
#include "MelodrosselungProcessor.h"
#include "SignalFixtures.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace
{
    // Counts only this thread's CPU time, so time spent waiting or in other threads does not enter
    // the factors.
    double cpuSeconds()
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
    }

    // A sung vowel gliding over a fifth with vibrato: the detector, the correction and the shifter all work.
    std::vector<float> voice (double sampleRate, double seconds)
    {
        // 196 Hz raised by 7 semitones over each 2 s and then dropping back, plus 0.3 semitones of
        // slow vibrato: at t = 1 s about 3.42 semitones up, near 239 Hz.
        return fixtures::vowel (sampleRate,
                                [] (double t) { return 196.0 * std::pow (2.0, (7.0 * std::fmod (t, 2.0) / 2.0 + 0.3 * std::sin (6.0 * t)) / 12.0); },
                                (int) (seconds * sampleRate));
    }

    double engineRealTimeFactor (double sampleRate, int numChannels, int blockSize, const std::vector<float>& input)
    {
        MelodrosselungProcessor processor;
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        // The bus layout is set before prepareToPlay, so the engine prepares for the requested
        // channel count.
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;
        const int total = (int) input.size();

        const double start = cpuSeconds();
        for (int pos = 0; pos + blockSize <= total; pos += blockSize)
        {
            // The buffer is refilled each block because processBlock overwrites it; in stereo both
            // channels get the same mono input.
            for (int c = 0; c < numChannels; ++c)
                buffer.copyFrom (c, 0, input.data() + pos, blockSize);
            processor.processBlock (buffer, midi);
        }
        const double elapsed = cpuSeconds() - start;

        // Only whole blocks are processed and counted: 10 s at 44.1 kHz in blocks of 512 is 861
        // blocks, 440832 samples, 9.996 s. The floor on elapsed keeps the division finite.
        return (double) (total / blockSize * blockSize) / sampleRate / std::max (elapsed, 1e-9);
    }

    // The correction stage alone, once per 32-sample sub-block, on a gliding voiced pitch with gaps.
    double correctionRealTimeFactor (double sampleRate, double seconds)
    {
        CorrectionState correction;
        correction.prepare (sampleRate);
        CorrectionSettings settings;
        // Humanize and vibrato are switched on so that those paths also run.
        settings.humanizePercent = 30.0f;
        settings.vibratoCents = 30.0f;
        correction.setBlockSettings (settings);

        // One call per 32 samples: 13781 calls for 10 s at 44.1 kHz.
        const int subBlocks = (int) (seconds * sampleRate / 32.0);
        float sink = 0.0f;

        const double start = cpuSeconds();
        for (int k = 0; k < subBlocks; ++k)
        {
            // The pitch rises 7 semitones over each 2 s, then drops back.
            const auto f = 196.0 * std::pow (2.0, 7.0 * std::fmod (k * 32.0 / sampleRate, 2.0) / 24.0);
            // Voiced in 360 of every 400 sub-blocks, so each stretch is followed by a gap of 40
            // sub-blocks (1280 samples).
            const DetectorResult detected { k % 400 < 360, (float) (sampleRate / f), 1, sampleRate };
            // The shift ratios are summed so that the results are used and cannot be optimised
            // away; the sum is checked after timing.
            sink += correction.process (detected, 32, { 0xab5, -1.0f }).shiftRatio;
        }
        const double elapsed = cpuSeconds() - start;

        if (! std::isfinite (sink))
            std::printf ("correction produced a non-finite shift\n");

        return seconds / std::max (elapsed, 1e-9);
    }

    // The pitch detector alone, fed in 32-sample sub-blocks as the processor feeds it.
    double detectorRealTimeFactor (double sampleRate, int numChannels, const std::vector<float>& input)
    {
        PitchDetector detector;
        detector.prepare (sampleRate);
        detector.reset();
        detector.setBlockSettings (DetectorSettings::fromParameters (1.0f, 50.0f));

        const int total = (int) input.size() / 32 * 32;
        // In stereo the second channel reads the same samples as the first.
        const float* right = numChannels > 1 ? input.data() : nullptr;
        int voicedSubBlocks = 0;

        const double start = cpuSeconds();
        for (int pos = 0; pos < total; pos += 32)
        {
            detector.feed (input.data() + pos, right != nullptr ? right + pos : nullptr, 32);
            voicedSubBlocks += detector.getResult().voiced ? 1 : 0;
        }
        const double elapsed = cpuSeconds() - start;

        // Warns when fewer than half the sub-blocks were voiced: at 48 kHz for 10 s, fewer than
        // 7500 of 15000.
        if (voicedSubBlocks < total / 32 / 2)
            std::printf ("  (warning: the detector was voiced in only %d of %d sub-blocks)\n", voicedSubBlocks, total / 32);

        return (double) total / sampleRate / std::max (elapsed, 1e-9);
    }

    void printDetectorTable (double seconds)
    {
        std::printf ("\nPitch detector alone and whole engine (blocks of 512) on a voiced signal, real-time factor\n");
        std::printf ("%-10s %-8s %10s %10s\n", "rate", "layout", "detector", "engine");

        for (double rate : { 48000.0, 96000.0 })
        {
            // One input per rate serves both layouts and both measurements.
            const auto input = voice (rate, seconds);

            for (int channels : { 1, 2 })
                std::printf ("%-10.0f %-8s %10.0f %10.0f\n", rate, channels == 1 ? "mono" : "stereo",
                             detectorRealTimeFactor (rate, channels, input),
                             engineRealTimeFactor (rate, channels, 512, input));
        }
    }

    // The shifter alone, driven with the voice's own period (as an exact detector would report it), a
    // small correction that moves, the default flatten weight and a formant shift.
    double shifterRealTimeFactor (double sampleRate, int numChannels, const std::vector<float>& input)
    {
        PitchShifter shifter;
        shifter.prepare (sampleRate);
        shifter.setBlockSettings ({ 100.0f, 3.0f });

        const int total = (int) input.size() / 32 * 32;
        // Copies, because the shifter works in place; right starts as a copy of left.
        std::vector<float> left (input.begin(), input.begin() + total), right = left;

        const double start = cpuSeconds();
        for (int pos = 0; pos < total; pos += 32)
        {
            const double t = pos / sampleRate;
            // The same pitch curve as voice(), so the reported period matches the signal exactly.
            const double f = 196.0 * std::pow (2.0, (7.0 * std::fmod (t, 2.0) / 2.0 + 0.3 * std::sin (6.0 * t)) / 12.0);
            DetectorResult detected;
            detected.voiced = true;
            detected.period = (float) (sampleRate / f);
            CorrectionResult corrected;
            corrected.voiced = true;
            corrected.flattenWeight = 0.55f;
            // A correction of up to 0.3 semitones that moves with sin(t): at t = π/2 the ratio is
            // 2^(0.3/12), about 1.0175.
            corrected.shiftRatio = std::pow (2.0f, 0.3f * (float) std::sin (t) / 12.0f);
            shifter.setSubBlockControls (detected, corrected);
            shifter.process (left.data() + pos, numChannels > 1 ? right.data() + pos : nullptr, 32);
        }
        const double elapsed = cpuSeconds() - start;

        return (double) total / sampleRate / std::max (elapsed, 1e-9);
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Ten seconds of audio per case, long enough that the short clock readings at both ends matter
    // little.
    constexpr double seconds = 10.0;

    std::printf ("Whole engine on a sung vowel (%.0f s per case), real-time factor = audio seconds / CPU second\n", seconds);
    std::printf ("%-10s %-8s %8s %8s %8s\n", "rate", "layout", "32", "128", "512");

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = voice (rate, seconds);

        for (int channels : { 1, 2 })
        {
            std::printf ("%-10.0f %-8s", rate, channels == 1 ? "mono" : "stereo");
            for (int block : { 32, 128, 512 })
                std::printf (" %8.0f", engineRealTimeFactor (rate, channels, block, input));
            std::printf ("\n");
        }
    }

    std::printf ("\nCorrection stage alone (%.0f s per case), real-time factor\n", seconds);
    // The correction stage does not depend on the channel count, so it is measured for the rate
    // alone.
    for (double rate : { 44100.0, 96000.0 })
        std::printf ("%-10.0f %8.0f\n", rate, correctionRealTimeFactor (rate, seconds));

    printDetectorTable (seconds);

    std::printf ("\nShifter alone on a voiced signal (%.0f s per case), real-time factor\n", seconds);
    std::printf ("%-10s %8s %8s\n", "rate", "mono", "stereo");
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = voice (rate, seconds);
        std::printf ("%-10.0f %8.0f %8.0f\n", rate, shifterRealTimeFactor (rate, 1, input), shifterRealTimeFactor (rate, 2, input));
    }

    return 0;
}
