/*
 * Tests the pitch display by feeding records into the processor's pitch queue the way the engine
 * publishes them, calling timerCallback by hand, and then reading the display's state or a
 * rendered picture. Each tick drains the queue into a ring of historySize entries, moves the view
 * centre toward the recent corrected pitch, and decides whether a repaint is needed. The tests
 * check those outcomes, including queues that wrap, non-finite values and odd sizes. The helpers
 * in the anonymous namespace build runs of records, move the queue's positions, recognise the two
 * line colours and set parameters in plain units. Every test makes its own processor and display.
 */
#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "MelodrosselungProcessor.h"
#include "Palette.h"
#include "PitchDisplay.h"
#include "ProcessorHarness.h"

#include <limits>

namespace
{
    // The size the display is drawn at in the picture tests; the plot area and the lane positions
    // worked out in them assume this size.
    constexpr int designWidth = 960, designHeight = 300;

    // Publishes records the way the engine does: one at a time, dropped when the queue is full.
    int push (MelodrosselungProcessor& processor, const std::vector<PitchFrame>& frames)
    {
        // write (1) asks for one slot; blockSize1 is 0 when the queue is full, and the record is
        // then dropped, so the return value tells how many records actually went in.
        int written = 0;
        for (const auto& frame : frames)
        {
            const auto scope = processor.pitchFifo.write (1);
            if (scope.blockSize1 > 0)
            {
                processor.pitchFrames[scope.startIndex1] = frame;
                ++written;
            }
        }
        return written;
    }

    // A run of count identical records; in these tests -1 in both fields is an unvoiced record,
    // the same value the history starts with.
    std::vector<PitchFrame> frames (int count, float pitch, float corrected)
    {
        return std::vector<PitchFrame> ((size_t) count, PitchFrame { pitch, corrected });
    }

    // Records numbered from `first`: pitch = n, corrected = n + 0.5.
    std::vector<PitchFrame> numbered (int count, int first = 0)
    {
        std::vector<PitchFrame> result;
        // For example, numbered (3, 1000) gives {1000, 1000.5}, {1001, 1001.5} and {1002, 1002.5}.
        for (int i = 0; i < count; ++i)
            result.push_back ({ (float) (first + i), (float) (first + i) + 0.5f });
        return result;
    }

    // Moves the queue's positions on without the display, so that later runs wrap around the end.
    void advanceQueue (MelodrosselungProcessor& processor, int count)
    {
        // Each write and read pair moves both positions on by one and leaves the queue empty, so a
        // display made afterwards finds nothing to read, but its next run starts further along the
        // queue.
        for (int i = 0; i < count; ++i)
        {
            processor.pitchFifo.write (1);
            processor.pitchFifo.read (1);
        }
    }

    bool isLineColour (juce::Colour c)   // the corrected line's yellow-to-orange
    {
        // Accepts warm colours only: high red, moderate green and low blue.
        return c.getRed() > 220 && c.getGreen() > 100 && c.getBlue() < 110;
    }

    bool isInputLineColour (juce::Colour c)   // grey blue at alpha 0xbf over the dark panel
    {
        // No colour can match both this test and isLineColour, since this one needs blue above 130
        // and the other needs blue below 110.
        return c.getBlue() > 130 && c.getRed() > 100 && c.getRed() < 180;
    }

    // Counts the matching pixels in column x from y0 up to y1, excluding y1, with the range
    // clamped to the image so that probes near the edges never read outside it.
    int rowsMatching (const juce::Image& image, int x, int y0, int y1, bool (*match) (juce::Colour))
    {
        int count = 0;
        for (int y = std::max (y0, 0); y < std::min (y1, image.getHeight()); ++y)
            count += match (image.getPixelAt (x, y)) ? 1 : 0;
        return count;
    }

    void setPlainValueOf (MelodrosselungProcessor& processor, const char* id, float value)
    {
        // convertTo0to1 maps the plain value into the normalised range that setValueNotifyingHost
        // takes, so callers can write a scale as 2.0 or a switch as 1.0.
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
}

TEST (PitchDisplay, StartsEmptyAndTimersRun)
{
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);

