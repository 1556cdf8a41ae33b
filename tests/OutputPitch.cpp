/*
 * Measures rendered audio without the engine's analysis. period finds the fundamental period by
 * normalised autocorrelation, takes the shortest lag that nearly reaches the best score, and
 * refines it on peaks at 4, 16, 64 and more times that lag. frequency and contour turn it into Hz
 * values for one window or a series of hops. toneAmplitude runs a Hann-windowed Goertzel filter at
 * a single frequency, and harmonicCentroid combines such amplitudes over the harmonics of f0; the
 * remaining functions are stateless level and step helpers.
 */
#include "OutputPitch.h"

#include <algorithm>
#include <cmath>

namespace measure
{
    namespace
    {
        // Correlates x[0..window) with its copy shifted by lag and divides by the geometric mean
        // of both energies. The result lies in -1..1, and a periodic signal scores near 1 at its
        // period whatever its level. x[window + lag - 1] must be readable. Near-silent windows
        // return 0 instead of dividing by almost nothing.
        double normalisedCorrelation (const float* x, int window, int lag)
        {
            double product = 0.0, energyA = 0.0, energyB = 0.0;

            for (int n = 0; n < window; ++n)
            {
                const double a = x[n], b = x[n + lag];
                product += a * b;
                energyA += a * a;
                energyB += b * b;
            }

            const double denominator = std::sqrt (energyA * energyB);
            return denominator > 1e-20 ? product / denominator : 0.0;
        }
    }

