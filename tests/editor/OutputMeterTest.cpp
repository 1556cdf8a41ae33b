#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "OutputMeter.h"
#include "Palette.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    struct MeterState { float level, peak; int holdTicks; };

    // Feeds one value per tick and returns the meter's state after each.
    std::vector<MeterState> runTicks (const std::vector<float>& inputs)
    {
        std::atomic<float> source { 0.0f };
        OutputMeter meter (source);
        std::vector<MeterState> states;

        for (auto in : inputs)
        {
            source.store (in);
            meter.timerCallback();
            states.push_back ({ meter.getLevel(), meter.getPeak(), meter.getPeakHoldTicks() });
        }

        return states;
    }

    std::vector<float> oneThenSilence (float first, int silentTicks)
    {
        std::vector<float> inputs ((size_t) silentTicks + 1, 0.0f);
        inputs[0] = first;
        return inputs;
    }

    constexpr float meterWidth = 12.0f, meterHeight = 146.0f;
}

TEST (OutputMeter, LevelAndPeakBallistics)
{
    struct Case
    {
        const char* name;
        std::vector<float> inputs;
        int tick;                      // index into the ticks, 0 = after the first
        float level, peak;
        int holdTicks;                 // checked where >= -1; -2 leaves it out
    };

    const auto pow = [] (double base, int n) { return (float) std::pow (base, n); };

    const Case cases[] = {
        { "silence keeps everything at zero and re-arms the hold", std::vector<float> (10, 0.0f), 9, 0.0f, 0.0f, 45 },
        { "a rise is taken at once", { 0.2f, 0.5f }, 1, 0.5f, 0.5f, 45 },
        { "a full-scale tick shows full scale", oneThenSilence (1.0f, 0), 0, 1.0f, 1.0f, 45 },
        { "release: 0.85 per tick from the shown level", oneThenSilence (1.0f, 3), 3, pow (0.85, 3), 1.0f, 42 },
        { "a value a little below the shown level still releases", { 1.0f, 0.95f }, 1, 0.85f, 1.0f, 44 },
        { "the peak holds for 45 ticks", oneThenSilence (1.0f, 45), 45, pow (0.85, 45), 1.0f, 0 },
        { "then falls by 0.92 per tick", oneThenSilence (1.0f, 46), 46, pow (0.85, 46), 0.92f, -1 },
        { "and keeps falling", oneThenSilence (1.0f, 50), 50, pow (0.85, 50), pow (0.92, 5), -2 },
        { "an equal value re-arms the hold", { 0.5f, 0.3f, 0.3f, 0.5f }, 3, 0.5f, 0.5f, 45 },
        { "a new peak during the fall takes over", [] { auto v = oneThenSilence (1.0f, 60); v.push_back (0.3f); return v; }(),
          61, 0.3f, 0.3f, 45 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto states = runTicks (c.inputs);
        ASSERT_LT ((size_t) c.tick, states.size());
        const auto& s = states[(size_t) c.tick];
        EXPECT_NEAR (s.level, c.level, 1.0e-5f);
        EXPECT_NEAR (s.peak, c.peak, 1.0e-5f);
        if (c.holdTicks >= -1)
        {
            EXPECT_EQ (s.holdTicks, c.holdTicks);
        }
    }
}

TEST (OutputMeter, SteadyReadingShowsSteadily)
{
    // A constant reading (a held tone, or the last level of a stopped host) shows as one bar and one
    // peak line that stand still: from the tick given on, the shown level and peak equal the reading,
    // and after it the meter asks for no repaint. The first ticks rise to the reading, or fall to it.
    struct Case
    {
        const char* name;
        std::vector<float> before;     // readings before the steady one
        float steady;
        int settledBy;                 // the first tick (counting from 0) that shows the reading
    };

    const Case cases[] = {
        { "a level from silence", {}, 0.5f, 0 },
        { "full scale", {}, 1.0f, 0 },
        { "above full scale, with the red peak line", {}, 1.2f, 0 },
        { "below -60 dB, on the floor", {}, 1.0e-4f, 0 },
        { "silence", {}, 0.0f, 0 },
        // The bar releases from 1.0 below 0.3 in 8 ticks and the reading takes it over on the 9th; the
        // peak holds 45 ticks, then falls by 0.92 a tick, below 0.3 on the 15th, and the reading takes
        // it over on tick 61.
        { "a level below a louder one: the bar and the peak fall to it", { 1.0f }, 0.3f, 61 },
    };

    constexpr int ticks = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::atomic<float> source { 0.0f };
        OutputMeter meter (source);
        meter.setSize ((int) meterWidth, (int) meterHeight);
        auto& repaints = displaytest::RepaintCounter::attach (meter);

        auto inputs = c.before;
        inputs.resize (inputs.size() + (size_t) ticks, c.steady);

        for (int tick = 0; tick < (int) inputs.size(); ++tick)
        {
            repaints.reset();
            source.store (inputs[(size_t) tick]);
            meter.timerCallback();

            if (tick >= c.settledBy)
            {
                SCOPED_TRACE ("tick " + std::to_string (tick));
                ASSERT_EQ (meter.getLevel(), c.steady);
                ASSERT_EQ (meter.getPeak(), c.steady);
                if (tick > c.settledBy)
                {
                    ASSERT_EQ (repaints.total(), 0) << "a repaint of a steady picture";
                }
            }
        }
    }
}

