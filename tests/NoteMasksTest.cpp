/*
 * Checks the note-mask helpers and the processor's mask getters against tables worked out
 * independently of the code under test. Scale masks come from interval lists, and allowed-note
 * masks come from rotating those masks to a key and clearing removed classes. Note names are
 * checked against MIDI numbers. Bit n of every mask is pitch class n counting up from C, so 0xFFF
 * holds all twelve. The fixture tests set the key, scale, MIDI-mode and note-switch parameters and
 * the melodyNote and midiChordMask atomics before reading getAllowedNotes or getTargetNoteMask,
 * and the last test repeats the calls under an AllocationGuard.
 */
#include <gtest/gtest.h>

#include "AllocationGuard.h"
#include "MelodrosselungProcessor.h"
#include "NoteMasks.h"
#include "Parameters.h"
#include "ProcessorHarness.h"

#include <climits>
#include <vector>

namespace
{
    // Formats a mask as upper-case hex with a 0x prefix, so failure messages show, for example,
    // 0xAB5 rather than 2741.
    juce::String hex (int mask) { return "0x" + juce::String::toHexString (mask).toUpperCase(); }

    // Sets bit pc for each listed pitch class; {0, 4, 7} gives 1 + 16 + 128 = 0x91. A duplicate
    // sets the same bit again, and classes must lie in 0..11 to stay in the 12-bit layout.
    int maskOf (const std::vector<int>& pitchClasses)
    {
        int mask = 0;
        for (auto pc : pitchClasses)
            mask |= 1 << pc;
        return mask;
    }

    // Turns an interval mask to a key by rotating the 12 bits, independently of the code under test.
    int rotate (int intervals, int key)
    {
        // Bits shifted past bit 11 come back in at the bottom. C Dur 0xAB5 turned to key 2 gives
        // 0x2AD4 | 0x2, masked to 0xAD6, which is the D Dur row below. key must be 0..11; at key 0
        // the right shift by 12 clears the second term.
        return ((intervals << key) | (intervals >> (12 - key))) & 0xFFF;
    }

    // One row of the scale table: the index passed to getScaleMask, the intervals above the key,
    // and the mask written out by hand so that maskOf can check the row itself before the code
    // under test is checked.
    struct ScaleCase
    {
        int index;
        std::vector<int> intervals;
        int expectedMask;
    };

    const std::vector<int> chromatic { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };

    // Indices 1..8 are the named scales in parameter order. Index 0 and every index outside 1..8,
    // down to INT_MIN and up to INT_MAX, must give the chromatic mask.
    // AllowedNoteMaskIsTheScaleTurnedToEveryKey reads rows 1..8 by array position, so those rows
    // must stay at the position equal to their index.
    const ScaleCase scaleCases[] = {
        { 0,       chromatic,                   0xFFF },
        { 1,       { 0, 2, 4, 5, 7, 9, 11 },    0xAB5 },
        { 2,       { 0, 2, 3, 5, 7, 8, 10 },    0x5AD },
        { 3,       { 0, 2, 3, 5, 7, 8, 11 },    0x9AD },
        { 4,       { 0, 2, 3, 5, 7, 9, 10 },    0x6AD },
        { 5,       { 0, 2, 4, 5, 7, 9, 10 },    0x6B5 },
        { 6,       { 0, 2, 4, 7, 9 },           0x295 },
        { 7,       { 0, 3, 5, 7, 10 },          0x4A9 },
        { 8,       { 0, 3, 5, 6, 7, 10 },       0x4E9 },
        { 9,       chromatic,                   0xFFF },
        { -1,      chromatic,                   0xFFF },
        { 1000,    chromatic,                   0xFFF },
        { INT_MIN, chromatic,                   0xFFF },
        { INT_MAX, chromatic,                   0xFFF },
    };
}

TEST (NoteMasks, ScaleMaskMatchesTheIntervalTable)
{
    for (const auto& c : scaleCases)
    {
        SCOPED_TRACE ("scale index " + std::to_string (c.index));
        // ASSERT stops on a bad row, so a typo in expectedMask is reported as a table fault and
        // not as a failure of getScaleMask.
        ASSERT_EQ (maskOf (c.intervals), c.expectedMask) << "the test table itself is inconsistent";
        EXPECT_EQ (getScaleMask (c.index), c.expectedMask)
            << "expected " << hex (c.expectedMask) << ", measured " << hex (getScaleMask (c.index));
    }
}

