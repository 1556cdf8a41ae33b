/*
 * Tests a pitch detector that takes host audio, decimates it by 1, 2 or 4 depending on the host
 * rate, and analyses a 2048-sample frame after every hop of 128 detector samples. Each analysis
 * reports whether the frame is voiced, the period in host samples and a mean-square level. Most
 * tests prepare a detector with a host rate, a voice range and a tracking value, then feed a
 * synthetic signal one hop at a time through `analyses`. They check only the analyses that come
 * once the frame has filled. Internal behaviour is inspected through the test-only trace from
 * `lastAnalysisForTests`: the lag range, the miss count, the chosen candidate lag, the frame and
 * the difference functions. The last test checks the detector's transform-based difference
 * functions against a plain complex-transform form and against a direct sum.
 */
#include "PitchDetector.h"
#include "AllocationGuard.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
    // The value is passed as the float voice parameter of `DetectorSettings::fromParameters`, so
    // the numbering decides which range each name selects; at a 48 kHz detector rate, 1 gives
    // 75..800 Hz and lags 60..640.
    enum Voice { soprano = 0, altTenorBaritone = 1, deepMale = 2, instrument = 3 };

    // One snapshot of the detector, taken right after each analysis by `analyses`.
    struct Analysis
    {
        bool voiced;
        float period;   // host samples
        // Taken from the test trace rather than the result. The hold test shows it counting 1, 2,
        // 3… over consecutive analyses that accept no dip, and the sixth such analysis ends the
        // voice.
        int missCount;
    };

    // Positive when the measured period is shorter than the true one, i.e. the pitch reads high.
    // Example: period 100 against a true 200 gives 1200 cents, one octave, so an octave error
    // always shows as at least 1200 in magnitude.
    double centsBetween (double period, double truePeriod)
    {
        return 1200.0 * std::log2 (truePeriod / period);
    }

    // Feeds the signal in host chunks of one hop each, so that every chunk ends with exactly one analysis,
    // and returns the detector's state after each analysis.
    std::vector<Analysis> analyses (PitchDetector& detector, const std::vector<float>& signal)
    {
        // The hop in host samples: 128 detector samples times the decimation, e.g. 128 × 2 = 256
        // at 96 kHz. It is read after `prepare`, because decimation depends on the host rate.
        const int hop = PitchDetector::hopSize * detector.getResult().decimation;
        std::vector<Analysis> out;

        // A trailing piece shorter than one hop is never fed, so every entry of the output matches
        // a completed analysis.
        for (size_t start = 0; start + (size_t) hop <= signal.size(); start += (size_t) hop)
        {
            // A null second channel makes the feed mono.
            detector.feed (signal.data() + start, nullptr, hop);
            const auto& result = detector.getResult();
            // Voiced flag and period come from the public result; the miss count exists only in
            // the trace.
            out.push_back ({ result.voiced, result.period, detector.lastAnalysisForTests().missCount });
        }

        return out;
    }

    // The order matters: `prepare` fixes the rate and decimation, and the settings are applied
    // last. Tracking 50 gives a threshold of 0.2, as the settings test shows.
    void prepare (PitchDetector& detector, double sampleRate, int voice, float tracking = 50.0f)
    {
        detector.prepare (sampleRate);
        detector.reset();
        detector.setBlockSettings (DetectorSettings::fromParameters ((float) voice, tracking));
    }

    // Same hop as in `analyses`, in host samples; only valid after `prepare`.
    int hopOf (const PitchDetector& detector)
    {
        return PitchDetector::hopSize * detector.getResult().decimation;
    }

    // `a` is taken by value, so the caller's vector is left as it was and the joined copy is
    // returned.
    std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // Analyses needed until the whole 2048-sample frame holds the signal.
    constexpr int framesToFill = PitchDetector::frameSize / PitchDetector::hopSize;
}

//==============================================================================
TEST (PitchDetectorPreparation, DecimationAndDetectorRateFollowTheHostRate)
{
    struct Case { double rate; int decimation; double detectorRate; };
    // Decimation stays 1 up to 48 kHz and the detector rate is the host rate divided by it.
    // Example: 72 kHz is decimated by 2 to 36 kHz, and 176.4 kHz by 4 to 44.1 kHz.
    const Case cases[] = { { 22050.0, 1, 22050.0 }, { 44100.0, 1, 44100.0 }, { 48000.0, 1, 48000.0 },
                           { 72000.0, 2, 36000.0 }, { 88200.0, 2, 44100.0 }, { 96000.0, 2, 48000.0 },
                           { 176400.0, 4, 44100.0 }, { 192000.0, 4, 48000.0 } };

    for (const auto& c : cases)
    {
        // Labels any failure with the host rate of the case.
        SCOPED_TRACE (c.rate);
        PitchDetector detector;
        detector.prepare (c.rate);
        EXPECT_EQ (detector.getResult().decimation, c.decimation);
        EXPECT_DOUBLE_EQ (detector.getResult().detectorRate, c.detectorRate);
    }
}

TEST (PitchDetectorPreparation, DecimationLowPassIsTwoOnePoleStagesAtPointFourTwoOfTheDetectorRate)
{
    // At 96 kHz the ring keeps every second sample after two one-pole stages. The level in the ring of a
    // tone must follow the response of two such stages with the cut-off at 0.42 x 48 kHz.
    const double rate = 96000.0;
    // The pole of one stage for a cut-off at 0.42 × 48 kHz at a 96 kHz input rate: exp(-2π × 0.42
    // × 0.5) = exp(-1.3195) ≈ 0.267.
    const double pole = std::exp (-2.0 * M_PI * 0.42 * 48000.0 / rate);

    for (const double frequency : { 1000.0, 8000.0, 20000.0, 40000.0 })
    {
        PitchDetector detector;
        prepare (detector, rate, instrument);
        // 0.1 s of tone at amplitude 0.5 runs many analyses, so the reported level comes from a
        // frame that holds only the tone.
        analyses (detector, fixtures::sine (rate, frequency, (int) rate / 10, 0.5f));

        // Angular frequency at the host rate, because the filter stages run before samples are
        // dropped.
        const double w = 2.0 * M_PI * frequency / rate;
        // Squared magnitude of y[n] = (1 − p)x[n] + p·y[n−1], which is 1 at DC and falls towards
        // Nyquist.
        const double stageGainSquared = (1.0 - pole) * (1.0 - pole) / (1.0 - 2.0 * pole * std::cos (w) + pole * pole);
        // 0.125 is the mean square of a sine of amplitude 0.5, which is 0.25 / 2. Two equal stages
        // square the power gain. At 1000 Hz both gains are close to 1, so the expected level is
        // close to 10 log10(0.125) ≈ −9.03 dB.
        const double expectedDb = 10.0 * std::log10 (0.125 * stageGainSquared * stageGainSquared);
        EXPECT_NEAR (detector.getResult().levelDb, expectedDb, 0.3) << "level in dB of a " << frequency << " Hz tone";
    }
}

