#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// MIDI target notes: incoming events are stamped with the analysis delay, wait in a fixed queue and
// change the table of held notes when the audio they belong to is being resynthesised.

struct MidiTargetEvent
{
    enum Kind { noteOn = 0, noteOff = 1, allNotesOff = 2, pitchBend = 3 };

    juce::int64 samplePosition = 0;
    int kind = noteOn;
    int note = 0;
    float value = 0.0f;
};

struct MidiEventQueue
{
    static constexpr int capacity = 1024;

    MidiTargetEvent events[capacity] {};
    int readIndex = 0;
    int writeIndex = 0;
    juce::int64 sampleCounter = 0;
    int eventDelay = 0;

    // Empties the queue and restarts the sample count.
    void reset (int newEventDelay);

    // Stamps and queues the target events of one block; everything else is ignored.
    void intake (const juce::MidiBuffer& midiMessages);

    bool isEmpty() const noexcept { return readIndex == writeIndex; }
};

struct HeldNotes
{
    static constexpr int maxOrder = 32;

    int held[128] {};
    int order[maxOrder] {};
    int count = 0;
    float bendSemitones = 0.0f;

    void reset();
    void apply (const MidiTargetEvent& event);

    // Pitch-class mask of every note whose held flag is set.
    int chordMask() const noexcept;

    // Newest held note plus the bend in melody mode (2) while a note is held; else -1.
    float melodyTarget (int midiMode) const noexcept;
};