TEST (OutputMeter, PeakCounterStaysBelowZeroUntilTheNextPeak)
{
    auto inputs = oneThenSilence (1.0f, 200);
    const auto states = runTicks (inputs);

    for (size_t tick = 46; tick < states.size(); ++tick)
    {
        SCOPED_TRACE ("tick " + std::to_string (tick));
        ASSERT_LT (states[tick].holdTicks, 0);
        ASSERT_LT (states[tick].peak, states[tick - 1].peak);
    }

    EXPECT_LT (20.0f * std::log10 (states.back().peak), -60.0f) << "about 83 ticks take full scale below -60 dB";
}

TEST (OutputMeter, ReadingsThatAreNotLevelsNeverStick)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    for (auto bad : { nan, inf, -inf, -1.0f })
    {
        SCOPED_TRACE ("reading " + std::to_string (bad));
        const auto states = runTicks ({ 0.8f, bad, bad, 0.5f, 0.5f });

        for (const auto& s : states)
        {
            ASSERT_TRUE (std::isfinite (s.level));
            ASSERT_TRUE (std::isfinite (s.peak));
        }

        // After the bad readings the meter follows the level again.
        EXPECT_NEAR (states[1].level, 0.8f * 0.85f, 1.0e-6f);
        EXPECT_NEAR (states.back().level, 0.5f, 1.0e-6f);
        EXPECT_NEAR (states.back().peak, 0.8f, 1.0e-6f);
    }
}

TEST (OutputMeter, LevelToYCoversMinus60ToPlus6Decibels)
{
    const juce::Rectangle<float> area (0.0f, 0.0f, meterWidth, meterHeight);
    const auto yOfDb = [] (float dB) { return meterHeight - (dB + 60.0f) / 66.0f * meterHeight; };

    struct Case { float gain; float expectedY; };
    const Case cases[] = {
        { 1.0f, 13.2727f },                     // 0 dB mark
        { 1.4f, 6.8077f },                      // red end of the gradient
        { 0.5f, yOfDb (20.0f * std::log10 (0.5f)) },
        { 0.001f, meterHeight },                // exactly -60 dB
        { 0.0001f, meterHeight },               // below -60 dB
        { 0.0f, meterHeight },
        { -0.5f, meterHeight },
        { 1.995262f, 0.0f },                    // +6 dB
        { 10.0f, 0.0f },
        { std::numeric_limits<float>::infinity(), 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), meterHeight },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("gain " + std::to_string (c.gain));
        EXPECT_NEAR (OutputMeter::levelToY (c.gain, area), c.expectedY, 1.0e-3f);
    }

    EXPECT_NEAR (OutputMeter::levelToY (1.0f, area.withY (100.0f)), 113.2727f, 1.0e-3f) << "offset by the area's top";
}

