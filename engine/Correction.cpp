#include "Correction.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
    constexpr float twoPiF = 6.2831853071795864769f;
    constexpr double twoPi = 6.2831853071795864769;

    constexpr float holdSeconds = 0.15f;            // unvoiced time before the correction lets go
    constexpr float releaseSeconds = 0.06f;         // time constant of the release
    constexpr float releaseFloor = 0.005f;          // semitones; below it the correction is 0, the note gone
    constexpr float smootherHz = 2.0f;
    constexpr float smootherResetJump = 0.8f;       // semitones
    constexpr float outlierSemitones = 1.0f;
    constexpr float humanizeSpanAtFullMs = 250.0f;
    constexpr float humanizeRampPerSecond = 4.0f;   // the full span is reached after 0.25 s on a note
    constexpr float noTargetCorrection = 0.0001f;   // semitones
    constexpr float flexThatStopsFlattening = 0.5f; // cents
    constexpr float flattenFullBelowMs = 2.0f;
    constexpr float flattenFadeMs = 40.0f;          // no flattening from 42 ms
    constexpr float instantRetuneBelowMs = 0.5f;
    constexpr float retuneTimeConstants = 3.0f;     // e^-3 of a step remains after the retune time
    constexpr float retuneRatePerMs = 1000.0f * retuneTimeConstants;
    constexpr float vibratoFadeInSeconds = 0.3f;    // after the hold: full depth at 0.45 s on a note
    constexpr float stickinessBase = 0.12f;         // semitones a neighbouring note must be nearer by
    constexpr float stickinessPerSemitone = 0.2f;
    constexpr float stickinessMaximumExtra = 0.5f;
    constexpr int noteSearchSpan = 12;

    // Beyond any pitch a voice or MIDI can reach; keeps the note number inside an int.
    constexpr float noteLimit = 1.0e6f;

    float finiteOr (float value, float fallback, float low, float high) noexcept
    {
        return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
    }

    int roundHalfAwayFromZero (float x) noexcept
    {
        return (int) std::round (std::clamp (x, -noteLimit, noteLimit));
    }

    float median3 (float a, float b, float c) noexcept
    {
        return std::max (std::min (a, b), std::min (std::max (a, b), c));
    }

    bool maskHas (int mask, int midiNote) noexcept
    {
        return (mask >> (((midiNote % 12) + 12) % 12)) & 1;
    }
}

void CorrectionState::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void CorrectionState::reset()
{
    // The voiced flag, the shift ratio, the flatten weight and the smoother stages are rewritten
    // before they are next read.
    result.appliedCorrection = 0.0f;
    result.pitch = 0.0f;
    result.correctedPitch = 0.0f;
    result.note = -1;
    result.frequency = 0.0f;

    tracking.timeOnNote = 0.0f;
    std::fill (std::begin (tracking.pitchHistory), std::end (tracking.pitchHistory), 0.0f);
    tracking.historyCount = 0;
    tracking.vibratoPhase = 0.0;
    tracking.unvoicedTime = 1.0f;
    tracking.smootherReady = false;
}

void CorrectionState::setBlockSettings (const CorrectionSettings& s)
{
    const CorrectionSettings defaults;

    settings.refHz           = finiteOr (s.refHz,           defaults.refHz,           415.0f, 466.0f);
    settings.retuneMs        = finiteOr (s.retuneMs,        defaults.retuneMs,        0.0f,   400.0f);
    settings.humanizePercent = finiteOr (s.humanizePercent, defaults.humanizePercent, 0.0f,   100.0f);
    settings.flexCents       = finiteOr (s.flexCents,       defaults.flexCents,       0.0f,   100.0f);
    settings.nuancePercent   = finiteOr (s.nuancePercent,   defaults.nuancePercent,   0.0f,   100.0f);
    settings.amountPercent   = finiteOr (s.amountPercent,   defaults.amountPercent,   0.0f,   100.0f);
    settings.vibratoCents    = finiteOr (s.vibratoCents,    defaults.vibratoCents,    0.0f,   100.0f);
    settings.vibratoRate     = finiteOr (s.vibratoRate,     defaults.vibratoRate,     2.0f,   9.0f);
    settings.transpose       = finiteOr (s.transpose,       defaults.transpose,       -12.0f, 12.0f);

    humanizeSpanMs = settings.humanizePercent / 100.0f * humanizeSpanAtFullMs;
    flexZone = settings.flexCents / 100.0f;
    nuanceWeight = settings.nuancePercent / 100.0f;
    amountWeight = settings.amountPercent / 100.0f;
    flattenScale = amountWeight * nuanceWeight;
    vibratoDepth = settings.vibratoCents / 100.0f;
}