    // These are the values before any tick has run: write index 0, a view centred on note 64,
    // every history entry at -1, and the timer at 33 ms.
    EXPECT_EQ (display.getWriteIndex(), 0);
    EXPECT_FLOAT_EQ (display.getViewCentre(), 64.0f);
    EXPECT_FALSE (display.isOpaque());
    EXPECT_FALSE (display.hasVoicedInput());
    EXPECT_TRUE (display.isTimerRunning());
    EXPECT_EQ (display.getTimerInterval(), 33);

    for (int i = 0; i < PitchDisplay::historySize; ++i)
    {
        ASSERT_FLOAT_EQ (display.getHistoryEntry (i).pitch, -1.0f);
        ASSERT_FLOAT_EQ (display.getHistoryEntry (i).correctedPitch, -1.0f);
    }
}

TEST (PitchDisplay, DrainsTheQueueIntoItsRingInOrder)
{
    struct Case { const char* name; int queueOffset; int count; };
    // queueOffset moves the queue's positions first so that the run crosses the queue's end. The
    // counts cover 0, 1, exactly historySize (600), one more than that, and 1023, which push must
    // fit whole into the queue.
    const Case cases[] = {
        { "nothing waiting", 0, 0 },
        { "one record", 0, 1 },
        { "a few", 0, 37 },
        { "exactly a ring", 0, 600 },
        { "more than a ring", 0, 601 },
        { "a full queue", 0, 1023 },
        { "a run that wraps the queue's end", 1000, 100 },
        { "a full queue that wraps", 517, 1023 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MelodrosselungProcessor processor;
        advanceQueue (processor, c.queueOffset);
        PitchDisplay display (processor);

        // Every record has to go in, so that a later mismatch points at the display and not at a
        // full queue.
        ASSERT_EQ (push (processor, numbered (c.count, 1000)), c.count);
        display.timerCallback();

        EXPECT_EQ (processor.pitchFifo.getNumReady(), 0) << "everything read";
        // The write index is where the next record will go: 600 records bring it back to 0, and
        // 601 leave it at 1.
        EXPECT_EQ (display.getWriteIndex(), c.count % PitchDisplay::historySize);

        // Entries oldest first: the newest min(count, 600) records in order, -1 before them.
        const auto kept = std::min (c.count, PitchDisplay::historySize);
        for (int i = 0; i < PitchDisplay::historySize; ++i)
        {
            const auto& entry = display.getHistoryEntry (i);
            const auto age = PitchDisplay::historySize - 1 - i;   // 0 = newest
            // Worked example for 601 records numbered from 1000: entry 599 (age 0) holds 1600,
            // entry 0 (age 599) holds 1001, and record 1000 has been overwritten.
            const auto expected = age < kept ? (float) (1000 + c.count - 1 - age) : -1.0f;
            ASSERT_FLOAT_EQ (entry.pitch, expected) << "entry " << i;
            ASSERT_FLOAT_EQ (entry.correctedPitch, expected < 0.0f ? -1.0f : expected + 0.5f) << "entry " << i;
        }
    }
}

TEST (PitchDisplay, RecordsArrivingOverManyTicksKeepTheirOrder)
{
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);
    int next = 0;

    for (int tick = 0; tick < 40; ++tick)
    {
        // Batch sizes (tick * 7) % 50 run from 0, at tick 0 only, up to 49. The 40 ticks send 960
        // records in all, so the ring has wrapped and entry i must hold record 360 + i.
        const auto count = (tick * 7) % 50;
        push (processor, numbered (count, next));
        next += count;
        display.timerCallback();
    }

    for (int i = 0; i < PitchDisplay::historySize; ++i)
        ASSERT_FLOAT_EQ (display.getHistoryEntry (i).pitch, (float) (next - PitchDisplay::historySize + i));
}

