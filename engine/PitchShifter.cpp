#include "PitchShifter.h"
#include <cmath>

namespace
{
    // Like jlimit, but a NaN (which jlimit and std::clamp pass through) becomes the fallback.
    float limitOr (float value, float lowest, float highest, float fallback) noexcept
    {
        if (std::isnan (value))
            return fallback;

        return juce::jlimit (lowest, highest, value);
    }

    float finiteOrZero (float sample) noexcept
    {
        return std::isfinite (sample) ? sample : 0.0f;
    }

    // std::floor without the library call: the cast truncates toward zero, so negative fractions step down.
    juce::int64 floorToInt (double value) noexcept
    {
        const auto truncated = (juce::int64) value;
        return (double) truncated > value ? truncated - 1 : truncated;
    }
}

void PitchShifter::prepare (double sampleRate)
{
    maxPeriod = (int) std::ceil (sampleRate / 70.0);
    const int h = maxPeriod;
    analysisDelay = h + h / 2 + 2;
    latency = 2 * h + h / 2 + 6;

    int ringLength = 1;
    while (ringLength < 6 * h + h / 2 + 70)
        ringLength *= 2;
    ringMask = ringLength - 1;

    for (auto* ring : { &inRing[0], &inRing[1], &outRing[0], &outRing[1], &monoRing })
        ring->assign ((size_t) ringLength, 0.0f);

    // A grain covers at most 2h + 1 samples.
    grainWeights.assign ((size_t) (2 * h + 2), 0.0f);
    grainFractions.assign ((size_t) (2 * h + 2), 0.0f);
    grainPhases.assign ((size_t) (2 * h + 2), 0.0f);
    grainTaps.assign ((size_t) (2 * h + 2), 0);
    grainNextTaps.assign ((size_t) (2 * h + 2), 0);
    correlationReference.assign ((size_t) (h + 16), 0.0);
    correlationCandidates.assign ((size_t) (h + 16), 0.0);

    defaultPeriod = (float) sampleRate / 180.0f;
    currentPeriod = defaultPeriod;

    for (auto& mark : marks)
        mark = {};

    marks[0] = { 0.0, defaultPeriod, false };
    markCount = 1;
    nextMarkDue = 0;
    cursor = 0;
    writePos = 0;
    synthPos = 0.0;
}

void PitchShifter::setBlockSettings (float mixPercent, float formantSemitones)
{
    wetMix = limitOr (mixPercent / 100.0f, 0.0f, 1.0f, 1.0f);
    blockFormantRatio = std::pow (2.0f, formantSemitones / 12.0f);
}

void PitchShifter::setSubBlockControls (bool detectorVoiced, float detectorPeriod,
                                        bool correctionVoiced, float correctionFlattenWeight, float correctionShiftRatio)
{
    flattenWeight = limitOr (correctionVoiced ? correctionFlattenWeight : 0.0f, 0.0f, 1.0f, 0.0f);

    // A NaN period fails the test and counts as unvoiced.
    voiced = detectorVoiced && detectorPeriod > 1.0f;
    currentPeriod = voiced ? juce::jlimit (8.0f, (float) maxPeriod, detectorPeriod) : defaultPeriod;

    nextMarkDue = 0;   // the period or the voicing may have changed where the next mark goes

    ratio = limitOr (correctionShiftRatio, 0.25f, 4.0f, 1.0f);
    formantRatio = limitOr (blockFormantRatio, 0.5f, 2.0f, 1.0f);
}

//==============================================================================
double PitchShifter::correlationScore (juce::int64 candidate, juce::int64 reference, int half) const noexcept
{
    double product = 0.0, energy = 0.0;
    const auto candidateStart = (size_t) ((candidate - half) & ringMask);
    const auto referenceStart = (size_t) ((reference - half) & ringMask);
    const auto span = (size_t) (2 * half);

    if (candidateStart + span <= (size_t) ringMask && referenceStart + span <= (size_t) ringMask)
    {
        // Neither window wraps: the same sums over plain pointers, in four interleaved partial sums so
        // that the additions need not wait for each other.
        const float* x = monoRing.data() + candidateStart;
        const float* y = monoRing.data() + referenceStart;
        double products[4] {}, energies[4] {};
        size_t k = 0;

        for (; k + 6 <= span; k += 8)
        {
            for (size_t lane = 0; lane < 4; ++lane)
            {
                const double value = x[k + 2 * lane];
                products[lane] += value * (double) y[k + 2 * lane];
                energies[lane] += value * value;
            }
        }

        for (; k <= span; k += 2)
        {
            const double value = x[k];
            products[0] += value * (double) y[k];
            energies[0] += value * value;
        }

        product = (products[0] + products[1]) + (products[2] + products[3]);
        energy = (energies[0] + energies[1]) + (energies[2] + energies[3]);
    }
    else
    {
        for (int k = -half; k <= half; k += 2)
        {
            const double value = ringAt (monoRing, candidate + k);
            product += value * (double) ringAt (monoRing, reference + k);
            energy += value * value;
        }
    }

    return product / std::sqrt (1e-12 + energy);
}

