#include "PitchShifter.h"
#include <algorithm>
#include <cmath>

namespace
{
    constexpr double longestPeriodHz = 70.0;      // h = the period of this frequency
    constexpr float unvoicedMarkRateHz = 180.0f;  // unvoiced marks step by the period of this frequency

    constexpr float shortestVoicedPeriod = 8.0f;
    constexpr float lowestRatio = 0.25f, highestRatio = 4.0f;
    constexpr float lowestFormantRatio = 0.5f, highestFormantRatio = 2.0f;

    // The correlation search around a voiced mark's candidate: offsets up to this share of the period,
    // windows of this share of the period on each side.
    constexpr float searchReachShare = 0.2f, windowHalfShare = 0.5f;
    constexpr int shortestSearchReach = 2, shortestWindowHalf = 8;
    constexpr double lowestScore = -1e30;
    constexpr double flatCurvature = -1e-12;      // a score parabola at least this curved gives a sub-sample step
    constexpr double largestSubSampleStep = 0.5;

    // A grain's period follows the measured mark spacing only this far from the mark's own period.
    constexpr float narrowestSpacing = 0.92f, widestSpacing = 1.08f;
    constexpr double shortestGrainStep = 4.0;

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
    const int h = (int) std::ceil (sampleRate / longestPeriodHz);
    geometry.maxPeriod = h;
    geometry.analysisDelay = h + h / 2 + 2;
    geometry.latency = 2 * h + h / 2 + 6;

    int ringLength = 1;
    while (ringLength < 6 * h + h / 2 + 70)
        ringLength *= 2;
    geometry.ringMask = ringLength - 1;

    for (auto* ring : { &inRing[0], &inRing[1], &outRing[0], &outRing[1], &monoRing })
        ring->resize ((size_t) ringLength);

    // A grain covers at most 2h + 1 samples.
    const auto grainCapacity = (size_t) (2 * h + 2);
    grainWeights.assign (grainCapacity, 0.0f);
    grainFractions.assign (grainCapacity, 0.0f);
    grainPhases.assign (grainCapacity, 0.0f);
    grainTaps.assign (grainCapacity, 0);
    grainNextTaps.assign (grainCapacity, 0);

    // The windows hold at most h/2 + 9 samples and the candidates' reach 0.7 h + 11 (every second sample).
    correlationReference.assign ((size_t) (h + 16), 0.0);
    correlationCandidates.assign ((size_t) (h + 16), 0.0);
    correlationOddCandidates.assign ((size_t) (h + 16), 0.0);
    coarseProducts.assign ((size_t) (h + 16), 0.0);
    coarseScores.assign ((size_t) (h + 16), 0.0);

    defaultPeriod = (float) sampleRate / unvoicedMarkRateHz;
    reset();
}

