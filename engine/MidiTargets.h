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

// Target events wait here, stamped with the sample at which their audio is resynthesised, until the
// driver applies them.
class MidiEventQueue
{
public:
    static constexpr int capacity = 1024;

    // Empties the queue and restarts the sample count; events are stamped newEventDelay samples late.
    void reset (int newEventDelay) noexcept;

    // Stamps and queues the target events of one block; everything else is ignored. A full queue
    // drops the event that finds no room and the rest of the block.
    void intake (const juce::MidiBuffer& midiMessages);

    // Takes the oldest event if it is due by sampleLimit; an event not yet due holds back the ones
    // behind it.
    bool popDue (juce::int64 sampleLimit, MidiTargetEvent& event) noexcept;

    // Samples of all non-empty blocks since the last reset.
    juce::int64 getSampleCounter() const noexcept { return sampleCounter; }
    void advance (int numSamples) noexcept { sampleCounter += numSamples; }

    // Test hook: the stamp of the index-th waiting event, oldest first; -1 past the last one.
    juce::int64 waitingStampForTests (int index) const noexcept;

private:
    MidiTargetEvent events[capacity] {};
    int readIndex = 0;
    int writeIndex = 0;
    juce::int64 sampleCounter = 0;
    int eventDelay = 0;
};

// The held MIDI notes, the order in which they were struck, and the pitch bend.
class HeldNotes
{
public:
    static constexpr int numNotes = 128;
    static constexpr int maxOrder = 32;

    void reset() noexcept;
    void apply (const MidiTargetEvent& event) noexcept;

    // Pitch-class mask of every note whose held flag is set.
    int chordMask() const noexcept;

    // Newest held note plus the bend in melody mode (2) while a note is held; else -1.
    float melodyTarget (int midiMode) const noexcept;

    struct Table
    {
        int held[numNotes] {};
        int order[maxOrder] {};   // oldest first; a note struck again moves to the end
        int count = 0;
        float bendSemitones = 0.0f;
    };

    // Test hook: the table itself, for what the melody target and the chord mask show only in part.
    const Table& tableForTests() const noexcept { return table; }

private:
    void removeFromOrder (int note) noexcept;

    Table table;
};