TEST (PitchDetectorSettings, VoiceRangeAndThresholdPerBlock)
{
    // Expected frequency limits of each voice value, and the lag range they give at a 48 kHz
    // detector rate.
    struct Case { float voice; float lowest, highest; int minLag, maxLag; };
    // Lag ranges at a 48 kHz detector rate.
    const Case cases[] = { { 0.0f, 160.0f, 1100.0f, 43, 300 }, { 1.0f, 75.0f, 800.0f, 60, 640 },
                           { 2.0f, 70.0f, 450.0f, 106, 686 }, { 3.0f, 70.0f, 1300.0f, 36, 686 },
                           { 2.9f, 70.0f, 450.0f, 106, 686 }, { -1.0f, 160.0f, 1100.0f, 43, 300 },
                           { 7.0f, 70.0f, 1300.0f, 36, 686 } };

    // The lag limits fit minLag = floor(48000 / highest) and maxLag = ceil(48000 / lowest).
    // Example: 48000 / 1100 = 43.6 gives 43, 48000 / 70 = 685.7 gives 686, and 48000 / 160 = 300
    // exactly. The extra cases show that 2.9 selects the same range as 2, −1 the same as 0, and 7
    // the same as 3.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.voice);
        const auto settings = DetectorSettings::fromParameters (c.voice, 50.0f);
        EXPECT_EQ (settings.lowestFrequency, c.lowest);
        EXPECT_EQ (settings.highestFrequency, c.highest);

        PitchDetector detector;
        detector.prepare (48000.0);
        detector.setBlockSettings (settings);
        // A tone is fed only so that at least one analysis runs and the trace records the lag
        // range of these settings.
        analyses (detector, fixtures::sine (48000.0, 440.0, 4096));
        EXPECT_EQ (detector.lastAnalysisForTests().minLag, c.minLag);
        EXPECT_EQ (detector.lastAnalysisForTests().maxLag, c.maxLag);
    }

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The threshold runs linearly from 0.1 at tracking 0 to 0.3 at tracking 100 (75 gives 0.25 in
    // the processor test). NaN and infinite tracking fall back to the value of 50.
    for (auto [tracking, expected] : { std::pair { 0.0f, 0.1f }, { 50.0f, 0.2f }, { 100.0f, 0.3f }, { nan, 0.2f }, { inf, 0.2f } })
        EXPECT_FLOAT_EQ (DetectorSettings::fromParameters (1.0f, tracking).threshold, expected) << "tracking " << tracking;

    // Since comparisons with NaN are false, the expression expects NaN and −inf to select the
    // soprano limit of 1100 Hz, and +inf and 3e9 the instrument limit of 1300 Hz.
    for (const float voice : { nan, inf, -inf, 3.0e9f })
        EXPECT_EQ (DetectorSettings::fromParameters (voice, 50.0f).highestFrequency, voice > 0.0f ? 1300.0f : 1100.0f) << "voice " << voice;
}

TEST (PitchDetectorSettings, LagRangeIsCappedAtHighUndecimatedRates)
{
    PitchDetector detector;
    // 71900 / 70 = 1027.1 rounds up to 1028, which would reach beyond the 1024-sample half-frame.
    prepare (detector, 71900.0, deepMale);   // still M = 1: 70 Hz would be lag 1028
    ASSERT_EQ (detector.getResult().decimation, 1);
    analyses (detector, fixtures::sine (detector.getResult().detectorRate, 300.0, 4096));
    // Capped at 1023, one less than the half-frame of 1024.
    EXPECT_EQ (detector.lastAnalysisForTests().maxLag, 1023);
}

//==============================================================================
// Accuracy over the voice ranges, the common host rates and three kinds of voiced signal.
namespace
{
    // The order must match the name table in `describe`, which is indexed by this enum.
    enum class Signal { sine, sawtooth, vowel };

    struct AccuracyCase
    {
        Signal signal;
        double rate;
        int voice;
    };

    // Builds test names such as "sawtooth_96000_voice2". gtest needs a distinct name for each
    // case, and each combination of signal, rate and voice appears once.
    std::string describe (const AccuracyCase& c)
    {
        const char* names[] = { "sine", "sawtooth", "vowel" };
        return std::string (names[(int) c.signal]) + "_" + std::to_string ((int) c.rate) + "_voice" + std::to_string (c.voice);
    }

    // Vowel signals are built with vowel a here. The accuracy test builds its vowels itself so
    // that it can loop over several of them.
    std::vector<float> make (Signal s, double rate, double f, int n)
    {
        switch (s)
        {
            case Signal::sine:     return fixtures::sine (rate, f, n);
            case Signal::sawtooth: return fixtures::sawtooth (rate, f, n);
            case Signal::vowel:    return fixtures::vowel (rate, f, n, fixtures::Vowel::a);
        }
        // Reached only for a value outside the three enumerators.
        return {};
    }

    // Test frequencies inside each voice range: near its bottom, in its middle and near its top.
    std::vector<double> frequenciesFor (int voice)
    {
        switch (voice)
        {
            case soprano:          return { 185.0, 330.0, 523.25, 987.8 };
            case altTenorBaritone: return { 82.4, 146.8, 261.6, 698.5 };
            case deepMale:         return { 77.8, 110.0, 196.0, 392.0 };
            default:               return { 77.8, 220.0, 659.3, 1174.7 };
        }
    }

    // Parameterised by one combination of signal kind, host rate and voice.
    class PitchDetectorAccuracy : public ::testing::TestWithParam<AccuracyCase> {};
}

TEST_P (PitchDetectorAccuracy, SteadySignalsWithinBoundAndWithoutOctaveErrors)
{
    const auto c = GetParam();
    // 0.1 % of the period is 1.73 cents, 0.3 % is 5.2 cents.
    const double boundCents = c.signal == Signal::vowel ? 5.2 : 1.73;

    // Vowel signals run through three vowels. Other signals run once, and the vowel value then
    // only labels the trace.
    for (const auto vowel : c.signal == Signal::vowel ? std::vector<fixtures::Vowel> { fixtures::Vowel::a, fixtures::Vowel::i, fixtures::Vowel::u }
                                                      : std::vector<fixtures::Vowel> { fixtures::Vowel::a })
    {
        for (const auto f : frequenciesFor (c.voice))
        {
            SCOPED_TRACE (testing::Message() << f << " Hz, vowel " << (int) vowel);
            PitchDetector detector;
            prepare (detector, c.rate, c.voice);

            // A quarter-second is about 93 analyses at 48 kHz, far more than the 16 needed to fill
            // the frame.
            const int n = (int) (c.rate * 0.25);
            const auto signal = c.signal == Signal::vowel ? fixtures::vowel (c.rate, f, n, vowel) : make (c.signal, c.rate, f, n);
            const auto results = analyses (detector, signal);
            // True period in host samples, the unit of `Analysis::period`.
            const double truth = c.rate / f;

            double worst = 0.0;
            for (size_t i = framesToFill; i < results.size(); ++i)
            {
                ASSERT_TRUE (results[i].voiced) << "analysis " << i << " not voiced";
                const double cents = centsBetween (results[i].period, truth);
                // 600 cents is half an octave, well inside the 1200 of any octave error but far
                // above the accuracy bound. A wrong octave therefore fails here with its own
                // message, before the bound is checked.
                ASSERT_LT (std::abs (cents), 600.0) << "octave error: analysis " << i << " measured period "
                                                     << results[i].period << " samples, expected " << truth;
                worst = std::max (worst, std::abs (cents));
            }

            // The bound applies to the worst analysis, not to an average.
            EXPECT_LE (worst, boundCents) << "expected the period within " << boundCents << " cents of " << truth
                                          << " samples, worst was " << worst << " cents";
        }
    }
}