TEST (PitchDisplay, ViewCentreFollowsTheRecentCorrectedPitch)
{
    struct Case { const char* name; std::vector<PitchFrame> records; float expectedCentre; };

    const auto concat = [] (std::initializer_list<std::vector<PitchFrame>> parts)
    {
        std::vector<PitchFrame> all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    };

    // The expected centres trace one tick. With at least 11 voiced records among the newest 200,
    // the centre moves 8 % of the distance to their mean corrected pitch when that distance
    // exceeds 4. For example, a mean of 70 is 6 above 64, which gives 64.48; 59 gives 63.6; the
    // mean 72 of two runs gives 64.64. A distance of exactly 4 leaves the centre at 64, and so
    // does a run whose 11th voiced record falls out of the newest 200.
    const Case cases[] = {
        { "11 voiced records 6 semitones up", frames (11, 69.0f, 70.0f), 64.48f },
        { "only 10 voiced records", frames (10, 69.0f, 70.0f), 64.0f },
        { "mean exactly 4 away", frames (11, 68.0f, 68.0f), 64.0f },
        { "exactly 4 below", frames (11, 60.0f, 60.0f), 64.0f },
        { "5 below", frames (11, 59.0f, 59.0f), 63.6f },
        { "unvoiced records do not count", concat ({ frames (11, 69.0f, 70.0f), frames (150, -1.0f, -1.0f) }), 64.48f },
        { "only the newest 200 count", concat ({ frames (11, 69.0f, 70.0f), frames (190, -1.0f, -1.0f) }), 64.0f },
        { "mean over voiced records", concat ({ frames (10, 70.0f, 70.0f), frames (10, 74.0f, 74.0f) }), 64.64f },
        { "values that are no pitch do not count",
          concat ({ frames (11, 69.0f, 70.0f), frames (5, notANumber, notANumber), frames (5, inf, inf), frames (5, 1.0e30f, 1.0e30f) }), 64.48f },
        { "nothing but values that are no pitch", concat ({ frames (50, notANumber, notANumber), frames (50, inf, -inf) }), 64.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MelodrosselungProcessor processor;
        PitchDisplay display (processor);
        push (processor, c.records);
        display.timerCallback();
        EXPECT_NEAR (display.getViewCentre(), c.expectedCentre, 1.0e-4f);
    }
}

TEST (PitchDisplay, ViewGlidesTowardTheVoiceAndStopsWithinFourSemitones)
{
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);
    float previous = display.getViewCentre();

    // Each tick adds three records corrected to 76. The centre must never move back, and after 100
    // ticks it must be within 4 of 76; an 8 % step taken from just above 4 still leaves more than
    // 3.6.
    for (int tick = 0; tick < 100; ++tick)
    {
        push (processor, frames (3, 75.0f, 76.0f));
        display.timerCallback();
        ASSERT_GE (display.getViewCentre(), previous) << "moves one way only";
        previous = display.getViewCentre();
    }

    EXPECT_LE (76.0f - display.getViewCentre(), 4.0f);
    EXPECT_GT (76.0f - display.getViewCentre(), 3.6f) << "stops at the first step that brings it within 4";
}

TEST (PitchDisplay, WaitingTextUntilAVoicedRecordAndAgainAfterSixHundredWithout)
{
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);
    display.setSize (designWidth, designHeight);

    // The text's place: centred in the plot (54, 32, 892, 256).
    const juce::Rectangle<int> textArea (420, 150, 180, 20);
    const auto plotColour = displaytest::over (juce::Colours::black, Palette::deepBackground.withAlpha (Palette::panelBodyAlpha));
    const auto textPixels = [&]
    {
        return displaytest::countPixelsNot (displaytest::render (display), textArea, plotColour, 30);
    };

    struct Step { const char* what; std::vector<PitchFrame> records; bool waiting; };
    // The steps trace the rule: the first voiced record clears the waiting state, 599 records
    // without voice after it keep it cleared, and the 600th brings the text back. NaN, infinity
    // and 1e30 never count as voiced.
    const Step steps[] = {
        { "new display", {}, true },
        { "values that are no pitch", { { notANumber, notANumber }, { inf, inf }, { 1.0e30f, -1.0f } }, true },
        // A voiced input far below the view: no line near the text, only the text goes.
        { "one voiced record", { { 20.0f, -1.0f } }, false },
        { "599 records without voice", frames (599, -1.0f, -1.0f), false },
        { "the 600th", frames (1, -1.0f, -1.0f), true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        push (processor, step.records);
        display.timerCallback();
        EXPECT_EQ (display.hasVoicedInput(), ! step.waiting);
        if (step.waiting)
        {
            EXPECT_GT (textPixels(), 40);
        }
        else
        {
            EXPECT_EQ (textPixels(), 0);
        }
    }
}

