/*
 * Tests ScaleKeyboard against a real MelodrosselungProcessor: key geometry derived from the
 * component size, hit testing with black keys on top, clicks that toggle the "rm0".."rm11" switch
 * parameters, packing of the displayed state, timer-driven and hover-driven repaints, and the
 * rendered pixels. Tests build a fresh processor and keyboard, mostly through Fixture at 670 x 76.
 * They call handlers such as mouseDown, mouseMove and timerCallback directly, without a window.
 * They then check parameter values, repaint counts from displaytest::RepaintCounter, or pixels of
 * displaytest::render. switchMask turns the twelve switches into a bitmask, so the effect of a
 * click shows as the XOR of the masks before and after it.
 */
#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "MelodrosselungProcessor.h"
#include "Palette.h"
#include "ProcessorHarness.h"
#include "ScaleKeyboard.h"

#include <functional>
#include <limits>

namespace
{
    // At this size a white key is (670 - 2) / 7 = 95.43 wide and 76 - 2 = 74 high. The hard-coded
    // click and hover coordinates in the tests below assume these numbers.
    constexpr int designWidth = 670, designHeight = 76;

    // Builds a mouse event at p with no modifiers, the given click count and the current time for
    // both timestamps. The component is both the event component and the originator, so its
    // handlers can be called without a real mouse or window.
    juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> p, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                 &component, &component, now, p, now, clicks, false };
    }

    // Bit k is set when switch "rm" + k has a normalised value above 0.5. For example, rm0 and rm5
    // on gives 0x21.
    int switchMask (MelodrosselungProcessor& processor)
    {
        int mask = 0;
        for (int k = 0; k < 12; ++k)
            if (processor.parameters.getParameter ("rm" + juce::String (k))->getValue() > 0.5f)
                mask |= 1 << k;
        return mask;
    }

    // The processor is declared before the keyboard, so it is constructed first and already exists
    // when the keyboard is given a reference to it. The constructor sets the design size, so
    // getKeyBounds and getKeyAt match the coordinates used in the cases.
    struct Fixture
    {
        Fixture()
        {
            keyboard.setSize (designWidth, designHeight);
        }

        MelodrosselungProcessor processor;
        ScaleKeyboard keyboard { processor };
    };

    // Records a parameter's gestures and value changes in order.
    struct GestureLog : juce::AudioProcessorParameter::Listener
    {
        juce::StringArray events;
        void parameterValueChanged (int, float v) override { events.add ("value " + juce::String (v)); }
        // The begin and end markers go into the same list as the value changes, so a test can
        // check their order in one joined string.
        void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
    };
}

TEST (ScaleKeyboard, KeyGeometryFollowsTheComponentSize)
{
    struct Size { int w, h; };
    // For each of the 12 keys: whiteIndex is a white key's position counted in white-key widths,
    // and blackOffset is a black key's left edge in the same units. -1 marks the other kind of
    // key, and the sign of blackOffset decides whether a key is black.
    static const float whiteIndex[] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
    static const float blackOffset[] = { -1, 0.62f, -1, 1.72f, -1, -1, 3.60f, -1, 4.66f, -1, 5.72f, -1 };

    // The 1 x 1 and 0 x 0 sizes check clamping. There max(... - 2, 0) makes u and kh zero, so
    // every key collapses to the point (1, 1) with no width or height.
    for (auto size : { Size { designWidth, designHeight }, Size { 335, 38 }, Size { 1, 1 }, Size { 0, 0 } })
    {
        SCOPED_TRACE (std::to_string (size.w) + " x " + std::to_string (size.h));
        MelodrosselungProcessor processor;
        ScaleKeyboard keyboard (processor);
        keyboard.setSize (size.w, size.h);

        // u is one white key's width: the width minus a one-unit border on each side, split seven
        // ways. At 335 wide that is 333 / 7 = 47.57.
        const auto u = (float) std::max (size.w - 2, 0) / 7.0f;
        const auto kh = (float) std::max (size.h - 2, 0);

        for (int k = 0; k < 12; ++k)
        {
            SCOPED_TRACE ("key " + std::to_string (k));
            const auto r = keyboard.getKeyBounds (k);
            const bool black = blackOffset[k] >= 0.0f;
            EXPECT_EQ (ScaleKeyboard::isBlackKey (k), black);
            // Worked example at design size: E (k = 4) starts at 1 + 2 * 95.43 = 191.86, and C# at
            // 1 + 0.62 * 95.43 = 60.17, with width 0.58 * 95.43 = 55.35.
            EXPECT_NEAR (r.getX(), 1.0f + (black ? blackOffset[k] : whiteIndex[k]) * u, 1.0e-4f);
            EXPECT_FLOAT_EQ (r.getY(), 1.0f);
            EXPECT_NEAR (r.getWidth(), black ? 0.58f * u : u, 1.0e-4f);
            EXPECT_NEAR (r.getHeight(), black ? 0.6f * kh : kh, 1.0e-4f);
        }
    }
}

