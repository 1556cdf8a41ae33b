#pragma once

#include <juce_core/juce_core.h>

// Pitch-class masks: bit n stands for the pitch class n semitones above C (C = 0, H = 11).
// All functions are free of state and may be called from any thread.

// Interval mask of a scale above its key; "Chromatisch" (0) and any index outside the list give 0xFFF.
int getScaleMask (int scaleIndex);

// The scale turned to the key (a pitch class 0..11), minus the removed pitch classes.
int getAllowedNoteMask (int key, int scaleIndex, int removedMask);

// The pitch classes that the correction aims at: in melody mode (2) with a melody target the class of
// that note (rounded, halves away from zero), in chord mode (1) the held chord while notes are held,
// otherwise the allowed notes.
int selectTargetNoteMask (int midiMode, float melodyTarget, int chordMask, int allowedMask);

// "C4", "A4", "H-1" ...; "-" for a negative note number.
juce::String getNoteName (int midiNote);