TEST (PitchDisplay, PictureShowsLanesGridLabelsAndTheTargetLane)
{
    // C major, view centred on 64: the plot runs from 54.5 (bottom, y 288) to 73.5 (top, y 32),
    // 13.47 pixels per semitone; note n's lane is centred on y = 288 - (n - 54.5) * 13.47.
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);
    display.setSize (designWidth, designHeight);
    // The readout's note 64 becomes the target lane on this tick; no records arrive, so the view
    // stays centred on 64.
    processor.tuneReadout.note.store (64);
    display.timerCallback();

    const auto image = displaytest::render (display);
    displaytest::savePng (image, "pitch-display-empty");

    const auto plot = PitchDisplay::getPlotArea ((float) designWidth, (float) designHeight);
    EXPECT_EQ (plot, juce::Rectangle<float> (54.0f, 32.0f, 892.0f, 256.0f));

    const auto panel = displaytest::over (juce::Colours::black, Palette::deepBackground.withAlpha (Palette::panelBodyAlpha));
    const auto laneY = [&] (int note) { return juce::roundToInt (display.noteToY ((float) note, plot)); };

    struct Probe { const char* what; int note; juce::Colour colour; };
    // The target lane is the panel with yellow at alpha 0x29 over it, and other allowed notes are
    // accent blue at 0x1a. D#4 and F#4 are not in C major, so they show the plain panel.
    const Probe probes[] = {
        { "target lane E4", 64, displaytest::over (panel, Palette::warmYellow.withAlpha ((juce::uint8) 0x29)) },
        { "allowed lane D4", 62, displaytest::over (panel, Palette::accentBlue.withAlpha ((juce::uint8) 0x1a)) },
        { "allowed lane C5", 72, displaytest::over (panel, Palette::accentBlue.withAlpha ((juce::uint8) 0x1a)) },
        { "no lane for D#4", 63, panel },
        { "no lane for F#4", 66, panel },
    };

    for (const auto& probe : probes)
    {
        SCOPED_TRACE (probe.what);
        EXPECT_TRUE (displaytest::near (image.getPixelAt (100, laneY (probe.note)), probe.colour, 2))
            << image.getPixelAt (100, laneY (probe.note)).toDisplayString (true);
    }

    // Grid: the border above each C (between C and C#) is the stronger line.
    const auto borderY = [&] (int note) { return (int) std::floor (display.noteToY ((float) note + 0.5f, plot)); };
    const auto cLine = image.getPixelAt (100, borderY (60));
    const auto otherLine = image.getPixelAt (100, borderY (61));
    EXPECT_GT (cLine.getBlue(), otherLine.getBlue() + 40) << cLine.toDisplayString (true) << " vs " << otherLine.toDisplayString (true);

    // Labels at the left: C4 (60) and the target E4 in yellow; none for F#4 (66).
    const auto labelInk = [&] (int note, bool (*match) (juce::Colour))
    {
        int count = 0;
        for (int y = laneY (note) - 6; y <= laneY (note) + 6; ++y)
            for (int x = 10; x < 50; ++x)
                count += match (image.getPixelAt (x, y)) ? 1 : 0;
        return count;
    };
    // The unary plus turns the capture-less lambda into the plain function pointer that labelInk
    // takes.
    const auto bright = [] (juce::Colour c) { return c.getBrightness() > 0.5f; };
    EXPECT_GT (labelInk (64, isLineColour), 10) << "target label in yellow";
    EXPECT_GT (labelInk (60, +bright), 10);
    EXPECT_EQ (labelInk (66, +bright), 0);
    EXPECT_EQ (labelInk (62, isLineColour), 0) << "only the target's label is yellow";
}