juce::int64 PitchShifter::peakPosition (juce::int64 centre, int half) const noexcept
{
    auto best = centre - half;
    float bestMagnitude = std::abs (ringAt (monoRing, best));

    for (auto position = best + 1; position <= centre + half; ++position)
    {
        const float magnitude = std::abs (ringAt (monoRing, position));

        if (magnitude > bestMagnitude)
        {
            best = position;
            bestMagnitude = magnitude;
        }
    }

    return best;
}

void PitchShifter::placeMarks()
{
    for (;;)
    {
        const PitchMark last = getMark (markCount - 1);
        const float period = voiced ? currentPeriod : defaultPeriod;
        double position;

        if (voiced)
        {
            const auto candidate = (juce::int64) std::llround (last.position + (double) period);
            const int win = std::max (2, (int) (0.2f * period));
            const int half = std::max (8, (int) (0.5f * period));

            // The search must not read beyond the newest input sample.
            if (candidate + half + win + 2 > writePos)
            {
                nextMarkDue = candidate + half + win + 2;
                return;
            }

            if (last.voiced)
            {
                const auto reference = (juce::int64) std::llround (last.position);
                const double fraction = last.position - (double) reference;
                const auto score = [&] (int offset) { return correlationScore (candidate + offset, reference, half); };

                int best = 0;
                double bestScore = -1e30;

                // The coarse offsets all read samples of one parity: every second sample of the reach,
                // taken once, serves all of them.
                const int count = half + 1, reach = win + half + 1;
                const bool gathered = count <= (int) correlationReference.size() && reach <= (int) correlationCandidates.size();

                if (gathered)
                {
                    for (int m = 0; m < count; ++m)
                        correlationReference[(size_t) m] = ringAt (monoRing, reference - half + 2 * m);

                    for (int m = 0; m < reach; ++m)
                        correlationCandidates[(size_t) m] = ringAt (monoRing, candidate - win - half + 2 * m);
                }

                for (int offset = -win, q = 0; offset <= win; offset += 2, ++q)
                {
                    const double s = gathered ? kernels->normalisedCorrelation (correlationCandidates.data() + q, correlationReference.data(), count)
                                              : score (offset);

                    if (s > bestScore)
                    {
                        best = offset;
                        bestScore = s;
                    }
                }

                if (const double below = score (best - 1); below > bestScore)
                {
                    best -= 1;
                    bestScore = below;
                }
                else if (const double above = score (best + 1); above > bestScore)
                {
                    best += 1;
                    bestScore = above;
                }

                const double left = score (best - 1);
                const double right = score (best + 1);
                const double curvature = left - 2.0 * bestScore + right;
                double step = 0.0;

                if (curvature < -1e-12)
                    step = juce::jlimit (-0.5, 0.5, 0.5 * (left - right) / curvature);

                position = (double) (candidate + best) + step + fraction;
            }
            else
            {
                position = (double) peakPosition (candidate, half);
            }
        }
        else
        {
            position = last.position + (double) period;

            if (position > (double) writePos)
            {
                nextMarkDue = (juce::int64) std::ceil (position);
                return;
            }
        }

        marks[(size_t) (markCount & (markCapacity - 1))] = { position, period, voiced };
        ++markCount;
    }
}

bool PitchShifter::grainReadsAhead (const PitchMark& mark, double centre, double halfLength) const noexcept
{
    const double lastOffset = std::floor (centre + halfLength) - centre;
    const auto newestRead = (juce::int64) std::floor (mark.position + (double) formantRatio * lastOffset) + 1;
    return newestRead > writePos;
}