void PitchShifter::reset() noexcept
{
    for (auto* ring : { &inRing[0], &inRing[1], &outRing[0], &outRing[1], &monoRing })
        std::fill (ring->begin(), ring->end(), 0.0f);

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

void PitchShifter::setBlockSettings (const ShifterSettings& settings)
{
    wetMix = limitOr (settings.mixPercent / 100.0f, 0.0f, 1.0f, 1.0f);
    blockFormantRatio = std::pow (2.0f, settings.formantSemitones / 12.0f);
}

void PitchShifter::setSubBlockControls (const DetectorResult& detected, const CorrectionResult& corrected)
{
    flattenWeight = limitOr (corrected.voiced ? corrected.flattenWeight : 0.0f, 0.0f, 1.0f, 0.0f);

    // A NaN period fails the test and counts as unvoiced.
    voiced = detected.voiced && detected.period > 1.0f;
    currentPeriod = voiced ? juce::jlimit (shortestVoicedPeriod, (float) geometry.maxPeriod, detected.period) : defaultPeriod;

    nextMarkDue = 0;   // the period or the voicing may have changed where the next mark goes

    ratio = limitOr (corrected.shiftRatio, lowestRatio, highestRatio, 1.0f);
    formantRatio = limitOr (blockFormantRatio, lowestFormantRatio, highestFormantRatio, 1.0f);
}

//==============================================================================
void PitchShifter::appendMark (const PitchMark& mark) noexcept
{
    marks[(size_t) (markCount & (markCapacity - 1))] = mark;
    ++markCount;
}

void PitchShifter::placeMarks()
{
    for (;;)
    {
        const PitchMark last = getMark (markCount - 1);
        double position;

        if (voiced)
        {
            const auto search = searchAfter (last, currentPeriod);

            // The search must not read beyond the newest input sample.
            if (search.newestSampleRead() > writePos)
            {
                nextMarkDue = search.newestSampleRead();
                return;
            }

            // The first voiced mark after unvoiced ones has nothing to align to: it goes on the largest peak.
            position = last.voiced ? alignedPosition (last, search)
                                   : (double) largestPeakPosition (search.candidate, search.half);
        }
        else
        {
            position = last.position + (double) defaultPeriod;

            if (position > (double) writePos)
            {
                nextMarkDue = (juce::int64) std::ceil (position);
                return;
            }
        }

        appendMark ({ position, voiced ? currentPeriod : defaultPeriod, voiced });
    }
}

PitchShifter::MarkSearch PitchShifter::searchAfter (const PitchMark& last, float period) const noexcept
{
    return { (juce::int64) std::llround (last.position + (double) period),
             std::max (shortestSearchReach, (int) (searchReachShare * period)),
             std::max (shortestWindowHalf, (int) (windowHalfShare * period)) };
}

// The candidate moved to where the window around it best matches the window around the last mark, to a
// fraction of a sample, carrying the last mark's own fraction forward.
double PitchShifter::alignedPosition (const PitchMark& last, const MarkSearch& search) noexcept
{
    const auto reference = (juce::int64) std::llround (last.position);
    const double fraction = last.position - (double) reference;

    const auto coarse = coarseAlignment (reference, search);
    auto scores = neighbourScores (coarse, reference, search);
    const auto best = refinedAlignment (coarse, scores, reference, search);
    return (double) (search.candidate + best.offset) + subSampleStep (best, scores, reference, search) + fraction;
}

// Every second offset over the reach, each scored over every second sample of the windows, the first of
// the largest scores chosen. The scores' numerators come from the kernel, bit for bit; their windows'
// energies from one running sum, a sample in and a sample out per offset, within a known bound of the
// kernel's own sums. That bounds every score's error; only the offsets whose score could be the largest
// are scored exactly, in order, so the choice and its score are those that exact scores of all give.
PitchShifter::Alignment PitchShifter::coarseAlignment (juce::int64 reference, const MarkSearch& search) noexcept
{
    // The coarse offsets all read samples of one parity: every second sample of the reach, taken once,
    // serves all of them.
    const int count = search.half + 1, span = search.reach + search.half + 1;
    const int numScores = search.reach + 1;   // offsets -reach, -reach + 2, .. up to reach
    jassert (count <= (int) correlationReference.size() && span <= (int) correlationCandidates.size()
             && numScores <= (int) coarseProducts.size());

    double* referenceSamples = correlationReference.data();
    double* candidateSamples = correlationCandidates.data();

    everySecondSample (reference - search.half, count, referenceSamples);
    everySecondSample (search.candidate - search.reach - search.half, span, candidateSamples);

    double* products = coarseProducts.data();
    double* scores = coarseScores.data();
    kernels->correlationProducts (candidateSamples, referenceSamples, count, numScores, products);
    const auto energies = kernels->runningScores (candidateSamples, products, count, numScores, scores);

    // The running sum and the kernel's sums each stay within (terms + 2 steps) rounding errors of the
    // true energy, each error at most 2^-53 of the span's total: twice that and twice again. An energy
    // off by the tolerance changes 1 / sqrt (1e-12 + energy), and so the score, by at most this share
    // (plus far more than the few roundings of the division and the square root).
    const double tolerance = (4.0 * span + 16.0) * 0x1p-52 * energies.total;
    const double share = tolerance / (1e-12 + std::max (0.0, energies.smallest - tolerance)) + 1e-12;

    double largest = lowestScore, largestMagnitude = 0.0;

    for (int q = 0; q < numScores; ++q)
    {
        largest = std::max (largest, scores[q]);
        largestMagnitude = std::max (largestMagnitude, std::abs (scores[q]));
    }

    // Every exact score lies within the margin (share times the largest magnitude of the estimates) of its
    // estimate, so an offset whose estimate falls more than two margins below the largest estimate cannot
    // have the largest exact score.
    const double margin = share * largestMagnitude;
    const double lowestContender = largest - 2.0 * margin;

    Alignment best { 0, lowestScore };

    for (int q = 0; q < numScores; ++q)
        if (scores[q] >= lowestContender)
            if (const double score = kernels->normalisedCorrelation (candidateSamples + q, referenceSamples, count); score > best.score)
                best = { -search.reach + 2 * q, score };

    return best;
}

PitchShifter::NeighbourScores PitchShifter::neighbourScores (const Alignment& coarse, juce::int64 reference,
                                                             const MarkSearch& search) noexcept
{
    constexpr int reach = NeighbourScores::reach;
    NeighbourScores scores { coarse.offset, {}, {}, false };

    // correlationScore sums the window's samples in place where neither window crosses the ring's end;
    // so do the kernels on the samples gathered. Then both give the same bits.
    const auto span = (size_t) (2 * search.half);
    const auto unbroken = [&] (juce::int64 firstCentre, int extent)
    {
        return ringIndex (firstCentre - search.half) + span + (size_t) extent <= (size_t) geometry.ringMask;
    };

    if (! (unbroken (search.candidate + coarse.offset - reach, 2 * reach) && unbroken (reference, 0)))
        return scores;

    scores.values[reach] = coarse.score;
    scores.known[reach] = true;

    scores.unbroken = true;

    // The two odd neighbours together: their windows are every second sample from the lower one's start.
    const int count = search.half + 1;
    double* oddSamples = correlationOddCandidates.data();
    everySecondSample (search.candidate + coarse.offset - 1 - search.half, count + 1, oddSamples);

    double neighbours[2];
    kernels->correlationScores (oddSamples, correlationReference.data(), count, 2, neighbours);

    for (const int i : { reach - 1, reach + 1 })
    {
        scores.values[i] = neighbours[(i - reach + 1) / 2];
        scores.known[i] = true;
    }

    return scores;
}

double PitchShifter::scoreAt (NeighbourScores& scores, int offset, juce::int64 reference, const MarkSearch& search) const noexcept
{
    const auto i = (size_t) (offset - scores.bestOffset + NeighbourScores::reach);
    jassert (i < std::size (scores.values));

    if (! scores.known[i])
    {
        // The coarse offsets' windows are still gathered.
        const int coarseIndex = offset + search.reach;

        if (scores.unbroken && coarseIndex % 2 == 0 && coarseIndex >= 0 && coarseIndex <= 2 * search.reach)
            scores.values[i] = kernels->normalisedCorrelation (correlationCandidates.data() + coarseIndex / 2,
                                                               correlationReference.data(), search.half + 1);
        else
            scores.values[i] = correlationScore (search.candidate + offset, reference, search.half);

        scores.known[i] = true;
    }

    return scores.values[i];
}

// One step to a better odd neighbour, below first.
PitchShifter::Alignment PitchShifter::refinedAlignment (Alignment coarse, NeighbourScores& scores, juce::int64 reference,
                                                        const MarkSearch& search) const noexcept
{
    for (const int step : { -1, 1 })
    {
        const int offset = coarse.offset + step;

        if (const double score = scoreAt (scores, offset, reference, search); score > coarse.score)
            return { offset, score };
    }

    return coarse;
}

// The vertex of the parabola through the scores of the best offset and its two neighbours.
double PitchShifter::subSampleStep (const Alignment& best, NeighbourScores& scores, juce::int64 reference,
                                    const MarkSearch& search) const noexcept
{
    const double below = scoreAt (scores, best.offset - 1, reference, search);
    const double above = scoreAt (scores, best.offset + 1, reference, search);
    const double curvature = below - 2.0 * best.score + above;

    if (curvature < flatCurvature)
        return juce::jlimit (-largestSubSampleStep, largestSubSampleStep, 0.5 * (below - above) / curvature);

    return 0.0;
}

// Sum over every second k in [-half, half] of mono[candidate + k] mono[reference + k], over the square
// root of the candidate window's energy, in four interleaved partial sums (as the vector kernel takes them).
double PitchShifter::correlationScore (juce::int64 candidate, juce::int64 reference, int half) const noexcept
{
    double product = 0.0, energy = 0.0;
    const auto candidateStart = ringIndex (candidate - half);
    const auto referenceStart = ringIndex (reference - half);
    const auto span = (size_t) (2 * half);
    const auto ringMask = (size_t) geometry.ringMask;

    if (candidateStart + span <= ringMask && referenceStart + span <= ringMask)
    {
        const float* candidateWindow = monoRing.data() + candidateStart;
        const float* referenceWindow = monoRing.data() + referenceStart;
        double products[4] {}, energies[4] {};
        size_t k = 0;

        for (; k + 6 <= span; k += 8)
        {
            for (size_t lane = 0; lane < 4; ++lane)
            {
                const double value = candidateWindow[k + 2 * lane];
                products[lane] += value * (double) referenceWindow[k + 2 * lane];
                energies[lane] += value * value;
            }
        }

        for (; k <= span; k += 2)
        {
            const double value = candidateWindow[k];
            products[0] += value * (double) referenceWindow[k];
            energies[0] += value * value;
        }

        product = (products[0] + products[1]) + (products[2] + products[3]);
        energy = (energies[0] + energies[1]) + (energies[2] + energies[3]);
    }
    else
    {
        // A window wraps around the ring's end: one sum, sample by sample.
        for (int k = -half; k <= half; k += 2)
        {
            const double value = monoAt (candidate + k);
            product += value * (double) monoAt (reference + k);
            energy += value * value;
        }
    }

    return product / std::sqrt (1e-12 + energy);
}

// The mono input at start, start + 2, .., count values, as doubles.
void PitchShifter::everySecondSample (juce::int64 start, int count, double* samples) const noexcept
{
    const auto first = ringIndex (start);

    if (first + 2 * (size_t) count <= (size_t) geometry.ringMask)
    {
        const float* mono = monoRing.data() + first;

        for (int m = 0; m < count; ++m)
            samples[m] = mono[2 * m];

        return;
    }

    for (int m = 0; m < count; ++m)
        samples[m] = monoAt (start + 2 * m);
}

// The first of the largest magnitudes in centre - half .. centre + half.
juce::int64 PitchShifter::largestPeakPosition (juce::int64 centre, int half) const noexcept
{
    auto best = centre - half;
    float bestMagnitude = std::abs (monoAt (best));

    for (auto position = best + 1; position <= centre + half; ++position)
    {
        const float magnitude = std::abs (monoAt (position));

        if (magnitude > bestMagnitude)
        {
            best = position;
            bestMagnitude = magnitude;
        }
    }

    return best;
}

//==============================================================================
void PitchShifter::synthesiseGrains (int numChannels)
{
    while (synthPos <= (double) (writePos - geometry.analysisDelay))
    {
        const double centre = synthPos;
        advanceCursor (centre);

        const auto source = chooseGrainSource (centre);
        const float synthesisPeriod = synthesisPeriodFor (source);

        // Grains overlap by their half-length over their spacing; the gain keeps the level.
        const float gain = source.halfLength >= synthesisPeriod ? synthesisPeriod / source.halfLength
                                                                : std::sqrt (synthesisPeriod / source.halfLength);

        const auto first = (juce::int64) std::ceil (centre - (double) source.halfLength);
        const auto last = (juce::int64) std::floor (centre + (double) source.halfLength);
        const int length = prepareGrain (getMark (source.markNumber), centre, first, last, source.halfLength, gain);
        overlapAdd (numChannels, first, length);

        // Every grain moves the synthesis point on, whatever arrives as a period or ratio.
        synthPos += synthesisPeriod >= (float) shortestGrainStep ? (double) synthesisPeriod : shortestGrainStep;
    }
}

// The cursor moves to the last usable mark at or before the grain centre.
void PitchShifter::advanceCursor (double centre) noexcept
{
    cursor = std::max (cursor, markCount - usableMarks);

    while (cursor + 1 < markCount && getMark (cursor + 1).position <= centre)
        ++cursor;
}

// The mark nearest the centre (the earlier one on a tie), unless its grain would read input that has
// not arrived.
PitchShifter::GrainSource PitchShifter::chooseGrainSource (double centre) const noexcept
{
    const auto atCursor = measureGrain (cursor);

    const bool nextIsNearer = cursor + 1 < markCount
                              && (centre - getMark (cursor).position) > (getMark (cursor + 1).position - centre);
    if (! nextIsNearer)
        return atCursor;

    // A mark placed well after the grain centre (long periods, or the first voiced mark, which may
    // lie up to half a period beyond its candidate) can make the grain reach past the newest input,
    // where the ring still holds audio from one ring length ago. Such a grain comes from the mark
    // before, which lies at or before the centre.
    const auto afterCursor = measureGrain (cursor + 1);
    return grainReadsAhead (afterCursor, centre) ? atCursor : afterCursor;
}

// A voiced mark's grain takes the measured spacing to a voiced neighbour as its period, within limits;
// its half-length is one period on the output's time axis, read over at most h input samples.
PitchShifter::GrainSource PitchShifter::measureGrain (juce::int64 markNumber) const noexcept
{
    const auto& mark = getMark (markNumber);
    float period = mark.period;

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
            period = juce::jlimit (narrowestSpacing * period, widestSpacing * period, (float) spacing);
    }

    const auto h = (float) geometry.maxPeriod;
    float halfLength = std::min (h, period / formantRatio);

    if (halfLength * formantRatio > h)
        halfLength = h / formantRatio;

    return { markNumber, period, halfLength };
}