TEST (NoteMasks, AllowedNoteMaskKnownKeysAndScales)
{
    struct Case { int key, scale, removed, expected; const char* what; };
    // Key, scale, removed-class mask and expected result. G Dur is 0xAB5 rotated by 7, giving
    // 0xAD5, and removing F# clears bit 6 (0x040) to give 0xA95. The last row shows that bits
    // above 11 in the removed mask are ignored.
    const Case cases[] = {
        { 2,  1, 0x000, 0xAD6, "D Dur" },
        { 9,  2, 0x000, 0xAB5, "A Moll, the same set as C Dur" },
        { 11, 6, 0x000, 0x94A, "H Pentatonik Dur" },
        { 0,  1, 0x010, 0xAA5, "C Dur without E" },
        { 7,  1, 0x040, 0xA95, "G Dur without F#" },
        { 5,  0, 0x000, 0xFFF, "chromatic on any key" },
        { 4,  9, 0x001, 0xFFE, "unknown scale is chromatic, minus C" },
        { 0,  1, 0xF000, 0xAB5, "removed bits above 11 do nothing" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto measured = getAllowedNoteMask (c.key, c.scale, c.removed);
        EXPECT_EQ (measured, c.expected) << "expected " << hex (c.expected) << ", measured " << hex (measured);
    }
}

TEST (NoteMasks, AllowedNoteMaskIsTheScaleTurnedToEveryKey)
{
    // The scale runs from -1 to 9 so that both out-of-range neighbours are covered next to
    // chromatic 0 and the eight named scales.
    for (int scale = -1; scale <= 9; ++scale)
    {
        for (int key = 0; key < 12; ++key)
        {
            SCOPED_TRACE ("key " + std::to_string (key) + ", scale " + std::to_string (scale));
            // The expected intervals come from the hand table for 1..8 and are chromatic
            // otherwise, matching getScaleMask's fallback checked above.
            const auto intervals = (scale >= 1 && scale <= 8) ? scaleCases[scale].expectedMask : 0xFFF;
            const auto expected = rotate (intervals, key);

            EXPECT_EQ (getAllowedNoteMask (key, scale, 0), expected);
            // Removing all twelve classes must give 0 and not fall back to some other set.
            EXPECT_EQ (getAllowedNoteMask (key, scale, 0xFFF), 0) << "every note removed leaves none";

            // Each single removal must clear exactly that bit of the rotated mask; a class outside
            // the scale leaves the mask unchanged.
            for (int removedClass = 0; removedClass < 12; ++removedClass)
                EXPECT_EQ (getAllowedNoteMask (key, scale, 1 << removedClass), expected & ~(1 << removedClass))
                    << "removing pitch class " << removedClass;
        }
    }
}

TEST (NoteMasks, NoteNames)
{
    struct Case { int note; const char* expected; };
    // Negative numbers give "-". Otherwise the octave is note / 12 - 1, so 60 is C4 and 0 is C-1.
    // Names continue past 127 without clamping, so 132 is C10, and pitch class 11 is named H.
    const Case cases[] = {
        { -1, "-" }, { -12, "-" }, { INT_MIN, "-" },
        { 0, "C-1" }, { 1, "C#-1" }, { 11, "H-1" }, { 12, "C0" },
        { 60, "C4" }, { 61, "C#4" }, { 62, "D4" }, { 63, "D#4" }, { 64, "E4" }, { 65, "F4" },
        { 66, "F#4" }, { 67, "G4" }, { 68, "G#4" }, { 69, "A4" }, { 70, "A#4" }, { 71, "H4" },
        { 127, "G9" }, { 128, "G#9" }, { 131, "H9" }, { 132, "C10" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note));
        EXPECT_EQ (getNoteName (c.note), juce::String (c.expected));
    }
}

//==============================================================================
namespace
{
    // gtest builds a fresh fixture for each test, so each test starts from the processor's default
    // parameters.
    class ProcessorMasks : public ::testing::Test
    {
    protected:
        MelodrosselungProcessor processor;

        // Stores straight into the parameter's raw atomic instead of going through the normalised
        // value, so a value between steps such as 0.5001 can be set.
        void setRaw (const juce::String& id, float value)
        {
            processor.parameters.getRawParameterValue (id)->store (value);
        }

        // Bit pc of removedMask switches note switch pc on (1) or off (0). All twelve are written,
        // so switches from an earlier case never carry over.
        void setSwitches (int removedMask)
        {
            for (int pc = 0; pc < 12; ++pc)
                harness::setParameter (processor, ParameterIds::noteSwitch (pc), (removedMask >> pc) & 1 ? 1.0f : 0.0f);
        }
    };
}

