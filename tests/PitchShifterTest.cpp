// The shifter as a stage: driven with known periods and ratios, measured with the plain autocorrelation
// and Goertzel meters of OutputPitch, which share nothing with the engine's detector.
#include "AllocationGuard.h"
#include "OutputPitch.h"
#include "PitchShifter.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

namespace
{
    using Channels = std::vector<std::vector<float>>;
    // Controls are handed to the shifter only at positions that are multiples of this value.
    // runStage cuts its process calls so that none of them crosses one of these boundaries.
    constexpr int subBlock = 32;
    // The non-finite values below are fed in as controls, as settings and as input samples by the
    // clamp and robustness tests.
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    // Holds one sub-block's detector and correction values in a single struct. Tests build it by
    // brace initialisation in the order detectorVoiced, period, correctionVoiced, flatten, ratio,
    // so reordering these fields would silently change every case.
    struct Controls
    {
        bool detectorVoiced = true;
        // The period is in samples, for example 240 for a 200 Hz voice at 48 kHz.
        float period = 0.0f;
        bool correctionVoiced = true;
        float flatten = 0.0f;
        float ratio = 1.0f;
    };

    using ControlSource = std::function<Controls (int position)>;

    // Splits a Controls into the two result structs that setSubBlockControls takes. Fields of
    // those structs not set here keep their default values.
    void applyControls (PitchShifter& shifter, const Controls& controls)
    {
        DetectorResult detected;
        detected.voiced = controls.detectorVoiced;
        detected.period = controls.period;

        CorrectionResult corrected;
        corrected.voiced = controls.correctionVoiced;
        corrected.flattenWeight = controls.flatten;
        corrected.shiftRatio = controls.ratio;

        shifter.setSubBlockControls (detected, corrected);
    }

    // Returns a source that is voiced on both sides and gives the same values at every position.
    // For example, steady (240, 2) asks for a 240-sample period, an octave up and no flattening.
    ControlSource steady (float period, float ratio = 1.0f, float flatten = 0.0f)
    {
        return [=] (int) { return Controls { true, period, true, flatten, ratio }; };
    }

    // Returns any Controls unchanged at every position, including unvoiced or non-finite ones,
    // which steady cannot express.
    ControlSource fixed (Controls controls)
    {
        return [=] (int) { return controls; };
    }

    // The brace order is rate, mix, formant, chunk. So { rate } keeps mix 100 and formant 0, and {
    // rate, mix, formant } keeps calls of 32 samples.
    struct StageSettings
    {
        double sampleRate = 48000.0;
        float mix = 100.0f;
        float formant = 0.0f;
        int chunk = subBlock;   // samples per process call; controls still change on the 32-sample grid
    };

    // Prepares the shifter, sets the block settings once, then feeds the signal in calls of at
    // most chunk samples, processing the channel copies in place and returning them. Passing
    // inspect lets the caller read geometry, marks and progress afterwards; otherwise a local
    // shifter is used and dropped.
    Channels runStage (const StageSettings& settings, Channels channels, const ControlSource& controls,
                       PitchShifter* inspect = nullptr)
    {
        PitchShifter local;
        auto& shifter = inspect != nullptr ? *inspect : local;
        shifter.prepare (settings.sampleRate);
        shifter.setBlockSettings ({ settings.mix, settings.formant });

        // The length is taken from channel 0 only, so a second channel must be at least as long.
        const int total = (int) channels[0].size();

        for (int position = 0; position < total;)
        {
            // Controls are asked for only at a sub-block start, with that start's position. As a
            // result, small chunks see the same control sequence as whole sub-blocks, which
            // CallSizeDoesNotChangeTheOutput relies on.
            if (position % subBlock == 0)
            {
                applyControls (shifter, controls (position));
            }

            // Stops each call at the next sub-block boundary and at the end of the signal. For
            // example, with chunk 13 at position 26, min (13, 6, …) gives 6, so the next call
            // starts at 32, where new controls are applied first.
            const int length = std::min ({ settings.chunk, subBlock - position % subBlock, total - position });
            // Mono input passes nullptr as the second channel.
            shifter.process (channels[0].data() + position,
                             channels.size() > 1 ? channels[1].data() + position : nullptr, length);
            position += length;
        }

        return channels;
    }

    // Wraps the input as a single channel, so process receives no second channel.
    std::vector<float> runMono (const StageSettings& settings, const std::vector<float>& input,
                                const ControlSource& controls, PitchShifter* inspect = nullptr)
    {
        return runStage (settings, { input }, controls, inspect)[0];
    }

    // Compares exactly, with no tolerance, and counts two NaNs as equal. It returns the first
    // differing index, or -1 when length and content match. If one vector is a prefix of the
    // other, it returns the shorter length.
    int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        for (size_t n = 0; n < std::min (a.size(), b.size()); ++n)
            if (! (a[n] == b[n]) && ! (std::isnan (a[n]) && std::isnan (b[n])))
                return (int) n;
        return a.size() == b.size() ? -1 : (int) std::min (a.size(), b.size());
    }

    // Truncates toward zero, for example seconds (44100, 0.6) = 26460.
    int seconds (double sampleRate, double s) { return (int) (s * sampleRate); }
}

//==============================================================================
TEST (PitchShifterGeometry, FollowsTheSampleRate)
{
    // Gives the expected maximum period, analysis delay, latency and ring size at each rate. The
    // ring sizes are powers of two that double as the rate doubles.
    struct Case { double rate; int h, analysisDelay, latency, ringLength; };
    const Case cases[] = {
        { 22050.0, 315, 474, 793, 4096 },     { 44100.0, 630, 947, 1581, 8192 },
        { 48000.0, 686, 1031, 1721, 8192 },   { 88200.0, 1260, 1892, 3156, 16384 },
        { 96000.0, 1372, 2060, 3436, 16384 }, { 192000.0, 2743, 4116, 6863, 32768 },
    };

    for (const auto& c : cases)
    {
        // Each case is labelled so a failure names the rate it came from.
        SCOPED_TRACE ("sample rate " + std::to_string (c.rate));
        PitchShifter shifter;
        shifter.prepare (c.rate);
        const auto& geometry = shifter.getGeometry();
        EXPECT_EQ (geometry.maxPeriod, c.h);
        EXPECT_EQ (geometry.analysisDelay, c.analysisDelay);
        EXPECT_EQ (geometry.latency, c.latency);
        EXPECT_EQ (geometry.ringSize(), c.ringLength);
    }
}