bool PitchShifter::grainReadsAhead (const GrainSource& source, double centre) const noexcept
{
    const double lastOffset = std::floor (centre + (double) source.halfLength) - centre;
    const auto newestRead = (juce::int64) std::floor (getMark (source.markNumber).position + (double) formantRatio * lastOffset) + 1;
    return newestRead > writePos;
}

// The grain's period on the output's time axis, pulled toward the steady period by the flatten weight.
float PitchShifter::synthesisPeriodFor (const GrainSource& source) const noexcept
{
    const float synthesisPeriod = source.period / ratio;

    if (voiced && getMark (source.markNumber).voiced && flattenWeight > 0.0f)
    {
        const float w = flattenWeight;
        return std::exp ((1.0f - w) * std::log (synthesisPeriod) + w * std::log (currentPeriod / ratio));
    }

    return synthesisPeriod;
}

// The window weights and the interpolation taps and fractions for output samples first .. last, the
// input read around the mark on a time axis scaled by the formant ratio. Returns the samples prepared.
int PitchShifter::prepareGrain (const PitchMark& mark, double centre, juce::int64 first, juce::int64 last,
                                float halfLength, float gain) noexcept
{
    // The newest input sample a grain position reads; it never falls before the position's, so
    // everything up to the first position that reads ahead can be made.
    const auto newestRead = [&] (juce::int64 position)
    {
        return floorToInt (mark.position + (double) formantRatio * ((double) position - centre)) + 1;
    };

    last = std::min (last, first + (juce::int64) grainWeights.size() - 1);

    while (last >= first && newestRead (last) > writePos)   // never reached with the mark choice above;
        --last;                                              // a last line of defence

    const int length = (int) (last - first + 1);

    if (length <= 0)
        return 0;

    kernels->grainGeometry ((double) first, centre, mark.position, (double) formantRatio, (double) halfLength,
                            geometry.ringMask, length, grainPhases.data(), grainFractions.data(),
                            grainTaps.data(), grainNextTaps.data());
    kernels->raisedCosine (grainPhases.data(), length, 0.5f * gain, grainWeights.data());
    return length;
}

