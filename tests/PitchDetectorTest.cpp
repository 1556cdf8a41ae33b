#include "PitchDetector.h"
#include "AllocationGuard.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
    enum Voice { soprano = 0, altTenorBaritone = 1, deepMale = 2, instrument = 3 };

    struct Analysis
    {
        bool voiced;
        float period;   // host samples
        int missCount;
    };

    double centsBetween (double period, double truePeriod)
    {
        return 1200.0 * std::log2 (truePeriod / period);
    }

    // Feeds the signal in host chunks of one hop each, so that every chunk ends with exactly one analysis,
    // and returns the detector's state after each analysis.
    std::vector<Analysis> analyses (PitchDetector& detector, const std::vector<float>& signal)
    {
        const int hop = PitchDetector::hopSize * detector.decimation;
        std::vector<Analysis> out;

        for (size_t start = 0; start + (size_t) hop <= signal.size(); start += (size_t) hop)
        {
            detector.feed (signal.data() + start, nullptr, hop);
            out.push_back ({ detector.voiced, detector.period, detector.missCount });
        }

        return out;
    }

    void prepare (PitchDetector& detector, double sampleRate, int voice, float tracking = 50.0f)
    {
        detector.prepare (sampleRate);
        detector.resetTracking();
        detector.setBlockSettings ((float) voice, tracking);
    }

    std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // Analyses needed until the whole 2048-sample frame holds the signal.
    constexpr int framesToFill = PitchDetector::frameSize / PitchDetector::hopSize;
}