namespace
{
    // 3 signals × 3 rates × 4 voices = 36 cases.
    std::vector<AccuracyCase> accuracyCases()
    {
        std::vector<AccuracyCase> cases;
        for (auto s : { Signal::sine, Signal::sawtooth, Signal::vowel })
            for (double rate : { 44100.0, 48000.0, 96000.0 })
                for (int voice = 0; voice < 4; ++voice)
                    cases.push_back ({ s, rate, voice });
        return cases;
    }
}

// The lambda turns each parameter into its test name through `describe`.
INSTANTIATE_TEST_SUITE_P (SignalsRatesAndVoices, PitchDetectorAccuracy, ::testing::ValuesIn (accuracyCases()),
                          [] (const auto& paramInfo) { return describe (paramInfo.param); });

TEST (PitchDetectorAccuracyEdges, A480HzToneGivesLag100AtBothDecimations)
{
    // 480 Hz at a 48 kHz detector rate is a lag of exactly 100. At 96 kHz the decimation by 2
    // keeps the lag at 100 detector samples, which reports as 200 host samples. Both are checked
    // within 0.1 %.
    for (auto [rate, expected] : { std::pair { 48000.0, 100.0 }, { 96000.0, 200.0 } })
    {
        PitchDetector detector;
        prepare (detector, rate, altTenorBaritone);
        const auto results = analyses (detector, fixtures::sine (rate, 480.0, (int) (rate * 0.1)));
        ASSERT_TRUE (results.back().voiced);
        EXPECT_NEAR (results.back().period, expected, expected * 0.001) << "at " << rate << " Hz";
    }
}

TEST (PitchDetectorAccuracyEdges, SopranoRangeDoesNotFindA100HzTone)
{
    PitchDetector detector;
    prepare (detector, 48000.0, soprano);
    // A quarter-second of 100 Hz, whose period of 480 samples is longer than the soprano maxLag of
    // 300.
    const auto results = analyses (detector, fixtures::sine (48000.0, 100.0, 48000 / 4));

    // Only a voiced result near 480 samples fails. Being voiced at some other period is not what
    // this test checks.
    for (size_t i = framesToFill; i < results.size(); ++i)
        EXPECT_FALSE (results[i].voiced && std::abs (results[i].period - 480.0f) < 10.0f)
            << "the 480-sample period lies outside the soprano lags 43..300";
}

TEST (PitchDetectorAccuracyEdges, GlidingVowelFollowsItsContour)
{
    // A vowel gliding up a fifth over 0.5 s with vibrato; the detector's frame lags the contour by about
    // its own length, so the period is compared with the mean period of the newest half-frame.
    const double rate = 48000.0;
    // The pitch starts at 196 Hz and rises 7 semitones over 0.5 s, with a vibrato of ±0.3 semitone
    // at 5.5 Hz on top.
    const auto contour = [] (double t) { return 196.0 * std::pow (2.0, (7.0 * t / 0.5 + 0.3 * std::sin (2.0 * M_PI * 5.5 * t)) / 12.0); };
    const int n = (int) (rate * 0.5);
    PitchDetector detector;
    prepare (detector, rate, altTenorBaritone);
    const auto results = analyses (detector, fixtures::vowel (rate, contour, n));

    double worst = 0.0;
    for (size_t i = framesToFill; i < results.size(); ++i)
    {
        ASSERT_TRUE (results[i].voiced) << "analysis " << i;
        // End time in seconds of the samples that analysis i has seen, (i + 1) hops; it uses
        // hopSize directly because 48 kHz is not decimated.
        const double end = (double) (i + 1) * PitchDetector::hopSize / rate;
        double meanPeriod = 0.0;
        // Averages the period at the midpoints of 64 equal slices of the newest 1024 samples
        // before that end.
        for (int k = 0; k < 64; ++k)
            meanPeriod += rate / contour (end - (k + 0.5) / 64.0 * PitchDetector::halfFrame / rate) / 64.0;
        worst = std::max (worst, std::abs (centsBetween (results[i].period, meanPeriod)));
    }

    // 25 cents allows for a gliding pitch, which a steady tone would not need.
    EXPECT_LT (worst, 25.0) << "worst deviation from the contour in cents";
}

//==============================================================================
TEST (PitchDetectorOctaveCheck, WeakOrMissingFundamentalGivesTheTruePeriod)
{
    // Amplitudes are by harmonic, the fundamental first. 0.3 against 1.0 is 20 log10(0.3) ≈ −10.5
    // dB, the "10 dB below" of the names.
    struct Case { const char* name; std::vector<float> amplitudes; bool needsOctaveCheck; };
    const Case cases[] = {
        { "fundamental 10 dB below a strong second harmonic", { 0.3f, 1.0f, 0.0f, 0.3f }, true },
        { "fundamental 10 dB below second, with a fourth", { 0.3f, 1.0f, 0.0f, 0.5f }, true },
        { "missing fundamental", { 0.0f, 1.0f, 0.7f, 0.5f, 0.3f }, false } };

    for (const double rate : { 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            const double f0 = 200.0;
            PitchDetector detector;
            prepare (detector, rate, altTenorBaritone);
            // 0.2 s of a 200 Hz harmonic series at the host rate.
            const auto results = analyses (detector, fixtures::harmonics (rate, f0, (int) (rate * 0.2), c.amplitudes));

            if (c.needsOctaveCheck)
            {
                // Without the octave check the first dip below the threshold, at half the period, would win.
                const int halfLag = (int) std::lround (detector.getResult().detectorRate / f0 / 2.0);
                // Below the 0.2 threshold that tracking 50 gives, the half-period dip would be
                // taken on its own. This assertion shows the case does exercise the octave check,
                // not just an easy signal. The missing-fundamental case skips it.
                EXPECT_LT (detector.lastAnalysisForTests().cmndf[(size_t) halfLag], 0.2f) << "the signal does not test the octave check";
            }

            for (size_t i = framesToFill; i < results.size(); ++i)
            {
                ASSERT_TRUE (results[i].voiced);
                // Within 2 cents of the true period for every analysis once the frame is full.
                EXPECT_NEAR (centsBetween (results[i].period, rate / f0), 0.0, 2.0) << "analysis " << i << ", cents";
            }
        }
    }
}

