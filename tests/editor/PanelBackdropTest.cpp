#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "EditorTestAccess.h"
#include "EditorTestSupport.h"

// The panel keeps its backdrop (everything but the hint line, with the static layers of the tune meter
// and the pitch display where they lie) as a picture per size and pixel scale: the editor must show
// exactly the pixels it shows with the backdrop drawn directly and each display drawing its own panel.
namespace
{
    struct Size { int width, height; const char* name; };

    // The window's sizes at the scales the tests keep pictures of, and some awkward ones: the panel's
    // scaled bounds then end inside a pixel, and in the last case that partly covered row lies inside
    // the window (a host that makes the window a little taller than the panel).
    const Size sizes[] = {
        { 930, 570, "scale 0.75" },
        { 1240, 760, "scale 1.0" },
        { 2480, 1520, "scale 2.0" },
        { 1699, 1041, "scale 1.3702" },
        { 1031, 632, "scale 0.8315" },
        { 1031, 640, "scale 0.8315, window taller than the panel" },
    };

    // The editor as a window repaints a dirty rectangle of itself: into an image of that rectangle, the
    // origin moved to it.
    juce::Image renderArea (MelodrosselungEditor& editor, juce::Rectangle<int> area)
    {
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        g.setOrigin (-area.getPosition());
        g.reduceClipRegion (area);
        editor.paintEntireComponent (g, true);
        return image;
    }
}

TEST (PanelBackdrop, KeptPictureShowsExactlyTheDirectDrawingAtEveryScale)
{
    EditorUnderTest t;
    auto& editor = *t.editor;
    const auto& cache = EditorTestAccess::getBackdropCache (editor.getContent());

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.name);
        editor.setSize (size.width, size.height);
        ASSERT_EQ (editor.getBounds(), juce::Rectangle<int> (size.width, size.height));

        const auto firstCached = EditorTestAccess::renderEditorWithBackdrop (editor, true);
        const auto redraws = cache.getRedrawCount();
        const auto againCached = EditorTestAccess::renderEditorWithBackdrop (editor, true);
        EXPECT_EQ (cache.getRedrawCount(), redraws) << "the second paint copies the picture";

        const auto direct = EditorTestAccess::renderEditorWithBackdrop (editor, false);
        const auto first = displaytest::exactDifference (firstCached, direct);
        const auto again = displaytest::exactDifference (againCached, direct);
        EXPECT_EQ (first.count, 0) << first.describe();
        EXPECT_EQ (again.count, 0) << again.describe();
    }
}

TEST (PanelBackdrop, RepaintOfPartOfTheWindowShowsThePixelsOfAWholeRepaint)
{
    // The picture is copied at whole-pixel offsets, so a window's repaint of a dirty rectangle shows
    // the backdrop a whole repaint shows. The panel alone (its children hidden and no hint): the
    // controls and the hint line are drawn directly, as before.
    EditorUnderTest t;
    auto& editor = *t.editor;
    for (auto* child : editor.getContent().getChildren())
        child->setVisible (false);
    editor.getContent().hint.clear();

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.name);
        editor.setSize (size.width, size.height);
        const auto whole = renderEditor (editor);
        const auto w = size.width, h = size.height;

        // The displays' areas, a corner, and a band through the middle at odd offsets.
        for (const auto& design : { juce::Rectangle<float> (16, 112, 240, 300), juce::Rectangle<float> (264, 112, 960, 300),
                                    juce::Rectangle<float> (1203, 584, 12, 146), juce::Rectangle<float> (0, 0, 131, 97) })
        {
            const auto area = (design * ((float) w / 1240.0f)).getSmallestIntegerContainer();
            SCOPED_TRACE (area.toString());
            const auto difference = displaytest::exactDifference (renderArea (editor, area), whole.getClippedImage (area));
            EXPECT_EQ (difference.count, 0) << difference.describe();
        }

        const juce::Rectangle<int> band (w / 3 + 1, h / 3 + 1, w / 3, h / 2);
        const auto difference = displaytest::exactDifference (renderArea (editor, band), whole.getClippedImage (band));
        EXPECT_EQ (difference.count, 0) << difference.describe();
    }
}