float CorrectionState::detectedFrequency (const DetectorResult& detector) const noexcept
{
    if (! detector.voiced || ! (detector.period > 0.0f))
        return 0.0f;

    const auto hostRate = (float) ((double) detector.decimation * detector.detectorRate);
    const auto frequency = hostRate / detector.period;

    // A period or rate that is not finite counts as no voice.
    return std::isfinite (frequency) && frequency > 0.0f ? frequency : 0.0f;
}

float CorrectionState::subBlockSeconds (int numSamples) const noexcept
{
    const auto seconds = (float) std::max (numSamples, 0) / (float) sampleRate;
    return std::isfinite (seconds) && seconds > 0.0f ? seconds : 0.0f;
}

const CorrectionResult& CorrectionState::process (const DetectorResult& detector, int numSamples,
                                                  const CorrectionTargets& targets)
{
    const auto frequency = detectedFrequency (detector);
    const auto seconds = subBlockSeconds (numSamples);

    result.frequency = frequency;
    result.voiced = frequency > 0.0f;

    if (result.voiced)
        processVoiced (frequency, seconds, targets);
    else
        processUnvoiced (seconds);

    return result;
}

void CorrectionState::processUnvoiced (float seconds) noexcept
{
    tracking.unvoicedTime += seconds;
    tracking.historyCount = 0;

    if (tracking.unvoicedTime > holdSeconds)
    {
        result.appliedCorrection *= std::exp (-seconds / releaseSeconds);
        tracking.timeOnNote = 0.0f;
        tracking.smootherReady = false;

        if (std::abs (result.appliedCorrection) < releaseFloor)
        {
            result.appliedCorrection = 0.0f;
            result.note = -1;
        }
    }

    result.shiftRatio = std::exp2 ((settings.transpose + result.appliedCorrection) / 12.0f);
}

void CorrectionState::processVoiced (float frequency, float seconds, const CorrectionTargets& targets) noexcept
{
    tracking.unvoicedTime = 0.0f;

    const auto rawPitch = 12.0f * std::log2 (frequency / settings.refHz) + 69.0f;
    const auto pitch = rejectOutlier (rawPitch);
    result.pitch = pitch;

    smooth (pitch, seconds);
    const auto blendedPitch = tracking.smoothStage2 + (pitch - tracking.smoothStage2) * nuanceWeight;

    // A melody target must be a real note number; anything else leaves the choice to the mask.
    const CorrectionTargets usable { targets.mask, std::isfinite (targets.melodyTarget) ? targets.melodyTarget : -1.0f };

    const int previousNote = result.note;
    result.note = chooseNote (blendedPitch, usable);
    tracking.timeOnNote = result.note == previousNote ? tracking.timeOnNote + seconds : 0.0f;

    const auto wanted = wantedCorrection (blendedPitch, usable.melodyTarget);
    const auto retuneMs = retuneTimeMs();

    result.flattenWeight = flattenWeightFor (wanted, retuneMs);
    approach (wanted, retuneMs, seconds);

    const auto shift = vibrato (seconds) + result.appliedCorrection + settings.transpose;
    result.correctedPitch = shift + pitch;
    result.shiftRatio = std::exp2 (shift / 12.0f);
}

float CorrectionState::rejectOutlier (float rawPitch) noexcept
{
    tracking.pitchHistory[tracking.historyCount % 3] = rawPitch;

    if (tracking.historyCount < 3)
        ++tracking.historyCount;
    else
        tracking.historyCount = 3 + (tracking.historyCount + 1) % 3;   // keeps the slot order without ever overflowing

    if (tracking.historyCount >= 3)
    {
        const auto& history = tracking.pitchHistory;
        const auto median = median3 (history[0], history[1], history[2]);

        if (std::abs (rawPitch - median) > outlierSemitones)
            return median;
    }

    return rawPitch;
}

