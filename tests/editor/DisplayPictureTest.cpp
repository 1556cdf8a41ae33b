/*
 * Checks, for every display and each input of its picture, that painting shows only what the last
 * timer tick captured. Each case makes a new processor and display and compares the first paint
 * with the paint after an idle tick. It then sets the scene with `before`, publishes `change`, and
 * requires the paint to stay the same until more ticks run, after which more than 20 pixels must
 * differ. A resize must show at once and match what the following tick paints. The test calls
 * timerCallback directly through the juce::Timer pointer that make takes from each display.
 */
#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "EditorTestSupport.h"
#include "MelodrosselungProcessor.h"
#include "OutputMeter.h"
#include "PitchDisplay.h"
#include "ScaleKeyboard.h"
#include "TuneMeter.h"

#include <functional>
#include <memory>

// Each display paints the picture its timer captured last (before the first tick: the one it was made
// with, which is what a tick with nothing new captures) and reads nothing else: what the processor
// publishes after a tick shows only after the next one, and a new size shows at once. One row per input
// of a display's picture: a paint that read any of them directly would show its change before the tick.
namespace
{
    using Change = std::function<void (MelodrosselungProcessor&)>;

    void publishPitchFrames (MelodrosselungProcessor& processor, PitchFrame frame)
    {
        // Writes one frame at a time. When the FIFO has no room, blockSize1 is 0 and that frame is
        // skipped rather than written out of range.
        for (int i = 0; i < 100; ++i)
        {
            const auto scope = processor.pitchFifo.write (1);
            if (scope.blockSize1 > 0)
                processor.pitchFrames[scope.startIndex1] = frame;
        }
    }

    // A voice singing E4 a third of a semitone sharp, as the tuner reads it.
    void publishReadout (MelodrosselungProcessor& processor)
    {
        processor.tuneReadout.note.store (64);
        processor.tuneReadout.pitch.store (64.3f);
        processor.tuneReadout.frequency.store (335.9f);
        processor.tuneReadout.cents.store (-30.0f);
    }

    Change parameter (const char* id, float plainValue)
    {
        // Captures the id pointer, so the string must outlive the Change; every call here passes a
        // literal.
        return [id, plainValue] (MelodrosselungProcessor& p) { setPlainValue (p, id, plainValue); };
    }

    Change both (Change first, Change second)
    {
        // Runs first, then second, so a mode that first sets is already in place when second
        // publishes.
        return [first, second] (MelodrosselungProcessor& p) { first (p); second (p); };
    }

    const Change nothing = [] (MelodrosselungProcessor&) {};
    const Change chordHeld = [] (MelodrosselungProcessor& p) { p.midiChordMask.store (0x091); };   // C, E, G
    const Change otherChordHeld = [] (MelodrosselungProcessor& p) { p.midiChordMask.store (0x224); };   // D, F, A
    const Change melodyNoteHeld = [] (MelodrosselungProcessor& p) { p.melodyNote.store (67.0f); };
    const Change targetNote = [] (MelodrosselungProcessor& p) { p.tuneReadout.note.store (62); };

    struct MadeDisplay
    {
        // The display is owned as a plain Component; timer points into the same object and goes
        // with it.
        std::unique_ptr<juce::Component> component;
        juce::Timer* timer;
    };

    template <typename Display, typename Source>
    MadeDisplay make (Source& source)
    {
        auto display = std::make_unique<Display> (source);
        // static_cast needs each Display type to derive from juce::Timer. The pointer lets the
        // test tick the display by hand, with no message loop running.
        auto* timer = static_cast<juce::Timer*> (display.get());
        return { std::move (display), timer };
    }

    struct DisplayKind
    {
        const char* name;
        // Each display is painted at this size; the resize step later uses three quarters of the
        // width and 20 pixels less height.
        int width, height;
        std::function<MadeDisplay (MelodrosselungProcessor&)> make;
    };

    const DisplayKind pitchDisplay { "pitch display", 960, 300, [] (MelodrosselungProcessor& p) { return make<PitchDisplay> (p); } };
    const DisplayKind tuneMeter { "tune meter", 240, 300, [] (MelodrosselungProcessor& p) { return make<TuneMeter> (p); } };
    // The output meter is built from the processor's outputLevel alone, so only that value can
    // change its picture.
    const DisplayKind outputMeter { "output meter", 12, 146, [] (MelodrosselungProcessor& p) { return make<OutputMeter> (p.outputLevel); } };
    const DisplayKind scaleKeyboard { "scale keyboard", 670, 76, [] (MelodrosselungProcessor& p) { return make<ScaleKeyboard> (p); } };

    // `before` sets the scene in which the input shows (published before the display comes to rest), then
    // `change` changes the input alone.
    struct Case
    {
        const DisplayKind& display;
        const char* input;
        Change before, change;
    };

