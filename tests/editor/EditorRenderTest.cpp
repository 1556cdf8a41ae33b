#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "Palette.h"
#include "MessageLoop.h"

#include <BinaryData.h>

namespace
{
    struct Scale { int width; const char* name; };
    const Scale scales[] = { { 1240, "editor-1.0" }, { 930, "editor-0.75" }, { 2480, "editor-2.0" } };

    // Pixel of the rendered editor at a point given in design units.
    juce::Colour at (const juce::Image& image, float s, float x, float y)
    {
        return image.getPixelAt (static_cast<int> (x * s), static_cast<int> (y * s));
    }

    juce::Colour over (juce::Colour top, juce::uint8 alpha, juce::Colour below)
    {
        return below.interpolatedWith (top, alpha / 255.0f);
    }

    // How many pixels of the design rectangle differ from the reference image by more than a tolerance.
    int differingPixels (const juce::Image& a, const juce::Image& b, float s, juce::Rectangle<float> design)
    {
        const auto r = (design * s).toNearestInt();
        int count = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                count += nearColour (a.getPixelAt (x, y), b.getPixelAt (x, y), 6) ? 0 : 1;
        return count;
    }

    bool anyPixelNear (const juce::Image& image, float s, juce::Rectangle<float> design, juce::Colour colour, int tolerance)
    {
        const auto r = (design * s).toNearestInt();
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (nearColour (image.getPixelAt (x, y), colour, tolerance))
                    return true;
        return false;
    }
}

TEST (EditorRender, ThePanelPaintsWhatTheLayoutFixesAtEveryScale)
{
    EditorUnderTest t;
    auto& e = *t.editor;

    for (const auto& sc : scales)
    {
        SCOPED_TRACE (sc.name);
        e.setSize (sc.width, sc.width * 760 / 1240);
        const float s = static_cast<float> (sc.width) / 1240.0f;
        const auto image = renderEditor (e);
        saveRender (image, sc.name);
        ASSERT_EQ (image.getWidth(), sc.width);

        // The stripe: yellow at the left, orange in the middle, blue at the right, 3 units high.
        EXPECT_TRUE (nearColour (at (image, s, 2, 1), Palette::warmYellow, 8)) << describe (at (image, s, 2, 1));
        EXPECT_TRUE (nearColour (at (image, s, 620, 1), Palette::orange, 8)) << describe (at (image, s, 620, 1));
        EXPECT_TRUE (nearColour (at (image, s, 1237, 1), Palette::accentBlue, 8)) << describe (at (image, s, 1237, 1));
        EXPECT_FALSE (nearColour (at (image, s, 2, 5), Palette::warmYellow, 60));

        // The background glows navy at the top centre and is the deep background in the lower corners.
        EXPECT_TRUE (nearColour (at (image, s, 620, 6), Palette::navyBlue, 4)) << describe (at (image, s, 620, 6));
        EXPECT_TRUE (nearColour (at (image, s, 4, 756), Palette::deepBackground, 2)) << describe (at (image, s, 4, 756));
        EXPECT_TRUE (nearColour (at (image, s, 1236, 420), Palette::deepBackground, 3)) << describe (at (image, s, 1236, 420));

        // The three section panels: translucent body over the background beside them, slate outline.
        struct Section { float insideX, insideY, outsideX, outsideY, edgeX, edgeY; };
        const Section sections[] = { { 1218, 480, 1232, 480, 16.5f, 480 },     // key and scale
                                     { 560, 740, 560, 752, 16.5f, 650 },      // knobs
                                     { 1120, 740, 1120, 752, 1223.5f, 650 } }; // output
        for (const auto& sec : sections)
        {
            const auto expected = over (Palette::deepBackground, Palette::panelBodyAlpha, at (image, s, sec.outsideX, sec.outsideY));
            const auto inside = at (image, s, sec.insideX, sec.insideY);
            EXPECT_TRUE (nearColour (inside, expected, 4)) << describe (inside) << " expected " << describe (expected);
            if (s >= 1.0f)
            {
                EXPECT_TRUE (nearColour (at (image, s, sec.edgeX, sec.edgeY), Palette::slateBlue, 4))
                    << describe (at (image, s, sec.edgeX, sec.edgeY));
            }
        }

        // The dividers: 1-unit slate lines between the knob groups and beside the choice boxes.
        for (const auto& d : { juce::Point<float> (552.5f, 640), juce::Point<float> (908.5f, 640), juce::Point<float> (522.5f, 500) })
        {
            const auto pixel = at (image, s, d.x, d.y);
            if (s >= 1.0f)
            {
                EXPECT_TRUE (nearColour (pixel, Palette::slateBlue, 4)) << d.toString() << " " << describe (pixel);
            }
            else
            {
                EXPECT_FALSE (nearColour (pixel, at (image, s, d.x - 4, d.y), 3)) << d.toString() << " shows no divider";
            }
        }
        EXPECT_FALSE (nearColour (at (image, s, 552.5f, 720), Palette::slateBlue, 4)) << "divider runs past its 146 units";

        // Headings in light blue: "KORREKTUR" over the first knob group, "AUSGANG" over the output.
        EXPECT_TRUE (anyPixelNear (image, s, { 30, 558, 80, 16 }, Palette::lightBlue, s < 1.0f ? 40 : 16));
        EXPECT_TRUE (anyPixelNear (image, s, { 1130, 558, 60, 16 }, Palette::lightBlue, s < 1.0f ? 40 : 16));

        // The title in light blue with a medium blue side line at y 68 left of it.
        EXPECT_TRUE (anyPixelNear (image, s, { 150, 62, 120, 12 }, Palette::lightBlue, s < 1.0f ? 40 : 16));
        if (s >= 1.0f)
        {
            EXPECT_TRUE (anyPixelNear (image, s, { 122, 67, 20, 3 }, Palette::mediumBlue, 6));
        }

        // The maker name: white first word, accent blue second word.
        EXPECT_TRUE (anyPixelNear (image, s, { 122, 12, 90, 48 }, Palette::white, 10));
        EXPECT_TRUE (anyPixelNear (image, s, { 200, 12, 100, 48 }, Palette::accentBlue, 10));
    }
}