// Each channel's input interpolated at the taps, weighted and added into the output ring.
void PitchShifter::overlapAdd (int numChannels, juce::int64 first, int length) noexcept
{
    if (numChannels == 2)
    {
        forEachRingSpan (first, length, [&] (int index, int offset, int spanLength)
        {
            kernels->grainOverlapAddPair (inRing[0].data(), inRing[1].data(), grainTaps.data() + offset, grainNextTaps.data() + offset,
                                          grainFractions.data() + offset, grainWeights.data() + offset, spanLength,
                                          outRing[0].data() + index, outRing[1].data() + index);
        });
        return;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = inRing[c].data();

        forEachRingSpan (first, length, [&] (int index, int offset, int spanLength)
        {
            kernels->grainOverlapAdd (in, grainTaps.data() + offset, grainNextTaps.data() + offset, grainFractions.data() + offset,
                                      grainWeights.data() + offset, spanLength, outRing[c].data() + index);
        });
    }
}

//==============================================================================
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

        const auto runEnd = runStart + count;

        for (;;)
        {
            // Both stages have nothing to do on most samples: on to the first sample where one of them has.
            writePos = std::min ({ std::max (writePos, nextMarkDue), firstSampleForNextGrain(), runEnd });

            if (writePos == runEnd)
                break;

            if (writePos >= nextMarkDue)
                placeMarks();

            if (synthPos <= (double) (writePos - geometry.analysisDelay))
                synthesiseGrains (numChannels);

            ++writePos;
        }

        readOutput (channels, numChannels, runStart, count);
    }
}

