/*
 * Tests CorrectionState on its own. After prepare() and setBlockSettings(), it is fed synthetic
 * DetectorResult values sub-block by sub-block, each with a mask and a melody target, and
 * getResult() and trackingForTests() are checked after each step. The cases cover hard tune, the
 * retune curve across arbitrary sub-block lengths, humanize, flex, amount and nuance, the 2 Hz
 * smoother, note choice and its stickiness, outlier rejection, the unvoiced hold and decay,
 * vibrato and transpose. Non-finite or extreme inputs and settings must leave every value finite
 * and recover on the next valid input. Finally, process() must not allocate.
 */
#include "Correction.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The correction is driven here directly with detector results: a voice at a given MIDI pitch is a
// voiced result whose period (in host samples) belongs to that pitch at A4 = 440 Hz.

namespace
{
    constexpr double a4 = 440.0;
    // Bit n of a mask allows pitch class n, counting from C: 0xfff allows all twelve, and cMajor
    // sets bits 0, 2, 4, 5, 7, 9 and 11.
    constexpr int chromatic = 0xfff;
    constexpr int cMajor = 0xab5;   // C D E F G A H
    constexpr int onlyC = 0x001;
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    // Equal temperament at A4 = 440 Hz: pitch 69 gives 440 Hz, and 60.3 gives about 266.2 Hz.
    double frequencyOfPitch (double midiPitch) { return a4 * std::pow (2.0, (midiPitch - 69.0) / 12.0); }

    // The period is always in host samples, whatever the decimation; only detectorRate is divided
    // by it. Pitch 60 at 48 kHz gives a period of 48000 / 261.63 = 183.5 samples.
    DetectorResult voicedAt (double midiPitch, double sampleRate, int decimation = 1)
    {
        DetectorResult result;
        result.voiced = true;
        result.decimation = decimation;
        result.detectorRate = sampleRate / decimation;
        result.period = (float) (sampleRate / frequencyOfPitch (midiPitch));
        return result;
    }

    // The value-initialised result is what every test here uses as unvoiced input.
    DetectorResult unvoiced() { return {}; }

    // Only retune and humanize are zeroed; every other field keeps CorrectionSettings' defaults,
    // which the hard-tune cases expect to give a full flatten weight.
    CorrectionSettings hardTune()
    {
        CorrectionSettings s;
        s.retuneMs = 0.0f;
        s.humanizePercent = 0.0f;
        return s;
    }

    float cents (float semitones) { return semitones * 100.0f; }
    // Converts a shift ratio back to cents: 2^(-0.3/12) gives -30.
    double ratioInCents (float ratio) { return 1200.0 * std::log2 ((double) ratio); }

    // A prepared correction state with helpers that feed it sub-block by sub-block.
    struct Voice
    {
        explicit Voice (double rate, const CorrectionSettings& settings = hardTune()) : sampleRate (rate)
        {
            state.prepare (rate);
            state.setBlockSettings (settings);
        }

        // Each call feeds identical voiced results, so repeated sub-blocks differ only in elapsed
        // time.
        void sing (double midiPitch, int subBlocks, int mask = chromatic, float melody = -1.0f, int len = 32)
        {
            for (int i = 0; i < subBlocks; ++i)
                state.process (voicedAt (midiPitch, sampleRate), len, { mask, melody });
        }

        void rest (int subBlocks, int len = 32)
        {
            for (int i = 0; i < subBlocks; ++i)
                state.process (unvoiced(), len, { chromatic, -1.0f });
        }

        // Worked value: 0.5 s at 44.1 kHz is 22050 / 32 = 689.06, rounded to 689 sub-blocks.
        int subBlocksFor (double seconds, int len = 32) const { return (int) std::lround (seconds * sampleRate / len); }
        double subBlockSeconds (int len = 32) const { return len / sampleRate; }

        double sampleRate;
        CorrectionState state;
    };

    // Only valid where the correction aims the smoothed pitch exactly at the note (hard tune,
    // nuance 0, flex 0, amount 100). The smoothed pitch is then note minus correction.
    double smoothedPitch (const CorrectionState& state)
    {
        const auto& result = state.getResult();
        return (double) result.note - (double) result.appliedCorrection;
    }

    ::testing::AssertionResult allFinite (const CorrectionState& state)
    {
        const auto& r = state.getResult();
        const auto& t = state.trackingForTests();
        const double values[] = { r.appliedCorrection, t.timeOnNote, r.shiftRatio, r.flattenWeight, r.pitch,
                                  r.correctedPitch, t.pitchHistory[0], t.pitchHistory[1], t.pitchHistory[2],
                                  t.vibratoPhase, t.unvoicedTime, t.smoothStage1, t.smoothStage2, r.frequency };
        const char* names[] = { "appliedCorrection", "timeOnNote", "shiftRatio", "flattenWeight", "pitch",
                                "correctedPitch", "pitchHistory[0]", "pitchHistory[1]", "pitchHistory[2]",
                                "vibratoPhase", "unvoicedTime", "smoothStage1", "smoothStage2", "frequency" };

        for (size_t i = 0; i < std::size (values); ++i)
            if (! std::isfinite (values[i]))
                return ::testing::AssertionFailure() << names[i] << " is " << values[i];

        // Written as !(x > 0) so that a NaN ratio fails too, as well as zero and negative ratios.
        if (! (r.shiftRatio > 0.0f))
            return ::testing::AssertionFailure() << "shiftRatio is " << r.shiftRatio;

        // The vibrato phase must stay wrapped inside one cycle, from 0 to 2π.
        if (t.vibratoPhase < 0.0 || t.vibratoPhase > 6.2831853071795864769)
            return ::testing::AssertionFailure() << "vibratoPhase " << t.vibratoPhase << " rad is outside 0 to 2 pi";

        return ::testing::AssertionSuccess();
    }
}

//==============================================================================
// Hard tune: with retune 0 and humanize 0 the applied correction is the wanted one in every voiced
// sub-block, and with amount and nuance at 100 the shifter's periods are fully flattened.
struct HardTuneCase
{
    const char* name;
    double sampleRate;
    int decimation;
    double pitch;
    int mask;
    int expectedNote;
};

void PrintTo (const HardTuneCase& c, std::ostream* os) { *os << c.name; }

class CorrectionHardTune : public ::testing::TestWithParam<HardTuneCase> {};