//==============================================================================
TEST (PitchDetectorGate, SilenceAndQuietNoiseAreNeverVoiced)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PitchDetector detector;
        prepare (detector, rate, instrument);

        // 0.2 s of digital silence.
        for (const auto r : analyses (detector, std::vector<float> ((size_t) rate / 5, 0.0f)))
            EXPECT_FALSE (r.voiced);
        // −120 dB is the level reported for silence, the same as an unprepared detector reports
        // before any analysis.
        EXPECT_NEAR (detector.getResult().levelDb, -120.0f, 0.01f);

        // Uniform noise of amplitude a has a mean square of a^2 / 3: here -70 dB.
        const float amplitude = std::sqrt (3.0f * 1e-7f);
        for (const auto r : analyses (detector, fixtures::noise ((int) rate / 5, amplitude)))
            EXPECT_FALSE (r.voiced);
        // At 96 kHz the decimation filter takes away part of the white noise.
        if (rate < 48000.0)
            EXPECT_NEAR (detector.getResult().levelDb, -70.0f, 0.5f) << "noise level in dB";
        else
            EXPECT_LT (detector.getResult().levelDb, -70.0f) << "noise level in dB";

        // A quiet tone just below the gate (-61 dB mean square) is not voiced either, one just above is.
        auto toneAt = [rate] (float meanSquareDb)
        {
            PitchDetector d;
            prepare (d, rate, instrument);
            // A sine of amplitude A has mean square A²/2, so A = √(2 × 10^(dB/10)). −61 dB and −59
            // dB bracket the −60 dB gate, a mean square of 1e-6.
            const float toneAmplitude = std::sqrt (2.0f * std::pow (10.0f, meanSquareDb / 10.0f));
            // A fresh detector for each level, so no voice carries over from the louder tone. Only
            // the last analysis is checked.
            return analyses (d, fixtures::sine (rate, 220.0, (int) rate / 5, toneAmplitude)).back().voiced;
        };
        EXPECT_FALSE (toneAt (-61.0f));
        EXPECT_TRUE (toneAt (-59.0f));
    }
}

TEST (PitchDetectorGate, SilenceEndsAVoiceAsSoonAsTheNewestHalfFrameIsQuiet)
{
    const double rate = 48000.0;
    PitchDetector detector;
    prepare (detector, rate, altTenorBaritone);
    // 40 hops of tone followed by 20 hops of silence.
    const int toneLength = 128 * 40;
    const auto signal = concat (fixtures::sine (rate, 220.0, toneLength), std::vector<float> (128 * 20, 0.0f));
    const auto results = analyses (detector, signal);

    // Analysis i sees the samples up to (i + 1) * 128; its newest half is silent once
    // (i + 1) * 128 - 1024 >= toneLength.
    const int firstSilentHalf = (toneLength + PitchDetector::halfFrame) / 128 - 1;

    for (int i = framesToFill; i < (int) results.size(); ++i)
    {
        double meanSquare = 0.0;
        // Mean square of the newest half-frame only, the 1024 samples before the end of analysis
        // i.
        for (int k = (i + 1) * 128 - 1024; k < (i + 1) * 128; ++k)
            meanSquare += (double) signal[(size_t) k] * signal[(size_t) k] / 1024.0;

        SCOPED_TRACE (testing::Message() << "analysis " << i << ", newest half at " << 10.0 * std::log10 (meanSquare + 1e-12) << " dB");
        // Voiced exactly when the newest half is at or above −60 dB, so the gate ignores the older
        // half of the frame.
        EXPECT_EQ (results[(size_t) i].voiced, meanSquare >= 1e-6);
    }

    EXPECT_FALSE (results[(size_t) firstSilentHalf].voiced);
    EXPECT_TRUE (results[(size_t) firstSilentHalf - 1].voiced);
}

//==============================================================================
TEST (PitchDetectorHold, NoiseAfterAVoiceHoldsFiveMissesAndEndsOnTheSixth)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PitchDetector detector;
        prepare (detector, rate, altTenorBaritone);
        const int hop = hopOf (detector);
        // 30 hops of tone, then 30 hops of loud noise.
        const auto signal = concat (fixtures::sine (rate, 220.0, hop * 30), fixtures::noise (hop * 30, 0.5f, 7));
        const auto results = analyses (detector, signal);

        size_t firstMiss = 0;
        // Search from 30, the first analysis whose hop contains noise; `firstMiss` stays 0 if no
        // miss is ever counted.
        for (size_t i = 30; i < results.size() && firstMiss == 0; ++i)
            if (results[i].missCount == 1)
                firstMiss = i;

        ASSERT_GT (firstMiss, 0u) << "the noise never produced a miss";
        // The last accepted period, which every held analysis must repeat exactly.
        const float heldPeriod = results[firstMiss - 1].period;
        ASSERT_TRUE (results[firstMiss - 1].voiced);

        // The first five misses keep the voice with the period unchanged, and their counts run 1
        // to 5.
        for (size_t i = firstMiss; i < firstMiss + 5; ++i)
        {
            EXPECT_TRUE (results[i].voiced) << "miss " << results[i].missCount << " must still be held";
            EXPECT_EQ (results[i].period, heldPeriod);
            EXPECT_EQ (results[i].missCount, (int) (i - firstMiss + 1));
        }

        // The sixth consecutive miss ends the voice.
        EXPECT_FALSE (results[firstMiss + 5].voiced) << "the sixth miss ends the voice";
        // Ending the voice does not clear the period; only `reset` sets it to 0, as the reset test
        // shows.
        EXPECT_EQ (results[firstMiss + 5].period, heldPeriod) << "the period keeps its last value";
    }
}