    double period (const float* x, int length, double sampleRate, double minHz, double maxHz)
    {
        // Lags are whole samples; at 48 kHz with 50..1200 Hz, minLag is 40 and maxLag is 960. The
        // floor of 2 keeps lag - 1 a real lag for the neighbour checks.
        const int minLag = std::max (2, (int) std::floor (sampleRate / maxHz));
        const int maxLag = (int) std::ceil (sampleRate / minHz);
        // The window leaves room for lags up to maxLag + 1, which the neighbour checks read.
        // Requiring window >= maxLag means length must be at least 2 × maxLag + 1.
        const int window = length - maxLag - 1;

        if (window < maxLag)
            return 0.0;

        // Scores are filled from minLag - 1 to maxLag + 1 so that every candidate lag has both
        // neighbours.
        std::vector<double> score ((size_t) maxLag + 2, 0.0);
        double best = 0.0;

        for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        {
            score[(size_t) lag] = normalisedCorrelation (x, window, lag);
            if (lag >= minLag && lag <= maxLag)
                best = std::max (best, score[(size_t) lag]);
        }

        // A best correlation under 0.5 counts as no clear period.
        if (best < 0.5)
            return 0.0;

        // The shortest lag that reaches nearly the best score is the period; its multiples score as well.
        int coarse = 0;
        for (int lag = minLag; lag <= maxLag; ++lag)
        {
            const double s = score[(size_t) lag];
            // The local-maximum test keeps a point on the rising slope just before a peak from
            // being taken even when it already exceeds 90 % of the best.
            if (s >= 0.9 * best && s >= score[(size_t) lag - 1] && s >= score[(size_t) lag + 1])
            {
                coarse = lag;
                break;
            }
        }

        if (coarse == 0)
            return 0.0;

        // Fits a parabola through three neighbouring scores and returns its vertex offset from the
        // centre, clamped to ±0.5 sample, or 0 when the points do not curve downward. Scores 0.8,
        // 1.0 and 0.9 give curvature -0.3 and offset 0.5 × -0.1 / -0.3 ≈ 0.17.
        const auto peakOffset = [] (double left, double centre, double right)
        {
            const double curvature = left - 2.0 * centre + right;
            return curvature < 0.0 ? std::clamp (0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
        };

        double estimate = coarse + peakOffset (score[(size_t) coarse - 1], score[(size_t) coarse], score[(size_t) coarse + 1]);

        // Refine on peaks at growing multiples of the period; each step's error stays well below half a
        // period at the next multiple, so the right peak is found.
        for (int multiple = 4; multiple * estimate + 8.0 <= length / 2; multiple *= 4)
        {
            const int centre = (int) std::lround (multiple * estimate);
            // The window shrinks so that lags up to centre + 4, the farthest one read by the
            // interpolation, fit inside the segment.
            const int refineWindow = length - (centre + 4) - 1;
            int peak = centre;
            double peakScore = -2.0;

            // Searching ±3 samples around the predicted multiple finds the intended peak as long
            // as the previous estimate, scaled by the multiple, was off by less than about 3
            // samples.
            for (int lag = centre - 3; lag <= centre + 3; ++lag)
            {
                const double s = normalisedCorrelation (x, refineWindow, lag);
                if (s > peakScore)
                {
                    peakScore = s;
                    peak = lag;
                }
            }

            const double offset = peakOffset (normalisedCorrelation (x, refineWindow, peak - 1), peakScore,
                                              normalisedCorrelation (x, refineWindow, peak + 1));
            estimate = (peak + offset) / multiple;
        }

        return estimate;
    }

    double frequency (const std::vector<float>& x, int start, int length, double sampleRate, double minHz, double maxHz)
    {
        // start is clamped to 0 and length to what remains of x, so a window reaching past the end
        // is measured on the shorter remainder.
        start = std::max (0, start);
        length = std::min (length, (int) x.size() - start);
        const double p = period (x.data() + start, length, sampleRate, minHz, maxHz);
        return p > 0.0 ? sampleRate / p : 0.0;
    }

    std::vector<double> contour (const std::vector<float>& x, int start, int end, int window, int hop,
                                 double sampleRate, double minHz, double maxHz)
    {
        std::vector<double> values;
        // Only windows that end at or before end are measured: start 0, end 1000, window 400 and
        // hop 200 give positions 0, 200, 400 and 600.
        for (int position = start; position + window <= end; position += hop)
            values.push_back (frequency (x, position, window, sampleRate, minHz, maxHz));
        return values;
    }

    double cents (double frequencyValue, double reference)
    {
        // The result is positive when frequencyValue lies above reference: 880 against 440 gives
        // 1200.
        return 1200.0 * std::log2 (frequencyValue / reference);
    }

    double toneAmplitude (const std::vector<float>& x, int start, int length, double sampleRate, double frequencyValue)
    {
        const double twoPi = 6.283185307179586;
        // Goertzel recurrence s = input + 2cos(w)·s1 - s2. After the last sample, the power
        // formula below gives the squared magnitude of the windowed DFT term at this frequency.
        const double coefficient = 2.0 * std::cos (twoPi * frequencyValue / sampleRate);
        double s1 = 0.0, s2 = 0.0, weightSum = 0.0;

        for (int n = 0; n < length; ++n)
        {
            // Hann weight, 0 at both ends and 1 in the middle; length must be at least 2. Doubling
            // and dividing by the sum of weights maps a sine of amplitude A to about A.
            const double weight = 0.5 - 0.5 * std::cos (twoPi * n / (length - 1));
            weightSum += weight;
            const double s = weight * x[(size_t) (start + n)] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }

        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        // max stops a tiny negative power from rounding from reaching the square root.
        return 2.0 * std::sqrt (std::max (power, 0.0)) / weightSum;
    }

    double harmonicCentroid (const std::vector<float>& x, int start, int length, double sampleRate, double f0, double maxHz,
                             double tiltPower)
    {
        double weighted = 0.0, total = 0.0;

        // Harmonics k × f0 run from k = 1 up to maxHz; f0 must be positive for the loop to end.
        for (int k = 1; k * f0 <= maxHz; ++k)
        {
            // With tiltPower 1, harmonics whose amplitudes fall as 1/k end up equal, so the
            // centroid follows the envelope and not the source slope.
            const double a = toneAmplitude (x, start, length, sampleRate, k * f0) * std::pow ((double) k, tiltPower);
            weighted += k * f0 * a * a;
            total += a * a;
        }

        return total > 0.0 ? weighted / total : 0.0;
    }

    double rms (const std::vector<float>& x, int start, int length)
    {
        double sum = 0.0;
        for (int n = start; n < start + length; ++n)
            sum += (double) x[(size_t) n] * x[(size_t) n];
        // max (1, length) keeps an empty range from dividing by zero, and the result is then 0.
        return std::sqrt (sum / std::max (1, length));
    }

    double decibels (double ratio)
    {
        // Ratios at or below 1e-30, 0 included, are floored there and give -600 dB instead of
        // minus infinity.
        return 20.0 * std::log10 (std::max (ratio, 1e-30));
    }

    double largestStep (const std::vector<float>& x, int start, int end)
    {
        double step = 0.0;
        // Starting at 1 or later keeps n - 1 inside x.
        for (int n = std::max (1, start); n < end; ++n)
            step = std::max (step, (double) std::abs (x[(size_t) n] - x[(size_t) n - 1]));
        return step;
    }
}