TEST (PitchDisplay, PictureShowsBothLinesWithGaps)
{
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);
    display.setSize (designWidth, designHeight);

    // Oldest first: 300 voiced records (input 62.3, corrected 64), 50 unvoiced, 250 voiced again.
    push (processor, frames (300, 62.3f, 64.0f));
    push (processor, frames (50, -1.0f, -1.0f));
    push (processor, frames (250, 62.3f, 64.0f));
    display.timerCallback();

    const auto image = displaytest::render (display);
    displaytest::savePng (image, "pitch-display-lines");

    const auto plot = PitchDisplay::getPlotArea ((float) designWidth, (float) designHeight);
    // Spreads the 600 entries over the plot's width, with entry 0 on the left edge and entry 599
    // on the right edge; 742 then pulls that last x one pixel inside the plot.
    const auto xOf = [&] (int entry) { return juce::roundToInt (plot.getX() + (float) entry * plot.getWidth() / 599.0f); };
    const auto yCorrected = juce::roundToInt (display.noteToY (64.0f, plot));
    const auto yInput = juce::roundToInt (display.noteToY (62.3f, plot));

    struct Probe { const char* what; int entry; bool lines; };
    const Probe probes[] = {
        { "old run", 100, true }, { "in the gap", 325, false }, { "new run", 500, true }, { "newest record", 599, true },
    };

    for (const auto& probe : probes)
    {
        SCOPED_TRACE (probe.what);
        const auto x = std::min (xOf (probe.entry), (int) plot.getRight() - 1);
        EXPECT_EQ (rowsMatching (image, x, yCorrected - 3, yCorrected + 4, isLineColour) > 0, probe.lines);
        EXPECT_EQ (rowsMatching (image, x, yInput - 3, yInput + 4, isInputLineColour) > 0, probe.lines);
        // Searching the whole height of the plot column catches any segment that joins the two
        // runs across the gap.
        EXPECT_EQ (rowsMatching (image, x, (int) plot.getY(), (int) plot.getBottom(), isLineColour) > 0, probe.lines)
            << "nothing bridges the gap";
    }
}

TEST (PitchDisplay, ValuesOutsideTheViewAreClippedAndNonsenseIsNotDrawn)
{
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);
    display.setSize (designWidth, designHeight);

    // Alternating far-off, non-finite and huge values with a few sane ones.
    std::vector<PitchFrame> records;
    // The corrected value is taken four places further along the same list, so record 3 is {inf,
    // 64} and record 4 is {-inf, 64.5}. Only 64 and 64.5 lie inside the view.
    const float values[] = { 10.0f, 120.0f, notANumber, inf, -inf, 1.0e30f, 999.0f, 64.0f, 64.5f };
    for (int i = 0; i < 600; ++i)
        records.push_back ({ values[i % 9], values[(i + 4) % 9] });
    push (processor, records);
    display.timerCallback();

    const auto image = displaytest::render (display);
    displaytest::savePng (image, "pitch-display-nonsense");

    // Nothing is drawn above the plot (the caption row) or below it by the lines.
    const auto plot = PitchDisplay::getPlotArea ((float) designWidth, (float) designHeight).toNearestInt();
    for (int x = plot.getX(); x < plot.getRight(); x += 7)
    {
        // Rows within 2 pixels of the plot's top and bottom edges are not checked; everything
        // beyond them must be free of line colour.
        ASSERT_EQ (rowsMatching (image, x, 0, plot.getY() - 2, isLineColour), 0) << "x " << x;
        ASSERT_EQ (rowsMatching (image, x, plot.getBottom() + 2, designHeight, isLineColour), 0) << "x " << x;
    }

    // The centre has to stay finite even though the history holds NaN, infinities and 1e30.
    EXPECT_TRUE (std::isfinite (display.getViewCentre()));
}