TEST (PitchDetectorThreshold, LoosensWhileVoiced)
{
    // A tone in noise whose dip lies between the unvoiced threshold (0.2) and the voiced one (0.32): it
    // never starts a voice, but a voice that starts on the clean tone goes on through it.
    const double rate = 48000.0;
    // 40 hops; the tone and noise amplitudes are chosen so that the deepest dip falls between the
    // two thresholds.
    const int n = 128 * 40;
    const auto noisy = [&]
    {
        auto tone = fixtures::sine (rate, 220.0, n, 0.5f);
        const auto hiss = fixtures::noise (n, 0.37f, 3);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] += hiss[i];
        return tone;
    }();

    PitchDetector cold;
    prepare (cold, rate, altTenorBaritone);
    const auto coldResults = analyses (cold, noisy);
    // Trace of the last analysis, whose frame holds only the noisy tone.
    const auto coldTrace = cold.lastAnalysisForTests();
    float deepest = 1.0f;
    // Deepest cmndf value anywhere in the lag range of this voice.
    for (int k = coldTrace.minLag; k <= coldTrace.maxLag; ++k)
        deepest = std::min (deepest, coldTrace.cmndf[(size_t) k]);
    // Both assertions check the signal rather than the detector. They fail if the noise level no
    // longer places the dip between the two thresholds.
    ASSERT_GT (deepest, 0.2f) << "the noisy tone must stay above the unvoiced threshold";
    ASSERT_LT (deepest, 0.32f) << "the noisy tone must stay below the voiced threshold";

    for (size_t i = framesToFill; i < coldResults.size(); ++i)
        EXPECT_FALSE (coldResults[i].voiced) << "analysis " << i;

    // The same tone, clean for n samples, then with the noise (no phase step between the two).
    auto cleanThenNoisy = fixtures::sine (rate, 220.0, 2 * n, 0.5f);
    const auto hiss = fixtures::noise (n, 0.37f, 3);
    for (int i = 0; i < n; ++i)
        cleanThenNoisy[(size_t) (n + i)] += hiss[(size_t) i];

    PitchDetector warm;
    prepare (warm, rate, altTenorBaritone);
    const auto warmResults = analyses (warm, cleanThenNoisy);
    for (size_t i = framesToFill; i < warmResults.size(); ++i)
    {
        // The voice started on the clean half never drops, and no analysis counts a miss. This
        // shows the dip is accepted under the looser voiced threshold, not merely held.
        ASSERT_TRUE (warmResults[i].voiced) << "analysis " << i;
        EXPECT_EQ (warmResults[i].missCount, 0) << "analysis " << i << " found no dip";
    }
}

//==============================================================================
// The continuity check: a voice tracked on a signal whose fundamental then sets in, so that the dip the
// analysis chooses jumps to a longer period while the old one keeps a dip of its own.
TEST (PitchDetectorContinuity, AJumpWithADipLeftAtTheOldPeriodIsHeldForThreeAnalyses)
{
    // newLag and oldLag are in detector samples and are scaled by the decimation m wherever they
    // meet host periods.
    struct Case { const char* name; double newLag; std::vector<float> amplitudes; float oldLag; int voice; };
    const Case cases[] = {
        // Period 90 (533 Hz) under its third harmonic (period 30, first dip in range at lag 60); lag 30 lies
        // below the soprano range.
        { "jump to 1.5 times the period", 90.0, { 0.3f, 0.0f, 1.0f }, 60.0f, soprano },
        // Period 240 (200 Hz) under its second harmonic (period 120, the old period).
        { "octave down", 240.0, { 0.3f, 1.0f }, 120.0f, altTenorBaritone } };

    for (const double rate : { 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            PitchDetector detector;
            prepare (detector, rate, c.voice);
            const int hop = hopOf (detector);
            const float m = (float) detector.getResult().decimation;
            // The fundamental for newLag at the host rate. Example: 96000 / (90 × 2) = 533.3 Hz,
            // the same pitch as 48000 / 90.
            const double f0 = rate / (c.newLag * m);

            // The harmonics alone, then (in phase) with the fundamental.
            auto withoutFundamental = c.amplitudes;
            // The first part lacks the fundamental, so the detector tracks the harmonic's shorter
            // period.
            withoutFundamental[0] = 0.0f;
            // 32 hops before the fundamental sets in, then 48 hops with it.
            const int cut = hop * 2 * framesToFill;
            auto signal = fixtures::harmonics (rate, f0, cut + hop * 3 * framesToFill, c.amplitudes);
            const auto before = fixtures::harmonics (rate, f0, cut, withoutFundamental);
            // Both series start at phase zero, so the harmonics run on without a step where the
            // fundamental begins.
            std::copy (before.begin(), before.end(), signal.begin());

            std::vector<Analysis> results;
            std::vector<int> candidates;
            // Fed by hand rather than through `analyses`, to also record the candidate lag that
            // each analysis chose before the continuity check.
            for (int start = 0; start + hop <= (int) signal.size(); start += hop)
            {
                detector.feed (signal.data() + start, nullptr, hop);
                results.push_back ({ detector.getResult().voiced, detector.getResult().period, 0 });
                candidates.push_back (detector.lastAnalysisForTests().candidateLag);
            }

            // Index of the first analysis whose hop contains the fundamental; analysis 31 is the
            // last one made entirely before it.
            const int cutAnalysis = cut / hop;
            ASSERT_TRUE (results[(size_t) cutAnalysis - 1].voiced);
            // Before the fundamental, the tracked period matches the old lag within 2 %.
            ASSERT_NEAR (results[(size_t) cutAnalysis - 1].period, c.oldLag * m, 0.02f * c.oldLag * m) << "tracked before the cut";

            const auto isNewLag = [&] (int lag) { return std::abs (lag - c.newLag) <= 1.0; };
            // First analysis whose chosen candidate lies within one lag of the new period.
            int jump = cutAnalysis;
            while (jump < (int) candidates.size() && ! isNewLag (candidates[(size_t) jump]))
                ++jump;

            // Eight analyses after the jump are needed for the checks below.
            ASSERT_LT (jump + 8, (int) candidates.size()) << "the analysis never chose the new period";

            for (int i = jump; i < jump + 8; ++i)
            {
                ASSERT_TRUE (isNewLag (candidates[(size_t) i])) << "analysis " << i << " chose lag " << candidates[(size_t) i];
                ASSERT_TRUE (results[(size_t) i].voiced) << "analysis " << i;
            }

            // For three analyses the old period is held even though the candidate is already the
            // new one. From the fourth on, the new period is accepted, within 0.1 detector
            // samples.
            for (int i = jump; i < jump + 3; ++i)
                EXPECT_NEAR (results[(size_t) i].period, c.oldLag * m, 0.02f * c.oldLag * m) << "analysis " << i << " must hold the old period";
            for (int i = jump + 3; i < jump + 8; ++i)
                EXPECT_NEAR (results[(size_t) i].period, (float) c.newLag * m, 0.1f * m) << "analysis " << i << " must accept the new period";
        }
    }
}

