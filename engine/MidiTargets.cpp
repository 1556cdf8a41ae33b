#include "MidiTargets.h"

void MidiEventQueue::reset (int newEventDelay)
{
    readIndex = writeIndex = 0;
    sampleCounter = 0;
    eventDelay = newEventDelay;
}

void MidiEventQueue::intake (const juce::MidiBuffer&)
{
}

void HeldNotes::reset()
{
    std::fill (std::begin (held), std::end (held), 0);
    count = 0;
    bendSemitones = 0.0f;
}

void HeldNotes::apply (const MidiTargetEvent&)
{
}

int HeldNotes::chordMask() const noexcept
{
    return 0;
}

float HeldNotes::melodyTarget (int) const noexcept
{
    return -1.0f;
}