TEST (PitchDisplay, TinyAndEmptySizesPaintWithoutTrouble)
{
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);
    push (processor, frames (600, 64.0f, 64.5f));
    display.timerCallback();

    // Sizes go from nothing to a long flat strip; the only check is that render returns a valid
    // image.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (60, 40), juce::Point<int> (2000, 20) })
    {
        SCOPED_TRACE (size.toString());
        display.setSize (size.x, size.y);
        const auto image = displaytest::render (display);
        EXPECT_TRUE (image.isValid());
    }
}

TEST (PitchDisplay, RepaintsWhenWhatItShowsChangesAndOnlyThen)
{
    using displaytest::PaintAfter;
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);
    display.setSize (designWidth, designHeight);

    const auto setTarget = [&processor] (int note) { processor.tuneReadout.note.store (note); };
    const auto nothing = [] {};

    // Each step makes its change, and the check then asks whether a repaint was requested. New
    // records, a new target, a changed note or scale, a gliding view and a new size repaint.
    // Repeats, and unvoiced or non-finite records added to a history that already shows no line,
    // leave the picture as it is. Setting the same scale again is no change, so it does not
    // repaint.
    std::vector<displaytest::RepaintStep> steps = {
        { "the first tick: nothing new since the display was made", nothing, false },
        { "nothing new", nothing, false },
        { "records arrive", [&] { push (processor, frames (3, 62.3f, 62.0f)); }, true },
        { "no records", nothing, false },
        { "records the same as the newest ones (the line moves on)", [&] { push (processor, frames (1, 62.3f, 62.0f)); }, true },
        { "a target note", [&] { setTarget (62); }, true },
        { "the same target", nothing, false },
        { "a note switched off", [&] { setPlainValueOf (processor, "rm4", 1.0f); }, true },
        { "another scale", [&] { setPlainValueOf (processor, "scale", 2.0f); }, true },
        { "the same scale again", [&] { setPlainValueOf (processor, "scale", 2.0f); }, false },
        { "a record far above: the view starts to glide", [&] { push (processor, frames (20, 80.0f, 80.0f)); }, true },
        { "no records, but the view still glides", nothing, true },
        { "600 records without voice", [&] { push (processor, frames (600, -1.0f, -1.0f)); }, true },
        { "the view stands still again", nothing, false },
        { "more records without voice: the picture stays", [&] { push (processor, frames (3, -1.0f, -1.0f)); }, false },
        { "values that are no pitch: drawn as nothing too", [&] { push (processor, frames (3, notANumber, inf)); }, false },
        { "one voiced record", [&] { push (processor, frames (1, 60.0f, -1.0f)); }, true },

        // What the window paints in between (a part, nothing, or a snapshot outside the window) does
        // not matter: the repaint asked for is still due, and it draws the picture of its tick.
        { "a new target, the window paints a part", [&] { setTarget (64); }, true, PaintAfter::part },
        { "the next tick: nothing new", nothing, false },
        { "then nothing new", nothing, false },
        { "a new target painted by a snapshot first", [&] { setTarget (65); displaytest::render (display); }, true },
        { "then nothing new", nothing, false },

        // The paint draws the tick's target, not one that the processor published after the tick.
        { "a new target, not painted yet", [&] { setTarget (67); }, true, PaintAfter::none },
        { "painted with a newer target published, then the tick's target again",
          [&] { setTarget (69); displaytest::render (display); setTarget (67); }, false },
        { "then nothing new", nothing, false },

        { "a new size", [&] { display.setSize (designWidth / 2, designHeight); }, true },
        { "then nothing new", nothing, false },
    };

    displaytest::checkRepaints (display, display, steps);
}
