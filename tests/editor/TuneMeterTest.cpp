#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "MelodrosselungProcessor.h"
#include "Palette.h"
#include "TuneMeter.h"

#include <limits>

namespace
{
    struct Readout { float pitch, cents, frequency; int note; };

    void publish (MelodrosselungProcessor& processor, const Readout& r)
    {
        processor.tuneReadout.pitch.store (r.pitch);
        processor.tuneReadout.cents.store (r.cents);
        processor.tuneReadout.frequency.store (r.frequency);
        processor.tuneReadout.note.store (r.note);
    }

    const Readout unvoiced { -1.0f, 0.0f, 0.0f, -1 };

    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    // Pixels of the live note name's yellow-to-orange gradient.
    int warmPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                count += c.getRed() > 200 && c.getGreen() > 100 && c.getBlue() < 90 ? 1 : 0;
            }
        return count;
    }

    const juce::Rectangle<int> nameArea { 10, 26, 220, 86 };   // inside the panel's outline
}

TEST (TuneMeter, NoteNameHoldsForTwentyTicksAfterTheTarget)
{
    struct Step { int note; int heldNote; int holdTicks; const char* text; };

    // One row per tick: the readout's target note, then what the meter holds afterwards.
    std::vector<Step> steps = { { -1, -1, 0, "--" }, { 69, 69, 20, "A4" }, { 60, 60, 20, "C4" } };
    for (int i = 1; i <= 19; ++i)
        steps.push_back ({ -1, 60, 20 - i, "C4" });
    steps.push_back ({ -1, -1, 0, "--" });       // the 20th tick without target clears the name
    steps.push_back ({ -1, -1, 0, "--" });
    for (int i = 1; i <= 5; ++i)
        steps.push_back ({ -1, -1, 0, "--" });
    steps.push_back ({ 62, 62, 20, "D4" });
    for (int i = 1; i <= 10; ++i)
        steps.push_back ({ -1, 62, 20 - i, "D4" });
    steps.push_back ({ 64, 64, 20, "E4" });      // a target restarts the hold

    MelodrosselungProcessor processor;
    TuneMeter meter (processor);

    for (size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE ("tick " + std::to_string (i) + ", note " + std::to_string (steps[i].note));
        publish (processor, { steps[i].note >= 0 ? (float) steps[i].note : -1.0f, 0.0f, 0.0f, steps[i].note });
        meter.timerCallback();
        EXPECT_EQ (meter.getHeldNote(), steps[i].heldNote);
        EXPECT_EQ (meter.getNoteHoldTicks(), steps[i].holdTicks);
        EXPECT_EQ (meter.getNoteText(), steps[i].text);
        EXPECT_EQ (meter.isLive(), steps[i].note >= 0);
    }
}

TEST (TuneMeter, StatusLineNamesFrequencyAndRoundedDeviation)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { Readout readout; const char* text; };
    const Case cases[] = {
        { { 69.123f, 0.0f, 443.14f, 69 }, "Eingang 443.1 Hz  \xc2\xb7  +12 ct" },
        { { 68.9f, 0.0f, 437.5f, 69 }, "Eingang 437.5 Hz  \xc2\xb7  -10 ct" },
        { { 69.004f, 0.0f, 440.0f, 69 }, "Eingang 440.0 Hz  \xc2\xb7  0 ct" },
        { { 68.996f, 0.0f, 440.0f, 69 }, "Eingang 440.0 Hz  \xc2\xb7  0 ct" },
        { { 72.0f, 0.0f, 523.26f, 69 }, "Eingang 523.3 Hz  \xc2\xb7  +300 ct" },      // beyond the bar: full number
        { { 69.0f, 0.0f, 440.0f, -1 }, "kein Ton erkannt" },                           // no target
        { { -1.0f, 0.0f, 0.0f, 69 }, "kein Ton erkannt" },                             // target but unvoiced
        { { nan, 0.0f, 440.0f, 69 }, "kein Ton erkannt" },
        { { inf, 0.0f, 440.0f, 69 }, "kein Ton erkannt" },
        { { 69.5f, 0.0f, nan, 69 }, "Eingang 0.0 Hz  \xc2\xb7  +50 ct" },
        { { 69.5f, 0.0f, 440.0f, std::numeric_limits<int>::max() }, "Eingang 440.0 Hz  \xc2\xb7  -10000000 ct" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        MelodrosselungProcessor processor;
        TuneMeter meter (processor);
        publish (processor, c.readout);
        meter.timerCallback();
        EXPECT_EQ (meter.getStatusText(), utf8 (c.text));
    }
}