// The first input sample at which the synthesis point has fallen the analysis delay behind.
juce::int64 PitchShifter::firstSampleForNextGrain() const noexcept
{
    return (juce::int64) std::ceil (synthPos) + geometry.analysisDelay;
}

void PitchShifter::writeInput (float* const* channels, int numChannels, juce::int64 start, int count) noexcept
{
    forEachRingSpan (start, count, [&] (int index, int offset, int length)
    {
        float* mono = monoRing.data() + index;

        for (int c = 0; c < numChannels; ++c)
        {
            const float* input = channels[c] + offset;
            float* ring = inRing[c].data() + index;

            // Non-finite input would stay in the rings for a whole ring length and poison every grain
            // and the dry path; it enters as silence.
            for (int i = 0; i < length; ++i)
                ring[i] = finiteOrZero (input[i]);
        }

        // The mean of the channels, summed from +0 (so a -0 input enters as +0). Halving is exact, so
        // the product is the quotient.
        const float* first = inRing[0].data() + index;

        if (numChannels == 1)
        {
            for (int i = 0; i < length; ++i)
                mono[i] = 0.0f + first[i];
        }
        else
        {
            const float* second = inRing[1].data() + index;

            for (int i = 0; i < length; ++i)
                mono[i] = ((0.0f + first[i]) + second[i]) * 0.5f;
        }
    });
}

void PitchShifter::readOutput (float* const* channels, int numChannels, juce::int64 start, int count) noexcept
{
    forEachRingSpan (start - geometry.latency, count, [&] (int index, int offset, int length)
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

void PitchShifter::copyDelayedInput (float* const* destinations, int numChannels, int count) const noexcept
{
    if (! isPrepared())
        return;

    jassert (count <= geometry.latency);

    forEachRingSpan (writePos - geometry.latency, count, [&] (int index, int offset, int length)
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy_n (inRing[c].data() + index, length, destinations[c] + offset);
    });
}