//==============================================================================
TEST (PitchShifterMix, ZeroGivesTheInputDelayedByExactlyTheLatency)
{
    // With mix 0, the output must equal the input shifted by the latency bit for bit, with zeros
    // in front. This holds even though the controls ask for ratio 1.3 and flatten 0.5, so no wet
    // signal may leak in.
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE ("sample rate " + std::to_string (rate));
        const int n = seconds (rate, 0.6);
        // The two channels carry different waveforms, so a swap or blend between them would show
        // as a difference.
        const Channels input { fixtures::vowel (rate, 220.0, n), fixtures::sawtooth (rate, 330.0, n, 0.3f) };

        StageSettings settings;
        settings.sampleRate = rate;
        settings.mix = 0.0f;
        PitchShifter shifter;
        const auto output = runStage (settings, input, steady ((float) (rate / 220.0), 1.3f, 0.5f), &shifter);

        for (int c = 0; c < 2; ++c)
        {
            // Expected output is zero for the first latency samples, then input[i - latency].
            std::vector<float> expected ((size_t) n, 0.0f);
            for (int i = shifter.getGeometry().latency; i < n; ++i)
                expected[(size_t) i] = input[(size_t) c][(size_t) (i - shifter.getGeometry().latency)];

            EXPECT_EQ (firstDifference (output[(size_t) c], expected), -1)
                << "channel " << c << ": expected the input delayed by " << shifter.getGeometry().latency << " samples";
        }
    }
}

TEST (PitchShifterMix, FullHoldsOnlyTheResynthesisedVoiceAndHalfBlendsBoth)
{
    const double rate = 48000.0, f0 = 200.0;
    const int n = seconds (rate, 1.5);
    const auto input = fixtures::vowel (rate, f0, n);
    // The window runs from 0.5 s to 1.3 s, well past the latency and the onset.
    const int start = seconds (rate, 0.5), length = seconds (rate, 0.8);
    const double inputAtF0 = measure::toneAmplitude (input, start, length, rate, f0);

    StageSettings settings;
    // At 48 kHz, a 240-sample period is 200 Hz, the vowel's own pitch; ratio 2 then asks for 400
    // Hz.
    const auto full = runMono (settings, input, steady (240.0f, 2.0f));
    settings.mix = 50.0f;
    const auto half = runMono (settings, input, steady (240.0f, 2.0f));

    // An octave up has no component at the input's fundamental, so whatever is left there is dry signal.
    const double fullAtF0 = measure::decibels (measure::toneAmplitude (full, start, length, rate, f0) / inputAtF0);
    // At mix 50, a dry fundamental at half amplitude is 20 log10 (0.5) ≈ -6.02 dB.
    const double halfAtF0 = measure::decibels (measure::toneAmplitude (half, start, length, rate, f0) / inputAtF0);
    EXPECT_LT (fullAtF0, -40.0) << "mix 100: the dry fundamental should be gone, measured " << fullAtF0 << " dB";
    EXPECT_NEAR (halfAtF0, -6.02, 0.5) << "mix 50: half the dry fundamental expected, measured " << halfAtF0 << " dB";

    // The full-mix output's pitch over 8192 samples must be within 2 cents of twice f0.
    const double pitch = measure::frequency (full, start, 8192, rate);
    EXPECT_NEAR (measure::cents (pitch, 2.0 * f0), 0.0, 2.0) << "measured " << pitch << " Hz, expected 400 Hz";
}

//==============================================================================
TEST (PitchShifterSynthesis, SteadyVoiceAtRatioOneStaysCloseToTheInputWithoutClicks)
{
    // A grain is cut around its mark and laid at the synthesis point, so the copy may sit a constant
    // fraction of a period off the input: the comparison allows the best shift within half a period.
    struct Case { double f0; double periodError; };
    // periodError is the fraction by which the detector's period is wrong. At 330 Hz the true
    // period is 145.45 samples, and the shifter is told 147.64.
    const Case cases[] = { { 220.0, 0.0 }, { 110.0, 0.0 }, { 330.0, 0.015 }, { 150.0, -0.015 } };
    const double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("f0 " + std::to_string (c.f0) + " Hz, detector period error " + std::to_string (c.periodError));
        const int n = seconds (rate, 1.0);
        const auto input = fixtures::vowel (rate, c.f0, n);
        const double period = rate / c.f0;
        PitchShifter shifter;
        const auto output = runMono ({}, input, steady ((float) (period * (1.0 + c.periodError))), &shifter);

        // Starts scoring 0.1 s after the latency, so start-up output is excluded.
        const int start = shifter.getGeometry().latency + seconds (rate, 0.1);
        double bestSnr = -1e9;
        int bestShift = 0;

        // Tries every whole shift within half a period. At 220 Hz, (int) (218.18 / 2) = 109, so
        // shifts run from -109 to 109.
        for (int shift = -(int) (period / 2); shift <= (int) (period / 2); ++shift)
        {
            double signal = 0.0, error = 0.0;
            for (int i = start; i < n; ++i)
            {
                // The index stays non-negative because start exceeds the latency by 4800 samples,
                // which is more than any half period tested.
                const double reference = input[(size_t) (i - shifter.getGeometry().latency - shift)];
                signal += reference * reference;
                error += (output[(size_t) i] - reference) * (output[(size_t) i] - reference);
            }
            // The error is floored so that an exact match gives a large finite SNR rather than a
            // division by zero.
            const double snr = 10.0 * std::log10 (signal / std::max (error, 1e-30));
            if (snr > bestSnr)
            {
                bestSnr = snr;
                bestShift = shift;
            }
        }

        std::printf ("[ ratio 1 ] f0 %.0f Hz, period error %+.1f %%: SNR %.1f dB at a shift of %d samples\n",
                     c.f0, 100.0 * c.periodError, bestSnr, bestShift);
        EXPECT_GT (bestSnr, 25.0) << "SNR against the delayed input, measured " << bestSnr << " dB";

        // A click would make the output's largest step exceed the input's, whose own largest step
        // sets the bound with 20 % headroom.
        const double inputStep = measure::largestStep (input, 1, n);
        const double outputStep = measure::largestStep (output, start, n);
        EXPECT_LT (outputStep, 1.2 * inputStep) << "largest sample step: input " << inputStep << ", output " << outputStep;
    }
}

