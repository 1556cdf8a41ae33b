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

// Turns one raw MIDI message into a target event (the note-on, note-off, all-notes-off, all-sound-off
// and pitch-wheel tests of juce::MidiMessage, on any channel). Returns false for everything else, for
// truncated messages and for note bytes above 127. Never allocates.
bool classifyMidiEvent (const juce::uint8* data, int numBytes, MidiTargetEvent& event) noexcept;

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
    int numWaiting() const noexcept;
};

struct HeldNotes
{
    static constexpr int numNotes = 128;
    static constexpr int maxOrder = 32;

    int held[numNotes] {};
    int order[maxOrder] {};
    int count = 0;
    float bendSemitones = 0.0f;

    void reset();
    void apply (const MidiTargetEvent& event);

    // Pitch-class mask of every note whose held flag is set.
    int chordMask() const noexcept;

    // Newest held note plus the bend in melody mode (2) while a note is held; else -1.
    float melodyTarget (int midiMode) const noexcept;

private:
    void removeFromOrder (int note) noexcept;
};

// What the correction is handed in a sub-block: the allowed-note mask (or the held chord) and the
// melody target (-1 for none).
struct TargetInputs
{
    int mask = 0;
    float melodyTarget = -1.0f;
};
