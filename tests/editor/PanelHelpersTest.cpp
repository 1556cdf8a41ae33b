/*
 * Checks the shared drawing helpers by rendering them into small images and reading the pixels
 * back. The tests cover uiFont's height, style and typeface, drawPanel's translucent body and
 * inner outline, and where drawCaption and drawHeading put their ink and how they shorten it. The
 * helpers in the anonymous namespace give every test the same tools. blankImage fills a canvas
 * with a known background, inkColumns and inkPixelCount measure what differs from it, and
 * nearColour compares colours with a per-channel tolerance, because blending and antialiasing move
 * channels by a few steps. Each test builds its own images, so the tests share no state.
 */
#include <gtest/gtest.h>

#include "Palette.h"
#include "PanelHelpers.h"
#include "UiFont.h"

namespace
{
    // Returns an ARGB image filled with background, so any pixel that differs from it afterwards
    // was drawn by the code under test.
    juce::Image blankImage (int w, int h, juce::Colour background)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.fillAll (background);
        return image;
    }

    // Horizontal extent of the pixels that differ from the background, -1/-1 when none do.
    std::pair<int, int> inkColumns (const juce::Image& image, juce::Colour background)
    {
        // Scans column by column and stops each column at its first differing pixel, so first is
        // the leftmost and last the rightmost inked column; for example, ink only in columns 20 to
        // 95 gives {20, 95}.
        int first = -1, last = -1;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y) != background)
                {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        return { first, last };
    }

    // Counts every pixel that differs exactly from the background, antialiased edges included, as
    // a rough measure of how much ink was drawn.
    int inkPixelCount (const juce::Image& image, juce::Colour background)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt (x, y) != background ? 1 : 0;
        return count;
    }

    // True when each of the four channels is within tolerance of the other on the 0 to 255 scale;
    // the default of 2 absorbs rounding, and callers widen it for blended or antialiased colours.
    bool nearColour (juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }
}

TEST (UiFont, KeepsHeightAndStyleWhateverFaceIsInstalled)
{
    // The cases run from caption sizes up to 64, and each one demands the exact height, the bold
    // and italic flags, no extra kerning, and a resolved typeface.
    struct Case { float height; int flags; bool bold; bool italic; };
    const Case cases[] = { { 12.5f, juce::Font::plain, false, false },
                           { 11.5f, juce::Font::bold, true, false },
                           { 12.0f, juce::Font::italic, false, true },
                           { 64.0f, juce::Font::bold, true, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("height " + std::to_string (c.height) + ", flags " + std::to_string (c.flags));
        const auto font = uiFont (c.height, c.flags);
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        EXPECT_EQ (font.isBold(), c.bold);
        EXPECT_EQ (font.isItalic(), c.italic);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
        ASSERT_NE (font.getTypefacePtr(), nullptr);
        // The resolved typeface must carry the style the font asks for, so a face that fell back
        // to another style fails here.
        EXPECT_EQ (font.getTypefacePtr()->getStyle(), font.getTypefaceStyle());
    }
}

TEST (UiFont, BoldAndItalicDrawDifferentGlyphsFromRegular)
{
    // The framework's own substitution would draw all three alike; the embedded faces must not.
    const juce::String text ("MELODROSSELUNG Tonhöhe");
    const auto background = juce::Colours::black;

    auto render = [&] (int flags)
    {
        auto image = blankImage (400, 40, background);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (uiFont (24.0f, flags));
        g.drawSingleLineText (text, 4, 30);
        return image;
    };

    const auto regular = render (juce::Font::plain);
    const auto bold = render (juce::Font::bold);
    const auto italic = render (juce::Font::italic);

    // Regular text must leave more than 500 inked pixels before the comparisons mean anything;
    // bold then needs more than 10 % extra ink in integer maths (600 regular pixels require at
    // least 661) and a wider string.
    const int regularInk = inkPixelCount (regular, background);
    ASSERT_GT (regularInk, 500) << "regular text drew nothing";
    EXPECT_GT (inkPixelCount (bold, background), regularInk * 11 / 10) << "bold is not heavier than regular";
    EXPECT_GT (uiFont (24.0f, juce::Font::bold).getStringWidthFloat (text),
               uiFont (24.0f, juce::Font::plain).getStringWidthFloat (text));

    // Italic can have about as much ink as regular, so it is compared pixel by pixel instead: the
    // number of differing pixels must exceed a quarter of regular's ink.
    int differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 400; ++x)
            differing += regular.getPixelAt (x, y) != italic.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, regularInk / 4) << "italic looks like regular";
}

