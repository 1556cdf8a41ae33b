#pragma once

#include "DetectorResult.h"
#include "SimdKernels.h"
#include "SplitFft.h"

#include <vector>

// What the detector takes from the block's parameters: the voice range it searches and how readily it
// accepts a dip. The defaults are those of the parameters' defaults ("Alt/Tenor/Bariton", tracking 50 %).
struct DetectorSettings
{
    float lowestFrequency = 75.0f;
    float highestFrequency = 800.0f;
    float threshold = 0.2f;          // a dip in the normalised difference below this is a period

    // From the plain values of "voice" (choice index) and "tracking" (%); anything out of range or not
    // finite falls to the nearest choice or the default.
    static DetectorSettings fromParameters (float voiceChoice, float trackingPercent) noexcept;
};

// Finds the fundamental period of the input voice: decimates to a detector rate near 48 kHz, keeps the
// last 2048 detector samples in a ring and analyses them every 128 detector samples with a YIN-style
// difference function computed through FFTs.
class PitchDetector
{
public:
    static constexpr int frameSize = 2048;
    static constexpr int halfFrame = frameSize / 2;
    static constexpr int hopSize = 128;
    static constexpr int lagCount = halfFrame + 2;   // difference-function entries, lags 0..1025
    static constexpr int missesHeld = 5;             // analyses without a period that keep a voice voiced
    static constexpr int maxHarmonicsTested = 10;    // by the octave check
    static_assert (maxHarmonicsTested <= simd::maxGoertzelFilters);

    // Sizes the work buffers for the host rate and clears the ring and the decimator; the settings stay.
    void prepare (double sampleRate);

    // Forgets the tracked voice: not voiced, period 0.
    void reset() noexcept;

    // Forgets the audio heard so far, as prepare does (ring, decimator, work buffers), without sizing
    // anything; the tracked voice is reset's business. Does nothing before prepare.
    void clearAudio() noexcept;

    void setBlockSettings (const DetectorSettings& newSettings) noexcept { settings = newSettings; }

    // Feeds the host samples of one sub-block (right is null for a mono bus); analyses every hopSize
    // detector samples. Does nothing before prepare.
    void feed (const float* left, const float* right, int numSamples) noexcept;

    const DetectorResult& getResult() const noexcept { return result; }

    // Test hook: what the last analysis computed and decided on the way to its result.
    struct AnalysisTrace
    {
        const std::vector<float>& frame;                  // the analysed detector samples, oldest first
        const std::vector<float>& cmndf;                  // cumulative mean normalised difference by lag
        const std::vector<float>& normalisedDifference;   // difference over the energy of its two windows
        int minLag, maxLag;                               // lag range searched, detector samples
        int candidateLag;                                 // the dip chosen before the continuity rule, -1 for none
        int missCount;                                    // analyses without a period since the last one
        const DetectorSettings& settings;                 // as the last block set them
    };

    AnalysisTrace lastAnalysisForTests() const noexcept
    {
        return { frame, cmndf, normalisedDifference, minLag, maxLag, candidateLag, missCount, settings };
    }

private:
    void feedUndecimated (const float* left, const float* right, int numSamples) noexcept;
    void feedDecimated (const float* left, const float* right, int numSamples) noexcept;

    // The analysis, step by step.
    void analyse() noexcept;
    void copyFrameFromRing() noexcept;
    double computeEnergyPrefix() noexcept;
    void updateLagRange() noexcept;
    void correlateNewestHalfWithFrame (int lastLag) noexcept;
    void computeDifferenceFunctions (double newestEnergy) noexcept;
    int firstDipBelow (float acceptance) const noexcept;
    int checkOctave (int dipLag) noexcept;
    int applyContinuity (int lag, float acceptance) noexcept;
    float parabolicOffset (int lag) const noexcept;
    void miss() noexcept;

    float vertexValue (int lag) const noexcept;
    int findMinimumNear (float lag, float tolerance) const noexcept;
    int smallestNormalisedDifference (int from, int to) const noexcept;
    bool harmonicsNeedLongerPeriod (int shortLag, int longLag) noexcept;

    DetectorSettings settings;
    DetectorResult result;
    const simd::Kernels* kernels = &simd::kernels();

    // Decimation to the detector rate: two one-pole low-pass stages, every decimation-th sample kept.
    int decimationPhase = 0;
    float lowpassCoefficient = 0.0f;
    float lowpassStage1 = 0.0f, lowpassStage2 = 0.0f;

    std::vector<float> ring;                     // the slot at ringWrite holds the oldest sample
    int ringWrite = 0;
    int hopCounter = 0;

    // Tracking across analyses.
    int missCount = 0;
    int jumpCount = 0;
    int minLag = 2, maxLag = 2;                  // of the last analysis, in detector samples
    int candidateLag = -1;

    // Work of one analysis.
    std::vector<float> frame;                    // the ring unrolled, oldest first
    std::vector<double> energyPrefix;            // running sums of frame squared
    std::vector<float> cmndf;                    // cumulative mean normalised difference by lag
    std::vector<float> normalisedDifference;     // difference over the energy of its two windows, by lag

    // The correlation of the newest half with the whole frame: both transforms come from one complex
    // transform of (newest half, whole frame), and the correlation, a real signal, from a half-length one.
    SplitFft frameFft, halfFrameFft;
    std::vector<float> correlation;              // r(k) at index halfFrame - k, up to the transform's scale,
                                                 // for the lags the analysis reads
    std::vector<float> paddedNewestHalf;         // newest half, then zeros: the real part of the packed input
    std::vector<float> spectrumRe, spectrumIm;   // transform of (newest half, whole frame)
    std::vector<float> crossRe, crossIm;         // cross spectrum, bins 0..halfFrame
    std::vector<float> foldedRe, foldedIm;       // cross spectrum folded for the half-length inverse
    std::vector<float> pairsRe, pairsIm;         // correlation at even and odd indices
    std::vector<float> foldCos, foldSin;         // exp(2 pi i k / frameSize), k < halfFrame

    // The octave check's input: the Hann-weighted frame.
    std::vector<double> hannWeights;
    std::vector<double> weightedFrame;
};