void PitchShifter::synthesiseGrains (int numChannels)
{
    const float h = (float) maxPeriod;

    while (synthPos <= (double) (writePos - analysisDelay))
    {
        const double t = synthPos;

        cursor = std::max (cursor, markCount - usableMarks);

        while (cursor + 1 < markCount && getMark (cursor + 1).position <= t)
            ++cursor;

        auto k = cursor;

        if (cursor + 1 < markCount && (t - getMark (cursor).position) > (getMark (cursor + 1).position - t))
            k = cursor + 1;

        float period = 0.0f, halfLength = 0.0f;

        const auto measure = [&] (juce::int64 markNumber)
        {
            const auto& mark = getMark (markNumber);
            period = mark.period;

            if (mark.voiced)
            {
                double spacing = 0.0;
                bool found = false;

                if (markNumber + 1 < markCount && getMark (markNumber + 1).voiced)
                {
                    spacing = getMark (markNumber + 1).position - mark.position;
                    found = true;
                }
                else if (markNumber > 0 && getMark (markNumber - 1).voiced)
                {
                    spacing = mark.position - getMark (markNumber - 1).position;
                    found = true;
                }

                if (found)
                    period = juce::jlimit (0.92f * period, 1.08f * period, (float) spacing);
            }

            halfLength = std::min (h, period / formantRatio);

            if (halfLength * formantRatio > h)
                halfLength = h / formantRatio;
        };

        measure (k);

        // A mark placed well after the grain centre (long periods, or the first voiced mark, which may
        // lie up to half a period beyond its candidate) can make the grain reach past the newest input,
        // where the ring still holds audio from one ring length ago. Such a grain comes from the mark
        // before, which lies at or before the centre.
        if (k != cursor && grainReadsAhead (getMark (k), t, halfLength))
        {
            k = cursor;
            measure (k);
        }

        const PitchMark mark = getMark (k);

        float synthesisPeriod = period / ratio;

        if (voiced && mark.voiced && flattenWeight > 0.0f)
        {
            const float w = flattenWeight;
            synthesisPeriod = std::exp ((1.0f - w) * std::log (synthesisPeriod) + w * std::log (currentPeriod / ratio));
        }

        const float gain = halfLength >= synthesisPeriod ? synthesisPeriod / halfLength
                                                         : std::sqrt (synthesisPeriod / halfLength);
        const float weightScale = 0.5f * gain;

        const auto first = (juce::int64) std::ceil (t - (double) halfLength);
        const auto last = (juce::int64) std::floor (t + (double) halfLength);

        // First the window and the source positions, then the channels: the same sums, in a loop the
        // compiler can keep in registers.
        int length = 0;

        const int capacity = (int) grainWeights.size();

        for (auto j = first; j <= last && length < capacity; ++j, ++length)
        {
            const double x = (double) j - t;
            const double source = mark.position + (double) formantRatio * x;
            const auto i0 = floorToInt (source);

            if (i0 + 1 > writePos)   // never reached with the mark choice above; a last line of defence
                break;

            grainPhases[(size_t) length] = (float) (x / (double) halfLength);
            grainTaps[(size_t) length] = (int) (i0 & ringMask);
            grainNextTaps[(size_t) length] = (int) ((i0 + 1) & ringMask);
            grainFractions[(size_t) length] = (float) (source - (double) i0);
        }

        kernels->raisedCosine (grainPhases.data(), length, weightScale, grainWeights.data());

        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = inRing[c].data();

            forEachRingSpan (first, length, [&] (int index, int offset, int spanLength)
            {
                float* out = outRing[c].data() + index;
                const int* taps = grainTaps.data() + offset;
                const int* nextTaps = grainNextTaps.data() + offset;
                const float* fractions = grainFractions.data() + offset;
                const float* weights = grainWeights.data() + offset;

                for (int n = 0; n < spanLength; ++n)
                {
                    const float a = in[taps[n]];
                    const float b = in[nextTaps[n]];
                    out[n] += ((b - a) * fractions[n] + a) * weights[n];
                }
            });
        }

        // Every grain moves the synthesis point on, whatever arrives as a period or ratio.
        synthPos += synthesisPeriod >= 4.0f ? (double) synthesisPeriod : 4.0;
    }
}

void PitchShifter::process (float* left, float* right, int numSamples)
{
    if (! isPrepared())   // no rings yet: the audio passes unchanged
        return;

    const int numChannels = right != nullptr ? 2 : 1;

    // In runs: the run's input enters the rings first, then marks and grains follow sample by sample, then
    // the run is read out. Neither stage reads input beyond its own sample, every grain writes only beyond
    // the read-out point of its own sample, and a run is far shorter than the ring's spare length, so this
    // gives what one pass per sample would.
    constexpr int runLength = 32;

    for (int done = 0; done < numSamples; done += runLength)
    {
        const int count = std::min (runLength, numSamples - done);
        float* channels[] = { left + done, right != nullptr ? right + done : nullptr };
        const auto runStart = writePos;

        writeInput (channels, numChannels, runStart, count);

        for (int i = 0; i < count; ++i)
        {
            // Both stages have nothing to do on most samples; the tests that they would stop at once come first.
            if (writePos >= nextMarkDue)
                placeMarks();

            if (synthPos <= (double) (writePos - analysisDelay))
                synthesiseGrains (numChannels);

            ++writePos;
        }

        readOutput (channels, numChannels, runStart, count);
    }
}

void PitchShifter::writeInput (float* const* channels, int numChannels, juce::int64 start, int count) noexcept
{
    forEachRingSpan (start, count, [&] (int index, int offset, int length)
    {
        float* mono = monoRing.data() + index;

        for (int i = 0; i < length; ++i)
        {
            float sum = 0.0f;

            for (int c = 0; c < numChannels; ++c)
            {
                // Non-finite input would stay in the rings for a whole ring length and poison every grain
                // and the dry path; it enters as silence.
                const float x = finiteOrZero (channels[c][offset + i]);
                inRing[c][(size_t) (index + i)] = x;
                sum += x;
            }

            mono[i] = sum / (float) numChannels;
        }
    });
}

void PitchShifter::readOutput (float* const* channels, int numChannels, juce::int64 start, int count) noexcept
{
    forEachRingSpan (start - latency, count, [&] (int index, int offset, int length)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            float* wet = outRing[c].data() + index;
            const float* dry = inRing[c].data() + index;
            float* output = channels[c] + offset;

            for (int i = 0; i < length; ++i)
            {
                const float wetSample = wet[i];
                wet[i] = 0.0f;
                output[i] = (wetSample - dry[i]) * wetMix + dry[i];
            }
        }
    });
}