void CorrectionState::smooth (float pitch, float seconds) noexcept
{
    const auto alpha = 1.0f - std::exp (-twoPiF * smootherHz * seconds);

    if (tracking.smootherReady && std::abs (pitch - tracking.smoothStage2) <= smootherResetJump)
    {
        tracking.smoothStage1 += (pitch - tracking.smoothStage1) * alpha;
        tracking.smoothStage2 += (tracking.smoothStage1 - tracking.smoothStage2) * alpha;
    }
    else
    {
        tracking.smoothStage1 = tracking.smoothStage2 = pitch;
        tracking.smootherReady = true;
    }
}

int CorrectionState::chooseNote (float blendedPitch, const CorrectionTargets& targets) const noexcept
{
    if (targets.melodyTarget >= 0.0f)
        return roundHalfAwayFromZero (targets.melodyTarget);

    if ((targets.mask & 0xfff) == 0)
        return -1;

    // The nearest allowed note; of two equally near ones the lower. The candidates rise, so once one
    // above the pitch is no nearer than the best, none after it can be.
    const int centre = roundHalfAwayFromZero (blendedPitch);
    const int lowest = centre - noteSearchSpan;
    int pitchClass = ((lowest % 12) + 12) % 12;
    int best = centre;
    float bestDistance = 1.0e9f;

    for (int candidate = lowest; candidate <= centre + noteSearchSpan; ++candidate)
    {
        if (((targets.mask >> pitchClass) & 1) != 0)
        {
            const auto distance = std::abs (blendedPitch - (float) candidate);

            if (distance < bestDistance)
            {
                best = candidate;
                bestDistance = distance;
            }
            else if ((float) candidate > blendedPitch)
            {
                break;
            }
        }

        if (++pitchClass == 12)
            pitchClass = 0;
    }

    // The previous note holds until another is nearer by a margin that grows with the interval.
    const int previous = result.note;

    if (previous >= 0 && previous != best && maskHas (targets.mask, previous))
    {
        const auto interval = (float) std::abs (best - previous);
        const auto margin = std::clamp ((interval - 1.0f) * stickinessPerSemitone, 0.0f, stickinessMaximumExtra)
                            + stickinessBase;

        if (bestDistance + margin > std::abs (blendedPitch - (float) previous))
            return previous;
    }

    return best;
}

float CorrectionState::wantedCorrection (float blendedPitch, float melodyTarget) const noexcept
{
    if (result.note < 0)
        return 0.0f;

    // In melody mode the error is measured against the exact target, bend included.
    const auto target = melodyTarget >= 0.0f ? std::min (melodyTarget, noteLimit) : (float) result.note;
    const auto error = target - blendedPitch;
    auto wanted = 0.0f;

    if (std::abs (error) > flexZone)
        wanted = error - (error > 0.0f ? flexZone : -flexZone);

    return wanted * amountWeight;
}

float CorrectionState::retuneTimeMs() const noexcept
{
    return settings.retuneMs + humanizeSpanMs * std::min (humanizeRampPerSecond * tracking.timeOnNote, 1.0f);
}

float CorrectionState::flattenWeightFor (float wanted, float retuneMs) const noexcept
{
    if (result.note < 0)
        return 0.0f;

    auto flatten = 0.0f;

    if (! (std::abs (wanted) < noTargetCorrection && settings.flexCents > flexThatStopsFlattening))
        flatten = std::clamp (1.0f - (retuneMs - flattenFullBelowMs) / flattenFadeMs, 0.0f, 1.0f);

    return flattenScale * flatten;
}

void CorrectionState::approach (float wanted, float retuneMs, float seconds) noexcept
{
    if (retuneMs < instantRetuneBelowMs)
        result.appliedCorrection = wanted;
    else
        result.appliedCorrection += (wanted - result.appliedCorrection)
                                    * (1.0f - std::exp (-seconds * retuneRatePerMs / retuneMs));
}

float CorrectionState::vibrato (float seconds) noexcept
{
    auto& phase = tracking.vibratoPhase;
    phase += (double) settings.vibratoRate * twoPi * (double) seconds;

    if (phase > twoPi)
        phase -= twoPi;
    if (phase > twoPi)   // only a sub-block longer than a whole vibrato cycle gets here
        phase = std::fmod (phase, twoPi);

    const auto fade = std::clamp ((tracking.timeOnNote - holdSeconds) / vibratoFadeInSeconds, 0.0f, 1.0f);

    // Without depth (the default) or before the fade-in the vibrato is nought whatever the phase: no sine.
    if (vibratoDepth == 0.0f || fade == 0.0f)
        return 0.0f;

    return (float) std::sin (phase) * vibratoDepth * fade;
}