TEST_P (CorrectionHardTune, AppliedEqualsWantedInEverySubBlock)
{
    const auto& c = GetParam();
    CorrectionState state;
    state.prepare (c.sampleRate);
    state.setBlockSettings (hardTune());

    const auto expectedFrequency = frequencyOfPitch (c.pitch);
    // The wanted correction is the chosen note minus the sung pitch. For example, 60.3 aiming at
    // 60 gives -0.3 semitone.
    const auto wanted = (float) (c.expectedNote - c.pitch);

    for (int k = 0; k < 50; ++k)
    {
        SCOPED_TRACE ("sub-block " + std::to_string (k));
        // Cases with decimation 2 change only detectorRate. Because the period stays in host
        // samples, the expected frequency is the same.
        state.process (voicedAt (c.pitch, c.sampleRate, c.decimation), 32, { c.mask, -1.0f });

        ASSERT_TRUE (state.getResult().voiced);
        EXPECT_EQ (state.getResult().note, c.expectedNote);
        // A relative tolerance of 1e-5 means the frequency must come straight from the period,
        // without smoothing.
        EXPECT_NEAR (state.getResult().frequency, expectedFrequency, expectedFrequency * 1.0e-5) << "detected frequency in Hz";
        EXPECT_NEAR (cents (state.getResult().pitch), cents ((float) c.pitch), 0.01) << "detected pitch in cents";
        EXPECT_NEAR (cents (state.getResult().appliedCorrection), cents (wanted), 0.01) << "applied vs wanted correction, cents";
        EXPECT_NEAR (cents (state.getResult().correctedPitch), cents ((float) c.expectedNote), 0.01) << "corrected pitch, cents";
        EXPECT_NEAR (ratioInCents (state.getResult().shiftRatio), cents (wanted), 0.01) << "shift ratio in cents";
        EXPECT_FLOAT_EQ (state.getResult().flattenWeight, 1.0f);
    }
}

