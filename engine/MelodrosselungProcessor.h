#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

#include "Correction.h"
#include "MidiTargets.h"
#include "PitchDetector.h"
#include "PitchShifter.h"

// One analysis snapshot for the pitch display, published every 10 ms (-1 / -1 while unvoiced).
struct PitchFrame
{
    float pitch = -1.0f;
    float correctedPitch = -1.0f;
};

// The latest values for the tune meter and the scale keyboard; each field is one 32-bit atomic.
struct TuneReadout
{
    std::atomic<float> pitch { -1.0f };
    std::atomic<float> cents { 0.0f };
    std::atomic<float> frequency { 0.0f };
    std::atomic<int> note { -1 };
};

class MelodrosselungProcessor : public juce::AudioProcessor
{
public:
    static constexpr int subBlockSize = 32;
    static constexpr int pitchQueueSize = 1024;

    MelodrosselungProcessor();
    ~MelodrosselungProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlock;

    // A host's bypass: the input delayed by the reported latency at unity gain, while the engine goes
    // on listening, so that switching back starts from the current voice. Either switch is crossfaded.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlockBypassed;

    // A host's stop: forgets the audio and the tracking state as prepareToPlay does, keeping the storage,
    // the parameters and the program. The published values that describe the audio (output level,
    // melody note, tune readout, held chord) read as after construction.
    void reset() override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The allowed notes of key, scale and note switches.
    int getAllowedNotes() const;
    // The pitch classes that the correction aims at now (melody note, held chord, or allowed notes).
    int getTargetNoteMask() const;

    // Published for the editor; written by the audio thread, read without a lock.
    std::atomic<float> melodyNote { -1.0f };

    juce::AudioProcessorValueTreeState parameters;

    juce::AbstractFifo pitchFifo { pitchQueueSize };
    PitchFrame pitchFrames[pitchQueueSize];
    TuneReadout tuneReadout;
    std::atomic<int> midiChordMask { 0 };
    std::atomic<float> outputLevel { 0.0f };

    // Test hooks: the stages, read-only.
    const PitchDetector& detectorForTests() const noexcept { return detector; }
    const PitchShifter& shifterForTests() const noexcept { return shifter; }
    const CorrectionState& correctionForTests() const noexcept { return correction; }
    const MidiEventQueue& midiQueueForTests() const noexcept { return midiQueue; }
    const HeldNotes& heldNotesForTests() const noexcept { return heldNotes; }

private:
    PitchDetector detector;
    CorrectionState correction;
    PitchShifter shifter;
    juce::SmoothedValue<float> outputGain;
    MidiEventQueue midiQueue;
    HeldNotes heldNotes;

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed);
    void resetStages();
    void publishSilence() noexcept;
    float blendWithDelayedInput (float* const* channels, int numChannels, int numSamples, float bypassTarget) noexcept;

    void applyMidiEventsUpTo (juce::int64 sampleLimit);
    void readBlockSettings();
    void publishPitchFrame (int numSamples);
    void publishBlockValues();
    float applyOutputGain (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);

    int publishCountdown = 0;
    int publishInterval = 480;
    int currentProgram = 0;

    std::atomic<float>* keyParam = nullptr;
    std::atomic<float>* scaleParam = nullptr;
    std::atomic<float>* voiceParam = nullptr;
    std::atomic<float>* midiParam = nullptr;
    std::atomic<float>* retuneParam = nullptr;
    std::atomic<float>* humanizeParam = nullptr;
    std::atomic<float>* flexParam = nullptr;
    std::atomic<float>* nuanceParam = nullptr;
    std::atomic<float>* amountParam = nullptr;
    std::atomic<float>* vibdepthParam = nullptr;
    std::atomic<float>* vibrateParam = nullptr;
    std::atomic<float>* transposeParam = nullptr;
    std::atomic<float>* formantParam = nullptr;
    std::atomic<float>* refhzParam = nullptr;
    std::atomic<float>* trackingParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* outputParam = nullptr;
    std::atomic<float>* rmParams[12] {};

    int midiMode = 0;   // this block's "midi" choice, 0..2

    // The share of the delayed input in the output: 0 while processing, 1 while bypassed, in between
    // during a switch, which takes bypassFadeLength samples.
    float bypassShare = 0.0f;
    float bypassFadeStep = 1.0f;
    bool bypassShareKnown = false;   // false until the first block after a start: it takes its state at once
    float delayedInput[2][subBlockSize] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MelodrosselungProcessor)
};