TEST (PitchDetectorRange, ADipAtTheEndOfTheRangeKeepsTheVoiceWithoutEndingIt)
{
    // A voice tracked at 165 Hz; then the range narrows to soprano (lags 43..300) while the voice sits at
    // lag 299.6: every analysis finds its dip at the end of the range, which clears the miss count, so the
    // old period stays voiced for as long as the tone lasts.
    const double rate = 48000.0;
    PitchDetector detector;
    prepare (detector, rate, altTenorBaritone);
    // 48000 / 165 ≈ 290.9, the period tracked before the range changes.
    analyses (detector, fixtures::sine (rate, 165.0, 128 * 24));
    ASSERT_TRUE (detector.getResult().voiced);
    const float tracked = detector.getResult().period;

    // Settings take effect at the next analysis, without `prepare` or `reset`.
    detector.setBlockSettings (DetectorSettings::fromParameters ((float) soprano, 50.0f));
    // 48000 / 299.6 ≈ 160.2 Hz, a period just inside the soprano maxLag of 300.
    const auto results = analyses (detector, fixtures::sine (rate, rate / 299.6, 128 * 60));

    // Once the frame holds only the new tone, no analysis accepts a period, yet none ends the voice.
    const auto& first = results[framesToFill];
    ASSERT_TRUE (first.voiced);
    // The period accepted while the frame still mixed the two tones, which lies near the new one.
    EXPECT_NEAR (first.period, 299.6f, 3.0f) << "the last period accepted in the change-over";

    for (size_t i = framesToFill; i < results.size(); ++i)
    {
        EXPECT_TRUE (results[i].voiced) << "analysis " << i;
        EXPECT_EQ (results[i].period, first.period) << "analysis " << i;
        // The miss count stays at 1 instead of rising to the six misses that end a voice.
        EXPECT_EQ (results[i].missCount, 1) << "analysis " << i;
    }
    // The held period is the one from the change-over, not the 165 Hz period.
    EXPECT_NE (tracked, first.period);
}

//==============================================================================
TEST (PitchDetectorResets, PrepareClearsTheFrameAndResetForgetsTheVoice)
{
    PitchDetector detector;
    // Tracking 30 so that the later check can tell these settings from the default of 50.
    prepare (detector, 48000.0, altTenorBaritone, 30.0f);
    analyses (detector, fixtures::sine (48000.0, 220.0, 48000 / 5));
    ASSERT_TRUE (detector.getResult().voiced);

    // `reset` clears the voice and sets the period to 0.
    detector.reset();
    EXPECT_FALSE (detector.getResult().voiced);
    EXPECT_EQ (detector.getResult().period, 0.0f);

    // One hop of tone is voiced at once, which requires the frame still to hold the tone fed
    // before `reset`.
    analyses (detector, fixtures::sine (48000.0, 220.0, 128));
    ASSERT_TRUE (detector.getResult().voiced) << "the ring still holds the tone after reset";
    const float toneLevel = detector.getResult().levelDb;

    // A new host rate, so the frame must be rebuilt; the settings threshold of tracking 30 must
    // survive it.
    detector.prepare (96000.0);
    detector.reset();
    EXPECT_EQ (detector.lastAnalysisForTests().settings.threshold, DetectorSettings::fromParameters (1.0f, 30.0f).threshold)
        << "the settings survive preparation";

    // The first analysis comes after exactly one hop of 256 host samples, and the old tone is gone from
    // the ring, so the frame is gated at once.
    const std::vector<float> silence (256, 0.0f);
    // 255 of the 256 host samples in one hop at 96 kHz: no analysis yet, so the level is still
    // that of the old tone.
    detector.feed (silence.data(), nullptr, 255);
    EXPECT_EQ (detector.getResult().levelDb, toneLevel) << "no analysis before a whole hop";
    // The 256th sample completes the hop and triggers the analysis, on a frame of zeros.
    detector.feed (silence.data(), nullptr, 1);
    EXPECT_FALSE (detector.getResult().voiced);
    EXPECT_LT (detector.getResult().levelDb, -100.0f);
    // The altTenorBaritone limit of 800 Hz gives 48000 / 800 = 60, since 96 kHz decimates to 48
    // kHz.
    EXPECT_EQ (detector.lastAnalysisForTests().minLag, 60) << "voice range of the settings at a 48 kHz detector rate";
}

TEST (PitchDetectorFeed, AnalysesEvery128DetectorSamplesWhateverTheChunking)
{
    // The same signal fed in chunks of 1, 32, 33 and 500 samples leaves the same state, and the next
    // analysis comes after the same number of further samples.
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // 0.2 s is 75 hops exactly at both rates (9600 / 128 and 19200 / 256), so the extra 100
        // samples end partway into the next hop.
        const auto signal = fixtures::vowel (rate, 180.0, (int) rate / 5 + 100);
        const int chunks[] = { 1, 32, 33, 500 };
        std::vector<PitchDetector> detectors (4);

        for (int c = 0; c < 4; ++c)
        {
            SCOPED_TRACE (testing::Message() << "chunks of " << chunks[c]);
            auto& detector = detectors[(size_t) c];
            prepare (detector, rate, altTenorBaritone);
            // The last chunk is cut to what remains of the signal.
            for (size_t start = 0; start < signal.size(); start += (size_t) chunks[c])
                detector.feed (signal.data() + start, nullptr, (int) std::min ((size_t) chunks[c], signal.size() - start));

            if (c > 0)
            {
                EXPECT_EQ (detector.getResult().period, detectors[0].getResult().period);
                // Exact equality: how the input is chunked must not change a single value.
                EXPECT_EQ (detector.lastAnalysisForTests().cmndf, detectors[0].lastAnalysisForTests().cmndf);
            }
        }

        ASSERT_TRUE (detectors[0].getResult().voiced);

        // 100 host samples past the last analysis: the next one needs the rest of the hop.
        for (int c = 0; c < 4; ++c)
        {
            auto& detector = detectors[(size_t) c];
            // Any change of the traced frame marks a new analysis.
            const auto frameBefore = detector.lastAnalysisForTests().frame;
            const float zero = 0.0f;
            int fed = 0;
            // Feeds zeros one sample at a time, stopping at 1000 in case no analysis ever comes.
            while (detector.lastAnalysisForTests().frame == frameBefore && fed < 1000)
            {
                detector.feed (&zero, nullptr, 1);
                ++fed;
            }

            // The 100 samples already fed count towards the hop: 28 more at 48 kHz, 156 at 96 kHz.
            EXPECT_EQ (fed, hopOf (detector) - 100) << "chunks of " << chunks[c];
        }
    }
}

TEST (PitchDetectorFeed, StereoFeedsTheMeanOfBothChannels)
{
    const double rate = 48000.0;
    const auto tone = fixtures::sine (rate, 220.0, 48000 / 5);
    auto inverted = tone;
    for (auto& x : inverted)
        x = -x;

    PitchDetector detector;
    prepare (detector, rate, altTenorBaritone);
    // The two channels are averaged, so a channel and its negation give zero.
    detector.feed (tone.data(), inverted.data(), (int) tone.size());
    EXPECT_FALSE (detector.getResult().voiced) << "opposite channels cancel";
    EXPECT_LT (detector.getResult().levelDb, -100.0f);

    const auto silence = std::vector<float> (tone.size(), 0.0f);
    // Mean of the tone and silence is the tone at half amplitude.
    detector.feed (tone.data(), silence.data(), (int) tone.size());
    ASSERT_TRUE (detector.getResult().voiced);
    EXPECT_NEAR (detector.getResult().period, rate / 220.0, 0.05);
    // Halving the amplitude quarters the mean square, 0.125 / 4, about −15.1 dB.
    EXPECT_NEAR (detector.getResult().levelDb, 10.0f * std::log10 (0.125f / 4.0f), 0.2f) << "half the amplitude, dB";
}

