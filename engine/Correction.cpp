#include "Correction.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float twoPiF = 6.2831853071795864769f;
    constexpr double twoPi = 6.2831853071795864769;

    constexpr float holdSeconds = 0.15f;
    constexpr float releaseSeconds = 0.06f;
    constexpr float releaseFloor = 0.005f;
    constexpr float smootherHz = 2.0f;
    constexpr float smootherResetJump = 0.8f;
    constexpr float outlierSemitones = 1.0f;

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
    appliedCorrection = 0.0f;
    timeOnNote = 0.0f;
    pitch = 0.0f;
    correctedPitch = 0.0f;
    note = -1;
    pitchHistory[0] = pitchHistory[1] = pitchHistory[2] = 0.0f;
    historyCount = 0;
    vibratoPhase = 0.0;
    unvoicedTime = 1.0f;
    smootherReady = false;
    frequency = 0.0f;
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

    humanizeSpanMs = settings.humanizePercent / 100.0f * 250.0f;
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
    const auto f = hostRate / detector.period;

    // A period or rate that is not finite counts as no voice.
    return std::isfinite (f) && f > 0.0f ? f : 0.0f;
}

float CorrectionState::subBlockSeconds (int len) const noexcept
{
    const auto dt = (float) std::max (len, 0) / (float) sampleRate;
    return std::isfinite (dt) && dt > 0.0f ? dt : 0.0f;
}

void CorrectionState::mendState() noexcept
{
    // Nothing valid makes these non-finite; should one ever be, it starts afresh instead of staying so.
    if (! std::isfinite (appliedCorrection))
        appliedCorrection = 0.0f;

    if (! std::isfinite (timeOnNote) || timeOnNote < 0.0f)
        timeOnNote = 0.0f;

    if (! std::isfinite (unvoicedTime) || unvoicedTime < 0.0f)
        unvoicedTime = 1.0f;

    if (! std::isfinite (vibratoPhase) || vibratoPhase < 0.0)
        vibratoPhase = 0.0;

    if (! std::isfinite (smoothStage1) || ! std::isfinite (smoothStage2))
    {
        smoothStage1 = smoothStage2 = 0.0f;
        smootherReady = false;
    }

    if (! std::isfinite (pitchHistory[0]) || ! std::isfinite (pitchHistory[1]) || ! std::isfinite (pitchHistory[2])
        || historyCount < 0)
    {
        pitchHistory[0] = pitchHistory[1] = pitchHistory[2] = 0.0f;
        historyCount = 0;
    }
}

void CorrectionState::update (const DetectorResult& detector, int len, int mask, float melodyTarget)
{
    mendState();

    const auto f = detectedFrequency (detector);
    const auto dt = subBlockSeconds (len);

    frequency = f;
    voiced = f > 0.0f;

    if (voiced)
        updateVoiced (f, dt, mask, melodyTarget);
    else
        updateUnvoiced (dt);
}

void CorrectionState::updateUnvoiced (float dt) noexcept
{
    unvoicedTime += dt;
    historyCount = 0;

    if (unvoicedTime > holdSeconds)
    {
        appliedCorrection *= std::exp (-dt / releaseSeconds);
        timeOnNote = 0.0f;
        smootherReady = false;

        if (std::abs (appliedCorrection) < releaseFloor)
        {
            appliedCorrection = 0.0f;
            note = -1;
        }
    }

    shiftRatio = std::exp2 ((settings.transpose + appliedCorrection) / 12.0f);
}

float CorrectionState::rejectOutlier (float p) noexcept
{
    pitchHistory[historyCount % 3] = p;

    if (historyCount < 3)
        ++historyCount;
    else
        historyCount = 3 + (historyCount + 1) % 3;   // keeps the slot order without ever overflowing

    if (historyCount >= 3)
    {
        const auto m = median3 (pitchHistory[0], pitchHistory[1], pitchHistory[2]);

        if (std::abs (p - m) > outlierSemitones)
            return m;
    }

    return p;
}