TEST (PanelBackdrop, DrawnAgainOnlyForANewSizeLayoutOrBadge)
{
    EditorUnderTest t;
    auto& editor = *t.editor;
    auto& content = editor.getContent();
    const auto& cache = EditorTestAccess::getBackdropCache (content);
    const auto hintArea = juce::Rectangle<int> (16, 716, 1092, 22);

    renderEditor (editor);
    ASSERT_EQ (cache.getRedrawCount(), 1);

    // Steps, each followed by a paint: whether the picture is drawn again, and whether the step
    // changes what the whole window shows (checked against the direct drawing in every case).
    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool drawnAgain;
    };

    const Step steps[] = {
        { "nothing changed", [] {}, false },
        { "a new hint", [&] { content.hint = "Ein anderer Hinweis"; content.repaint(); }, false },
        { "a display's area repainted", [&] { editor.getPitchDisplay().repaint(); }, false },
        { "scale 2.0", [&] { editor.setSize (2480, 1520); }, true },
        { "back to 1.0", [&] { editor.setSize (1240, 760); }, true },
        { "the same size again", [&] { editor.setSize (1240, 760); }, false },
        { "a section moved", [&] { content.knobArea = content.knobArea.translated (0, 4); }, true },
        { "a heading moved", [&] { content.soundHeadingX += 10; }, true },
        { "the layout restored", [&] { editor.resized(); }, true },
        { "the badge gone", [&] { content.badge.reset(); }, true },
        { "the pitch display hidden: its panel goes too", [&] { editor.getPitchDisplay().setVisible (false); }, true },
        { "shown again", [&] { editor.getPitchDisplay().setVisible (true); }, true },
        { "the tune meter moved", [&] { editor.getTuneMeter().setTopLeftPosition (20, 120); }, true },
        { "and made smaller", [&] { editor.getTuneMeter().setSize (200, 250); }, true },
        { "the displays back in place", [&] { editor.resized(); }, true },
        { "the displays repainted", [&] { editor.getTuneMeter().repaint(); editor.getPitchDisplay().repaint(); }, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const auto before = cache.getRedrawCount();
        step.change();
        const auto cached = EditorTestAccess::renderEditorWithBackdrop (editor, true);
        EXPECT_EQ (cache.getRedrawCount(), before + (step.drawnAgain ? 1 : 0));

        const auto difference = displaytest::exactDifference (cached, EditorTestAccess::renderEditorWithBackdrop (editor, false));
        EXPECT_EQ (difference.count, 0) << difference.describe();

        // Switching to the direct drawing and back made the picture stale: draw it again for the next step.
        renderEditor (editor);
    }

    // The hint is drawn over the kept picture at every paint.
    content.hint = "Noch ein Hinweis";
    const auto one = renderEditor (editor);
    content.hint = "Ganz anders";
    const auto other = renderEditor (editor);
    EXPECT_GT (displaytest::exactDifference (one.getClippedImage (hintArea), other.getClippedImage (hintArea)).count, 50);
}

TEST (PanelBackdrop, EditorIsOpaqueAndShowsWhatItShowedOverATransparentWindow)
{
    // The editor declares itself opaque, so that the host's window does not paint behind it: its panel
    // must cover every pixel with opaque colour, and the picture must be the one the editor gave when
    // it was transparent (a window of another shape than the panel's shows black beside it, as the
    // host's window behind a transparent editor does).
    EditorUnderTest t;
    auto& editor = *t.editor;
    EXPECT_TRUE (editor.isOpaque());

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.name);
        editor.setSize (size.width, size.height);

        const auto opaque = renderEditor (editor);
        editor.setOpaque (false);
        const auto transparent = renderEditor (editor);
        editor.setOpaque (true);

        ASSERT_EQ (opaque.getBounds(), transparent.getBounds());
        const auto panelHeight = (int) std::ceil ((float) size.width * 760.0f / 1240.0f);
        int differing = 0, uncovered = 0;

        for (int y = 0; y < opaque.getHeight(); ++y)
            for (int x = 0; x < opaque.getWidth(); ++x)
            {
                const auto a = opaque.getPixelAt (x, y), b = transparent.getPixelAt (x, y);
                differing += a.getRed() != b.getRed() || a.getGreen() != b.getGreen() || a.getBlue() != b.getBlue() ? 1 : 0;
                uncovered += y < panelHeight && b.getAlpha() != 255 ? 1 : 0;
            }

        EXPECT_EQ (differing, 0);
        EXPECT_EQ (uncovered, 0) << "pixels of the panel's area that the panel leaves uncovered";
    }
}