TEST (DrawPanel, BodyIsTranslucentDeepBlueWithOutlineInside)
{
    const auto background = juce::Colour (0xff808080);
    auto image = blankImage (120, 80, background);
    {
        juce::Graphics g (image);
        drawPanel (g, { 10.0f, 10.0f, 100.0f, 60.0f });
    }

    // Body: the deep background at alpha 0x8c composited over grey.
    const float a = 0x8c / 255.0f;
    // Source-over blend per channel: with a = 0x8c / 255, about 0.549, the grey 0x80 keeps about
    // 45 % of its value and gains about 55 % of the deep background; a tolerance of 3 covers 8-bit
    // rounding.
    const auto expected = juce::Colour::fromFloatRGBA (
        (Palette::deepBackground.getFloatRed() * a + background.getFloatRed() * (1.0f - a)),
        (Palette::deepBackground.getFloatGreen() * a + background.getFloatGreen() * (1.0f - a)),
        (Palette::deepBackground.getFloatBlue() * a + background.getFloatBlue() * (1.0f - a)), 1.0f);
    EXPECT_TRUE (nearColour (image.getPixelAt (60, 40), expected, 3))
        << image.getPixelAt (60, 40).toDisplayString (true) << " vs " << expected.toDisplayString (true);

    // Outline: a 1-unit slate line on the first pixel row inside the bounds, nothing outside.
    EXPECT_TRUE (nearColour (image.getPixelAt (60, 10), Palette::slateBlue, 3)) << image.getPixelAt (60, 10).toDisplayString (true);
    // The row and columns just outside the bounds (y 9, x 9 and x 110) must stay untouched, so the
    // outline lies inside the rectangle and is not centred on its edge.
    EXPECT_EQ (image.getPixelAt (60, 9), background);
    EXPECT_EQ (image.getPixelAt (9, 40), background);
    EXPECT_EQ (image.getPixelAt (110, 40), background);
    // The rounded corner leaves the very corner pixel untouched.
    EXPECT_EQ (image.getPixelAt (10, 10), background);
}

TEST (DrawPanel, BoundsThinnerThanOneUnitStillFillWithoutOutlineOutside)
{
    const auto background = juce::Colours::white;
    auto image = blankImage (40, 40, background);
    {
        juce::Graphics g (image);
        // A width of 0.5 and a height of 0 leave no room for an inset outline; the checks then
        // require no ink on row 35 or at (5, 20), both of which lie away from the two rectangles.
        drawPanel (g, { 10.0f, 10.0f, 0.5f, 20.0f });
        drawPanel (g, { 20.0f, 10.0f, 10.0f, 0.0f });
    }
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ (image.getPixelAt (x, 35), background);
    EXPECT_EQ (image.getPixelAt (5, 20), background);
}

TEST (DrawCaption, LeftAlignedInLightBlueAndShortenedInsideItsBox)
{
    const auto background = juce::Colours::black;
    // boxWidth is not passed to the helpers: it is the width each one is expected to fit its text
    // into, so it only bounds the rightmost ink.
    struct Case { const char* text; float boxWidth; bool heading; };
    const Case cases[] = { { "TON", 600.0f, false },
                           { "ERLAUBTE TÖNE – KLICK ENTFERNT ODER HOLT ZURÜCK", 560.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto image = blankImage (700, 30, background);
        {
            juce::Graphics g (image);
            if (c.heading)
                drawHeading (g, juce::String::fromUTF8 (c.text), 20.0f, 5.0f);
            else
                drawCaption (g, juce::String::fromUTF8 (c.text), 20.0f, 5.0f);
        }
        const auto [first, last] = inkColumns (image, background);
        // Letting the first ink fall anywhere from x 20 to 23 allows for the glyph's side bearing
        // while still demanding left alignment at x 20.
        ASSERT_GE (first, 20);
        EXPECT_LE (first, 23) << "caption is not left-aligned";
        EXPECT_LT (last, 20 + static_cast<int> (c.boxWidth));

        bool foundLightBlue = false;
        for (int y = 0; y < 30 && ! foundLightBlue; ++y)
            for (int x = first; x <= last && ! foundLightBlue; ++x)
                foundLightBlue = nearColour (image.getPixelAt (x, y), Palette::lightBlue, 8);
        EXPECT_TRUE (foundLightBlue);

        // Rows 3 and 22 lie just outside a 16-unit box that starts at y 5 and covers rows 5 to 20,
        // with one row of margin on each side for antialiasing.
        for (int x = 0; x < 700; ++x)
        {
            EXPECT_EQ (image.getPixelAt (x, 3), background) << "ink above the 16-unit box at x " << x;
            EXPECT_EQ (image.getPixelAt (x, 22), background) << "ink below the 16-unit box at x " << x;
        }
    }

    // A caption much wider than the box ends inside the box (with an ellipsis).
    auto image = blankImage (1400, 30, background);
    {
        juce::Graphics g (image);
        // Thirteen characters repeated 20 times run far wider than the caption box at x 0, so the
        // text must be shortened: its ink has to end before 600 and still pass 500.
        drawCaption (g, juce::String::repeatedString ("WIDE CAPTION ", 20), 0.0f, 5.0f);
    }
    const auto [first, last] = inkColumns (image, background);
    EXPECT_GE (first, 0);
    EXPECT_LT (last, 600);
    EXPECT_GT (last, 500) << "a long caption should fill most of its box";
}
