#include "MelodrosselungProcessor.h"
#include "MelodrosselungEditor.h"

#include "NoteMasks.h"
#include "Parameters.h"
#include "Presets.h"
#include "SavedState.h"

#include <cstdint>
#include <cstring>

namespace
{
    // The latency at 44.1 kHz, reported until the first prepareToPlay gives the real rate.
    constexpr int initialLatency = 1581;

    // How long a switch into or out of the host's bypass blends the two outputs: long enough to hide
    // the step between them, short enough to feel immediate.
    constexpr double bypassFadeSeconds = 0.01;

    float load (const std::atomic<float>* value) noexcept
    {
        return value->load (std::memory_order_relaxed);
    }

    int choiceIndex (const std::atomic<float>* value, int lastIndex) noexcept
    {
        const auto raw = load (value);
        if (! (raw > 0.0f))   // also NaN
            return 0;
        return std::min ((int) raw, lastIndex);
    }

    // A parameter's plain value as a whole number, truncated toward zero (NaN counts as 0).
    int truncated (const std::atomic<float>* value) noexcept
    {
        const auto raw = load (value);
        if (std::isnan (raw))
            return 0;
        return (int) juce::jlimit (-1.0e6f, 1.0e6f, raw);
    }

    float outputGainFor (float decibels) noexcept
    {
        return juce::Decibels::decibelsToGain (decibels, -100.0f);
    }

    // True when any sample is NaN or infinite: all exponent bits set. Integer operations only, so the
    // compiler can run the scan on vectors.
    bool hasNonFiniteSample (const float* samples, int numSamples) noexcept
    {
        constexpr std::uint32_t exponentBits = 0x7f800000u;
        std::uint32_t found = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof bits);
            found |= (std::uint32_t) ((bits & exponentBits) == exponentBits);
        }

        return found != 0;
    }

    // A NaN or infinite input sample would stay in the detector's frame and the shifter's rings and
    // poison every grain that reads it; it enters the engine as silence instead.
    void replaceNonFiniteSamples (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            if (! hasNonFiniteSample (samples, numSamples))
                continue;

            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }
    }

    // Scales the samples by one gain and returns the largest magnitude of the products, passing over
    // NaNs as std::max (peak, x) does. Magnitudes are compared as integers (the bits of non-negative
    // floats order as their values), which the compiler can run on vectors.
    float applyConstantGain (float* samples, int numSamples, float gain) noexcept
    {
        constexpr std::int32_t magnitudeBits = 0x7fffffff, infinityBits = 0x7f800000;
        std::int32_t peakBits = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto product = samples[i] * gain;
            samples[i] = product;

            std::int32_t bits;
            std::memcpy (&bits, &product, sizeof bits);
            bits &= magnitudeBits;
            peakBits = std::max (peakBits, bits > infinityBits ? 0 : bits);
        }

        float peak;
        std::memcpy (&peak, &peakBits, sizeof peak);
        return peak;
    }
}

MelodrosselungProcessor::MelodrosselungProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("MELODROSSELUNG"), createParameterLayout())
{
    namespace id = ParameterIds;

    keyParam       = parameters.getRawParameterValue (id::key);
    scaleParam     = parameters.getRawParameterValue (id::scale);
    voiceParam     = parameters.getRawParameterValue (id::voice);
    midiParam      = parameters.getRawParameterValue (id::midi);
    retuneParam    = parameters.getRawParameterValue (id::retune);
    humanizeParam  = parameters.getRawParameterValue (id::humanize);
    flexParam      = parameters.getRawParameterValue (id::flex);
    nuanceParam    = parameters.getRawParameterValue (id::nuance);
    amountParam    = parameters.getRawParameterValue (id::amount);
    vibdepthParam  = parameters.getRawParameterValue (id::vibdepth);
    vibrateParam   = parameters.getRawParameterValue (id::vibrate);
    transposeParam = parameters.getRawParameterValue (id::transpose);
    formantParam   = parameters.getRawParameterValue (id::formant);
    refhzParam     = parameters.getRawParameterValue (id::refhz);
    trackingParam  = parameters.getRawParameterValue (id::tracking);
    mixParam       = parameters.getRawParameterValue (id::mix);
    outputParam    = parameters.getRawParameterValue (id::output);

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        rmParams[pitchClass] = parameters.getRawParameterValue (id::noteSwitch (pitchClass));

    setLatencySamples (initialLatency);
}

MelodrosselungProcessor::~MelodrosselungProcessor() = default;

const juce::String MelodrosselungProcessor::getName() const { return "Melodrosselung"; }
void MelodrosselungProcessor::releaseResources() {}
double MelodrosselungProcessor::getTailLengthSeconds() const { return 0.0; }
bool MelodrosselungProcessor::acceptsMidi() const { return true; }
bool MelodrosselungProcessor::producesMidi() const { return false; }
bool MelodrosselungProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* MelodrosselungProcessor::createEditor()
{
    return new MelodrosselungEditor (*this);
}

