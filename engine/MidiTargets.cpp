/*
 * Turns raw MIDI bytes into note, all-notes-off and pitch-bend events and stamps each with an
 * absolute sample position pushed back by the queue's delay. The stamped events wait in a fixed
 * ring until popDue releases them once processing reaches their stamp. Released events update a
 * table of held notes, a recency order of at most maxOrder notes and the last bend. From that
 * table come a 12-bit chord mask and, in mode 2, a melody target of the newest note plus the bend.
 */
#include "MidiTargets.h"

bool classifyMidiEvent (const juce::uint8* data, int numBytes, MidiTargetEvent& event) noexcept
{
    // Works on the raw bytes: building a juce::MidiMessage for a long (SysEx) event would allocate.
    // Every kind we take is a three-byte channel message; shorter (truncated) ones are ignored.
    if (data == nullptr || numBytes < 3)
        return false;

    const int status = data[0] & 0xf0;
    const int data1 = data[1];
    const int data2 = data[2];

    if (status == 0x90 || status == 0x80)
    {
        // A note byte with the top bit set cannot index the held-note table: such an event is dropped.
        if (data1 > 127)
            return false;

        // A note-on with velocity 0 counts as a note-off.
        event.kind = (status == 0x90 && data2 != 0) ? MidiTargetEvent::noteOn : MidiTargetEvent::noteOff;
        event.note = data1;
        event.value = 0.0f;
        return true;
    }

    // Controller 123 (all notes off) and 120 (all sound off) both clear the held notes.
    if (status == 0xb0 && (data1 == 123 || data1 == 120))
    {
        event.kind = MidiTargetEvent::allNotesOff;
        event.note = 0;
        event.value = 0.0f;
        return true;
    }

    if (status == 0xe0)
    {
        // 14-bit wheel value, LSB first, giving ±2 semitones: 0x00,0x40 makes 8192, so 0;
        // 0x7f,0x7f makes 16383, so about +1.9998.
        const int wheel = data1 | (data2 << 7);
        event.kind = MidiTargetEvent::pitchBend;
        event.note = 0;
        event.value = (float) (wheel - 8192) * 2.0f * (1.0f / 8192.0f);
        return true;
    }

    return false;
}

//==============================================================================
void MidiEventQueue::reset (int newEventDelay) noexcept
{
    readIndex = writeIndex = 0;
    sampleCounter = 0;
    eventDelay = newEventDelay;
}

void MidiEventQueue::intake (const juce::MidiBuffer& midiMessages)
{
    for (const auto metadata : midiMessages)
    {
        MidiTargetEvent event;

        if (! classifyMidiEvent (metadata.data, metadata.numBytes, event))
            continue;

        // One slot always stays empty so that full and empty can be told apart, so the ring holds
        // capacity minus one events.
        const int next = (writeIndex + 1) % capacity;

        if (next == readIndex)
            return;   // full: the rest of this block is dropped

        // Example: counter 1024, delay 700, offset 5 gives a stamp of 1729, released once
        // sampleLimit reaches 1729.
        event.samplePosition = sampleCounter + (juce::int64) eventDelay + (juce::int64) metadata.samplePosition;
        events[writeIndex] = event;
        writeIndex = next;
    }
}

bool MidiEventQueue::popDue (juce::int64 sampleLimit, MidiTargetEvent& event) noexcept
{
    // Only the oldest event is checked, so a due event still waits behind an earlier one that is
    // not due.
    if (readIndex == writeIndex || events[readIndex].samplePosition > sampleLimit)
        return false;

    event = events[readIndex];
    readIndex = (readIndex + 1) % capacity;
    return true;
}

juce::int64 MidiEventQueue::waitingStampForTests (int index) const noexcept
{
    // Adding capacity keeps the difference non-negative after writeIndex wraps.
    const int numWaiting = (writeIndex - readIndex + capacity) % capacity;

    if (index < 0 || index >= numWaiting)
        return -1;

    return events[(readIndex + index) % capacity].samplePosition;
}

//==============================================================================
void HeldNotes::reset() noexcept
{
    std::fill (std::begin (table.held), std::end (table.held), 0);
    table.count = 0;
    table.bendSemitones = 0.0f;
}

void HeldNotes::removeFromOrder (int note) noexcept
{
    // Compacts in place and keeps the remaining notes in their order.
    int kept = 0;

    for (int i = 0; i < table.count; ++i)
        if (table.order[i] != note)
            table.order[kept++] = table.order[i];

    table.count = kept;
}

void HeldNotes::apply (const MidiTargetEvent& event) noexcept
{
    switch (event.kind)
    {
        case MidiTargetEvent::noteOn:
            if (! juce::isPositiveAndBelow (event.note, numNotes))
                return;

            table.held[event.note] = 1;
            // Pressing a held note again moves it to the newest place.
            removeFromOrder (event.note);

            // The oldest note leaves the order but stays held (and in the chord) until released.
            if (table.count == maxOrder)
                removeFromOrder (table.order[0]);

            table.order[table.count++] = event.note;
            return;

        case MidiTargetEvent::noteOff:
            if (! juce::isPositiveAndBelow (event.note, numNotes))
                return;

            table.held[event.note] = 0;
            removeFromOrder (event.note);
            return;

        case MidiTargetEvent::allNotesOff:
            std::fill (std::begin (table.held), std::end (table.held), 0);
            // The bend survives and still applies to the next note.
            table.count = 0;
            return;

        case MidiTargetEvent::pitchBend:
            table.bendSemitones = event.value;
            return;

        default:
            return;
    }
}

int HeldNotes::chordMask() const noexcept
{
    int mask = 0;

    for (int note = 0; note < numNotes; ++note)
        if (table.held[note] != 0)
            mask |= 1 << (note % 12);

    return mask;
}

float HeldNotes::melodyTarget (int midiMode) const noexcept
{
    if (midiMode != 2 || table.count <= 0)
        return -1.0f;

    // Example: newest note 60 with a bend of 0.5 gives 60.5.
    return (float) table.order[table.count - 1] + table.bendSemitones;
}