//==============================================================================
TEST (PitchDetectorPreparation, DecimationDetectorRateAndFilterFollowTheHostRate)
{
    struct Case { double rate; int decimation; double detectorRate; };
    const Case cases[] = { { 22050.0, 1, 22050.0 }, { 44100.0, 1, 44100.0 }, { 48000.0, 1, 48000.0 },
                           { 72000.0, 2, 36000.0 }, { 88200.0, 2, 44100.0 }, { 96000.0, 2, 48000.0 },
                           { 176400.0, 4, 44100.0 }, { 192000.0, 4, 48000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        PitchDetector detector;
        detector.prepare (c.rate);
        EXPECT_EQ (detector.decimation, c.decimation);
        EXPECT_DOUBLE_EQ (detector.detectorRate, c.detectorRate);
        // Cut-off at 0.42 of the detector rate: pole exp(-2 pi 0.42 / M).
        EXPECT_NEAR (detector.lowpassCoeff, std::exp (-2.0 * M_PI * 0.42 / c.decimation), 1e-6);
        EXPECT_EQ (detector.ring.size(), (size_t) PitchDetector::frameSize);
        EXPECT_EQ (detector.cmndf.size(), (size_t) PitchDetector::lagCount);
        EXPECT_EQ (detector.normDiff.size(), (size_t) PitchDetector::lagCount);
        EXPECT_EQ (detector.energyPrefix.size(), (size_t) PitchDetector::frameSize + 1);
    }
}

TEST (PitchDetectorPreparation, DecimationLowPassIsTwoOnePoleStagesAtPointFourTwoOfTheDetectorRate)
{
    // At 96 kHz the ring keeps every second sample after two one-pole stages. The level in the ring of a
    // tone must follow the response of two such stages with the cut-off at 0.42 x 48 kHz.
    const double rate = 96000.0;
    const double pole = std::exp (-2.0 * M_PI * 0.42 * 48000.0 / rate);

    for (const double frequency : { 1000.0, 8000.0, 20000.0, 40000.0 })
    {
        PitchDetector detector;
        prepare (detector, rate, instrument);
        analyses (detector, fixtures::sine (rate, frequency, (int) rate / 10, 0.5f));

        const double w = 2.0 * M_PI * frequency / rate;
        const double stageGainSquared = (1.0 - pole) * (1.0 - pole) / (1.0 - 2.0 * pole * std::cos (w) + pole * pole);
        const double expectedDb = 10.0 * std::log10 (0.125 * stageGainSquared * stageGainSquared);
        EXPECT_NEAR (detector.levelDb, expectedDb, 0.3) << "level in dB of a " << frequency << " Hz tone";
    }
}

TEST (PitchDetectorSettings, VoiceRangeAndThresholdPerBlock)
{
    struct Case { float voice; float lowest, highest; int minLag, maxLag; };
    // Lag ranges at a 48 kHz detector rate.
    const Case cases[] = { { 0.0f, 160.0f, 1100.0f, 43, 300 }, { 1.0f, 75.0f, 800.0f, 60, 640 },
                           { 2.0f, 70.0f, 450.0f, 106, 686 }, { 3.0f, 70.0f, 1300.0f, 36, 686 },
                           { 2.9f, 70.0f, 450.0f, 106, 686 }, { -1.0f, 160.0f, 1100.0f, 43, 300 },
                           { 7.0f, 70.0f, 1300.0f, 36, 686 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.voice);
        PitchDetector detector;
        detector.prepare (48000.0);
        detector.setBlockSettings (c.voice, 50.0f);
        EXPECT_EQ (detector.minFrequency, c.lowest);
        EXPECT_EQ (detector.maxFrequency, c.highest);

        analyses (detector, fixtures::sine (48000.0, 440.0, 4096));
        EXPECT_EQ (detector.minLag, c.minLag);
        EXPECT_EQ (detector.maxLag, c.maxLag);
    }

    PitchDetector detector;
    for (auto [tracking, expected] : { std::pair { 0.0f, 0.1f }, { 50.0f, 0.2f }, { 100.0f, 0.3f } })
    {
        detector.setBlockSettings (1.0f, tracking);
        EXPECT_FLOAT_EQ (detector.threshold, expected) << "tracking " << tracking;
    }
}

TEST (PitchDetectorSettings, LagRangeIsCappedAtHighUndecimatedRates)
{
    PitchDetector detector;
    prepare (detector, 71900.0, deepMale);   // still M = 1: 70 Hz would be lag 1028
    ASSERT_EQ (detector.decimation, 1);
    analyses (detector, fixtures::sine (detector.detectorRate, 300.0, 4096));
    EXPECT_EQ (detector.maxLag, 1023);
}

//==============================================================================
// Accuracy over the voice ranges, the common host rates and three kinds of voiced signal.
namespace
{
    enum class Signal { sine, sawtooth, vowel };

    struct AccuracyCase
    {
        Signal signal;
        double rate;
        int voice;
    };

    std::string describe (const AccuracyCase& c)
    {
        const char* names[] = { "sine", "sawtooth", "vowel" };
        return std::string (names[(int) c.signal]) + "_" + std::to_string ((int) c.rate) + "_voice" + std::to_string (c.voice);
    }

    std::vector<float> make (Signal s, double rate, double f, int n)
    {
        switch (s)
        {
            case Signal::sine:     return fixtures::sine (rate, f, n);
            case Signal::sawtooth: return fixtures::sawtooth (rate, f, n);
            case Signal::vowel:    return fixtures::vowel (rate, f, n, fixtures::Vowel::a);
        }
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

    class PitchDetectorAccuracy : public ::testing::TestWithParam<AccuracyCase> {};
}

TEST_P (PitchDetectorAccuracy, SteadySignalsWithinBoundAndWithoutOctaveErrors)
{
    const auto c = GetParam();
    // 0.1 % of the period is 1.73 cents, 0.3 % is 5.2 cents.
    const double boundCents = c.signal == Signal::vowel ? 5.2 : 1.73;

    for (const auto vowel : c.signal == Signal::vowel ? std::vector<fixtures::Vowel> { fixtures::Vowel::a, fixtures::Vowel::i, fixtures::Vowel::u }
                                                      : std::vector<fixtures::Vowel> { fixtures::Vowel::a })
    {
        for (const auto f : frequenciesFor (c.voice))
        {
            SCOPED_TRACE (testing::Message() << f << " Hz, vowel " << (int) vowel);
            PitchDetector detector;
            prepare (detector, c.rate, c.voice);

            const int n = (int) (c.rate * 0.25);
            const auto signal = c.signal == Signal::vowel ? fixtures::vowel (c.rate, f, n, vowel) : make (c.signal, c.rate, f, n);
            const auto results = analyses (detector, signal);
            const double truth = c.rate / f;

            double worst = 0.0;
            for (size_t i = framesToFill; i < results.size(); ++i)
            {
                ASSERT_TRUE (results[i].voiced) << "analysis " << i << " not voiced";
                const double cents = centsBetween (results[i].period, truth);
                ASSERT_LT (std::abs (cents), 600.0) << "octave error: analysis " << i << " measured period "
                                                     << results[i].period << " samples, expected " << truth;
                worst = std::max (worst, std::abs (cents));
            }

            EXPECT_LE (worst, boundCents) << "expected the period within " << boundCents << " cents of " << truth
                                          << " samples, worst was " << worst << " cents";
        }
    }
}

namespace
{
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

INSTANTIATE_TEST_SUITE_P (SignalsRatesAndVoices, PitchDetectorAccuracy, ::testing::ValuesIn (accuracyCases()),
                          [] (const auto& paramInfo) { return describe (paramInfo.param); });

TEST (PitchDetectorAccuracyEdges, A480HzToneGivesLag100AtBothDecimations)
{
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
    const auto results = analyses (detector, fixtures::sine (48000.0, 100.0, 48000 / 4));

    for (size_t i = framesToFill; i < results.size(); ++i)
        EXPECT_FALSE (results[i].voiced && std::abs (results[i].period - 480.0f) < 10.0f)
            << "the 480-sample period lies outside the soprano lags 43..300";
}

TEST (PitchDetectorAccuracyEdges, GlidingVowelFollowsItsContour)
{
    // A vowel gliding up a fifth over 0.5 s with vibrato; the detector's frame lags the contour by about
    // its own length, so the period is compared with the mean period of the newest half-frame.
    const double rate = 48000.0;
    const auto contour = [] (double t) { return 196.0 * std::pow (2.0, (7.0 * t / 0.5 + 0.3 * std::sin (2.0 * M_PI * 5.5 * t)) / 12.0); };
    const int n = (int) (rate * 0.5);
    PitchDetector detector;
    prepare (detector, rate, altTenorBaritone);
    const auto results = analyses (detector, fixtures::vowel (rate, contour, n));

    double worst = 0.0;
    for (size_t i = framesToFill; i < results.size(); ++i)
    {
        ASSERT_TRUE (results[i].voiced) << "analysis " << i;
        const double end = (double) (i + 1) * PitchDetector::hopSize / rate;
        double meanPeriod = 0.0;
        for (int k = 0; k < 64; ++k)
            meanPeriod += rate / contour (end - (k + 0.5) / 64.0 * PitchDetector::halfFrame / rate) / 64.0;
        worst = std::max (worst, std::abs (centsBetween (results[i].period, meanPeriod)));
    }

    EXPECT_LT (worst, 25.0) << "worst deviation from the contour in cents";
}

//==============================================================================
TEST (PitchDetectorOctaveCheck, WeakOrMissingFundamentalGivesTheTruePeriod)
{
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
            const auto results = analyses (detector, fixtures::harmonics (rate, f0, (int) (rate * 0.2), c.amplitudes));

            if (c.needsOctaveCheck)
            {
                // Without the octave check the first dip below the threshold, at half the period, would win.
                const int halfLag = (int) std::lround (detector.detectorRate / f0 / 2.0);
                EXPECT_LT (detector.cmndf[(size_t) halfLag], 0.2f) << "the signal does not test the octave check";
            }

            for (size_t i = framesToFill; i < results.size(); ++i)
            {
                ASSERT_TRUE (results[i].voiced);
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

        for (const auto r : analyses (detector, std::vector<float> ((size_t) rate / 5, 0.0f)))
            EXPECT_FALSE (r.voiced);
        EXPECT_NEAR (detector.levelDb, -120.0f, 0.01f);

        // Uniform noise of amplitude a has a mean square of a^2 / 3: here -70 dB.
        const float amplitude = std::sqrt (3.0f * 1e-7f);
        for (const auto r : analyses (detector, fixtures::noise ((int) rate / 5, amplitude)))
            EXPECT_FALSE (r.voiced);
        // At 96 kHz the decimation filter takes away part of the white noise.
        if (rate < 48000.0)
            EXPECT_NEAR (detector.levelDb, -70.0f, 0.5f) << "noise level in dB";
        else
            EXPECT_LT (detector.levelDb, -70.0f) << "noise level in dB";

        // A quiet tone just below the gate (-61 dB mean square) is not voiced either, one just above is.
        auto toneAt = [rate] (float meanSquareDb)
        {
            PitchDetector d;
            prepare (d, rate, instrument);
            const float toneAmplitude = std::sqrt (2.0f * std::pow (10.0f, meanSquareDb / 10.0f));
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
    const int toneLength = 128 * 40;
    const auto signal = concat (fixtures::sine (rate, 220.0, toneLength), std::vector<float> (128 * 20, 0.0f));
    const auto results = analyses (detector, signal);

    // Analysis i sees the samples up to (i + 1) * 128; its newest half is silent once
    // (i + 1) * 128 - 1024 >= toneLength.
    const int firstSilentHalf = (toneLength + PitchDetector::halfFrame) / 128 - 1;

    for (int i = framesToFill; i < (int) results.size(); ++i)
    {
        double meanSquare = 0.0;
        for (int k = (i + 1) * 128 - 1024; k < (i + 1) * 128; ++k)
            meanSquare += (double) signal[(size_t) k] * signal[(size_t) k] / 1024.0;

        SCOPED_TRACE (testing::Message() << "analysis " << i << ", newest half at " << 10.0 * std::log10 (meanSquare + 1e-12) << " dB");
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
        const int hop = 128 * detector.decimation;
        const auto signal = concat (fixtures::sine (rate, 220.0, hop * 30), fixtures::noise (hop * 30, 0.5f, 7));
        const auto results = analyses (detector, signal);

        size_t firstMiss = 0;
        for (size_t i = 30; i < results.size() && firstMiss == 0; ++i)
            if (results[i].missCount == 1)
                firstMiss = i;

        ASSERT_GT (firstMiss, 0u) << "the noise never produced a miss";
        const float heldPeriod = results[firstMiss - 1].period;
        ASSERT_TRUE (results[firstMiss - 1].voiced);

        for (size_t i = firstMiss; i < firstMiss + 5; ++i)
        {
            EXPECT_TRUE (results[i].voiced) << "miss " << results[i].missCount << " must still be held";
            EXPECT_EQ (results[i].period, heldPeriod);
            EXPECT_EQ (results[i].missCount, (int) (i - firstMiss + 1));
        }

        EXPECT_FALSE (results[firstMiss + 5].voiced) << "the sixth miss ends the voice";
        EXPECT_EQ (results[firstMiss + 5].period, heldPeriod) << "the period keeps its last value";
    }
}

TEST (PitchDetectorThreshold, LoosensWhileVoiced)
{
    // A tone in noise whose dip lies between the unvoiced threshold (0.2) and the voiced one (0.32): it
    // never starts a voice, but a voice that starts on the clean tone goes on through it.
    const double rate = 48000.0;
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
    float deepest = 1.0f;
    for (int k = cold.minLag; k <= cold.maxLag; ++k)
        deepest = std::min (deepest, cold.cmndf[(size_t) k]);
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
        ASSERT_TRUE (warmResults[i].voiced) << "analysis " << i;
        EXPECT_EQ (warmResults[i].missCount, 0) << "analysis " << i << " found no dip";
    }
}

//==============================================================================
// The continuity check, from a frame full of the new signal and a tracked old period.
namespace
{
    struct Continuity
    {
        Analysis beforeTracking;         // the fresh detector's own result on the new signal
        std::vector<Analysis> results;   // after the old period was set
    };

    Continuity afterJump (double rate, int voice, const std::vector<float>& newSignal, float oldPeriodInDetectorSamples, int count)
    {
        PitchDetector detector;
        prepare (detector, rate, voice);
        const int hop = 128 * detector.decimation;
        const auto fresh = analyses (detector, std::vector<float> (newSignal.begin(), newSignal.begin() + hop * framesToFill));

        detector.voiced = true;
        detector.period = oldPeriodInDetectorSamples * (float) detector.decimation;
        detector.jumpCount = detector.missCount = 0;

        return { fresh.back(), analyses (detector, std::vector<float> (newSignal.begin() + hop * framesToFill,
                                                                newSignal.begin() + hop * (framesToFill + count))) };
    }
}

TEST (PitchDetectorContinuity, AJumpWithADipLeftAtTheOldPeriodIsHeldForThreeAnalyses)
{
    // Signals whose own period is longer than the tracked one, but which still repeat nearly at the old
    // lag: a weak fundamental under a strong harmonic whose period divides the old lag.
    struct Case { const char* name; double newLag; std::vector<float> amplitudes; float oldLag; int voice; };
    const Case cases[] = {
        // Period 90 (533 Hz) under its third harmonic (period 30, also at lag 60); lag 30 lies below the
        // soprano range.
        { "jump to 1.5 times the period", 90.0, { 0.3f, 0.0f, 1.0f }, 60.0f, soprano },
        // Period 240 (200 Hz) under its second harmonic (period 120, the old period).
        { "octave down", 240.0, { 0.3f, 1.0f }, 120.0f, altTenorBaritone } };

    for (const double rate : { 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            const float m = (float) std::round (rate / 48000.0);
            const auto signal = fixtures::harmonics (rate, rate / (c.newLag * m), (int) rate / 4, c.amplitudes);
            const auto result = afterJump (rate, c.voice, signal, c.oldLag, 8);
            const auto newLag = (float) c.newLag;

            ASSERT_TRUE (result.beforeTracking.voiced);
            ASSERT_NEAR (result.beforeTracking.period, newLag * m, 0.1f * m) << "untracked, the new period is found at once";

            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR (result.results[(size_t) i].period, c.oldLag * m, 0.02f * c.oldLag * m) << "analysis " << i << " must hold the old period";
            for (int i = 3; i < 8; ++i)
                EXPECT_NEAR (result.results[(size_t) i].period, newLag * m, 0.1f * m) << "analysis " << i << " must accept the new period";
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
    analyses (detector, fixtures::sine (rate, 165.0, 128 * 24));
    ASSERT_TRUE (detector.voiced);
    const float tracked = detector.period;

    detector.setBlockSettings ((float) soprano, 50.0f);
    const auto results = analyses (detector, fixtures::sine (rate, rate / 299.6, 128 * 60));

    // Once the frame holds only the new tone, no analysis accepts a period, yet none ends the voice.
    const auto& first = results[framesToFill];
    ASSERT_TRUE (first.voiced);
    EXPECT_NEAR (first.period, 299.6f, 3.0f) << "the last period accepted in the change-over";

    for (size_t i = framesToFill; i < results.size(); ++i)
    {
        EXPECT_TRUE (results[i].voiced) << "analysis " << i;
        EXPECT_EQ (results[i].period, first.period) << "analysis " << i;
        EXPECT_EQ (results[i].missCount, 1) << "analysis " << i;
    }
    EXPECT_NE (tracked, first.period);
}

//==============================================================================
TEST (PitchDetectorResets, PrepareClearsTheFrameAndResetTrackingTheVoice)
{
    PitchDetector detector;
    prepare (detector, 48000.0, altTenorBaritone, 30.0f);
    analyses (detector, fixtures::sine (48000.0, 220.0, 48000 / 5));
    ASSERT_TRUE (detector.voiced);

    detector.resetTracking();
    EXPECT_FALSE (detector.voiced);
    EXPECT_EQ (detector.period, 0.0f);
    EXPECT_EQ (detector.missCount, 0);
    EXPECT_EQ (detector.jumpCount, 0);

    analyses (detector, fixtures::sine (48000.0, 220.0, 128));
    ASSERT_TRUE (detector.voiced) << "the ring still holds the tone after resetTracking";

    detector.prepare (96000.0);
    detector.resetTracking();
    EXPECT_EQ (detector.ringWrite, 0);
    EXPECT_EQ (detector.hopCounter, 0);
    EXPECT_EQ (detector.decimationPhase, 0);
    // The settings survive preparation.
    EXPECT_EQ (detector.minFrequency, 75.0f);
    EXPECT_FLOAT_EQ (detector.threshold, 0.16f);

    // One hop of silence: the old tone is gone from the ring, so the frame is gated at once.
    const auto results = analyses (detector, std::vector<float> (256, 0.0f));
    ASSERT_EQ (results.size(), 1u);
    EXPECT_FALSE (results[0].voiced);
    EXPECT_LT (detector.levelDb, -100.0f);
}

TEST (PitchDetectorFeed, AnalysesEvery128DetectorSamplesWhateverTheChunking)
{
    // The same signal fed in chunks of 1, 32, 33 and 500 samples leaves the same state.
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto signal = fixtures::vowel (rate, 180.0, (int) rate / 5);
        const int chunks[] = { 1, 32, 33, 500 };
        std::vector<PitchDetector> detectors (4);

        for (int c = 0; c < 4; ++c)
        {
            auto& detector = detectors[(size_t) c];
            prepare (detector, rate, altTenorBaritone);
            for (size_t start = 0; start < signal.size(); start += (size_t) chunks[c])
                detector.feed (signal.data() + start, nullptr, (int) std::min ((size_t) chunks[c], signal.size() - start));

            EXPECT_EQ (detector.hopCounter, (int) (signal.size() / (size_t) detector.decimation) % 128);
        }

        ASSERT_TRUE (detectors[0].voiced);
        for (int c = 1; c < 4; ++c)
        {
            EXPECT_EQ (detectors[(size_t) c].period, detectors[0].period) << "chunks of " << chunks[c];
            EXPECT_EQ (detectors[(size_t) c].cmndf, detectors[0].cmndf) << "chunks of " << chunks[c];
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
    detector.feed (tone.data(), inverted.data(), (int) tone.size());
    EXPECT_FALSE (detector.voiced) << "opposite channels cancel";
    EXPECT_LT (detector.levelDb, -100.0f);

    const auto silence = std::vector<float> (tone.size(), 0.0f);
    detector.feed (tone.data(), silence.data(), (int) tone.size());
    ASSERT_TRUE (detector.voiced);
    EXPECT_NEAR (detector.period, rate / 220.0, 0.05);
    EXPECT_NEAR (detector.levelDb, 10.0f * std::log10 (0.125f / 4.0f), 0.2f) << "half the amplitude, dB";
}

TEST (PitchDetectorFeed, TheProcessorFeedsTheDetectorEverySubBlock)
{
    for (const int channels : { 1, 2 })
    {
        MelodrosselungProcessor processor;
        harness::prepare (processor, 96000.0, channels, 512);
        harness::setParameter (processor, "voice", 1.0f);
        harness::setParameter (processor, "tracking", 75.0f);
        const auto tone = fixtures::sawtooth (96000.0, 330.0, 96000 / 5);
        harness::render (processor, tone, channels, 100);

        EXPECT_FLOAT_EQ (processor.detectorForTests().threshold, 0.25f);
        EXPECT_EQ (processor.detectorForTests().maxFrequency, 800.0f);
        ASSERT_TRUE (processor.detectorForTests().voiced) << channels << " channels";
        EXPECT_NEAR (processor.detectorForTests().period, 96000.0 / 330.0, 96000.0 / 330.0 * 0.001);
    }
}

//==============================================================================
TEST (PitchDetectorBadInput, NonFiniteSamplesDoNotOutlastTheFrame)
{
    struct Case { const char* name; float value; int length; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = { { "one NaN", nan, 1 }, { "a burst of NaN", nan, 700 }, { "+inf", inf, 3 },
                           { "-inf", -inf, 1 }, { "huge finite values", 3.0e38f, 64 } };

    for (const double rate : { 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            PitchDetector detector;
            prepare (detector, rate, altTenorBaritone);
            const int hop = 128 * detector.decimation;

            auto signal = fixtures::sine (rate, 220.0, hop * 80);
            const int burstStart = hop * 30 + 17;
            for (int i = 0; i < c.length; ++i)
                signal[(size_t) (burstStart + i)] = (i % 2 == 0 ? 1.0f : -1.0f) * c.value;

            const auto results = analyses (detector, signal);

            // Every analysis whose frame no longer holds the burst finds the tone again.
            const int clearFrom = (burstStart + c.length + hop * framesToFill) / hop + 1;
            for (int i = 0; i < (int) results.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (results[(size_t) i].period)) << "analysis " << i;
                ASSERT_TRUE (std::isfinite (detector.levelDb));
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

        AllocationGuard guard;
        for (size_t start = 0; start + 32 <= signal.size(); start += 32)
        {
            detector.setBlockSettings ((float) ((start / 4096) % 4), 50.0f);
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
        EXPECT_TRUE (processor.detectorForTests().voiced);
    }
}

TEST (PitchDetectorRealTime, AnUnpreparedDetectorIgnoresItsInput)
{
    PitchDetector detector;
    const auto tone = fixtures::sine (48000.0, 220.0, 4096);
    detector.feed (tone.data(), nullptr, (int) tone.size());
    EXPECT_FALSE (detector.voiced);
    EXPECT_EQ (detector.hopCounter, 0);
}

//==============================================================================
TEST (PitchDetectorTransforms, PackedTransformsMatchThePlainComplexFormAndTheDirectSum)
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
        PitchDetector packed, plain;
        prepare (packed, c.rate, c.voice);
        prepare (plain, c.rate, c.voice);
        plain.useReferenceTransforms = true;

        const int hop = 128 * packed.decimation;
        float worstCmndf = 0.0f, worstNormDiff = 0.0f;

        for (size_t start = 0; start + (size_t) hop <= c.signal.size(); start += (size_t) hop)
        {
            packed.feed (c.signal.data() + start, nullptr, hop);
            plain.feed (c.signal.data() + start, nullptr, hop);

            ASSERT_EQ (packed.voiced, plain.voiced) << "at sample " << start;
            ASSERT_NEAR (packed.period, plain.period, 1e-3f * std::max (1.0f, plain.period)) << "at sample " << start;

            for (int k = 1; k <= plain.maxLag + 1; ++k)
            {
                worstCmndf = std::max (worstCmndf, std::abs (packed.cmndf[(size_t) k] - plain.cmndf[(size_t) k]));
                worstNormDiff = std::max (worstNormDiff, std::abs (packed.normDiff[(size_t) k] - plain.normDiff[(size_t) k]));
            }
        }

        // At the shortest lags of a smooth signal the difference is tiny, and either form's float transforms
        // leave about 1e-4 in cmndf there against a sum in double; elsewhere they agree far closer.
        EXPECT_LT (worstCmndf, 5e-4f);
        EXPECT_LT (worstNormDiff, 1e-5f);

        // The difference by its definition, summed directly in double over the last frame.
        const auto& frame = packed.frame;
        double energy = 0.0;
        for (int j = 0; j < 1024; ++j)
            energy += (double) frame[(size_t) (1024 + j)] * frame[(size_t) (1024 + j)];

        if (energy < 1e-9)
            continue;

        for (int k = 2; k <= packed.maxLag; k += 7)
        {
            double d = 0.0, lagged = 0.0;
            for (int j = 0; j < 1024; ++j)
            {
                const double diff = (double) frame[(size_t) (1024 + j)] - frame[(size_t) (1024 + j - k)];
                d += diff * diff;
                lagged += (double) frame[(size_t) (1024 + j - k)] * frame[(size_t) (1024 + j - k)];
            }
            EXPECT_NEAR (packed.normDiff[(size_t) k], d / (energy + lagged), 1e-4) << "lag " << k;
        }
    }
}