TEST_F (ProcessorMasks, AllowedNotesFollowKeyScaleAndSwitches)
{
    struct Case { int key, scale, removed, expected; const char* what; };
    // Switches remove absolute pitch classes, not scale degrees. In G Dur (0xAD5), bit 4 is E, and
    // clearing it gives 0xAC5.
    const Case cases[] = {
        { 0,  1, 0x000, 0xAB5, "C Dur" },
        { 2,  1, 0x000, 0xAD6, "D Dur" },
        { 9,  2, 0x000, 0xAB5, "A Moll" },
        { 0,  1, 0x010, 0xAA5, "C Dur without E" },
        { 7,  1, 0x010, 0xAC5, "switches remove absolute classes: G Dur without E" },
        { 3,  0, 0x000, 0xFFF, "chromatic" },
        { 3,  0, 0xFFF, 0x000, "all switches on: no target note" },
        { 11, 8, 0x800, rotate (0x4E9, 11) & ~0x800, "H Blues without H" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        harness::setParameter (processor, ParameterIds::key, (float) c.key);
        harness::setParameter (processor, ParameterIds::scale, (float) c.scale);
        setSwitches (c.removed);
        const auto measured = processor.getAllowedNotes();
        EXPECT_EQ (measured, c.expected) << "expected " << hex (c.expected) << ", measured " << hex (measured);
    }
}

TEST_F (ProcessorMasks, NoteSwitchRemovesOnlyAboveOneHalf)
{
    harness::setParameter (processor, ParameterIds::key, 0.0f);
    harness::setParameter (processor, ParameterIds::scale, 0.0f);

    struct Case { float value; int expected; };
    // Only values strictly above 0.5 count as on: 0.5 leaves C in the chromatic mask, and 0.5001
    // clears bit 0.
    const Case cases[] = { { 0.0f, 0xFFF }, { 0.5f, 0xFFF }, { 0.5001f, 0xFFE }, { 1.0f, 0xFFE } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rm0 at " + std::to_string (c.value));
        setRaw (ParameterIds::noteSwitch (0), c.value);
        EXPECT_EQ (processor.getAllowedNotes(), c.expected);
    }
}

TEST_F (ProcessorMasks, TargetNoteMaskByModeMelodyNoteAndChord)
{
    // Key D, scale Dur, E removed: the allowed notes are 0xAC6.
    harness::setParameter (processor, ParameterIds::key, 2.0f);
    harness::setParameter (processor, ParameterIds::scale, 1.0f);
    setSwitches (0x010);
    // 0xAD6 is D Dur, and clearing E (bit 4) gives 0xAC6. The ASSERT stops the test if the
    // parameter writes did not reach the processor.
    const int allowed = 0xAD6 & ~0x010;
    ASSERT_EQ (processor.getAllowedNotes(), allowed);

    struct Case { int mode; float melody; int chord; int expected; const char* what; };
    // Mode 2 rounds melodyNote half away from zero and returns only that pitch class, even one
    // missing from the allowed mask (C here, whose bit 0 is clear in 0xAC6). A negative note falls
    // back to the allowed mask. Mode 1 returns the held chord mask and falls back when it is
    // empty. Mode 0 returns the allowed mask.
    const Case cases[] = {
        { 2, 61.5f,  0x000, 0x004,   "melody 61.5 rounds half away from zero to D" },
        { 2, 60.49f, 0x000, 0x001,   "melody 60.49 rounds to C" },
        { 2, 71.6f,  0x081, 0x001,   "melody 71.6 rounds to 72 (C), the chord plays no part" },
        { 2, 0.0f,   0x000, 0x001,   "melody note 0 is a note" },
        { 2, -1.0f,  0x081, allowed, "melody mode without a note falls through to the allowed notes" },
        { 1, 64.0f,  0x081, 0x081,   "chord mode with C and G held" },
        { 1, -1.0f,  0x000, allowed, "chord mode without held notes" },
        { 0, 64.0f,  0x081, allowed, "mode Aus ignores melody note and chord" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        harness::setParameter (processor, ParameterIds::midi, (float) c.mode);
        processor.melodyNote.store (c.melody);
        processor.midiChordMask.store (c.chord);
        const auto measured = processor.getTargetNoteMask();
        EXPECT_EQ (measured, c.expected) << "expected " << hex (c.expected) << ", measured " << hex (measured);
    }
}

TEST_F (ProcessorMasks, MaskFunctionsAllocateNothing)
{
    harness::setParameter (processor, ParameterIds::midi, 1.0f);
    processor.midiChordMask.store (0x081);
    // volatile keeps the calls from being dropped by the optimiser, since their results are
    // otherwise unused.
    volatile int sink = 0;

    AllocationGuard guard;
    for (int i = -2; i < 12; ++i)
        sink = getScaleMask (i) + getAllowedNoteMask (i & 11, i, 0x010);
    sink = processor.getAllowedNotes() + processor.getTargetNoteMask();
    EXPECT_EQ (guard.allocations(), 0u);
    juce::ignoreUnused (sink);
}