TEST (PitchShifterSynthesis, ShiftsThePitchByTheClampedRatio)
{
    // Holds the requested ratio and the ratio the output must show. The last two cases ask for
    // values outside the range and expect the limits 4 and 0.25.
    struct Case { const char* name; double f0; float ratio; double expectedRatio; };
    const Case cases[] = {
        { "fifth up", 220.0, std::pow (2.0f, 7.0f / 12.0f), std::pow (2.0, 7.0 / 12.0) },
        { "octave down", 220.0, 0.5f, 0.5 },
        { "octave up", 220.0, 2.0f, 2.0 },
        { "semitone up", 180.0, std::pow (2.0f, 1.0f / 12.0f), std::pow (2.0, 1.0 / 12.0) },
        { "30 cents down", 250.0, std::pow (2.0f, -0.3f / 12.0f), std::pow (2.0, -0.3 / 12.0) },
        { "ratio 6 is taken as 4", 150.0, 6.0f, 4.0 },
        { "ratio 0.1 is taken as 0.25", 320.0, 0.1f, 0.25 },
    };

    for (double rate : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (rate));
            const int n = seconds (rate, 1.2);
            const auto input = fixtures::vowel (rate, c.f0, n);
            StageSettings settings;
            settings.sampleRate = rate;
            // The detector's period is exactly rate / f0, so only the ratio decides the result.
            const auto output = runMono (settings, input, steady ((float) (rate / c.f0), c.ratio));

            const int start = seconds (rate, 0.5), length = seconds (rate, 0.5);
            // The search band of 40 to 1300 Hz covers every expected output, from 320 × 0.25 = 80
            // Hz up to 150 × 4 = 600 Hz.
            const double in = measure::frequency (input, start, length, rate, 40.0, 1300.0);
            const double out = measure::frequency (output, start, length, rate, 40.0, 1300.0);
            const double error = measure::cents (out, c.f0 * c.expectedRatio);
            // Gives the output's RMS level against the input's over the same window, in dB.
            const double level = measure::decibels (measure::rms (output, start, length) / measure::rms (input, start, length));
            std::printf ("[ ratio ] %-28s %6.0f Hz: input %.2f Hz, output %.2f Hz, %+.2f cents, level %+.2f dB\n",
                         c.name, rate, in, out, error, level);
            // Downwards, grains spread apart and the gain rule raises them by the square root of the
            // spacing, which keeps the level. Upwards, the harmonics of the new pitch sample the same
            // envelope more sparsely and the level falls (a fifth: about -3 dB on this vowel).
            if (c.expectedRatio < 1.1)
            {
                EXPECT_NEAR (level, 0.0, 2.0) << "output level against the input, dB";
            }
            // Checks the meter on the input first, so that an error in the output pitch cannot be
            // the meter's.
            EXPECT_NEAR (measure::cents (in, c.f0), 0.0, 0.5) << "the meter reads the input at " << in << " Hz";
            EXPECT_NEAR (error, 0.0, 3.0) << "expected " << c.f0 * c.expectedRatio << " Hz, measured " << out << " Hz";
        }
}

TEST (PitchShifterSynthesis, FlattenWeightReplacesTheVoicesOwnPeriodByTheSteadyOne)
{
    const double rate = 48000.0;
    const int n = seconds (rate, 1.5);
    // The pitch swings 200 Hz × 2^(±0.4/12), about ±40 cents, at 5.5 Hz.
    const auto input = fixtures::vowel (rate, [] (double t) { return 200.0 * std::pow (2.0, 0.4 * std::sin (6.2832 * 5.5 * t) / 12.0); }, n);

    // Converts each contour value to cents from 200 Hz and returns the standard deviation,
    // computed as sqrt(E[c²] − mean²). The mean is written to the caller's variable. The contour
    // starts 0.3 s in.
    const auto spread = [&] (const std::vector<float>& x, double& mean)
    {
        const auto values = measure::contour (x, seconds (rate, 0.3), n, 2048, 256, rate, 100.0, 400.0);
        double sum = 0.0, sumSquares = 0.0;
        for (auto f : values)
        {
            const double c = measure::cents (f, 200.0);
            sum += c;
            sumSquares += c * c;
        }
        mean = sum / (double) values.size();
        return std::sqrt (sumSquares / (double) values.size() - mean * mean);
    };

    double inputMean = 0.0, flatMean = 0.0, followMean = 0.0;
    const double inputSpread = spread (input, inputMean);
    // A period of 240 at 48 kHz is 200 Hz. With flatten 1 the output should hold that period, so
    // both the spread and the mean in cents stay near 0.
    const double flatSpread = spread (runMono ({}, input, steady (240.0f, 1.0f, 1.0f)), flatMean);
    // With flatten 0 the output follows the voice's own periods and must keep at least 80 % of the
    // input's vibrato spread.
    const double followSpread = spread (runMono ({}, input, steady (240.0f, 1.0f, 0.0f)), followMean);

    std::printf ("[ flatten ] vibrato spread: input %.1f cents, flatten 1: %.1f cents, flatten 0: %.1f cents\n",
                 inputSpread, flatSpread, followSpread);
    EXPECT_LT (flatSpread, 3.0) << "flatten 1 should hold the detector's steady period";
    EXPECT_NEAR (flatMean, 0.0, 3.0) << "flatten 1: mean pitch in cents from 200 Hz";
    EXPECT_GT (followSpread, 0.8 * inputSpread) << "flatten 0 should keep the vibrato of " << inputSpread << " cents";
}