TEST (TuneMeter, CorrectionIsSmoothedByHalfPerTick)
{
    MelodrosselungProcessor processor;
    TuneMeter meter (processor);

    const float expected[] = { 20.0f, 30.0f, 35.0f, 37.5f };
    for (auto e : expected)
    {
        publish (processor, { 69.4f, 40.0f, 450.0f, 69 });
        meter.timerCallback();
        EXPECT_FLOAT_EQ (meter.getShownCents(), e);
    }

    // Unvoiced: the engine reports 0 and the shown value halves; a value that is not a number counts as 0.
    publish (processor, unvoiced);
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.getShownCents(), 18.75f);

    for (auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        publish (processor, { 69.4f, bad, 450.0f, 69 });
        meter.timerCallback();
        ASSERT_TRUE (std::isfinite (meter.getShownCents()));
    }

    EXPECT_FLOAT_EQ (meter.getShownCents(), 18.75f / 4.0f);
}

TEST (TuneMeter, CentsBarNeedleColourAndPinning)
{
    // A bar 208 wide at (16, 30): centre at x = 120; the needle runs 3 units above the track.
    const juce::Rectangle<float> bar (16.0f, 30.0f, 208.0f, 14.0f);
    const int probeRow = 28;

    struct Case { float cents; bool active; int needleX; juce::Colour colour; };
    const Case cases[] = {
        { 9.99f, true, 130, Palette::accentBlue },
        { 10.0f, true, 130, Palette::orange },
        { -10.0f, true, 110, Palette::orange },
        { -9.99f, true, 110, Palette::accentBlue },
        { 0.0f, true, 118, Palette::accentBlue },       // left half of the needle, beside the white centre line
        { 250.0f, true, 222, Palette::orange },         // pinned to the right end (224)
        { -1000.0f, true, 16, Palette::orange },        // pinned to the left end (16)
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("cents " + std::to_string (c.cents));
        juce::Image image (juce::Image::ARGB, 240, 70, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        TuneMeter::drawCentsBar (g, "EINGANG ZUM ZIELTON", bar, c.cents, c.active, false);
        EXPECT_TRUE (displaytest::near (image.getPixelAt (c.needleX, probeRow), c.colour))
            << image.getPixelAt (c.needleX, probeRow).toDisplayString (true);
    }

    // Inactive, or the correction bar: no needle anywhere above the track, only the white centre line.
    for (bool isCorrection : { false, true })
    {
        SCOPED_TRACE (isCorrection ? "correction bar" : "inactive input bar");
        juce::Image image (juce::Image::ARGB, 240, 70, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        TuneMeter::drawCentsBar (g, "X", bar, 30.0f, ! isCorrection ? false : true, isCorrection);
        EXPECT_EQ (displaytest::countPixelsNot (image, { 16, probeRow, 103, 1 }, juce::Colours::black), 0);
        EXPECT_EQ (displaytest::countPixelsNot (image, { 121, probeRow, 103, 1 }, juce::Colours::black), 0);
        EXPECT_TRUE (displaytest::near (image.getPixelAt (120, probeRow), juce::Colours::white, 140)) << "centre line";
    }
}

TEST (TuneMeter, CorrectionFillRunsFromTheCentre)
{
    // Drawn eight times larger, so that narrow fills cover whole pixels. The white centre line covers
    // 119.5..120.5, so fills are probed just beside it.
    const juce::Rectangle<float> bar (16.0f, 30.0f, 208.0f, 14.0f);
    const float scale = 8.0f;
    const auto trackColour = Palette::deepBackground;

    struct Case { float cents; bool active; bool filled; float probeX; };
    const Case cases[] = {
        { 0.8f, true, true, 120.6f },      // 0.83 units right of the centre
        { 0.8f, true, false, 119.4f },     // nothing on the other side
        { -0.8f, true, true, 119.4f },
        { -0.8f, true, false, 120.6f },
        { 50.0f, true, true, 170.5f },
        { 50.0f, false, false, 170.5f },   // not live: no fill
        { 500.0f, true, true, 222.5f },    // pinned to the bar's end
        { -500.0f, true, true, 17.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("cents " + std::to_string (c.cents) + (c.active ? ", live" : ", not live") + ", x " + std::to_string (c.probeX));
        juce::Image image (juce::Image::ARGB, (int) (240 * scale), (int) (70 * scale), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        g.addTransform (juce::AffineTransform::scale (scale));
        TuneMeter::drawCentsBar (g, "KORREKTUR", bar, c.cents, c.active, true);

        const auto pixel = image.getPixelAt ((int) (c.probeX * scale), (int) (37.0f * scale));
        EXPECT_EQ (! displaytest::near (pixel, trackColour, 8), c.filled) << pixel.toDisplayString (true);
    }
}

TEST (TuneMeter, PictureOfNewLiveAndFadingMeter)
{
    MelodrosselungProcessor processor;
    TuneMeter meter (processor);
    meter.setSize (240, 300);

    // New: "--", no needle.
    auto image = displaytest::render (meter);
    displaytest::savePng (image, "tune-meter-new");
    EXPECT_EQ (warmPixels (image, nameArea), 0);
    EXPECT_GT (displaytest::countPixelsNot (image, nameArea, displaytest::over (juce::Colours::black, Palette::deepBackground.withAlpha (Palette::panelBodyAlpha)), 20), 50)
        << "the grey dashes";
    EXPECT_EQ (displaytest::countPixelsNear (image, { 16, 169, 208, 2 }, Palette::accentBlue, 20), 0) << "no needle";

    // Live: the name in the warm gradient and the needle at +30 cents (x = 120 + 31.2).
    publish (processor, { 69.3f, 25.0f, 447.7f, 69 });
    meter.timerCallback();
    image = displaytest::render (meter);
    displaytest::savePng (image, "tune-meter-live");
    EXPECT_GT (warmPixels (image, nameArea), 200);
    EXPECT_TRUE (displaytest::near (image.getPixelAt (151, 170), Palette::orange)) << image.getPixelAt (151, 170).toDisplayString (true);

    // The target gone: the name stays, grey, and no needle.
    publish (processor, unvoiced);
    meter.timerCallback();
    image = displaytest::render (meter);
    displaytest::savePng (image, "tune-meter-fading");
    EXPECT_EQ (meter.getNoteText(), "A4");
    EXPECT_EQ (warmPixels (image, nameArea), 0);
    EXPECT_GT (displaytest::countPixelsNot (image, nameArea, displaytest::over (juce::Colours::black, Palette::deepBackground.withAlpha (Palette::panelBodyAlpha)), 20), 200);
    EXPECT_FALSE (displaytest::near (image.getPixelAt (151, 170), Palette::orange, 40));
}

TEST (TuneMeter, RepaintsWhenWhatItShowsChangesAndOnlyThen)
{
    using displaytest::PaintAfter;
    MelodrosselungProcessor processor;
    TuneMeter meter (processor);
    meter.setSize (240, 300);

    const auto readout = [&processor] (const Readout& r) { return [&processor, r] { publish (processor, r); }; };
    const auto nothing = [] {};
    const Readout steady { 69.2f, 0.0f, 445.1f, 69 };

    std::vector<displaytest::RepaintStep> steps = {
        { "the first tick: nothing new since the meter was made", nothing, false },
        { "nothing new", nothing, false },
        { "a target note, live", readout (steady), true },
        { "the same readings", nothing, false },
        { "the input's pitch moves", readout ({ 69.25f, 0.0f, 445.1f, 69 }), true },
        { "the frequency moves", readout ({ 69.25f, 0.0f, 445.3f, 69 }), true },
        { "a correction: the smoothed value moves", readout ({ 69.25f, 10.0f, 445.3f, 69 }), true },
        { "another target note", readout ({ 69.25f, 10.0f, 445.3f, 70 }), true },
        { "a target without voiced input", readout ({ -1.0f, 0.0f, 0.0f, 70 }), true },

        // The correction halves on every tick: 3.75, 1.9 and 0.94 cents fill more than half a pixel
        // of the 208-unit bar (about 0.48 cents), 0.47 no longer does, and from there on the bar
        // looks the same.
        { "the correction fades: 1.9 cents", nothing, true },
        { "0.94 cents", nothing, true },
        { "0.47 cents: the fill is gone", nothing, true },
        { "0.23 cents", nothing, false },
        { "only the frequency moves, which is not shown without voiced input", readout ({ -1.0f, 0.0f, 312.0f, 70 }), false },
        { "a correction beyond +100 cents", readout ({ -1.0f, 250.0f, 0.0f, 70 }), true },
        { "further beyond: the fill stays pinned at the end", readout ({ -1.0f, 1000.0f, 0.0f, 70 }), false },
        { "the target gone: the name turns grey", readout (unvoiced), true },
    };

    // Without a target the correction still halves on every tick, but nothing shows it; the held name
    // gives way to "--" on the 20th tick without a target.
    for (int tick = 2; tick < TuneMeter::noteHoldLength; ++tick)
        steps.push_back ({ "tick " + std::to_string (tick) + " without a target", nothing, false });
    steps.push_back ({ "the hold runs out", nothing, true });
    steps.push_back ({ "then nothing new", nothing, false });

    // The window painting only part of the meter after a tick changes nothing: the repaint asked for
    // is still due.
    steps.push_back ({ "a target, the window paints a part", readout (steady), true, PaintAfter::part });
    steps.push_back ({ "the next tick: nothing new", nothing, false });
    steps.push_back ({ "then nothing new", nothing, false });
    steps.push_back ({ "a new size", [&] { meter.setSize (200, 300); }, true });
    steps.push_back ({ "then nothing new", nothing, false });

    displaytest::checkRepaints (meter, meter, steps);
}