TEST (OutputMeter, PictureShowsZeroDecibelMarkBarAndPeakLine)
{
    const auto body = Palette::deepBackground;

    struct Case
    {
        const char* name;
        std::vector<float> inputs;
        juce::Colour peakColour;
        int peakRow;       // a row fully covered by the 2-unit peak line
        int barRow;        // a row inside the bar
        int emptyRow;      // a row above the bar and the line
    };

    const Case cases[] = {
        // y(1.2) = 9.77: line 8.77..10.77, bar from 9.77 down to 143.
        { "above full scale", { 1.2f }, Palette::red, 9, 100, 5 },
        // y(0.5) = 26.56: line 25.56..27.56.
        { "below full scale", { 0.5f }, Palette::white, 26, 100, 20 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::atomic<float> source { 0.0f };
        OutputMeter meter (source);
        meter.setSize ((int) meterWidth, (int) meterHeight);

        for (auto in : c.inputs)
        {
            source.store (in);
            meter.timerCallback();
        }

        const auto image = displaytest::render (meter);
        displaytest::savePng (image, juce::String ("output-meter-") + (c.peakColour == Palette::red ? "red" : "white"));

        EXPECT_TRUE (displaytest::near (image.getPixelAt (5, c.peakRow), c.peakColour)) << image.getPixelAt (5, c.peakRow).toDisplayString (true);
        EXPECT_FALSE (displaytest::near (image.getPixelAt (5, c.barRow), body, 10)) << "bar drawn at row " << c.barRow;
        EXPECT_TRUE (displaytest::near (image.getPixelAt (5, c.emptyRow), body)) << "nothing above the bar";
        EXPECT_TRUE (displaytest::near (image.getPixelAt (1, c.barRow), body)) << "the bar keeps 3 units from the sides";

        // The 0 dB mark at y = 13.27 runs over the whole width, outside the bar too: row 13 is mostly
        // steel blue, the rows around it are body.
        const auto markRow = image.getPixelAt (1, 13);
        EXPECT_TRUE (displaytest::near (markRow, displaytest::over (body, Palette::steelBlue.withMultipliedAlpha (0.73f)), 6))
            << markRow.toDisplayString (true);
        EXPECT_TRUE (displaytest::near (image.getPixelAt (1, 11), body));
        EXPECT_TRUE (displaytest::near (image.getPixelAt (1, 16), body));
    }
}

TEST (OutputMeter, SilentMeterShowsNoBar)
{
    std::atomic<float> source { 0.0f };
    OutputMeter meter (source);
    meter.setSize ((int) meterWidth, (int) meterHeight);
    meter.timerCallback();

    const auto image = displaytest::render (meter);
    // y(0) = 146: the peak line covers 145..147, where the outline is drawn over it.
    EXPECT_TRUE (displaytest::near (image.getPixelAt (5, 145), Palette::steelBlue));
    EXPECT_TRUE (displaytest::near (image.getPixelAt (5, 144), Palette::deepBackground));
    EXPECT_EQ (displaytest::countPixelsNot (image, { 3, 20, 6, 120 }, Palette::deepBackground), 0) << "no bar";
}

TEST (OutputMeter, RepaintsItsOwnAreaWhenWhatItShowsChangesAndOnlyThen)
{
    using displaytest::PaintAfter;
    std::atomic<float> source { 0.0f };
    OutputMeter meter (source);
    meter.setSize ((int) meterWidth, (int) meterHeight);

    const auto input = [&source] (float value) { return [&source, value] { source.store (value); }; };
    const auto nothing = [] {};

    std::vector<displaytest::RepaintStep> steps = {
        { "the first tick: silence, as the meter was made", nothing, false },
        { "silence", nothing, false },
        { "a level", input (0.5f), true },
        { "the same level: bar and peak hold", nothing, false },
        { "a level far below -60 dB", input (1.0e-5f), true },
        { "a peak above full scale turns the line red", input (1.2f), true },
    };

    // Silence after the peak: the bar falls to the floor (-60 dB) within about 45 ticks, the peak line
    // holds for 45 ticks and then falls to the floor too. Every tick that moves either repaints; once
    // both lie on the floor nothing changes any more.
    for (int tick = 1; tick <= 45; ++tick)
        steps.push_back ({ "silent tick " + std::to_string (tick), input (0.0f), tick <= 44 });
    steps.push_back ({ "the peak starts to fall", nothing, true });
    for (int tick = 47; tick < 150; ++tick)
    {
        // The line moves while it was above -60 dB (0.001): 1.2 * 0.92^n is for n up to 85.
        const auto previousPeak = 1.2 * std::pow (0.92, tick - 46);
        steps.push_back ({ "silent tick " + std::to_string (tick), nothing, previousPeak > 0.001 });
    }

    // Above +6 dB bar and line stop at the top edge, so the bar's first release step shows nothing new,
    // even though the window painted only part of the meter after the jump: the repaint asked for
    // is still due, and whenever it comes it draws the picture of that tick.
    steps.push_back ({ "far above +6 dB, the window paints a part", input (2.5f), true, PaintAfter::part });
    steps.push_back ({ "the bar releases within the top: nothing new", input (0.0f), false });
    steps.push_back ({ "the bar leaves the top", nothing, true });
    steps.push_back ({ "a new size", [&] { meter.setSize ((int) meterWidth, (int) meterHeight - 20); }, true });

    displaytest::checkRepaints (meter, meter, steps);
}
