#pragma once

#include "SimdKernels.h"
#include "SplitFft.h"

#include <juce_dsp/juce_dsp.h>
#include <complex>
#include <vector>

// Finds the fundamental period of the input voice: decimates to a detector rate near 48 kHz, keeps the
// last 2048 detector samples in a ring and analyses them every 128 detector samples with a YIN-style
// difference function computed through FFTs.
class PitchDetector
{
public:
    static constexpr int frameSize = 2048;
    static constexpr int halfFrame = frameSize / 2;
    static constexpr int hopSize = 128;
    static constexpr int lagCount = halfFrame + 2;   // cmndf / normDiff entries, lags 0..1025
    static constexpr int missesHeld = 5;             // analyses without a period that keep a voice voiced
    static constexpr int maxHarmonicsTested = 10;    // by the octave check
    static_assert (maxHarmonicsTested <= simd::maxGoertzelFilters);

    PitchDetector();

    // Sizes the work buffers for the host rate and clears the ring and the decimator.
    void prepare (double sampleRate);

    // Forgets the tracked voice: not voiced, period 0.
    void resetTracking();

    // Per-block settings from the plain values of "voice" (choice index) and "tracking" (%).
    void setBlockSettings (float voiceValue, float trackingValue);

    // Feeds the host samples of one sub-block; right is null for a mono bus.
    void feed (const float* left, const float* right, int numSamples);

    // One analysis of the newest frame; the feed calls it every hopSize detector samples.
    void analyse();

    using Complex = std::complex<float>;

    // Both transforms of the frame come from one complex transform of (newest half, whole frame), and the
    // correlation, a real signal, from a half-length transform. Set this to compute them instead with three
    // full complex transforms, the plain form against which the tests check the packed one.
    bool useReferenceTransforms = false;

    juce::dsp::FFT fft { 11 };                   // frameSize-point complex transform (plain form)
    SplitFft frameFft, halfFrameFft;
    double detectorRate = 48000.0;
    int decimation = 1;
    int decimationPhase = 0;
    float heldSample = 0.0f;
    float lowpass1 = 0.0f, lowpass2 = 0.0f;
    float lowpassCoeff = 0.0f;
    std::vector<float> ring;                     // the slot at ringWrite holds the oldest sample
    std::vector<float> frame;                    // the ring unrolled, oldest first
    std::vector<float> cmndf;                    // cumulative mean normalised difference by lag
    std::vector<float> normDiff;                 // difference over the energy of its two windows, by lag
    std::vector<double> energyPrefix;            // running sums of frame squared
    std::vector<float> correlation;              // r(k) at index halfFrame - k, up to the transform's scale
    std::vector<float> paddedNewestHalf;         // newest half, then zeros: the real part of the packed input
    std::vector<float> spectrumRe, spectrumIm;   // transform of (newest half, whole frame)
    std::vector<float> crossRe, crossIm;         // cross spectrum, bins 0..halfFrame
    std::vector<float> foldedRe, foldedIm;       // cross spectrum folded for the half-length inverse
    std::vector<float> pairsRe, pairsIm;         // correlation at even and odd indices
    std::vector<float> foldCos, foldSin;         // exp(2 pi i k / frameSize), k < halfFrame
    std::vector<double> lagDifference, lagEnergy, runningDifference;

    // The plain form's work arrays.
    std::vector<Complex> newestHalf, wholeFrame;
    std::vector<Complex> newestHalfSpectrum, wholeFrameSpectrum, complexCorrelation;
    int ringWrite = 0;
    int hopCounter = 0;
    int missCount = 0;
    int jumpCount = 0;

    // Per-block settings.
    float minFrequency = 80.0f;
    float maxFrequency = 1000.0f;
    float threshold = 0.15f;

    // Results, read by the later stages of the same sub-block.
    bool voiced = false;
    float period = 0.0f;                         // in host samples
    float levelDb = -120.0f;                     // level of the newest half of the frame

    // Lag range of the last analysis, in detector samples.
    int minLag = 2, maxLag = 2;

private:
    void feedUndecimated (const float* left, const float* right, int numSamples) noexcept;
    void pushDetectorSample (float x) noexcept;
    double computeEnergyPrefix() noexcept;
    void computeDifferenceFunctions (double newestEnergy) noexcept;
    void correlateWithPackedTransforms() noexcept;
    void correlateWithComplexTransforms() noexcept;
    float vertexValue (int lag) const noexcept;
    int findMinimumNear (float lag, float tolerance) const noexcept;
    int smallestNormDiff (int from, int to) const noexcept;
    bool harmonicsNeedLongerPeriod (int shortLag, int longLag) const noexcept;
    void miss() noexcept;

    std::vector<double> hannWeights;
    std::vector<double> weightedFrame;
    const simd::Kernels* kernels = &simd::kernels();
};