void CorrectionState::smooth (float p, float dt) noexcept
{
    const auto alpha = 1.0f - std::exp (-twoPiF * smootherHz * dt);

    if (smootherReady && std::abs (p - smoothStage2) <= smootherResetJump)
    {
        smoothStage1 += (p - smoothStage1) * alpha;
        smoothStage2 += (smoothStage1 - smoothStage2) * alpha;
    }
    else
    {
        smoothStage1 = smoothStage2 = p;
        smootherReady = true;
    }
}

int CorrectionState::chooseNote (float q, int mask, float melodyTarget) const noexcept
{
    if (melodyTarget >= 0.0f)
        return roundHalfAwayFromZero (melodyTarget);

    if ((mask & 0xfff) == 0)
        return -1;

    const int centre = roundHalfAwayFromZero (q);
    int best = centre;
    float bestDistance = 1.0e9f;

    for (int n = centre - 12; n <= centre + 12; ++n)
    {
        if (! maskHas (mask, n))
            continue;

        const auto distance = std::abs (q - (float) n);

        if (distance < bestDistance)
        {
            best = n;
            bestDistance = distance;
        }
    }

    const int previous = note;

    if (previous >= 0 && previous != best && maskHas (mask, previous))
    {
        const auto margin = std::clamp (((float) std::abs (best - previous) - 1.0f) * 0.2f, 0.0f, 0.5f) + 0.12f;

        if (bestDistance + margin > std::abs (q - (float) previous))
            return previous;
    }

    return best;
}

void CorrectionState::updateVoiced (float f, float dt, int mask, float melodyTarget) noexcept
{
    unvoicedTime = 0.0f;

    auto p = 12.0f * std::log2 (f / settings.refHz) + 69.0f;
    p = rejectOutlier (p);
    pitch = p;

    smooth (p, dt);
    const auto q = smoothStage2 + (p - smoothStage2) * nuanceWeight;

    // A melody target must be a real note number; anything else leaves the choice to the mask.
    const auto t = std::isfinite (melodyTarget) ? melodyTarget : -1.0f;

    const int previousNote = note;
    note = chooseNote (q, mask, t);
    timeOnNote = note == previousNote ? timeOnNote + dt : 0.0f;

    float target = 0.0f;

    if (note >= 0)
    {
        const auto e = (t >= 0.0f ? std::min (t, noteLimit) : (float) note) - q;

        if (std::abs (e) > flexZone)
            target = e - (e > 0.0f ? flexZone : -flexZone);

        target *= amountWeight;
    }

    const auto retuneMs = settings.retuneMs + humanizeSpanMs * std::min (4.0f * timeOnNote, 1.0f);

    auto flatten = 0.0f;
    if (! (std::abs (target) < 0.0001f && settings.flexCents > 0.5f))
        flatten = std::clamp (1.0f - (retuneMs - 2.0f) / 40.0f, 0.0f, 1.0f);

    flattenWeight = note < 0 ? 0.0f : flattenScale * flatten;

    if (retuneMs < 0.5f)
        appliedCorrection = target;
    else
        appliedCorrection += (target - appliedCorrection) * (1.0f - std::exp (-dt * 3000.0f / retuneMs));

    vibratoPhase += (double) settings.vibratoRate * twoPi * (double) dt;
    if (vibratoPhase > twoPi)
        vibratoPhase -= twoPi;
    if (vibratoPhase > twoPi)   // only a sub-block longer than a whole vibrato cycle gets here
        vibratoPhase = std::fmod (vibratoPhase, twoPi);

    const auto fade = std::clamp ((timeOnNote - holdSeconds) / 0.3f, 0.0f, 1.0f);
    const auto vib = (float) std::sin (vibratoPhase) * vibratoDepth * fade;

    const auto shift = vib + appliedCorrection + settings.transpose;
    correctedPitch = shift + p;
    shiftRatio = std::exp2 (shift / 12.0f);
}
