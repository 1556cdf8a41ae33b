/*
 * Pitch-class masks for the correction: a scale's interval mask is turned to the key, removed
 * classes are cleared, and MIDI targets may replace the result. Also builds note names.
 */
#include "NoteMasks.h"

int getScaleMask (int scaleIndex)
{
    static constexpr int intervalMasks[] = { 0xFFF, 0xAB5, 0x5AD, 0x9AD, 0x6AD, 0x6B5, 0x295, 0x4A9, 0x4E9 };

    if (scaleIndex < 0 || scaleIndex >= (int) std::size (intervalMasks))
        return 0xFFF;

    return intervalMasks[scaleIndex];
}

int getAllowedNoteMask (int key, int scaleIndex, int removedMask)
{
    // The scale's intervals turned up by the key: a rotation of the 12-bit mask.
    const auto intervals = getScaleMask (scaleIndex);
    // The key is brought into 0..11 even when negative: -1 gives 11.
    const auto shift = ((key % 12) + 12) % 12;
    const auto allowed = (intervals << shift) | (intervals >> (12 - shift));

    return allowed & ~removedMask & 0xFFF;
}

int selectTargetNoteMask (int midiMode, float melodyTarget, int chordMask, int allowedMask)
{
    // 61.6 rounds to 62, which is pitch class 2, so the mask is 4.
    if (midiMode == 2 && melodyTarget >= 0.0f)
        return 1 << ((((int) std::lround (melodyTarget)) % 12 + 12) % 12);

    if (midiMode == 1 && chordMask != 0)
        return chordMask;

    return allowedMask;
}

juce::String getNoteName (int midiNote)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "H" };

    if (midiNote < 0)
        return "-";

    // 69 gives names[9], "A", and octave 69 / 12 - 1 = 4, so "A4".
    return juce::String (names[midiNote % 12]) + juce::String (midiNote / 12 - 1);
}