TEST (EditorRender, BadgeFillsItsBoxAndAMissingBadgeChangesNothingElse)
{
    EditorUnderTest t;
    auto& content = t.editor->getContent();
    ASSERT_NE (content.badge, nullptr);

    // The compiled-in drawing has a 120 x 120 view box.
    auto xml = juce::parseXML (juce::String::fromUTF8 (BinaryData::dovrabadge_svg, BinaryData::dovrabadge_svgSize));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("viewBox"), "0 0 120 120");
    EXPECT_EQ (dynamic_cast<juce::DrawableComposite*> (content.badge.get())->getContentArea(),
               juce::Rectangle<float> (0, 0, 120, 120));

    const auto withBadge = renderEditor (*t.editor);
    content.badge.reset();
    const auto withoutBadge = renderEditor (*t.editor);
    saveRender (withoutBadge, "editor-without-badge");

    const int badgePixels = differingPixels (withBadge, withoutBadge, 1.0f, { 18, 12, 88, 88 });
    EXPECT_GT (badgePixels, 88 * 88 / 2) << "the badge should cover most of its box";
    EXPECT_EQ (differingPixels (withBadge, withoutBadge, 1.0f, { 106, 0, 1134, 760 }), 0);
    EXPECT_EQ (differingPixels (withBadge, withoutBadge, 1.0f, { 0, 100, 106, 660 }), 0);

    // The application icon is the badge: opaque in the middle, transparent in the corners of its square.
    content.badge = MelodrosselungEditor::Content::createBadge (
        juce::String::fromUTF8 (BinaryData::dovrabadge_svg, BinaryData::dovrabadge_svgSize));
    const auto icon = content.createBadgeImage (256);
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getWidth(), 256);
    EXPECT_EQ (icon.getPixelAt (128, 128).getAlpha(), 255);
    EXPECT_EQ (icon.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (icon.getPixelAt (253, 253).getAlpha(), 0);
    content.badge.reset();
    EXPECT_FALSE (content.createBadgeImage (256).isValid());

    for (const char* text : { "", "not svg at all", "<svg viewBox=\"0 0 120 120\"><circle", "<html><body/></html>" })
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (MelodrosselungEditor::Content::createBadge (text), nullptr);
    }
}