    // Each row changes one input of one display and nothing else. Where an input shows only in a
    // mode or with notes held (MIDI, melody), `before` sets that mode first so that `change` has
    // something to show.
    const Case cases[] = {
        { pitchDisplay,  "sung pitch",      nothing, [] (MelodrosselungProcessor& p) { publishPitchFrames (p, { 64.3f, -1.0f }); } },
        { pitchDisplay,  "corrected pitch", nothing, [] (MelodrosselungProcessor& p) { publishPitchFrames (p, { -1.0f, 64.0f }); } },
        { pitchDisplay,  "key",             nothing, parameter ("key", 2.0f) },
        { pitchDisplay,  "scale",           nothing, parameter ("scale", 2.0f) },
        { pitchDisplay,  "note switch",     nothing, parameter ("rm4", 1.0f) },
        { pitchDisplay,  "MIDI mode",       chordHeld, parameter ("midi", 1.0f) },
        { pitchDisplay,  "held notes",      both (parameter ("midi", 1.0f), chordHeld), otherChordHeld },
        { pitchDisplay,  "melody note",     parameter ("midi", 2.0f), melodyNoteHeld },
        { pitchDisplay,  "target note",     nothing, targetNote },

        { tuneMeter,     "target note",     nothing, targetNote },
        { tuneMeter,     "pitch",           publishReadout, [] (MelodrosselungProcessor& p) { p.tuneReadout.pitch.store (63.8f); } },
        { tuneMeter,     "frequency",       publishReadout, [] (MelodrosselungProcessor& p) { p.tuneReadout.frequency.store (311.1f); } },
        { tuneMeter,     "cents",           publishReadout, [] (MelodrosselungProcessor& p) { p.tuneReadout.cents.store (45.0f); } },

        { outputMeter,   "output level",    nothing, [] (MelodrosselungProcessor& p) { p.outputLevel.store (0.7f); } },

        { scaleKeyboard, "key",             nothing, parameter ("key", 2.0f) },
        { scaleKeyboard, "scale",           nothing, parameter ("scale", 2.0f) },
        { scaleKeyboard, "note switch",     nothing, parameter ("rm4", 1.0f) },
        { scaleKeyboard, "MIDI mode",       chordHeld, parameter ("midi", 1.0f) },
        { scaleKeyboard, "held notes",      nothing, chordHeld },
        { scaleKeyboard, "melody note",     parameter ("midi", 2.0f), melodyNoteHeld },
        { scaleKeyboard, "target note",     nothing, targetNote },
    };

    void expectSamePixels (const juce::Image& a, const juce::Image& b, const char* what)
    {
        const auto difference = displaytest::exactDifference (a, b);
        EXPECT_EQ (difference.count, 0) << what << ": " << difference.describe();
    }

    // Long enough for the smoothing and the view to come to rest.
    void tickUntilAtRest (juce::Timer& timer)
    {
        // Calls the callback directly, so the ticks run back to back whatever the display's timer
        // interval is.
        for (int tick = 0; tick < 40; ++tick)
            timer.timerCallback();
    }
}

TEST (DisplayPicture, PaintShowsTheLastCapturedPictureAndNothingElse)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.display.name) + ", " + c.input);
        // A new processor per case, so values published in one case do not carry into the next.
        MelodrosselungProcessor processor;
        auto display = c.display.make (processor);
        auto& component = *display.component;
        component.setSize (c.display.width, c.display.height);

        // The picture before any tick: the one the display was made with.
        const auto made = displaytest::render (component);
        display.timer->timerCallback();
        expectSamePixels (made, displaytest::render (component), "the first paint shows what a tick with nothing new shows");

        c.before (processor);
        tickUntilAtRest (*display.timer);
        const auto before = displaytest::render (component);

        c.change (processor);
        // The change is published but no tick has run yet, so the paint must still match `before`.
        expectSamePixels (displaytest::render (component), before, "a value published after the tick shows before the next");

        tickUntilAtRest (*display.timer);
        const auto after = displaytest::render (component);
        // The threshold of 20 asks for more than a few changed pixels before the change counts as
        // shown.
        EXPECT_GT (displaytest::exactDifference (after, before).count, 20) << "the published value shows after the tick";

        // The pitch display's 960 × 300 becomes 720 × 280, and the output meter's 12 × 146 becomes
        // 9 × 126.
        component.setSize (c.display.width * 3 / 4, c.display.height - 20);
        const auto resized = displaytest::render (component);
        display.timer->timerCallback();
        // The tick after the resize must not change the picture, which shows that the paint
        // already used the new size.
        expectSamePixels (resized, displaytest::render (component), "a new size shows at once, as the next tick shows it");
    }
}