// betweenDandE_cMajor sings 63.4, which C major does not allow. E is 0.6 away and D is 1.4 away,
// so the note is 64. The decimated cases sing high (79.8) and low (40.45).
INSTANTIATE_TEST_SUITE_P (Pitches, CorrectionHardTune, ::testing::Values (
    HardTuneCase { "sharpC_44k", 44100.0, 1, 60.3, chromatic, 60 },
    HardTuneCase { "flatD_48k", 48000.0, 1, 61.7, chromatic, 62 },
    HardTuneCase { "betweenDandE_cMajor", 48000.0, 1, 63.4, cMajor, 64 },
    HardTuneCase { "highVoice_96kDecimated", 96000.0, 2, 79.8, chromatic, 80 },
    HardTuneCase { "lowVoice_88k", 88200.0, 2, 40.45, chromatic, 40 }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

//==============================================================================
// The retune curve leaves e^-3 of a step after the retune time, whatever the sub-block lengths.
struct CurveCase
{
    const char* name;
    double sampleRate;
    float retuneMs;
    // The lengths are cycled in order, and the last one is cut short so the exact sample count is
    // fed.
    std::vector<int> lengths;   // repeated in turn
};

void PrintTo (const CurveCase& c, std::ostream* os) { *os << c.name; }

class CorrectionCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P (CorrectionCurve, LeavesEMinus3OfAStepAfterTheRetuneTime)
{
    const auto& c = GetParam();
    auto settings = hardTune();
    settings.retuneMs = c.retuneMs;
    Voice voice (c.sampleRate, settings);

    // Twenty sub-blocks sung exactly on 60 settle the correction at 0 before the step.
    voice.sing (60.0, 20);
    ASSERT_NEAR (cents (voice.state.getResult().appliedCorrection), 0.0, 0.01);

    // The voice steps 0.4 semitone sharp on the same note: the wanted correction is -0.4.
    const auto step = voicedAt (60.4, c.sampleRate);
    // The retune time in samples: 20 ms at 48 kHz is 960.
    const auto total = (int) std::lround (c.retuneMs * 0.001 * c.sampleRate);
    size_t nextLength = 0;

    // nextLength keeps counting across calls, so the second half continues the length pattern
    // where the first half stopped.
    const auto runSamples = [&] (int samples)
    {
        while (samples > 0)
        {
            const int len = std::min (c.lengths[nextLength++ % c.lengths.size()], samples);
            voice.state.process (step, len, { chromatic, -1.0f });
            samples -= len;
        }
    };

    runSamples (total / 2);
    // Fraction of the step still left: 1 right after the step and 0 once the correction reaches
    // -0.4.
    const double remainingHalf = (-0.4 - voice.state.getResult().appliedCorrection) / -0.4;
    // For total 960, half is 480, so e^-1.5 leaves about 22.3 % of the step.
    const double expectedHalf = std::exp (-3.0 * (total / 2) / (double) total);
    EXPECT_NEAR (remainingHalf * 100.0, expectedHalf * 100.0, 0.05) << "percent of the step left at half the retune time";

    runSamples (total - total / 2);
    const double remaining = (-0.4 - voice.state.getResult().appliedCorrection) / -0.4;
    // e^-3 leaves about 4.98 % of the step after the full retune time.
    EXPECT_NEAR (remaining * 100.0, std::exp (-3.0) * 100.0, 0.05)
        << "percent of the step left after " << c.retuneMs << " ms";
    // 60.4 is still nearer 60 than 61, so the note does not change during the step.
    EXPECT_EQ (voice.state.getResult().note, 60);
}

INSTANTIATE_TEST_SUITE_P (RetuneTimes, CorrectionCurve, ::testing::Values (
    CurveCase { "retune20_subBlocks32_48k", 48000.0, 20.0f, { 32 } },
    CurveCase { "retune20_oddLengths_48k", 48000.0, 20.0f, { 7, 13, 31, 3, 29, 17 } },
    CurveCase { "retune20_singleSamples_44k", 44100.0, 20.0f, { 1 } },
    CurveCase { "retune50_subBlocks32_44k", 44100.0, 50.0f, { 32 } },
    CurveCase { "retune50_oddLengths_44k", 44100.0, 50.0f, { 5, 31, 11, 1, 23 } },
    CurveCase { "retune100_subBlocks32_96k", 96000.0, 100.0f, { 32 } },
    CurveCase { "retune100_oddLengths_96k", 96000.0, 100.0f, { 9, 27, 15 } }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

//==============================================================================
// Humanize 30 % at retune 0: on a new note the retune time 4 x time on note x 75 ms stays below
// 0.5 ms for three 32-sample sub-blocks at 44.1 kHz (the correction jumps), then grows to 75 ms.
TEST (CorrectionHumanize, JumpsForThreeSubBlocksThenFollowsTheGrowingCurve)
{
    auto settings = hardTune();
    settings.humanizePercent = 30.0f;
    Voice voice (44100.0, settings);
    auto& s = voice.state;
    const double dt = voice.subBlockSeconds();

    // The voice wobbles by 0.2 semitone from sub-block to sub-block on note 62.
    double modelApplied = 0.0;

    for (int k = 1; k <= 60; ++k)
    {
        SCOPED_TRACE ("sub-block " + std::to_string (k));
        // The pitch alternates 62.4 and 62.2, so the target alternates between -0.4 and -0.2 and
        // the correction never settles.
        const double pitch = (k % 2 == 1) ? 62.4 : 62.2;
        voice.sing (pitch, 1);
        ASSERT_EQ (s.getResult().note, 62);

        const double target = 62.0 - pitch;
        // Time on the note is 0 in the first sub-block of the note, so sub-block k has been on the
        // note for k - 1 sub-blocks.
        const double timeOnNote = (k - 1) * dt;
        // With dt = 0.7256 ms: at k = 3 the time on the note is 1.45 ms, giving a retune of 0.435
        // ms; at k = 4 it is 2.18 ms, giving 0.653 ms. The full 75 ms applies from 0.25 s on the
        // note.
        const double retuneMs = 75.0 * std::min (4.0 * timeOnNote, 1.0);

        if (k <= 3)
        {
            EXPECT_LT (retuneMs, 0.5);
            EXPECT_NEAR (cents (s.getResult().appliedCorrection), target * 100.0, 0.01) << "correction should jump to the target";
            modelApplied = target;
        }
        else
        {
            // A per-sub-block exponential step. The 3000 turns milliseconds into seconds and puts
            // e^-3 at the retune time.
            modelApplied += (target - modelApplied) * (1.0 - std::exp (-dt * 3000.0 / retuneMs));
            EXPECT_NEAR (cents (s.getResult().appliedCorrection), modelApplied * 100.0, 0.05) << "correction along the curve, cents";
        }

        // At k = 10 the retune is already about 1.96 ms. One 0.73 ms sub-block then leaves about
        // e^-1.1, roughly a third, of a 0.2-semitone jump, which is well over 1 cent.
        if (k >= 10)
        {
            EXPECT_GT (std::abs (cents (s.getResult().appliedCorrection) - target * 100.0), 1.0)
                << "with " << retuneMs << " ms retune the correction must not reach the target at once";
        }

        // The flatten weight is 1 up to 2 ms of retune and falls linearly to 0 at 42 ms. For
        // example, 12 ms gives 1 - 10/40 = 0.75.
        const double flatten = std::clamp (1.0 - (retuneMs - 2.0) / 40.0, 0.0, 1.0);
        EXPECT_NEAR (s.getResult().flattenWeight, flatten, 1.0e-4);
    }

    // Held for 0.5 s, the full 75 ms apply: a step of the voice is left at e^-3 after 75 ms.
    voice.sing (62.4, voice.subBlocksFor (0.5));
    const float before = s.getResult().appliedCorrection;
    EXPECT_FLOAT_EQ (s.getResult().flattenWeight, 0.0f);

    const int samples = 3307;   // 74.99 ms
    for (int left = samples; left > 0; left -= 32)
        s.process (voicedAt (62.1, 44100.0), std::min (32, left), { chromatic, -1.0f });

    // The voice steps from 62.4 to 62.1, so the target moves from -0.4 to -0.1. The fraction left
    // should be e^(-3 × 3307 / 44100 / 0.075), just above e^-3.
    const double remaining = (-0.1 - s.getResult().appliedCorrection) / (-0.1 - before);
    EXPECT_NEAR (remaining * 100.0, std::exp (-3.0 * samples / 44100.0 / 0.075) * 100.0, 0.1)
        << "percent of the step left after 75 ms on a held note";
}

//==============================================================================
// Flex zone, amount and nuance: the wanted correction and the flatten weight at hard tune. The mask
// holds only C so that every pitch here aims at note 60.
struct WantedCase
{
    const char* name;
    float flexCents;
    float amountPercent;
    float nuancePercent;
    double pitch;
    float expectedCorrection;   // semitones
    float expectedFlatten;
};

void PrintTo (const WantedCase& c, std::ostream* os) { *os << c.name; }

class CorrectionWanted : public ::testing::TestWithParam<WantedCase> {};

TEST_P (CorrectionWanted, FlexZoneAmountAndFlattenWeight)
{
    const auto& c = GetParam();
    auto settings = hardTune();
    settings.flexCents = c.flexCents;
    settings.amountPercent = c.amountPercent;
    settings.nuancePercent = c.nuancePercent;
    Voice voice (48000.0, settings);

    for (int k = 0; k < 30; ++k)
    {
        SCOPED_TRACE ("sub-block " + std::to_string (k));
        voice.sing (c.pitch, 1, onlyC);
        EXPECT_EQ (voice.state.getResult().note, 60);
        EXPECT_NEAR (cents (voice.state.getResult().appliedCorrection), cents (c.expectedCorrection), 0.01) << "correction, cents";
        EXPECT_NEAR (voice.state.getResult().flattenWeight, c.expectedFlatten, 1.0e-5);
    }
}

// With a 50-cent flex zone, ±40 cents is left alone and 80 cents off is corrected only by the 30
// cents beyond the zone. Amount scales both the correction and the flatten weight; nuance scales
// only the weight. Zones of 0 and 0.4 cents still flatten an in-tune voice, but a 1-cent zone does
// not.
INSTANTIATE_TEST_SUITE_P (Settings, CorrectionWanted, ::testing::Values (
    WantedCase { "flex50_sharp40ct_untouched", 50.0f, 100.0f, 100.0f, 60.4, 0.0f, 0.0f },
    WantedCase { "flex50_flat40ct_untouched", 50.0f, 100.0f, 100.0f, 59.6, 0.0f, 0.0f },
    WantedCase { "flex50_sharp80ct_30corrected", 50.0f, 100.0f, 100.0f, 60.8, -0.3f, 1.0f },
    WantedCase { "flex50_flat80ct_30corrected", 50.0f, 100.0f, 100.0f, 59.2, 0.3f, 1.0f },
    WantedCase { "flex50_amount50", 50.0f, 50.0f, 100.0f, 60.8, -0.15f, 0.5f },
    WantedCase { "amount50_halfCorrection", 0.0f, 50.0f, 100.0f, 60.4, -0.2f, 0.5f },
    WantedCase { "amount0_noCorrection", 0.0f, 0.0f, 100.0f, 60.4, 0.0f, 0.0f },
    WantedCase { "nuance50_scalesFlatten", 0.0f, 100.0f, 50.0f, 60.4, -0.4f, 0.5f },
    WantedCase { "nuance50_amount50", 0.0f, 50.0f, 50.0f, 60.4, -0.2f, 0.25f },
    WantedCase { "inTune_flexOff_stillFlattens", 0.0f, 100.0f, 100.0f, 60.0, 0.0f, 1.0f },
    WantedCase { "inTune_flexHalfCent_stillFlattens", 0.4f, 100.0f, 100.0f, 60.0, 0.0f, 1.0f },
    WantedCase { "inTune_flexOneCent_noFlattening", 1.0f, 100.0f, 100.0f, 60.0, 0.0f, 0.0f }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST (CorrectionFlatten, WeightFollowsTheRetuneTime)
{
    // Expected factors before amount: 1 up to 2 ms, then 1 - (retune - 2) / 40, reaching 0 at 42
    // ms. For example, 20 ms gives 0.55.
    struct Case { float retuneMs; float expected; };
    const Case cases[] = { { 0.0f, 1.0f }, { 2.0f, 1.0f }, { 12.0f, 0.75f }, { 20.0f, 0.55f },
                           { 42.0f, 0.0f }, { 400.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("retune " + std::to_string (c.retuneMs) + " ms");
        auto settings = hardTune();
        settings.retuneMs = c.retuneMs;
        // Amount 80 scales every expected weight by 0.8.
        settings.amountPercent = 80.0f;
        Voice voice (44100.0, settings);
        voice.sing (60.3, 5);
        EXPECT_NEAR (voice.state.getResult().flattenWeight, 0.8f * c.expected, 1.0e-5);
    }
}

//==============================================================================
// Nuance 0 corrects only the 2 Hz-smoothed course of the pitch: a 6 Hz wobble stays in the output,
// while a steady offset is still corrected. Nuance 100 corrects the raw pitch and removes it.
TEST (CorrectionNuance, ZeroKeepsTheDeviationsFromTheSmoothedCourse)
{
    // The input wobbles ±0.3 semitone, a 60-cent swing. Nuance 0 must keep most of it (50 to 70
    // cents); nuance 100 must leave at most 0.1 cent.
    struct Case { float nuance; double minSwingCents; double maxSwingCents; };
    const Case cases[] = { { 0.0f, 50.0, 70.0 }, { 100.0f, 0.0, 0.1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("nuance " + std::to_string (c.nuance) + " %");
        auto settings = hardTune();
        settings.nuancePercent = c.nuance;
        Voice voice (44100.0, settings);
        const double dt = voice.subBlockSeconds();

        double low = 1.0e9, high = -1.0e9, sum = 0.0;
        int count = 0;

        for (int k = 0; k < voice.subBlocksFor (3.0); ++k)
        {
            const double t = k * dt;
            // A 6 Hz wobble around 60.2, so the steady 20-cent offset is there to be corrected in
            // both cases.
            voice.sing (60.2 + 0.3 * std::sin (2.0 * 3.141592653589793 * 6.0 * t), 1);

            // Only the last second is measured, once the 2 Hz smoother has settled.
            if (t >= 2.0)
            {
                low = std::min (low, (double) voice.state.getResult().correctedPitch);
                high = std::max (high, (double) voice.state.getResult().correctedPitch);
                sum += voice.state.getResult().correctedPitch;
                ++count;
            }
        }

        const double swing = (high - low) * 100.0;
        EXPECT_GE (swing, c.minSwingCents) << "peak-to-peak of the corrected pitch in cents (input: 60 cents)";
        EXPECT_LE (swing, c.maxSwingCents) << "peak-to-peak of the corrected pitch in cents (input: 60 cents)";
        EXPECT_NEAR ((sum / count - 60.0) * 100.0, 0.0, 2.0) << "mean corrected pitch vs note 60, cents";
    }
}

// The two-stage 2 Hz smoother follows a small step with the step response of two 2 Hz poles and
// restarts at the new pitch on a jump of more than 0.8 semitone. With hard tune, nuance 0, flex 0 and
// amount 100 the correction aims the smoothed pitch exactly at the note, so the smoothed pitch is the
// note minus the applied correction.
TEST (CorrectionSmoother, FollowsSmallStepsAndResetsOnJumps)
{
    struct Case { double jump; bool resets; };
    // Jumps up to 0.75 semitone stay within the 0.8 limit and are smoothed; 0.85 and 0.95 are over
    // it and restart the smoother.
    const Case cases[] = { { 0.5, false }, { -0.5, false }, { 0.75, false }, { 0.85, true }, { -0.95, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("jump " + std::to_string (c.jump) + " semitones");
        auto settings = hardTune();
        settings.nuancePercent = 0.0f;
        Voice voice (44100.0, settings);
        // A second on 60 settles both smoother stages at 60.
        voice.sing (60.0, voice.subBlocksFor (1.0));

        voice.sing (60.0 + c.jump, 1);

        if (c.resets)
        {
            EXPECT_NEAR (smoothedPitch (voice.state), 60.0 + c.jump, 1.0e-4) << "restarted at the new pitch";
            voice.sing (60.0 + c.jump, 1);
            EXPECT_NEAR (smoothedPitch (voice.state), 60.0 + c.jump, 1.0e-4) << "both stages restarted there";
            continue;
        }

        // A two-pole response starts with zero slope, so after one sub-block the smoothed pitch
        // has moved less than 0.1 cent.
        EXPECT_NEAR ((smoothedPitch (voice.state) - 60.0) * 100.0, 0.0, 0.1) << "smoothed pitch after one sub-block, cents";

        // Continuous two-pole response at 0.25 s: 1 - e^-wt (1 + wt), wt = 4 pi x 0.25 = pi.
        const int n = voice.subBlocksFor (0.25);
        // n - 1 more sub-blocks make n since the step, about 0.2503 s for n = 345.
        voice.sing (60.0 + c.jump, n - 1);
        const double wt = 4.0 * 3.141592653589793 * n * voice.subBlockSeconds();
        // At wt = π this is 1 - e^-π (1 + π), about 0.821, so roughly 82 % of the step.
        const double expected = 1.0 - std::exp (-wt) * (1.0 + wt);
        EXPECT_NEAR ((smoothedPitch (voice.state) - 60.0) / c.jump * 100.0, expected * 100.0, 1.0)
            << "percent of the step in the smoothed pitch after 0.25 s";
    }
}

//==============================================================================
// Note choice: nearest allowed note, the stickiness margins against the previous note, ties to the
// lower note and the melody target. A short gap (well inside the hold) separates the previous note
// from the tested pitch, so the outlier history starts afresh and the note carries over.
struct NoteCase
{
    const char* name;
    double previousPitch;   // below 0: no previous note
    int previousMask;
    float previousMelody;
    double pitch;
    int mask;
    float melody;
    int expectedNote;
    double expectedAim;     // what the correction aims at
};

void PrintTo (const NoteCase& c, std::ostream* os) { *os << c.name; }

class CorrectionNoteChoice : public ::testing::TestWithParam<NoteCase> {};

TEST_P (CorrectionNoteChoice, ChoosesTheNoteAndAimsAtIt)
{
    const auto& c = GetParam();
    Voice voice (44100.0);

    // Ten sub-blocks set the previous note. One unvoiced sub-block, well inside the 0.15 s hold,
    // then clears the outlier history but keeps the note.
    if (c.previousPitch >= 0.0)
    {
        voice.sing (c.previousPitch, 10, c.previousMask, c.previousMelody);
        voice.rest (1);
    }

    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE ("sub-block " + std::to_string (k));
        voice.sing (c.pitch, 1, c.mask, c.melody);
        EXPECT_EQ (voice.state.getResult().note, c.expectedNote);
        EXPECT_NEAR (cents (voice.state.getResult().appliedCorrection), (c.expectedAim - c.pitch) * 100.0, 0.01)
            << "correction in cents";
    }
}

// Against the previous note 60: a semitone neighbour must be more than 10 cents nearer to win
// (60.55 stays, 60.57 moves), and a whole tone more than 20 cents (61.1 stays, 61.2 moves). A
// melody target sets the aim exactly, with the note rounded half up. It ignores the mask,
// overrides stickiness, and becomes the previous note for the next choice.
INSTANTIATE_TEST_SUITE_P (Cases, CorrectionNoteChoice, ::testing::Values (
    NoteCase { "tieGoesToLowerNote", -1.0, 0, -1.0f, 60.5, 0x003, -1.0f, 60, 60.0 },
    NoteCase { "tieAnOctaveApart", -1.0, 0, -1.0f, 66.0, onlyC, -1.0f, 60, 60.0 },
    NoteCase { "nearestWithoutPrevious", -1.0, 0, -1.0f, 60.55, chromatic, -1.0f, 61, 61.0 },
    NoteCase { "neighbourNearerBy10ctStays", 60.0, chromatic, -1.0f, 60.55, chromatic, -1.0f, 60, 60.0 },
    NoteCase { "neighbourNearerBy14ctMoves", 60.0, chromatic, -1.0f, 60.57, chromatic, -1.0f, 61, 61.0 },
    NoteCase { "wholeToneNearerBy20ctStays", 60.0, 0x005, -1.0f, 61.1, 0x005, -1.0f, 60, 60.0 },
    NoteCase { "wholeToneNearerBy40ctMoves", 60.0, 0x005, -1.0f, 61.2, 0x005, -1.0f, 62, 62.0 },
    NoteCase { "farNoteMoves", 60.0, chromatic, -1.0f, 64.4, chromatic, -1.0f, 64, 64.0 },
    NoteCase { "removedPreviousGivesWayAtOnce", 60.0, chromatic, -1.0f, 60.3, 0xffe, -1.0f, 61, 61.0 },
    NoteCase { "melodyTargetWithBend", -1.0, 0, -1.0f, 60.2, chromatic, 61.5f, 62, 61.5 },
    NoteCase { "melodyTargetIgnoresMask", -1.0, 0, -1.0f, 61.0, 0, 61.5f, 62, 61.5 },
    NoteCase { "melodyHalfRoundsUp", -1.0, 0, -1.0f, 60.2, chromatic, 60.5f, 61, 60.5 },
    NoteCase { "melodyOverridesStickiness", 60.0, chromatic, -1.0f, 60.1, chromatic, 64.0f, 64, 64.0 },
    NoteCase { "negativeMelodyTargetLeavesItToTheMask", -1.0, 0, -1.0f, 60.2, chromatic, -0.5f, 60, 60.0 },
    NoteCase { "afterMelodyStickinessAgainstLastMelodyNote", 62.0, chromatic, 62.0f, 61.45, chromatic, -1.0f, 62, 62.0 }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// Without a previous note the choice is the nearest note of the mask, of two equally near ones the lower:
// every non-empty mask against pitches across the voice range, halves and near-halves included,
// checked against a plain search over all notes.
TEST (CorrectionNoteChoiceOracle, EveryMaskGivesTheNearestAllowedNoteTiesToTheLower)
{
    const double pitches[] = { 28.0, 36.49, 40.5, 47.25, 52.0, 55.5, 57.999, 60.5, 61.73, 64.01, 66.5, 71.5, 79.9, 90.5 };

    // All 4095 non-empty masks times 14 pitches, each with a fresh Voice so there is no previous
    // note.
    for (int mask = 1; mask <= chromatic; ++mask)
    {
        for (const auto pitch : pitches)
        {
            Voice voice (48000.0);
            voice.sing (pitch, 1, mask);
            // The expected note is computed from the float pitch the state detected, so float
            // rounding decides near-ties the same way for both sides.
            const auto sung = voice.state.getResult().pitch;   // the first sub-block aims from this pitch

            int expected = -1;
            float nearest = std::numeric_limits<float>::max();
            for (int note = 0; note < 128; ++note)
            {
                const auto distance = std::abs (sung - (float) note);
                // The search ascends and uses a strict <, so on a tie the lower note found first
                // is kept.
                if (((mask >> (note % 12)) & 1) != 0 && distance < nearest)
                {
                    expected = note;
                    nearest = distance;
                }
            }

            ASSERT_EQ (voice.state.getResult().note, expected) << "mask " << mask << ", pitch " << sung;
        }
    }
}

// An empty mask gives no target: note -1, no flattening, and the correction glides back to 0 along
// the retune curve while the pitch is still tracked.
TEST (CorrectionEmptyMask, NoTargetAndTheCorrectionGlidesToZero)
{
    auto settings = hardTune();
    settings.retuneMs = 20.0f;
    Voice voice (48000.0, settings);
    // After 0.3 s the 20 ms retune has fully settled the correction at -30 cents.
    voice.sing (60.3, voice.subBlocksFor (0.3));
    ASSERT_NEAR (cents (voice.state.getResult().appliedCorrection), -30.0, 0.01);

    voice.sing (60.3, 1, 0);
    EXPECT_EQ (voice.state.getResult().note, -1);
    EXPECT_TRUE (voice.state.getResult().voiced);
    EXPECT_NEAR (cents (voice.state.getResult().pitch), 6030.0, 0.01);
    // Without a target there is nothing to flatten towards, so the weight drops to 0 in the first
    // sub-block.
    EXPECT_FLOAT_EQ (voice.state.getResult().flattenWeight, 0.0f);

    voice.sing (60.3, 29, 0);   // 30 sub-blocks of 32 = 20 ms at 48 kHz
    // Worked value: -30 × e^-3 is about -1.49 cents.
    EXPECT_NEAR (cents (voice.state.getResult().appliedCorrection), -30.0 * std::exp (-3.0), 0.02)
        << "correction in cents 20 ms after the mask emptied";

    voice.sing (60.3, voice.subBlocksFor (0.3), 0);
    EXPECT_NEAR (cents (voice.state.getResult().appliedCorrection), 0.0, 0.01);
    EXPECT_NEAR (cents (voice.state.getResult().correctedPitch), 6030.0, 0.01) << "the voice passes uncorrected";
}

//==============================================================================
// Outliers: once three pitches are in the history, a pitch more than a semitone from their median
// is replaced by the median; the history itself keeps the raw value. NaN marks an unvoiced sub-block.
TEST (CorrectionOutlier, ReplacesSinglePitchesFarFromTheMedian)
{
    struct Case { const char* name; std::vector<double> pitches; double expectedPitch; };
    const Case cases[] = {
        { "octaveOutlier", { 60, 60, 60, 72 }, 60.0 },
        { "thirdValueAlreadyChecked", { 60, 60, 72 }, 60.0 },
        { "lastingJumpPassesOnItsSecondSubBlock", { 60, 60, 60, 72, 72 }, 72.0 },
        { "withinOneSemitonePasses", { 60, 60, 60, 60.9 }, 60.9 },
        { "justOverOneSemitone", { 60, 60, 60, 61.1 }, 60.0 },
        { "gapClearsTheHistory", { 60, 60, 60, notANumber, 72 }, 72.0 },
        { "secondAfterGapNotReplaced", { 60, 60, 60, notANumber, 60, 72 }, 72.0 },
        { "thirdAfterGapOutlier", { 60, 60, 60, notANumber, 60, 60, 72 }, 60.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Voice voice (44100.0);

        for (const auto p : c.pitches)
        {
            if (std::isnan (p))
                voice.rest (1);
            else
                voice.sing (p, 1);
        }

        EXPECT_NEAR (cents (voice.state.getResult().pitch), c.expectedPitch * 100.0, 0.01) << "pitch in cents";
    }

    // A separate run checks that the replaced pitch does not overwrite the raw 72 in the history,
    // and that the note stays 60.
    Voice voice (44100.0);
    voice.sing (60.0, 3);
    voice.sing (72.0, 1);
    const auto& h = voice.state.trackingForTests().pitchHistory;
    EXPECT_NEAR (std::max ({ h[0], h[1], h[2] }), 72.0f, 1.0e-4f) << "the history keeps the raw outlier";
    EXPECT_EQ (voice.state.getResult().note, 60);
}

//==============================================================================
// While unvoiced the correction and note are held for 0.15 s, then the correction decays with a 60 ms
// time constant until it is below 0.005 semitone and the note is released. No vibrato while unvoiced.
struct GapCase
{
    const char* name;
    double gapSeconds;
    int expectedNote;
    bool timeOnNoteContinues;
};

void PrintTo (const GapCase& c, std::ostream* os) { *os << c.name; }

class CorrectionUnvoiced : public ::testing::TestWithParam<GapCase> {};

TEST_P (CorrectionUnvoiced, HoldsThenDecays)
{
    const auto& c = GetParam();
    auto settings = hardTune();
    // Transpose and vibrato are set so the test can check that the unvoiced shift keeps the
    // transposition but drops the vibrato.
    settings.transpose = 2.0f;
    settings.vibratoCents = 50.0f;
    Voice voice (44100.0, settings);
    auto& s = voice.state;
    const double dt = voice.subBlockSeconds();

    voice.sing (60.3, voice.subBlocksFor (0.5));
    ASSERT_NEAR (cents (s.getResult().appliedCorrection), -30.0, 0.01);
    const float timeOnNoteBefore = s.trackingForTests().timeOnNote;
    const double phaseBefore = s.trackingForTests().vibratoPhase;

    const int gap = voice.subBlocksFor (c.gapSeconds);
    int decaying = 0;

    for (int k = 1; k <= gap; ++k)
    {
        voice.rest (1);
        // Counts the sub-blocks past the 0.15 s hold, since only those decay.
        if (k * dt > 0.15)
            ++decaying;

        EXPECT_FALSE (s.getResult().voiced);
        EXPECT_NEAR (ratioInCents (s.getResult().shiftRatio), cents (2.0f + s.getResult().appliedCorrection), 0.01)
            << "shift while unvoiced: transposition plus correction, no vibrato (cents)";
        EXPECT_EQ (s.trackingForTests().vibratoPhase, phaseBefore);
    }

    // 0.15 / dt is 206.7 here, so no sub-block lies on the edge of the hold.
    const double expected = -0.3 * std::exp (-decaying * dt / 0.06);
    if (std::abs (expected) >= 0.005)
        EXPECT_NEAR (cents (s.getResult().appliedCorrection), expected * 100.0, 0.01) << "held or decayed correction, cents";
    else
        EXPECT_EQ (s.getResult().appliedCorrection, 0.0f);

    EXPECT_EQ (s.getResult().note, c.expectedNote);

    voice.sing (60.3, 1);
    EXPECT_EQ (s.getResult().note, 60);
    // The time on the note carries on only if the voice returns within the hold; once decay has
    // begun it restarts near one sub-block.
    if (c.timeOnNoteContinues)
        EXPECT_NEAR (s.trackingForTests().timeOnNote, timeOnNoteBefore + dt, 1.0e-6) << "time on the note in seconds";
    else
        EXPECT_LE (s.trackingForTests().timeOnNote, dt + 1.0e-6) << "time on the note in seconds restarts";
}

INSTANTIATE_TEST_SUITE_P (Gaps, CorrectionUnvoiced, ::testing::Values (
    GapCase { "gap100ms_continues", 0.1, 60, true },
    GapCase { "gap149ms_continues", 0.149, 60, true },
    GapCase { "gap200ms_decaying", 0.2, 60, false },
    GapCase { "gap350ms_stillOnNote", 0.35, 60, false },
    GapCase { "gap600ms_released", 0.6, -1, false }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// prepare() must clear the correction, note, history, vibrato phase and smoother. One unvoiced
// sub-block then shows an unvoiced time over 1 s, so nothing is held from before.
TEST (CorrectionPrepare, AnUnvoicedSubBlockRightAfterIsPastTheHold)
{
    Voice voice (48000.0);
    voice.sing (61.4, 100);
    ASSERT_NE (voice.state.getResult().appliedCorrection, 0.0f);

    voice.state.prepare (48000.0);
    EXPECT_EQ (voice.state.getResult().appliedCorrection, 0.0f);
    EXPECT_EQ (voice.state.getResult().note, -1);
    EXPECT_EQ (voice.state.trackingForTests().historyCount, 0);
    EXPECT_EQ (voice.state.trackingForTests().vibratoPhase, 0.0);
    EXPECT_FALSE (voice.state.trackingForTests().smootherReady);

    voice.rest (1);
    EXPECT_EQ (voice.state.getResult().note, -1);
    EXPECT_FLOAT_EQ (voice.state.getResult().shiftRatio, 1.0f);
    EXPECT_GT (voice.state.trackingForTests().unvoicedTime, 1.0f);
}

//==============================================================================
// Vibrato: none for the first 0.15 s on a note, fading in to full depth at 0.45 s; it stops at once on
// a new note while its phase runs on.
TEST (CorrectionVibrato, FadesInOnEachNote)
{
    auto settings = hardTune();
    settings.vibratoCents = 35.0f;
    settings.vibratoRate = 5.5f;
    Voice voice (44100.0, settings);
    auto& s = voice.state;
    const double dt = voice.subBlockSeconds();

    // With transpose 0, the corrected pitch minus the detected pitch and the correction leaves
    // only the vibrato.
    const auto vibrato = [&s] { return (double) s.getResult().correctedPitch - s.getResult().pitch - s.getResult().appliedCorrection; };

    std::vector<double> upwardCrossings;
    double peak = 0.0, previous = 0.0;

    for (int k = 0; k < voice.subBlocksFor (2.0); ++k)
    {
        voice.sing (60.0, 1);
        const double onNote = k * dt;
        const double v = vibrato();

        // Zero before 0.15 s. Up to 0.45 s it is bounded by a linear ramp to the 35-cent depth.
        // After that the peaks and the upward zero crossings are collected.
        if (onNote < 0.15 - 1.0e-6)
            ASSERT_NEAR (v * 100.0, 0.0, 0.001) << "vibrato in cents at " << onNote << " s on the note";
        else if (onNote < 0.45)
            ASSERT_LE (std::abs (v), 0.35 * (onNote - 0.15) / 0.3 + 1.0e-4) << "at " << onNote << " s";
        else
        {
            peak = std::max (peak, std::abs (v));
            if (previous < 0.0 && v >= 0.0)
                upwardCrossings.push_back (onNote);
        }

        previous = v;
    }

    EXPECT_NEAR (peak * 100.0, 35.0, 0.3) << "vibrato depth in cents";
    ASSERT_GE (upwardCrossings.size(), 5u);
    // The rate is (crossings - 1) divided by the time between the first and last crossing. 1.55 s
    // at 5.5 Hz gives about 8 crossings.
    const double rate = (upwardCrossings.size() - 1) / (upwardCrossings.back() - upwardCrossings.front());
    EXPECT_NEAR (rate, 5.5, 0.06) << "vibrato rate in Hz";

    // A new note (after a short gap, so the outlier rule does not hold the first sub-block back).
    voice.rest (1);
    const double phase = s.trackingForTests().vibratoPhase;
    voice.sing (64.0, 1);
    EXPECT_EQ (s.getResult().note, 64);
    EXPECT_NEAR (vibrato() * 100.0, 0.0, 0.001) << "vibrato in cents on the first sub-block of a new note";
    // The depth restarts from zero on the new note, but the phase keeps advancing through that
    // first sub-block.
    EXPECT_NE (s.trackingForTests().vibratoPhase, phase) << "the phase runs on";

    double peakOnNewNote = 0.0;
    for (int k = 1; k < voice.subBlocksFor (1.0); ++k)
    {
        voice.sing (64.0, 1);
        if (k * dt < 0.15 - 1.0e-6)
        {
            ASSERT_NEAR (vibrato() * 100.0, 0.0, 0.001);
        }
        if (k * dt >= 0.45)
            peakOnNewNote = std::max (peakOnNewNote, std::abs (vibrato()));
    }
    EXPECT_NEAR (peakOnNewNote * 100.0, 35.0, 0.3) << "vibrato depth on the new note, cents";
}

//==============================================================================
TEST (CorrectionTranspose, AddsToTheShiftButNotToThePitchOrNote)
{
    for (const float transpose : { -12.0f, -1.0f, 0.0f, 7.0f, 12.0f })
    {
        SCOPED_TRACE ("transpose " + std::to_string (transpose));
        auto settings = hardTune();
        settings.transpose = transpose;
        Voice voice (48000.0, settings);
        voice.sing (60.3, 20);

        EXPECT_EQ (voice.state.getResult().note, 60);
        EXPECT_NEAR (cents (voice.state.getResult().pitch), 6030.0, 0.01);
        EXPECT_NEAR (cents (voice.state.getResult().appliedCorrection), -30.0, 0.01);
        EXPECT_NEAR (cents (voice.state.getResult().correctedPitch), cents (60.0f + transpose), 0.01) << "corrected pitch, cents";
        // The shift is the transposition plus the correction. For example, 7 semitones less 30
        // cents is 670 cents.
        EXPECT_NEAR (ratioInCents (voice.state.getResult().shiftRatio), cents (transpose - 0.3f), 0.01) << "shift, cents";

        voice.rest (1);
        // One unvoiced sub-block lies within the hold, so the correction and therefore the shift
        // are unchanged.
        EXPECT_NEAR (ratioInCents (voice.state.getResult().shiftRatio), cents (transpose - 0.3f), 0.01) << "shift while unvoiced, cents";
    }
}

//==============================================================================
// Bad input never leaves the state non-finite, and the next valid input gives the normal result.
namespace
{
    // Restores sane settings. One unvoiced sub-block clears the outlier history, and three sung
    // sub-blocks must then give the plain hard-tune result for 60.3.
    void expectRecovers (Voice& voice, const CorrectionSettings& settings = hardTune())
    {
        voice.state.setBlockSettings (settings);
        voice.rest (1);
        voice.sing (60.3, 3);
        EXPECT_TRUE (allFinite (voice.state));
        EXPECT_EQ (voice.state.getResult().note, 60);
        EXPECT_NEAR (cents (voice.state.getResult().pitch), 6030.0, 0.01);
        EXPECT_NEAR (cents (voice.state.getResult().appliedCorrection), -30.0, 0.01) << "correction after recovery, cents";
        EXPECT_NEAR (ratioInCents (voice.state.getResult().shiftRatio), -30.0, 0.01) << "shift after recovery, cents";
    }
}

TEST (CorrectionBadInput, NonFiniteDetectorResultsCountAsUnvoiced)
{
    const auto good = voicedAt (60.3, 48000.0);
    struct Case { const char* name; DetectorResult result; };
    // Fields in the order voiced, period, decimation, detector rate. Every case must be treated as
    // unvoiced, with frequency 0.
    const Case cases[] = {
        { "periodNaN", { true, notANumber, 1, 48000.0 } },
        { "periodInfinite", { true, infinity, 1, 48000.0 } },
        { "periodMinusInfinite", { true, -infinity, 1, 48000.0 } },
        { "periodNegative", { true, -100.0f, 1, 48000.0 } },
        { "periodZero", { true, 0.0f, 1, 48000.0 } },
        { "periodDenormal", { true, 1.0e-42f, 1, 48000.0 } },
        { "rateNaN", { true, good.period, 1, std::numeric_limits<double>::quiet_NaN() } },
        { "rateInfinite", { true, good.period, 1, std::numeric_limits<double>::infinity() } },
        { "rateNegative", { true, good.period, 1, -48000.0 } },
        { "decimationZero", { true, good.period, 0, 48000.0 } },
        { "notVoicedWithPeriod", { false, good.period, 1, 48000.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Voice voice (48000.0);
        voice.sing (60.3, 20);

        // 400 sub-blocks of 32 at 48 kHz are 0.27 s, which runs each case past the 0.15 s hold and
        // into the decay.
        for (int k = 0; k < 400; ++k)
        {
            voice.state.process (c.result, 32, { chromatic, -1.0f });
            ASSERT_TRUE (allFinite (voice.state));
            ASSERT_FALSE (voice.state.getResult().voiced);
            ASSERT_EQ (voice.state.getResult().frequency, 0.0f);
        }

        expectRecovers (voice);
    }
}

TEST (CorrectionBadInput, ExtremeFiniteInputsRecover)
{
    struct Case { const char* name; DetectorResult result; int len; float melody; };
    // Finite but extreme: periods of 1e-30 and 1e30, a 1e30 melody target, and sub-block lengths
    // of zero, -32 and 2^30.
    const Case cases[] = {
        { "tinyPeriod", { true, 1.0e-30f, 1, 48000.0 }, 32, -1.0f },
        { "hugePeriod", { true, 1.0e30f, 1, 48000.0 }, 32, -1.0f },
        { "hugeMelodyTarget", voicedAt (60.3, 48000.0), 32, 1.0e30f },
        { "lengthZero", voicedAt (60.3, 48000.0), 0, -1.0f },
        { "lengthNegative", voicedAt (60.3, 48000.0), -32, -1.0f },
        { "lengthHuge", voicedAt (60.3, 48000.0), 1 << 30, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = hardTune();
        settings.vibratoCents = 50.0f;
        Voice voice (48000.0, settings);
        voice.sing (60.3, 20);

        for (int k = 0; k < 50; ++k)
            voice.state.process (c.result, c.len, { chromatic, c.melody });

        EXPECT_TRUE (std::isfinite (voice.state.getResult().appliedCorrection));
        EXPECT_TRUE (std::isfinite (voice.state.trackingForTests().vibratoPhase));
        EXPECT_TRUE (std::isfinite (voice.state.trackingForTests().smoothStage2));
        expectRecovers (voice);
    }
}

TEST (CorrectionBadInput, NonFiniteMelodyTargetsLeaveTheChoiceToTheMask)
{
    for (const float melody : { notANumber, infinity, -infinity })
    {
        SCOPED_TRACE ("melody target " + std::to_string (melody));
        Voice voice (48000.0);

        for (int k = 0; k < 20; ++k)
        {
            voice.sing (60.3, 1, chromatic, melody);
            ASSERT_TRUE (allFinite (voice.state));
            ASSERT_EQ (voice.state.getResult().note, 60);
            ASSERT_NEAR (cents (voice.state.getResult().appliedCorrection), -30.0, 0.01);
        }
    }
}

TEST (CorrectionBadInput, NonFiniteSettingsFallBackToSafeValues)
{
    using Field = float CorrectionSettings::*;
    // Member pointers let one loop put each bad value into each field in turn.
    const std::pair<const char*, Field> fields[] = {
        { "refHz", &CorrectionSettings::refHz },
        { "retuneMs", &CorrectionSettings::retuneMs },
        { "humanizePercent", &CorrectionSettings::humanizePercent },
        { "flexCents", &CorrectionSettings::flexCents },
        { "nuancePercent", &CorrectionSettings::nuancePercent },
        { "amountPercent", &CorrectionSettings::amountPercent },
        { "vibratoCents", &CorrectionSettings::vibratoCents },
        { "vibratoRate", &CorrectionSettings::vibratoRate },
        { "transpose", &CorrectionSettings::transpose },
    };

    for (const auto& [name, field] : fields)
    {
        // Besides NaN and the infinities, ±1e30 checks that huge finite settings are also kept in
        // range.
        for (const float bad : { notANumber, infinity, -infinity, 1.0e30f, -1.0e30f })
        {
            SCOPED_TRACE (std::string (name) + " = " + std::to_string (bad));
            Voice voice (48000.0);
            auto settings = hardTune();
            settings.vibratoCents = 20.0f;
            settings.*field = bad;
            voice.state.setBlockSettings (settings);

            for (int k = 0; k < 200; ++k)
            {
                voice.sing (60.3, 1);
                ASSERT_TRUE (allFinite (voice.state));
            }

            // 300 unvoiced sub-blocks, 0.2 s at 48 kHz, go past the hold so the decay path also
            // runs with the bad setting.
            voice.rest (300);
            ASSERT_TRUE (allFinite (voice.state));

            expectRecovers (voice);
        }
    }
}

//==============================================================================
TEST (CorrectionRealTime, ProcessAllocatesNothing)
{
    // Defaults plus humanize, flex, vibrato and transpose, so the non-trivial paths of process()
    // run under the guard.
    CorrectionSettings settings;
    settings.humanizePercent = 40.0f;
    settings.flexCents = 20.0f;
    settings.vibratoCents = 30.0f;
    settings.transpose = 3.0f;
    Voice voice (44100.0, settings);

    // Created after the Voice, so the allocations made while preparing the state are not counted.
    AllocationGuard guard;

    for (int k = 0; k < 4000; ++k)
    {
        const double pitch = 55.0 + 10.0 * std::sin (k * 0.003);
        // Of every 500 sub-blocks, 400 are voiced with lengths 1 to 32 while the pitch sweeps
        // between 45 and 65. The mask is empty for the last 100 of every 1000, and the melody
        // target 62.3 applies in the second half of every 2000.
        if (k % 500 < 400)
            voice.state.process (voicedAt (pitch, 44100.0), 1 + k % 32, { k % 1000 < 900 ? cMajor : 0,
                                k % 2000 < 1000 ? -1.0f : 62.3f });
        else
            voice.state.process (unvoiced(), 32, { cMajor, -1.0f });
    }

    EXPECT_EQ (guard.allocations(), 0u);
}