TEST (PitchDetectorFeed, TheProcessorFeedsTheDetectorEverySubBlock)
{
    for (const int channels : { 1, 2 })
    {
        MelodrosselungProcessor processor;
        harness::prepare (processor, 96000.0, channels, 512);
        // Voice 1 with tracking 75 should give a threshold of 0.25 and a top frequency of 800 Hz,
        // which shows the parameters reach the detector.
        harness::setParameter (processor, "voice", 1.0f);
        harness::setParameter (processor, "tracking", 75.0f);
        const auto tone = fixtures::sawtooth (96000.0, 330.0, 96000 / 5);
        harness::render (processor, tone, channels, 100);

        const auto& detector = processor.detectorForTests();
        EXPECT_FLOAT_EQ (detector.lastAnalysisForTests().settings.threshold, 0.25f);
        EXPECT_EQ (detector.lastAnalysisForTests().settings.highestFrequency, 800.0f);
        ASSERT_TRUE (detector.getResult().voiced) << channels << " channels";
        // Within 0.1 % of the 330 Hz period at the host rate, with one or two channels.
        EXPECT_NEAR (detector.getResult().period, 96000.0 / 330.0, 96000.0 / 330.0 * 0.001);
    }
}

//==============================================================================
TEST (PitchDetectorBadInput, NonFiniteSamplesDoNotOutlastTheFrame)
{
    struct Case { const char* name; float value; int length; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each value is written with alternating sign; the huge finite values check that squaring them
    // does not break the result either.
    const Case cases[] = { { "one NaN", nan, 1 }, { "a burst of NaN", nan, 700 }, { "+inf", inf, 3 },
                           { "-inf", -inf, 1 }, { "huge finite values", 3.0e38f, 64 } };

    for (const double rate : { 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            PitchDetector detector;
            prepare (detector, rate, altTenorBaritone);
            const int hop = hopOf (detector);

            auto signal = fixtures::sine (rate, 220.0, hop * 80);
            const int burstStart = hop * 30 + 17;
            for (int i = 0; i < c.length; ++i)
                signal[(size_t) (burstStart + i)] = (i % 2 == 0 ? 1.0f : -1.0f) * c.value;

            const auto results = analyses (detector, signal);

            // Every analysis whose frame no longer holds the burst finds the tone again.
            const int clearFrom = (burstStart + c.length + hop * framesToFill) / hop + 1;
            for (int i = 0; i < (int) results.size(); ++i)
            {
                // Even while the frame holds the burst, the period must stay finite.
                ASSERT_TRUE (std::isfinite (results[(size_t) i].period)) << "analysis " << i;
                ASSERT_TRUE (std::isfinite (detector.getResult().levelDb));
                if (i >= clearFrom)
                {
                    ASSERT_TRUE (results[(size_t) i].voiced) << "analysis " << i;
                    EXPECT_NEAR (results[(size_t) i].period, rate / 220.0, rate / 220.0 * 0.001) << "analysis " << i;
                }
            }
        }
    }
}

TEST (PitchDetectorRealTime, FeedAndAnalysisAllocateNothing)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        PitchDetector detector;
        prepare (detector, rate, instrument);

        // Tones, a weak fundamental (octave check and Goertzel filters), noise, silence and NaN.
        auto signal = concat (fixtures::vowel (rate, 150.0, (int) rate / 5),
                              fixtures::harmonics (rate, 200.0, (int) rate / 5, { 0.3f, 1.0f, 0.0f, 0.3f }));
        signal = concat (signal, fixtures::noise ((int) rate / 10, 0.3f));
        signal = concat (signal, std::vector<float> ((size_t) rate / 10, 0.0f));
        signal[signal.size() - 100] = std::numeric_limits<float>::quiet_NaN();

        // Counts allocations from here on, so the setup above is excluded.
        AllocationGuard guard;
        for (size_t start = 0; start + 32 <= signal.size(); start += 32)
        {
            // Switches the voice every 4096 samples through all four ranges, so that changing
            // settings is also covered.
            detector.setBlockSettings (DetectorSettings::fromParameters ((float) ((start / 4096) % 4), 50.0f));
            // The same data for both channels exercises the stereo path.
            detector.feed (signal.data() + start, signal.data() + start, 32);
        }
        EXPECT_EQ (guard.allocations(), 0u) << "at " << rate << " Hz";
    }
}

TEST (PitchDetectorRealTime, ProcessBlockWithTheDetectorAllocatesNothing)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        MelodrosselungProcessor processor;
        harness::prepare (processor, rate, 2, 512);

        auto signal = concat (fixtures::vowel (rate, 220.0, (int) rate / 4),
                              fixtures::harmonics (rate, 200.0, (int) rate / 4, { 0.3f, 1.0f, 0.0f, 0.3f }));
        // A single infinite sample in the middle of the stream.
        signal[signal.size() / 3] = std::numeric_limits<float>::infinity();
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        AllocationGuard guard;
        for (size_t start = 0; start + 512 <= signal.size(); start += 512)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, signal.data() + start, 512);
            processor.processBlock (buffer, midi);
        }
        EXPECT_EQ (guard.allocations(), 0u) << "at " << rate << " Hz";
        // Still voiced at the end, so the detector did run in these blocks and recovered from the
        // infinite sample.
        EXPECT_TRUE (processor.detectorForTests().getResult().voiced);
    }
}

TEST (PitchDetectorRealTime, AnUnpreparedDetectorIgnoresItsInput)
{
    PitchDetector detector;
    const auto tone = fixtures::sine (48000.0, 220.0, 4096);
    // Without `prepare`, `feed` runs no analysis, so the result keeps its initial values.
    detector.feed (tone.data(), nullptr, (int) tone.size());
    EXPECT_FALSE (detector.getResult().voiced);
    EXPECT_EQ (detector.getResult().levelDb, -120.0f) << "no analysis ran";
}

//==============================================================================
namespace
{
    // The difference functions of a frame in their plain form, the oracle of the detector's packed one:
    // the correlation of the newest half-frame with the whole frame from three full complex transforms,
    // everything else summed directly in double.
    struct PlainDifferences
    {
        // Index 0 keeps the initial 1.0; both vectors are filled from lag 1 onwards.
        std::vector<double> cmndf, normalisedDifference;   // by lag, 0..lastLag
    };