bool MelodrosselungProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
int MelodrosselungProcessor::getNumPrograms() { return numFactoryPresets; }
int MelodrosselungProcessor::getCurrentProgram() { return currentProgram; }
const juce::String MelodrosselungProcessor::getProgramName (int index) { return getFactoryPresetName (index); }
void MelodrosselungProcessor::changeProgramName (int, const juce::String&) {}

void MelodrosselungProcessor::setCurrentProgram (int index)
{
    if ((unsigned int) index >= (unsigned int) numFactoryPresets)
        return;

    currentProgram = index;
    applyFactoryPreset (parameters, factoryPresets[index]);
}

void MelodrosselungProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeSavedState (parameters, destData);
}

void MelodrosselungProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreSavedState (parameters, data, sizeInBytes);
}

//==============================================================================
int MelodrosselungProcessor::getAllowedNotes() const
{
    int removed = 0;

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        if (load (rmParams[pitchClass]) > 0.5f)
            removed |= 1 << pitchClass;

    return getAllowedNoteMask (truncated (keyParam), truncated (scaleParam), removed);
}

int MelodrosselungProcessor::getTargetNoteMask() const
{
    return selectTargetNoteMask (truncated (midiParam), melodyNote.load (std::memory_order_relaxed),
                                 midiChordMask.load (std::memory_order_relaxed), getAllowedNotes());
}

void MelodrosselungProcessor::applyMidiEventsUpTo (juce::int64 sampleLimit)
{
    MidiTargetEvent event;

    while (midiQueue.popDue (sampleLimit, event))
    {
        heldNotes.apply (event);
        midiChordMask.store (heldNotes.chordMask(), std::memory_order_relaxed);
    }
}

//==============================================================================
void MelodrosselungProcessor::prepareToPlay (double sampleRate, int)
{
    detector.prepare (sampleRate);
    correction.prepare (sampleRate);
    shifter.prepare (sampleRate);

    setLatencySamples (shifter.getGeometry().latency);

    outputGain.reset (sampleRate, 0.02);
    publishInterval = std::max (1, (int) (sampleRate / 100.0));
    bypassFadeStep = 1.0f / (float) std::max (1, (int) (sampleRate * bypassFadeSeconds));

    resetStages();
}

void MelodrosselungProcessor::reset()
{
    // The wrapper calls this from the host's thread while the audio thread may be inside a block: the
    // wrappers hold the callback lock around every block.
    const juce::ScopedLock lock (getCallbackLock());
    resetStages();
}

void MelodrosselungProcessor::resetStages()
{
    detector.clearAudio();
    detector.reset();
    correction.reset();
    shifter.reset();

    outputGain.setCurrentAndTargetValue (outputGainFor (load (outputParam)));

    midiQueue.reset (shifter.getGeometry().analysisDelay);
    heldNotes.reset();
    midiChordMask.exchange (0);
    publishCountdown = 0;
    bypassShareKnown = false;

    // What the editor shows of the audio reads as before the first block; no block may come for a
    // while (a stopped host), so the next one would be too late to clear it.
    publishSilence();
}

void MelodrosselungProcessor::publishSilence() noexcept
{
    outputLevel.store (0.0f, std::memory_order_relaxed);
    melodyNote.store (-1.0f, std::memory_order_relaxed);
    tuneReadout.pitch.store (-1.0f, std::memory_order_relaxed);
    tuneReadout.cents.store (0.0f, std::memory_order_relaxed);
    tuneReadout.frequency.store (0.0f, std::memory_order_relaxed);
    tuneReadout.note.store (-1, std::memory_order_relaxed);
}

void MelodrosselungProcessor::readBlockSettings()
{
    CorrectionSettings settings;
    settings.refHz = load (refhzParam);
    settings.retuneMs = load (retuneParam);
    settings.humanizePercent = load (humanizeParam);
    settings.flexCents = load (flexParam);
    settings.nuancePercent = load (nuanceParam);
    settings.amountPercent = load (amountParam);
    settings.vibratoCents = load (vibdepthParam);
    settings.vibratoRate = load (vibrateParam);
    settings.transpose = load (transposeParam);
    correction.setBlockSettings (settings);

    midiMode = choiceIndex (midiParam, 2);
    detector.setBlockSettings (DetectorSettings::fromParameters (load (voiceParam), load (trackingParam)));
    shifter.setBlockSettings ({ load (mixParam), load (formantParam) });
}

void MelodrosselungProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    process (buffer, midiMessages, false);
}

void MelodrosselungProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    process (buffer, midiMessages, true);
}

void MelodrosselungProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    for (int channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    midiQueue.intake (midiMessages);

    const int numChannels = std::min (buffer.getNumChannels(), 2);

    if (numChannels == 0 || numSamples == 0)
        return;

    // Against the framework's contract a host may process before prepareToPlay: the rings do not
    // exist yet, so the block leaves as silence.
    if (! shifter.isPrepared())
    {
        buffer.clear();
        return;
    }

    replaceNonFiniteSamples (buffer, numChannels, numSamples);
    readBlockSettings();

    const float bypassTarget = bypassed ? 1.0f : 0.0f;

    if (! bypassShareKnown)
    {
        bypassShare = bypassTarget;
        bypassShareKnown = true;
    }

    // While bypassed or switching, the output gain and the blend run sub-block by sub-block, where the
    // delayed input is at hand.
    const bool blendsDelayedInput = bypassed || bypassShare != 0.0f;
    float blendedPeak = 0.0f;

    if (blendsDelayedInput)
        outputGain.setTargetValue (outputGainFor (load (outputParam)));

    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const int length = std::min (subBlockSize, numSamples - start);
        float* left = buffer.getWritePointer (0, start);
        float* right = numChannels > 1 ? buffer.getWritePointer (1, start) : nullptr;

        detector.feed (left, right, length);

        applyMidiEventsUpTo (midiQueue.getSampleCounter() + start);

        const auto melodyTarget = heldNotes.melodyTarget (midiMode);
        const auto mask = selectTargetNoteMask (midiMode, melodyTarget, midiChordMask.load (std::memory_order_relaxed),
                                                getAllowedNotes());

        const auto& detected = detector.getResult();
        const auto& corrected = correction.process (detected, length, { mask, melodyTarget });

        shifter.setSubBlockControls (detected, corrected);

        if (blendsDelayedInput)
        {
            float* delayed[] = { delayedInput[0], delayedInput[1] };
            shifter.copyDelayedInput (delayed, numChannels, length);
        }

        shifter.process (left, right, length);

        if (blendsDelayedInput)
        {
            float* channels[] = { left, right };
            blendedPeak = std::max (blendedPeak, blendWithDelayedInput (channels, numChannels, length, bypassTarget));
        }

        publishPitchFrame (length);
    }

    applyMidiEventsUpTo (midiQueue.getSampleCounter() + numSamples);
    midiQueue.advance (numSamples);

    publishBlockValues();

    const auto peak = blendsDelayedInput ? blendedPeak : applyOutputGain (buffer, numChannels, numSamples);
    outputLevel.store (std::max (0.9f * outputLevel.load (std::memory_order_relaxed), peak),
                       std::memory_order_relaxed);
}

// The processed samples take the output gain, then share the output with the delayed input as the
// bypass share moves toward its target. Returns the peak of the result.
float MelodrosselungProcessor::blendWithDelayedInput (float* const* channels, int numChannels, int numSamples,
                                                      float bypassTarget) noexcept
{
    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = outputGain.getNextValue();

        if (bypassShare < bypassTarget)
            bypassShare = std::min (bypassShare + bypassFadeStep, bypassTarget);
        else if (bypassShare > bypassTarget)
            bypassShare = std::max (bypassShare - bypassFadeStep, bypassTarget);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto dry = delayedInput[c][i];
            const auto processed = channels[c][i] * gain;
            const auto out = bypassShare >= 1.0f ? dry : processed + (dry - processed) * bypassShare;
            channels[c][i] = out;
            peak = std::max (peak, std::abs (out));
        }
    }

    return peak;
}

void MelodrosselungProcessor::publishPitchFrame (int numSamples)
{
    publishCountdown -= numSamples;

    if (publishCountdown > 0)
        return;

    publishCountdown += publishInterval;

    const auto& corrected = correction.getResult();
    PitchFrame frame;
    if (corrected.voiced)
        frame = { corrected.pitch, corrected.correctedPitch };

    const auto scope = pitchFifo.write (1);

    if (scope.blockSize1 > 0)
        pitchFrames[scope.startIndex1] = frame;
}

void MelodrosselungProcessor::publishBlockValues()
{
    melodyNote.store (heldNotes.melodyTarget (midiMode), std::memory_order_relaxed);

    const auto& corrected = correction.getResult();
    const bool voiced = corrected.voiced;
    tuneReadout.pitch.store (voiced ? corrected.pitch : -1.0f, std::memory_order_relaxed);
    tuneReadout.cents.store (voiced ? corrected.appliedCorrection * 100.0f : 0.0f, std::memory_order_relaxed);
    tuneReadout.frequency.store (voiced ? corrected.frequency : 0.0f, std::memory_order_relaxed);
    tuneReadout.note.store (voiced ? corrected.note : -1, std::memory_order_relaxed);
}

float MelodrosselungProcessor::applyOutputGain (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    outputGain.setTargetValue (outputGainFor (load (outputParam)));

    float* channels[] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    float peak = 0.0f;

    // Between ramps every sample takes the same gain: the products and their peak are the ones the
    // per-sample loop below would give, a channel at a time.
    if (! outputGain.isSmoothing())
    {
        const auto gain = outputGain.getTargetValue();

        for (int c = 0; c < numChannels; ++c)
            peak = std::max (peak, applyConstantGain (channels[c], numSamples, gain));

        return peak;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = outputGain.getNextValue();

        for (int c = 0; c < numChannels; ++c)
        {
            channels[c][i] *= gain;
            peak = std::max (peak, std::abs (channels[c][i]));
        }
    }

    return peak;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MelodrosselungProcessor();
}