TEST (PitchShifterSynthesis, FormantShiftMovesTheEnvelopeAndKeepsThePitch)
{
    const double rate = 48000.0, f0 = 150.0;
    const int n = seconds (rate, 1.2);
    // The fixture's glottal source falls 12 dB per octave; the centroid takes that slope out (k^2) so
    // that it follows the formants.
    const auto input = fixtures::vowel (rate, f0, n, fixtures::Vowel::a);
    // Measures from 0.5 s over 16384 samples, about 0.34 s, which stays inside the 1.2 s signal.
    const int start = seconds (rate, 0.5), length = 16384;

    StageSettings settings;
    // Writes formant into the shared settings, captured by reference, so each call changes it for
    // the next. It runs the stage, checks that the pitch stays within 3 cents of f0, and returns
    // the output's harmonic centroid up to 4000 Hz.
    const auto centroid = [&] (float formant)
    {
        settings.formant = formant;
        // 48000 / 150 = 320 samples, the vowel's true period.
        const auto output = runMono (settings, input, steady (320.0f));
        const double pitch = measure::frequency (output, start, 8192, rate);
        EXPECT_NEAR (measure::cents (pitch, f0), 0.0, 3.0) << "formant " << formant << ": pitch " << pitch << " Hz";
        return measure::harmonicCentroid (output, start, length, rate, f0, 4000.0, 2.0);
    };

    // Formant 0 must leave the centroid within 3 % of the input's, so the ratios below measure the
    // shift and not the resynthesis.
    const double neutral = centroid (0.0f);
    const double up = centroid (4.0f) / neutral;
    const double down = centroid (-4.0f) / neutral;
    std::printf ("[ formant ] envelope centroid %.0f Hz; +4 st: x%.3f, -4 st: x%.3f (2^(4/12) = 1.260)\n", neutral, up, down);
    EXPECT_NEAR (neutral / measure::harmonicCentroid (input, start, length, rate, f0, 4000.0, 2.0), 1.0, 0.03);
    // 2^(4/12) ≈ 1.26. The allowed error is wider upwards (0.12) than downwards (0.08).
    EXPECT_NEAR (up, 1.26, 0.12) << "formant +4 st: envelope should move up by a factor 1.26";
    EXPECT_NEAR (down, 1.0 / 1.26, 0.08) << "formant -4 st: envelope should move down by a factor 0.79";
}

//==============================================================================
TEST (PitchShifterMarks, UnvoicedMarksStepByThePeriodOf180HzWithoutLookingAtTheSignal)
{
    // 245 samples at 44.1 kHz; at 48 kHz a fractional step that the marks keep, unrounded.
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE ("sample rate " + std::to_string (rate));
        // The step is divided in float and then widened, so the expected value is the float
        // quotient. 44100 / 180 is exactly 245; 48000 / 180 ≈ 266.67.
        const double step = (double) ((float) rate / 180.0f);
        PitchShifter shifter;
        const auto input = fixtures::noise (seconds (rate, 0.5), 0.3f);
        // The input is noise, and both the detector and the correction report unvoiced.
        runMono ({ rate }, input, fixed ({ false, 0.0f, false, 0.0f, 1.0f }), &shifter);

        // Every mark up to the newest input sample is placed, none beyond it.
        const auto progress = shifter.progressForTests();
        // Marks sit at 0, step, 2·step and so on, up to writePos − 1. For example, with writePos
        // 22050 and step 245, floor (22049 / 245) = 89 gives 90 marks, the last at 21805.
        EXPECT_EQ (progress.markCount, (juce::int64) std::floor ((double) (progress.writePos - 1) / step) + 1);

        for (juce::int64 m = 0; m < progress.markCount; ++m)
        {
            EXPECT_FALSE (shifter.markForTests (m).voiced);
            // The tolerance grows by 1e-9 per mark, allowing for rounding accumulated along the
            // chain.
            EXPECT_NEAR (shifter.markForTests (m).position, step * (double) m, 1e-9 * (double) m) << "mark " << m;
        }
    }
}

TEST (PitchShifterMarks, VoicedMarksFollowTheWaveformEvenWithAnInexactPeriod)
{
    // The input repeats every 240 samples; the detector's period may be a few percent off, and the
    // cross-correlation must still put the marks one true period apart.
    const double rate = 48000.0;
    const auto input = fixtures::vowel (rate, 200.0, seconds (rate, 1.0));

    // Besides the true period, the detector is told one 5 % long and one about 4 % short.
    for (float detectorPeriod : { 240.0f, 252.0f, 230.0f })
    {
        SCOPED_TRACE ("detector period " + std::to_string (detectorPeriod));
        PitchShifter shifter;
        runMono ({}, input, steady (detectorPeriod), &shifter);

        double sum = 0.0;
        const int count = 150;
        const auto markCount = shifter.progressForTests().markCount;
        // Only the last 150 marks are checked, long after voicing began.
        for (auto m = markCount - count; m < markCount; ++m)
        {
            const auto& mark = shifter.markForTests (m);
            ASSERT_TRUE (mark.voiced);
            const double spacing = mark.position - shifter.markForTests (m - 1).position;
            // Each spacing must be within half a sample of 240, and the mean within 0.05.
            EXPECT_NEAR (spacing, 240.0, 0.5) << "mark " << m;
            sum += spacing;
        }

        EXPECT_NEAR (sum / count, 240.0, 0.05) << "mean mark spacing in samples";
    }
}