TEST (EditorRender, KnobValueArcsGrowFromTheStartOrFromTheTop)
{
    // Knob index, parameter, value, and what the arc shows just left and right of twelve o'clock.
    struct Case { int knob; const char* id; float value; bool litLeftOfTop; bool litRightOfTop; };
    const Case cases[] = {
        { 11, "mix", 100.0f, true, true },          // full range lit
        { 3, "humanize", 0.0f, false, false },      // at the minimum: no arc
        { 5, "tracking", 50.0f, true, false },      // from the start up to the top
        { 6, "transpose", 0.0f, false, false },     // symmetric range at zero: no arc
        { 6, "transpose", 3.0f, false, true },      // clockwise from the top
        { 7, "formant", -3.0f, true, false },       // anticlockwise from the top
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + std::to_string (c.value));
        EditorUnderTest t;
        setPlainValue (t.processor, c.id, c.value);
        runMessageLoopFor (20);   // the attachment updates asynchronously

        auto& slider = t.editor->getKnob (c.knob).slider;
        ASSERT_NEAR (slider.getValue(), c.value, 1e-3);
        const auto image = renderEditor (*t.editor);

        // Knob box inside the 77 x 92 knob area: centre (38.5, 46), arc radius 33.
        const auto centre = slider.getPosition().toFloat() + juce::Point<float> (38.5f, 46.0f);
        auto arcPixel = [&] (float degreesFromTop)
        {
            const float a = juce::degreesToRadians (degreesFromTop);
            return image.getPixelAt (juce::roundToInt (centre.x + 33.0f * std::sin (a)),
                                     juce::roundToInt (centre.y - 33.0f * std::cos (a)));
        };
        auto isWarm = [] (juce::Colour p) { return p.getRed() > 200 && p.getBlue() < 120; };

        EXPECT_EQ (isWarm (arcPixel (-12.0f)), c.litLeftOfTop) << describe (arcPixel (-12.0f));
        EXPECT_EQ (isWarm (arcPixel (12.0f)), c.litRightOfTop) << describe (arcPixel (12.0f));
        if (! c.litLeftOfTop)
        {
            EXPECT_TRUE (nearColour (arcPixel (-12.0f), Palette::slateBlue, 6)) << "track " << describe (arcPixel (-12.0f));
        }

        // Below the knob, between the ends of the 270-degree sweep, no arc is drawn.
        EXPECT_FALSE (isWarm (arcPixel (180.0f)));
    }
}

TEST (EditorRender, DisabledKnobShowsNoArcAndAGreyPointer)
{
    EditorUnderTest t;
    auto& slider = t.editor->getKnob (11).slider;   // mix at 100 %: arc over the whole sweep
    slider.setEnabled (false);
    const auto image = renderEditor (*t.editor);
    const auto centre = slider.getPosition().toFloat() + juce::Point<float> (38.5f, 46.0f);

    const auto topOfArc = image.getPixelAt (juce::roundToInt (centre.x), juce::roundToInt (centre.y - 33.0f));
    EXPECT_TRUE (nearColour (topOfArc, Palette::slateBlue, 6)) << describe (topOfArc);

    // The pointer at 100 % points to the lower right (135 degrees): half way along it, grey blue.
    const float r = 26.5f;
    const float a = juce::degreesToRadians (135.0f);
    const float along = -(3.0f - r) - 0.55f * r * 0.5f;
    const auto pointer = image.getPixelAt (juce::roundToInt (centre.x + along * std::sin (a)),
                                           juce::roundToInt (centre.y - along * std::cos (a)));
    EXPECT_TRUE (nearColour (pointer, Palette::greyBlue, 24)) << describe (pointer);
}