    PlainDifferences plainDifferences (const std::vector<float>& frame, int lastLag)
    {
        using Complex = std::complex<float>;
        constexpr int size = PitchDetector::frameSize, half = PitchDetector::halfFrame;
        // Order 11 is a 2048-point transform, one whole frame.
        juce::dsp::FFT fft (11);
        std::vector<Complex> newestHalf (size), wholeFrame (size), newestSpectrum (size), wholeSpectrum (size), correlation (size);

        for (int i = 0; i < size; ++i)
        {
            // The newest half of the frame, moved to the front and padded with zeros to full
            // length.
            newestHalf[(size_t) i] = { i < half ? frame[(size_t) (half + i)] : 0.0f, 0.0f };
            wholeFrame[(size_t) i] = { frame[(size_t) i], 0.0f };
        }

        fft.perform (newestHalf.data(), newestSpectrum.data(), false);
        fft.perform (wholeFrame.data(), wholeSpectrum.data(), false);
        for (int k = 0; k < size; ++k)
            newestSpectrum[(size_t) k] = wholeSpectrum[(size_t) k] * std::conj (newestSpectrum[(size_t) k]);
        fft.perform (newestSpectrum.data(), correlation.data(), true);

        // r(k) lies at index half - k, in the transforms' scale: r(0) is the newest half's energy.
        const auto energyOf = [&] (int from)
        {
            double sum = 0.0;
            for (int i = from; i < from + half; ++i)
                sum += (double) frame[(size_t) i] * frame[(size_t) i];
            return sum;
        };

        const double newestEnergy = energyOf (half);
        // Takes the transforms' overall scaling from r(0) compared with the directly summed
        // energy, so the result does not depend on how the FFT normalises.
        const double scale = newestEnergy / (double) correlation[half].real();
        PlainDifferences out { std::vector<double> ((size_t) lastLag + 1, 1.0), std::vector<double> ((size_t) lastLag + 1, 1.0) };
        double running = 0.0;

        for (int lag = 1; lag <= lastLag; ++lag)
        {
            // Energy of the newest half plus that of the window lag samples earlier.
            const double energy = newestEnergy + energyOf (half - lag);
            // d(k) = e_new + e_lagged − 2r(k). It is clamped at 0 because rounding in float
            // transforms can push a near-zero difference below zero.
            const double difference = std::max (energy - 2.0 * scale * (double) correlation[(size_t) (half - lag)].real(), 0.0);
            running += difference;
            // Cumulative mean normalised difference: d(k) divided by the mean of d(1..k). If every
            // d were equal, each value would be 1; a repeating period gives a dip towards 0.
            out.cmndf[(size_t) lag] = running > 0.0 ? lag * difference / running : 1.0;
            // d / (e_new + e_lagged) lies between 0 and 2. The 1e-20 floor keeps a silent window
            // from dividing by zero.
            out.normalisedDifference[(size_t) lag] = difference / std::max (energy, 1e-20);
        }

        return out;
    }
}

TEST (PitchDetectorTransforms, DifferenceFunctionsMatchThePlainComplexFormAndTheDirectSum)
{
    struct Case { const char* name; double rate; int voice; std::vector<float> signal; };
    const Case cases[] = {
        { "vowel", 48000.0, altTenorBaritone, fixtures::vowel (48000.0, 140.0, 48000 / 4, fixtures::Vowel::o) },
        { "sawtooth at 96 kHz", 96000.0, instrument, fixtures::sawtooth (96000.0, 523.0, 96000 / 4) },
        { "weak fundamental", 44100.0, altTenorBaritone, fixtures::harmonics (44100.0, 200.0, 44100 / 4, { 0.3f, 1.0f, 0.0f, 0.3f }) },
        { "noise", 48000.0, instrument, fixtures::noise (48000 / 4, 0.3f) },
        { "quiet tone", 48000.0, soprano, fixtures::sine (48000.0, 700.0, 48000 / 4, 0.002f) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PitchDetector detector;
        prepare (detector, c.rate, c.voice);

        const int hop = hopOf (detector);
        double worstCmndf = 0.0, worstNormalised = 0.0;
        int comparedFrames = 0;

        for (size_t start = 0; start + (size_t) hop <= c.signal.size(); start += (size_t) hop)
        {
            detector.feed (c.signal.data() + start, nullptr, hop);
            const auto trace = detector.lastAnalysisForTests();

            // Frames below −60 dB are gated and skipped from the comparison.
            if (detector.getResult().levelDb < -60.0f)
                continue;   // gated: the difference functions were not computed

            // One lag past the range is compared as well.
            const auto plain = plainDifferences (trace.frame, trace.maxLag + 1);
            ++comparedFrames;

            for (int k = 1; k <= trace.maxLag + 1; ++k)
            {
                worstCmndf = std::max (worstCmndf, std::abs (trace.cmndf[(size_t) k] - plain.cmndf[(size_t) k]));
                worstNormalised = std::max (worstNormalised, std::abs (trace.normalisedDifference[(size_t) k] - plain.normalisedDifference[(size_t) k]));
            }
        }

        // Ensures the comparison was not skipped for most frames, which could happen if the tone
        // were gated.
        ASSERT_GT (comparedFrames, 10);

        // At the shortest lags of a smooth signal the difference is tiny, and float transforms leave about
        // 1e-4 in cmndf there against a sum in double; elsewhere they agree far closer.
        EXPECT_LT (worstCmndf, 5e-4);
        // The normalised difference has no running sum that magnifies small errors, so it is held
        // to a tighter bound.
        EXPECT_LT (worstNormalised, 1e-5);

        // The difference by its definition, summed directly in double over the last frame.
        const auto trace = detector.lastAnalysisForTests();
        const auto& frame = trace.frame;
        double energy = 0.0;
        // Energy of the newest 1024 samples, the same for every lag.
        for (int j = 0; j < 1024; ++j)
            energy += (double) frame[(size_t) (1024 + j)] * frame[(size_t) (1024 + j)];

        // Every seventh lag from 2 keeps the direct O(lag × 1024) sums cheap while still covering
        // the whole range.
        for (int k = 2; k <= trace.maxLag; k += 7)
        {
            double d = 0.0, lagged = 0.0;
            for (int j = 0; j < 1024; ++j)
            {
                const double diff = (double) frame[(size_t) (1024 + j)] - frame[(size_t) (1024 + j - k)];
                d += diff * diff;
                lagged += (double) frame[(size_t) (1024 + j - k)] * frame[(size_t) (1024 + j - k)];
            }
            // Checks the definition directly: Σ(x[j] − x[j−k])² over the newest half, divided by
            // the summed energy of both windows.
            EXPECT_NEAR (trace.normalisedDifference[(size_t) k], d / (energy + lagged), 1e-4) << "lag " << k;
        }
    }
}