// Each aligned mark where a plain transcription of the search puts it: coarse offsets, the step to a better
// odd neighbour, the parabola's vertex. Scores summed one by one here, so the positions agree to rounding
// (a wrongly chosen offset or neighbour score moves a mark by far more). A vibrato keeps the spacing
// changing, and the input crosses the rings' end several times. A voice repeating itself exactly every 40
// samples, searched with a period five times as long, gives exact ties between offsets 40 apart: the
// first must win.
TEST (PitchShifterMarks, AlignedMarksAreWhereThePlainCorrelationSearchPutsThem)
{
    // detectorShare scales the true period the shifter is told. exactRepeats makes the input
    // repeat every 40 samples; at 1200 Hz and 48 kHz that is one period, and share 5 gives a
    // search period of 200.
    struct Case { double rate; double hz; float detectorShare; bool exactRepeats; };
    const Case cases[] = { { 44100.0, 110.0, 1.0f, false }, { 48000.0, 210.0, 1.03f, false }, { 96000.0, 150.0, 0.97f, false },
                           { 48000.0, 1200.0, 5.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, voice at " + std::to_string (c.hz) + " Hz");
        // The other cases carry a 3 % vibrato at 5.5 Hz, so the mark spacing keeps changing.
        auto input = fixtures::vowel (c.rate, [&] (double t) { return c.hz * (1.0 + (c.exactRepeats ? 0.0 : 0.03) * std::sin (2.0 * M_PI * 5.5 * t)); },
                                      seconds (c.rate, 0.7), fixtures::Vowel::o);
        // Copies every sample from 40 on from the one 40 earlier, so correlation scores at offsets
        // 40 apart tie exactly.
        if (c.exactRepeats)
            for (size_t n = 40; n < input.size(); ++n)
                input[n] = input[n - 40];

        // This is the same float period the shifter receives through steady.
        const auto period = c.detectorShare * (float) (c.rate / c.hz);

        PitchShifter shifter;
        runMono ({ c.rate }, input, steady (period), &shifter);

        const auto at = [&] (juce::int64 position) { return (double) input[(size_t) position]; };
        const auto markCount = shifter.progressForTests().markCount;
        int checked = 0;

        // Replays the search for the last usableMarks − 1 marks, each from its predecessor. Marks
        // whose predecessor is unvoiced are skipped because they are not aligned this way.
        for (auto m = markCount - PitchShifter::usableMarks + 1; m < markCount; ++m)
        {
            const auto& last = shifter.markForTests (m - 1);
            if (! last.voiced)
                continue;

            // The candidate is the previous mark plus one period, rounded to a whole sample.
            const auto candidate = (juce::int64) std::llround (last.position + (double) period);
            // For 48 kHz at 210 Hz with share 1.03, period ≈ 235.43. That gives reach 47 and half
            // 117; the floors of 2 and 8 apply only to short periods.
            const int reach = std::max (2, (int) (0.2f * period)), half = std::max (8, (int) (0.5f * period));
            const auto reference = (juce::int64) std::llround (last.position);
            // Correlates every second sample of a window of ±half around the shifted candidate
            // with the window at the previous mark, divided by the root energy of the candidate
            // window. The reference energy is the same for every offset, so leaving it out does
            // not change which offset wins.
            const auto score = [&] (int offset)
            {
                double product = 0.0, energy = 0.0;
                for (int k = -half; k <= half; k += 2)
                {
                    product += at (candidate + offset + k) * at (reference + k);
                    energy += at (candidate + offset + k) * at (candidate + offset + k);
                }
                return product / std::sqrt (1e-12 + energy);
            };

            int best = 0;
            double bestScore = -1e30;
            // The coarse pass tries even offsets only. Because the comparison is strict, the first
            // of equal scores is kept, which is the tie rule the exact-repeat case checks.
            for (int offset = -reach; offset <= reach; offset += 2)
                if (const double s = score (offset); s > bestScore)
                    std::tie (best, bestScore) = std::make_pair (offset, s);

            // Then tries the odd neighbour below, and the one above only if the one below did not
            // win.
            if (const double s = score (best - 1); s > bestScore)
                std::tie (best, bestScore) = std::make_pair (best - 1, s);
            else if (const double t = score (best + 1); t > bestScore)
                std::tie (best, bestScore) = std::make_pair (best + 1, t);

            // Fits a parabola through the best score and its neighbours. The vertex offset 0.5
            // (below − above) / curvature is used only at a true maximum (negative curvature) and
            // is limited to ±0.5.
            const double below = score (best - 1), above = score (best + 1);
            const double curvature = below - 2.0 * bestScore + above;
            const double step = curvature < -1e-12 ? juce::jlimit (-0.5, 0.5, 0.5 * (below - above) / curvature) : 0.0;
            // Adds back the previous mark's fractional part, since the window was placed at its
            // rounded position.
            const double expected = (double) (candidate + best) + step + (last.position - (double) reference);

            EXPECT_NEAR (shifter.markForTests (m).position, expected, 1e-6) << "mark " << m;
            ++checked;
        }

        // Requires more than 50 marks compared, so a run with few voiced marks cannot pass by
        // checking almost nothing.
        EXPECT_GT (checked, 50) << "aligned marks compared";
    }
}

TEST (PitchShifterMarks, FirstVoicedMarkSitsOnTheLargestPeakOfItsWindow)
{
    const double rate = 48000.0;
    const auto input = fixtures::vowel (rate, 180.0, seconds (rate, 0.5));
    // 6400 = 200 × 32.
    const int voicedFrom = 6400;   // a sub-block boundary
    const float period = (float) (rate / 180.0);

    PitchShifter shifter;
    runMono ({}, input, [&] (int position) {
        return position < voicedFrom ? Controls { false, 0.0f, false, 0.0f, 1.0f } : Controls { true, period, true, 0.0f, 1.0f };
    }, &shifter);

    juce::int64 first = -1;
    const auto markCount = shifter.progressForTests().markCount;
    // Looks back up to 250 marks for a voiced mark after an unvoiced one. If there are several
    // such transitions, the last is kept.
    for (auto m = std::max<juce::int64> (1, markCount - 250); m < markCount; ++m)
        if (shifter.markForTests (m).voiced && ! shifter.markForTests (m - 1).voiced)
            first = m;

    ASSERT_GE (first, 0) << "no voiced mark after the unvoiced ones";
    // The window is ±half around the predecessor plus one period, as the aligned search would
    // place it.
    const auto candidate = (juce::int64) std::llround (shifter.markForTests (first - 1).position + (double) period);
    const int half = (int) (0.5f * period);
    const auto position = (juce::int64) shifter.markForTests (first).position;
    // The mark must sit on a whole sample, with no interpolated fraction.
    EXPECT_EQ ((double) position, shifter.markForTests (first).position) << "peak picking gives a whole position";

    // No sample in the window may be larger in magnitude than the sample at the mark.
    for (auto j = candidate - half; j <= candidate + half; ++j)
        EXPECT_GE (std::abs (input[(size_t) position]), std::abs (input[(size_t) j])) << "sample " << j;
}

//==============================================================================
TEST (PitchShifterClamps, OutOfRangeAndNonFiniteControlsActLikeTheirLimits)
{
    const double rate = 44100.0;
    // A glide from 160 Hz to 216 Hz over the 0.7 s, so output depends on the controls throughout.
    const auto input = fixtures::vowel (rate, [] (double t) { return 160.0 + 80.0 * t; }, seconds (rate, 0.7));
    // The base case is voiced on both sides, with period 250, flatten 0.5 and ratio 1.2. Each case
    // changes only what its name states.
    const Controls base { true, 250.0f, true, 0.5f, 1.2f };
    // Returns a copy of base with one change applied.
    const auto with = [&] (std::function<void (Controls&)> change) { auto c = base; change (c); return c; };

    struct Case { const char* name; Controls given, equivalent; };
    const Case cases[] = {
        { "period 5 counts as 8", with ([] (auto& c) { c.period = 5.0f; }), with ([] (auto& c) { c.period = 8.0f; }) },
        { "period 1 counts as unvoiced", with ([] (auto& c) { c.period = 1.0f; }), with ([] (auto& c) { c.detectorVoiced = false; }) },
        { "period 0.5 counts as unvoiced", with ([] (auto& c) { c.period = 0.5f; }), with ([] (auto& c) { c.detectorVoiced = false; }) },
        { "period beyond h counts as h", with ([] (auto& c) { c.period = 5000.0f; }), with ([] (auto& c) { c.period = 630.0f; }) },
        { "ratio 9 counts as 4", with ([] (auto& c) { c.ratio = 9.0f; }), with ([] (auto& c) { c.ratio = 4.0f; }) },
        { "ratio 0.1 counts as 0.25", with ([] (auto& c) { c.ratio = 0.1f; }), with ([] (auto& c) { c.ratio = 0.25f; }) },
        { "flatten 3 counts as 1", with ([] (auto& c) { c.flatten = 3.0f; }), with ([] (auto& c) { c.flatten = 1.0f; }) },
        { "flatten -2 counts as 0", with ([] (auto& c) { c.flatten = -2.0f; }), with ([] (auto& c) { c.flatten = 0.0f; }) },
        { "flatten is 0 while the correction is unvoiced", with ([] (auto& c) { c.correctionVoiced = false; c.flatten = 1.0f; }),
                                                           with ([] (auto& c) { c.flatten = 0.0f; }) },
        { "NaN ratio counts as 1", with ([] (auto& c) { c.ratio = notANumber; }), with ([] (auto& c) { c.ratio = 1.0f; }) },
        { "infinite ratio counts as 4", with ([] (auto& c) { c.ratio = infinity; }), with ([] (auto& c) { c.ratio = 4.0f; }) },
        { "negative infinite ratio counts as 0.25", with ([] (auto& c) { c.ratio = -infinity; }), with ([] (auto& c) { c.ratio = 0.25f; }) },
        { "NaN flatten counts as 0", with ([] (auto& c) { c.flatten = notANumber; }), with ([] (auto& c) { c.flatten = 0.0f; }) },
        { "NaN period counts as unvoiced", with ([] (auto& c) { c.period = notANumber; }), with ([] (auto& c) { c.detectorVoiced = false; }) },
        { "infinite period counts as h", with ([] (auto& c) { c.period = infinity; }), with ([] (auto& c) { c.period = 630.0f; }) },
    };

    // The limits themselves must matter, or the comparisons below prove nothing.
    EXPECT_NE (firstDifference (runMono ({ rate }, input, fixed (with ([] (auto& c) { c.period = 8.0f; }))),
                                runMono ({ rate }, input, fixed (with ([] (auto& c) { c.period = 12.0f; })))), -1);
    // Ratio 4 and 3.5 must also differ, or the clamped-ratio cases would compare nothing.
    EXPECT_NE (firstDifference (runMono ({ rate }, input, fixed (with ([] (auto& c) { c.ratio = 4.0f; }))),
                                runMono ({ rate }, input, fixed (with ([] (auto& c) { c.ratio = 3.5f; })))), -1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PitchShifter shifter;
        // The given run keeps its shifter so its progress can be read after the run.
        const auto given = runMono ({ rate }, input, fixed (c.given), &shifter);
        const auto equivalent = runMono ({ rate }, input, fixed (c.equivalent));
        EXPECT_EQ (firstDifference (given, equivalent), -1) << "outputs differ from that sample on";
        const auto progress = shifter.progressForTests();
        // After every case, synthPos must be at least writePos − analysisDelay.
        EXPECT_LE ((double) (progress.writePos - shifter.getGeometry().analysisDelay) - progress.synthPos, 0.0)
            << "the synthesis point fell behind";
    }
}

TEST (PitchShifterClamps, OutOfRangeAndNonFiniteSettingsActLikeTheirLimits)
{
    const double rate = 44100.0;
    const auto input = fixtures::vowel (rate, 170.0, seconds (rate, 0.5));
    struct Case { const char* name; float mix, formant, equivalentMix, equivalentFormant; };
    const Case cases[] = {
        { "mix 150 counts as 100", 150.0f, 0.0f, 100.0f, 0.0f },
        { "mix -20 counts as 0", -20.0f, 2.0f, 0.0f, 2.0f },
        { "NaN mix counts as 100", notANumber, 2.0f, 100.0f, 2.0f },
        { "formant 13 counts as 12 (factor 2)", 100.0f, 13.0f, 100.0f, 12.0f },
        { "formant -13 counts as -12 (factor 0.5)", 100.0f, -13.0f, 100.0f, -12.0f },
        { "NaN formant counts as 0", 100.0f, notANumber, 100.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Chunk stays 32. A period of 259 is near 44100 / 170 ≈ 259.4, and ratio 1.1 makes the wet
        // path differ from the dry one.
        const auto given = runMono ({ rate, c.mix, c.formant }, input, steady (259.0f, 1.1f));
        const auto equivalent = runMono ({ rate, c.equivalentMix, c.equivalentFormant }, input, steady (259.0f, 1.1f));
        EXPECT_EQ (firstDifference (given, equivalent), -1) << "outputs differ from that sample on";
    }
}

//==============================================================================
TEST (PitchShifterRobustness, SilenceStaysSilent)
{
    const std::vector<float> silence ((size_t) seconds (48000.0, 0.5), 0.0f);
    // Formant 3, ratio 0.7 and flatten 0.3 are all away from neutral, yet both channels must stay
    // exactly zero.
    const auto output = runStage ({ 48000.0, 100.0f, 3.0f }, { silence, silence }, steady (200.0f, 0.7f, 0.3f));

    for (const auto& channel : output)
        EXPECT_EQ (firstDifference (channel, silence), -1) << "expected exact silence";
}

TEST (PitchShifterRobustness, AVoiceThatStartsAndStops)
{
    const double rate = 48000.0;
    // onset 14400, end 38400, n 62400 samples.
    const int onset = seconds (rate, 0.3), end = seconds (rate, 0.8), n = seconds (rate, 1.3);
    // Rises from 200 Hz at the voice's start to 250 Hz at its end, 0.5 s later.
    const auto glide = [] (double t) { return 200.0 + 100.0 * t; };
    const auto voice = fixtures::vowel (rate, glide, end - onset);
    std::vector<float> input ((size_t) n, 0.0f);
    std::copy (voice.begin(), voice.end(), input.begin() + onset);

    // The detector follows some milliseconds late.
    const int lag = seconds (rate, 0.02);
    PitchShifter shifter;
    const auto output = runMono ({}, input, [&] (int position) {
        // Unvoiced until onset + lag and again from end + lag. In between, the period follows the
        // glide with flatten 0.3 and a semitone up.
        if (position < onset + lag || position >= end + lag)
            return Controls { false, 0.0f, false, 0.0f, 1.0f };
        return Controls { true, (float) (rate / glide ((position - onset) / rate)), true, 0.3f, std::pow (2.0f, 1.0f / 12.0f) };
    }, &shifter);

    // Outside the voice, moved by the latency and widened by three maximum periods on each side,
    // every output sample must be exactly zero.
    const int reach = 3 * shifter.getGeometry().maxPeriod;
    for (int i = 0; i < n; ++i)
    {
        if (i < onset + shifter.getGeometry().latency - reach || i >= end + shifter.getGeometry().latency + reach)
        {
            ASSERT_EQ (output[(size_t) i], 0.0f) << "sample " << i << " should be silent";
        }
    }

    // Skips 2400 samples at each edge of the voice so onset and release do not weigh on the level.
    const double inputLevel = measure::rms (input, onset + 2400, end - onset - 4800);
    const double outputLevel = measure::rms (output, onset + shifter.getGeometry().latency + 2400, end - onset - 4800);
    EXPECT_NEAR (measure::decibels (outputLevel / inputLevel), 0.0, 1.5) << "level of the voice, dB";
    // The largest step over the whole output may exceed the input's by at most 30 %.
    EXPECT_LT (measure::largestStep (output, 0, n), 1.3 * measure::largestStep (input, 0, n)) << "largest step";
}

TEST (PitchShifterRobustness, NonFiniteInputPassesAndTheVoiceRecovers)
{
    const double rate = 48000.0;
    const int n = seconds (rate, 1.5);
    // The two channels use different vowels, so each must recover on its own.
    const Channels clean { fixtures::vowel (rate, 200.0, n), fixtures::vowel (rate, 200.0, n, fixtures::Vowel::o) };
    auto bad = clean;
    const int badFrom = seconds (rate, 0.3), badTo = seconds (rate, 0.55);

    // Places three kinds of bad input between 14400 and 26400. First, 500 samples of NaN on the
    // left and +inf on the right. Then 50 samples of −inf on both channels. Then single NaNs every
    // 997 samples, on the channel picked by the sample index's parity.
    for (int i = badFrom; i < badFrom + 500; ++i)
    {
        bad[0][(size_t) i] = notANumber;
        bad[1][(size_t) i] = infinity;
    }
    for (int i = badFrom + 4000; i < badFrom + 4050; ++i)
        bad[0][(size_t) i] = bad[1][(size_t) i] = -infinity;
    for (int i = badFrom + 6000; i < badTo; i += 997)
        bad[(size_t) (i % 2)][(size_t) i] = notANumber;

    // Either the detector drops the voice while the bad samples fill its window, or it holds the voice
    // throughout. In the second case the mark chain runs on through the gap by correlation and need not
    // meet the waveform's peaks again, which changes the level a little, not the pitch.
    struct Case { float ratio; bool holdsVoice; double levelTolerance; };
    // Each ratio is run once with the voice dropped and once held. The level tolerance is wider
    // when it is held.
    for (const auto& c : { Case { 1.0f, false, 0.5 }, Case { 1.5f, false, 0.5 }, Case { 0.6f, false, 0.5 },
                           Case { 1.0f, true, 6.0 }, Case { 1.5f, true, 6.0 }, Case { 0.6f, true, 6.0 } })
    {
        const float ratio = c.ratio;
        SCOPED_TRACE ("ratio " + std::to_string (ratio) + (c.holdsVoice ? ", voice held" : ", voice dropped"));
        const auto controls = [&] (int position) {
            // When dropped, the voice is unvoiced from badFrom until 2048 samples after badTo.
            if (! c.holdsVoice && position >= badFrom && position < badTo + 2048)
                return Controls { false, 0.0f, false, 0.0f, ratio };
            return Controls { true, 240.0f, true, 0.5f, ratio };
        };
        PitchShifter shifter;
        const auto output = runStage ({}, bad, controls, &shifter);
        // The reference is the same controls on the clean input.
        const auto reference = runStage ({}, clean, controls);

        for (size_t channel = 0; channel < 2; ++channel)
        {
            // Every output sample of both channels must be finite, including those inside the bad
            // region.
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (output[channel][(size_t) i])) << "channel " << channel << " sample " << i;

            // Measures from three maximum periods past the latency-shifted end of the bad region,
            // up to the end of the signal.
            const int from = badTo + shifter.getGeometry().latency + 3 * shifter.getGeometry().maxPeriod;
            const double level = measure::decibels (measure::rms (output[channel], from, n - from)
                                                    / measure::rms (reference[channel], from, n - from));
            const double pitch = measure::frequency (output[channel], from, 8192, rate);
            EXPECT_NEAR (level, 0.0, c.levelTolerance) << "channel " << channel << ": level after the bad samples, dB against a clean run";
            EXPECT_NEAR (measure::cents (pitch, 200.0 * ratio), 0.0, 3.0) << "channel " << channel << ": pitch after recovery " << pitch << " Hz";
        }
    }
}

TEST (PitchShifterRobustness, CallSizeDoesNotChangeTheOutput)
{
    const double rate = 44100.0;
    const int n = seconds (rate, 0.6);
    const Channels input { fixtures::vowel (rate, [] (double t) { return 150.0 + 200.0 * t; }, n), fixtures::noise (n, 0.2f) };
    // The period follows the glide. The ratio rises linearly from 0.9 to 1.2, and flatten stays
    // 0.4.
    const auto controls = [&] (int position) { return Controls { true, (float) (rate / (150.0 + 200.0 * position / rate)), true, 0.4f, 0.9f + 0.3f * (float) position / (float) n }; };
    // Calls of 32 samples are the reference. Smaller calls must give bit-identical output on both
    // channels.
    const auto reference = runStage ({ rate, 80.0f, 1.5f, 32 }, input, controls);

    // Calls of 7 and 13 samples end off the grid, so runStage has to shorten some of them at the
    // boundaries.
    for (int chunk : { 1, 7, 13 })
    {
        const auto output = runStage ({ rate, 80.0f, 1.5f, chunk }, input, controls);
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ (firstDifference (output[c], reference[c]), -1) << "calls of " << chunk << " samples, channel " << c;
    }
}

TEST (PitchShifterRobustness, BeforePreparationTheAudioPassesUnchanged)
{
    const auto input = fixtures::vowel (44100.0, 200.0, 256);
    auto left = input, right = input;
    PitchShifter shifter;
    // Controls are set but prepare is never called, and process must leave both buffers exactly as
    // they were.
    applyControls (shifter, { true, 220.0f, true, 0.5f, 1.5f });
    shifter.process (left.data(), right.data(), 256);
    EXPECT_EQ (firstDifference (left, input), -1);
    EXPECT_EQ (firstDifference (right, input), -1);
}

TEST (PitchShifterRobustness, ProcessAllocatesNothing)
{
    const double rate = 96000.0;
    auto left = fixtures::vowel (rate, 300.0, 4096), right = left;
    PitchShifter shifter;
    shifter.prepare (rate);
    shifter.setBlockSettings ({ 70.0f, -3.0f });

    // The guard is created after prepare and setBlockSettings, so only setSubBlockControls and
    // process run while it counts.
    AllocationGuard guard;
    // 4096 / 32 = 128 sub-blocks, each preceded by its controls, as in runStage.
    for (int position = 0; position < 4096; position += subBlock)
    {
        applyControls (shifter, { true, 320.0f, true, 0.5f, 1.3f });
        shifter.process (left.data() + position, right.data() + position, subBlock);
    }
    EXPECT_EQ (guard.allocations(), 0u);
}

//==============================================================================
// Long periods: the nearest mark may lie so far after the grain centre that the grain would reach past
// the newest input, into ring slots that still hold the audio of one ring length ago.
TEST (PitchShifterCausality, LowVoicesNeverReadAudioThatHasNotArrived)
{
    // A note follows a loud 5 kHz burst and a short gap, so the slots one ring length ahead of the newest
    // input hold the burst while the note begins. The first voiced mark, found by peak picking, may lie up
    // to half a period beyond its candidate; whether a grain then lands close enough to it to read ahead
    // depends on the note's phase against the unvoiced marks and on where the synthesis points fall, so
    // the gap is swept over a period for several notes and ratios. The same run without the burst is the
    // reference: the note's output must match it exactly.
    const double rate = 48000.0;
    const double burstHz = 5000.0;
    // noteLength = 12000 samples.
    const int burstLength = 5100, noteLength = seconds (rate, 0.25);

    // onset = 5100 + 2100 = 7200.
    const int gap = 2100;
    const int onset = burstLength + gap;
    // The first onset samples hold the tone followed by zeros, and are laid over the note's
    // leading silence.
    std::vector<float> burst ((size_t) onset, 0.0f);
    const auto tone = fixtures::sine (rate, burstHz, burstLength, 0.9f);
    std::copy (tone.begin(), tone.end(), burst.begin());

    for (double f : { 70.0, 71.5, 74.0, 77.0, 80.0 })
    {
        // The frequency wobbles by ±1 %. The note is made 700 samples longer than needed so that
        // the largest offset, 53 × 11 = 583, still leaves noteLength samples.
        const auto note = fixtures::vowel (rate, [f] (double t) { return f * (1.0 - 0.01 * std::sin (30.0 * t)); },
                                           noteLength + 700, fixtures::Vowel::u);

        // The note starts at a different point of its waveform each time, which moves its peaks against
        // the unvoiced marks before it.
        for (int phaseStep = 0; phaseStep < 12; ++phaseStep)
        {
            // onset zeros followed by a slice of the note starting 53 × phaseStep samples in.
            std::vector<float> withoutBurst ((size_t) onset, 0.0f);
            withoutBurst.insert (withoutBurst.end(), note.begin() + 53 * phaseStep, note.begin() + 53 * phaseStep + noteLength);
            // Identical except for the burst over the first onset samples, so any output
            // difference from onset + latency on comes from audio earlier than the note.
            auto withBurst = withoutBurst;
            std::copy (burst.begin(), burst.end(), withBurst.begin());

            // Ratios of 1, +30 cents, a fifth-like 1.5 and an octave.
            for (float ratio : { 1.0f, std::pow (2.0f, 0.3f / 12.0f), 1.5f, 2.0f })
            {
                SCOPED_TRACE ("note " + std::to_string (f) + " Hz, phase step " + std::to_string (phaseStep) + ", ratio " + std::to_string (ratio));

                // Voiced from some way into the note, as a detector reports it.
                const auto controls = [&] (int position) {
                    // 7200 + 1024 = 8224 is a sub-block boundary. The period rate / f runs from
                    // 685.7 samples at 70 Hz down to 600 at 80 Hz.
                    if (position >= onset + 1024)
                        return Controls { true, (float) (rate / f), true, 1.0f, ratio };
                    return Controls { false, 0.0f, false, 0.0f, ratio };
                };

                PitchShifter shifter;
                const auto output = runMono ({}, withBurst, controls, &shifter);
                const auto reference = runMono ({}, withoutBurst, controls);

                // Compares from the latency-shifted onset to the end, where the outputs must be
                // bit-identical.
                const int from = onset + shifter.getGeometry().latency, to = (int) output.size();
                double largest = 0.0;
                for (int i = from; i < to; ++i)
                    largest = std::max (largest, (double) std::abs (output[(size_t) i] - reference[(size_t) i]));

                // Also measures the burst's own tone in that span, which must be more than 100 dB
                // below its 0.9 amplitude.
                const double burstLevel = measure::toneAmplitude (output, from, to - from, rate, burstHz);
                EXPECT_EQ (largest, 0.0) << "earlier audio reached the note's output, up to "
                                         << measure::decibels (largest / 0.9) << " dB re the burst";
                EXPECT_LT (measure::decibels (burstLevel / 0.9), -100.0) << "burst tone in the note's output, dB re the burst";
            }
        }
    }
}