TEST (ScaleKeyboard, ClickFlipsTheSwitchOfTheKeyOnTop)
{
    // At 670 x 76: white keys 95.43 wide from x = 1, 74 high; C# spans x 60.17..115.51, y 1..45.4.
    struct Case { float x, y; int key; const char* where; };
    const Case cases[] = {
        { 30.0f, 60.0f, 0, "C, below the black keys" },
        { 80.0f, 20.0f, 1, "C# where it overlaps C" },
        { 100.0f, 20.0f, 1, "C# where it overlaps D" },
        { 80.0f, 50.0f, 0, "C below C#" },
        { 100.0f, 50.0f, 2, "D below C#" },
        { 60.2f, 45.3f, 1, "C#'s bottom-left corner" },
        { 60.2f, 45.5f, 0, "just below C#" },
        { 115.4f, 20.0f, 1, "C#'s right edge" },
        { 115.6f, 20.0f, 2, "just right of C#" },
        { 95.5f, 60.0f, 0, "the drawn gap between C and D, left half" },
        { 97.0f, 60.0f, 2, "the drawn gap between C and D, right half" },
        { 1.0f, 1.0f, 0, "C's top-left corner" },
        { 30.0f, 74.9f, 0, "C's last row" },
        { 668.9f, 60.0f, 11, "H's right edge" },
        { 470.0f, 20.0f, 8, "G#" },
        { 580.0f, 20.0f, 10, "A#" },
        { 620.0f, 20.0f, 11, "H beside A#" },
        { 0.5f, 60.0f, -1, "left border" },
        { 30.0f, 0.5f, -1, "top border" },
        { 669.5f, 60.0f, -1, "right border" },
        { 30.0f, 75.0f, -1, "bottom border" },
        { -5.0f, 30.0f, -1, "outside" },
        { 700.0f, 30.0f, -1, "outside" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        // Each case gets a fresh fixture, so neither the switch states nor the repaint count carry
        // over from the case before.
        Fixture f;
        EXPECT_EQ (f.keyboard.getKeyAt ({ c.x, c.y }), c.key);

        auto& repaints = displaytest::RepaintCounter::attach (f.keyboard);
        const auto before = switchMask (f.processor);
        f.keyboard.mouseDown (mouseAt (f.keyboard, { c.x, c.y }));
        // The XOR keeps only the bits the click changed. A hit must flip exactly that key's bit
        // and repaint once. A miss in the border or outside must flip nothing and not repaint.
        const auto flipped = before ^ switchMask (f.processor);

        EXPECT_EQ (flipped, c.key >= 0 ? 1 << c.key : 0);
        EXPECT_EQ (repaints.total(), c.key >= 0 ? 1 : 0);
    }
}

TEST (ScaleKeyboard, ToggleIsOneGestureAndFlipsAroundTheMiddle)
{
    struct Case { float before; float after; };
    // 0.5 counts as off and flips to 1, while anything above 0.5 flips to 0. This matches
    // switchMask, which reads a switch as on only when its value is above 0.5.
    const Case cases[] = { { 0.0f, 1.0f }, { 0.5f, 1.0f }, { 0.51f, 0.0f }, { 1.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("switch at " + std::to_string (c.before));
        Fixture f;
        auto* parameter = f.processor.parameters.getParameter ("rm5");
        parameter->setValueNotifyingHost (c.before);

        GestureLog log;
        // The listener is attached after the starting value has been set, so the log holds only
        // what toggleNote does: one begin, one value change to the new value, then end.
        parameter->addListener (&log);
        f.keyboard.toggleNote (5);
        parameter->removeListener (&log);

        EXPECT_FLOAT_EQ (parameter->getValue(), c.after);
        EXPECT_EQ (log.events.joinIntoString (", "), "begin, value " + juce::String (c.after) + ", end");
    }
}

TEST (ScaleKeyboard, DoubleClickFlipsTwice)
{
    Fixture f;
    // This is the middle of the fourth white key (index 3 in whiteIndex, key 5), at about x = 335.
    // y = 60 lies below the black keys, so F is hit rather than a black key.
    const juce::Point<float> onF { 1.0f + 3.5f * 95.43f, 60.0f };
    f.keyboard.mouseDown (mouseAt (f.keyboard, onF, 1));
    EXPECT_EQ (switchMask (f.processor), 1 << 5);
    // A second mouseDown carrying a click count of 2 still toggles, so a double click leaves the
    // switch where it started.
    f.keyboard.mouseDown (mouseAt (f.keyboard, onF, 2));
    EXPECT_EQ (switchMask (f.processor), 0);
}

TEST (ScaleKeyboard, PackedStateCombinesTargetMaskNoteAndHeldNotes)
{
    struct Case { int target, note, held, packed; };
    // Going by these cases, the target mask fills the low 12 bits, note + 1 is multiplied by 4096,
    // and the held mask is shifted left by 20. Note -1 adds nothing, and note 60 adds 61 * 4096 =
    // 249856.
    const Case cases[] = {
        { 0xAB5, -1, 0, 0xAB5 },
        { 0xAB5, 60, 0, 61 * 4096 | 0xAB5 },
        { 0x091, 60, 0x091, 0x091 << 20 | 61 * 4096 | 0x091 },
        { 0xFFF, 127, 0xFFF, 0xFFF << 20 | 128 * 4096 | 0xFFF },
        { 0, -1, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note));
        EXPECT_EQ (ScaleKeyboard::packState (c.target, c.note, c.held), c.packed);
        // -1 is kept for the keyboard's state before its first tick, so no real combination of
        // inputs may pack to it.
        EXPECT_NE (ScaleKeyboard::packState (c.target, c.note, c.held), -1) << "-1 is the state before the first tick";
    }
}

TEST (ScaleKeyboard, TimerRepaintsOnlyWhenThePictureChanges)
{
    Fixture f;
    auto& repaints = displaytest::RepaintCounter::attach (f.keyboard);

    struct Step { const char* what; std::function<void (MelodrosselungProcessor&)> change; bool repaints; };
    // The steps run in order on one fixture, and each change builds on the ones before it. Pitch,
    // cents and output level are not part of the packed state, so changing them alone must not
    // repaint.
    const Step steps[] = {
        { "first tick: the picture its size brought", [] (auto&) {}, false },
        { "nothing changed", [] (auto&) {}, false },
        { "target note", [] (auto& p) { p.tuneReadout.note.store (62); }, true },
        { "same target note, other pitch", [] (auto& p) { p.tuneReadout.pitch.store (62.3f); p.tuneReadout.cents.store (-30.0f); }, false },
        { "note switch removes a target", [] (auto& p) { harness::setParameter (p, "rm4", 1.0f); }, true },
        { "switch of a note outside the scale", [] (auto& p) { harness::setParameter (p, "rm1", 1.0f); }, false },
        { "held notes without chord mode", [] (auto& p) { p.midiChordMask.store (0x091); }, true },
        { "chord mode", [] (auto& p) { harness::setParameter (p, "midi", 1.0f); }, true },
        { "key change while the chord sets the targets: other keys crossed", [] (auto& p) { harness::setParameter (p, "key", 2.0f); }, true },
        { "scale change while the chord sets the targets", [] (auto& p) { harness::setParameter (p, "scale", 2.0f); }, true },
        { "output level", [] (auto& p) { p.outputLevel.store (0.7f); }, false },
        { "chord released", [] (auto& p) { p.midiChordMask.store (0); }, true },
        { "target gone", [] (auto& p) { p.tuneReadout.note.store (-1); }, true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        repaints.reset();
        step.change (f.processor);
        // timerCallback is called by hand. A repaint is expected only when the newly packed state
        // differs from the one stored before, and the stored state must always equal packState of
        // the processor's current values.
        f.keyboard.timerCallback();
        EXPECT_EQ (repaints.total(), step.repaints ? 1 : 0);
        EXPECT_EQ (f.keyboard.getLastState(),
                   ScaleKeyboard::packState (f.processor.getTargetNoteMask(), f.processor.tuneReadout.note.load(),
                                             f.processor.midiChordMask.load()));
    }
}

TEST (ScaleKeyboard, HoverFollowsTheMouseAndRepaintsOnlyOnChange)
{
    Fixture f;
    auto& repaints = displaytest::RepaintCounter::attach (f.keyboard);

    struct Step { const char* what; float x, y; bool exit; int hovered; int repaintCount; };
    // The steps run in order on one fixture. hovered is the expected getHoveredKey, with -1 for no
    // key, and repaintCount is 1 only when the hovered key changes.
    const Step steps[] = {
        { "onto D#", 190.0f, 20.0f, false, 3, 1 },
        { "within D#", 200.0f, 30.0f, false, 3, 0 },
        { "onto E below D#", 200.0f, 60.0f, false, 4, 1 },
        { "into the border", 200.0f, 75.5f, false, -1, 1 },
        { "still in the border", 300.0f, 75.5f, false, -1, 0 },
        { "onto F", 300.0f, 60.0f, false, 5, 1 },
        { "leaving", 0.0f, 0.0f, true, -1, 1 },
        { "leaving again", 0.0f, 0.0f, true, -1, 1 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        repaints.reset();
        if (step.exit)
            f.keyboard.mouseExit (mouseAt (f.keyboard, { -1.0f, -1.0f }));
        else
            f.keyboard.mouseMove (mouseAt (f.keyboard, { step.x, step.y }));
        EXPECT_EQ (f.keyboard.getHoveredKey(), step.hovered);
        EXPECT_EQ (repaints.total(), step.repaintCount);
    }
}

TEST (ScaleKeyboard, ValuesNoEngineSendsStillDrawSanely)
{
    struct Case { int note; int held; int yellowKey; };
    // The note is reduced mod 12 to pick the yellow key, and negative notes light no key. A held
    // mask of -1 has all bits set, so every key is expected to show an orange dot.
    const Case cases[] = {
        { std::numeric_limits<int>::max(), 0, std::numeric_limits<int>::max() % 12 },
        { 1000, 0, 1000 % 12 },
        { -7, 0, -1 },
        { std::numeric_limits<int>::min(), -1, -1 },
        { 64, -1, 4 },           // every bit of the held mask set: dots on all keys, nothing else
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + ", held " + std::to_string (c.held));
        Fixture f;
        f.processor.tuneReadout.note.store (c.note);
        f.processor.midiChordMask.store (c.held);
        f.keyboard.timerCallback();
        // Even these out-of-range inputs must never pack to -1, or the next tick could not tell
        // that a state had already been stored.
        EXPECT_NE (f.keyboard.getLastState(), -1);

        const auto image = displaytest::render (f.keyboard);
        for (int k = 0; k < 12; ++k)
        {
            const auto r = f.keyboard.getKeyBounds (k);
            // The body is probed 8 right of a white key's left edge at y 55, below the black keys,
            // or 6 right of a black key's left edge at y 9.
            const auto body = image.getPixelAt ((int) r.getX() + (ScaleKeyboard::isBlackKey (k) ? 6 : 8),
                                                ScaleKeyboard::isBlackKey (k) ? 9 : 55);
            EXPECT_EQ (displaytest::near (body, Palette::warmYellow), k == c.yellowKey) << "key " << k;

            const auto dot = image.getPixelAt ((int) r.getCentreX(), 13);
            EXPECT_EQ (displaytest::near (dot, Palette::orange), c.held == -1) << "key " << k;
        }
    }
}

TEST (ScaleKeyboard, PictureShowsTargetsCrossesCurrentNoteHeldNotesAndHover)
{
    const auto background = juce::Colours::black;
    // on() blends a translucent colour over the black background, which is the colour a
    // translucent fill is expected to show in the rendered image.
    const auto on = [background] (juce::Colour c) { return displaytest::over (background, c); };

    enum Spot { body, cross, dot };
    struct Probe { int key; Spot spot; juce::Colour colour; bool expected; };
    struct Case
    {
        const char* name;
        std::function<void (MelodrosselungProcessor&, ScaleKeyboard&)> setUp;
        std::vector<Probe> probes;
    };

    // Moves the mouse 6 right of the key's left edge and 8 above its bottom. For a white key this
    // point lies below the black keys, so that white key is the one hovered.
    const auto hoverAt = [] (ScaleKeyboard& k, int key)
    {
        const auto r = k.getKeyBounds (key);
        k.mouseMove (mouseAt (k, { r.getX() + 6.0f, r.getBottom() - 8.0f }));
    };

    const Case cases[] = {
        { "C major: scale notes lit, others dark, no cross",
          [] (auto&, auto&) {},
          { { 0, body, on (juce::Colour (0xd92aa7ff)), true }, { 11, body, on (juce::Colour (0xd92aa7ff)), true },
            { 1, body, Palette::deepBackground, true }, { 6, body, Palette::deepBackground, true },
            { 1, cross, Palette::lightRed, false }, { 4, cross, Palette::lightRed, false } } },
        { "chromatic: black keys lit darker",
          [] (auto& p, auto&) { harness::setParameter (p, "scale", 0.0f); },
          { { 1, body, juce::Colour (0xff1f7bbc), true }, { 10, body, juce::Colour (0xff1f7bbc), true } } },
        { "E removed: crossed and dark",
          [] (auto& p, auto&) { harness::setParameter (p, "rm4", 1.0f); },
          { { 4, body, juce::Colour (0xff1a3560), true }, { 4, cross, Palette::lightRed, true },
            { 2, cross, Palette::lightRed, false } } },
        { "chromatic with C# removed: the black key is crossed",
          [] (auto& p, auto&) { harness::setParameter (p, "scale", 0.0f); harness::setParameter (p, "rm1", 1.0f); },
          { { 1, cross, Palette::lightRed, true }, { 1, body, Palette::deepBackground, true } } },
        { "current target note yellow",
          [] (auto& p, auto&) { p.tuneReadout.note.store (62); },
          { { 2, body, Palette::warmYellow, true }, { 0, body, on (juce::Colour (0xd92aa7ff)), true } } },
        { "current target note outside the mask is yellow too",
          [] (auto& p, auto&) { p.tuneReadout.note.store (61); },
          { { 1, body, Palette::warmYellow, true } } },
        { "chord mode: held G lit with a dot, other scale notes crossed",
          [] (auto& p, auto&) { harness::setParameter (p, "midi", 1.0f); p.midiChordMask.store (1 << 7); },
          { { 7, body, on (juce::Colour (0xd92aa7ff)), true }, { 7, dot, Palette::orange, true },
            { 0, cross, Palette::lightRed, true }, { 7, cross, Palette::lightRed, false },
            { 0, dot, Palette::orange, false } } },
        { "hover over a lit white key",
          [hoverAt] (auto&, auto& k) { hoverAt (k, 2); },
          { { 2, body, on (juce::Colour (0xd954b8ff)), true } } },
        { "hover over a removed white key",
          [hoverAt] (auto& p, auto& k) { harness::setParameter (p, "rm4", 1.0f); hoverAt (k, 4); },
          { { 4, body, juce::Colour (0xff475d7f), true } } },
        { "hover over a dark black key",
          [] (auto&, auto& k) { k.mouseMove (mouseAt (k, { 80.0f, 10.0f })); },
          { { 1, body, juce::Colour (0xff374359), true } } },
        { "hover over the current target note",
          [hoverAt] (auto& p, auto& k) { p.tuneReadout.note.store (62); hoverAt (k, 2); },
          { { 2, body, juce::Colour (0xffffd865), true } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        c.setUp (f.processor, f.keyboard);
        // One tick is run so the keyboard picks up the processor state set just before, since the
        // keyboard reads that state on its ticks.
        f.keyboard.timerCallback();
        const auto image = displaytest::render (f.keyboard, background);

        for (const auto& probe : c.probes)
        {
            const auto r = f.keyboard.getKeyBounds (probe.key);
            const bool black = ScaleKeyboard::isBlackKey (probe.key);
            // White keys are probed inside a 1.5 inset on each side. The cross is probed at its
            // assumed middle, y + (h - 24) / 2: for a 74-high white key that is 1 + 25 = 26. The
            // dot is probed 12 below the key's top.
            const auto left = black ? r.getX() : r.getX() + 1.5f;
            const auto width = black ? r.getWidth() : r.getWidth() - 3.0f;
            const auto cx = left + width / 2.0f;

            juce::Point<float> at;
            switch (probe.spot)
            {
                case body:  at = black ? juce::Point<float> (left + 6.0f, 9.0f) : juce::Point<float> (left + 6.0f, 55.0f); break;
                case cross: at = { cx, r.getY() + std::max (r.getHeight() - 24.0f, 0.0f) / 2.0f }; break;
                case dot:   at = { cx, r.getY() + 12.0f }; break;
            }

            const auto pixel = image.getPixelAt ((int) at.x, (int) at.y);
            SCOPED_TRACE ("key " + std::to_string (probe.key) + " at " + at.toString().toStdString() + ": "
                          + pixel.toDisplayString (true).toStdString());
            // A tolerance of 4 per channel is allowed. An expected value of false means that
            // colour must not appear at that spot.
            EXPECT_EQ (displaytest::near (pixel, probe.colour, 4), probe.expected);
        }
    }

    // A picture to look at: E removed, D the current target, G and H held (not in chord mode).
    Fixture f;
    // These settings give an image to save and inspect by eye; nothing here is asserted.
    harness::setParameter (f.processor, "rm4", 1.0f);
    f.processor.tuneReadout.note.store (62);
    f.processor.midiChordMask.store (1 << 7 | 1 << 11);
    displaytest::savePng (displaytest::render (f.keyboard, Palette::darkNavy), "scale-keyboard");
}
