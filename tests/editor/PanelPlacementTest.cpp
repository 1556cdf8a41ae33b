#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "EditorTestAccess.h"
#include "EditorTestSupport.h"

#include <functional>

// A window puts the editor where its own border and title bar end, and the desktop scales the whole
// window: at a fractional desktop scale the editor's corner then falls between device pixels (the
// standalone's (4, 30) is (5, 37.5) at 1.25). The kept backdrop must show there what drawing it
// directly shows, and the opaque editor must paint every device pixel it covers.
namespace
{
    const float desktopScales[] = { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f };

    // Where windows put the editor: at the corner (a host's window), below the standalone's title bar
    // and border, and in the standalone's maximised window.
    const juce::Point<int> editorPositions[] = { { 0, 0 }, { 4, 30 }, { 1, 27 } };

    // The window is cleared to this before it paints, so that a device pixel left unpainted shows.
    const juce::Colour unpainted (0xffff00ff);

    // The window's device pixels in deviceArea, as its peer paints a dirty area: the window's origin at
    // the device origin, under the desktop scale. The window draws nothing itself: what the editor
    // covers is the editor's to paint.
    juce::Image paintWindow (juce::Component& window, float desktopScale, juce::Rectangle<int> deviceArea)
    {
        juce::Image image (juce::Image::ARGB, deviceArea.getWidth(), deviceArea.getHeight(), true);
        image.clear (image.getBounds(), unpainted);
        juce::Graphics g (image);
        g.setOrigin (-deviceArea.getPosition());
        g.reduceClipRegion (deviceArea);
        g.addTransform (juce::AffineTransform::scale (desktopScale));
        window.paintEntireComponent (g, true);
        return image;
    }

    // Calls paint for every desktop scale and position, with the editor in a window of its own at that
    // position (the window a little larger than the editor, as a window's border is), and the window's
    // device pixels at that scale.
    void forEveryPlacement (MelodrosselungEditor& editor,
                            const std::function<void (juce::Component& window, juce::Point<int> position, float scale,
                                                      juce::Rectangle<int> windowPixels)>& paint)
    {
        for (const auto position : editorPositions)
        {
            juce::Component window;
            window.setSize (position.x + editor.getWidth() + 3, position.y + editor.getHeight() + 3);
            window.addAndMakeVisible (editor);
            editor.setTopLeftPosition (position);

            for (const auto scale : desktopScales)
            {
                SCOPED_TRACE ("desktop scale " + std::to_string (scale) + ", editor at " + position.toString().toStdString());
                paint (window, position, scale, (window.getLocalBounds().toFloat() * scale).getSmallestIntegerContainer());
            }

            window.removeChildComponent (&editor);
        }
    }
}

TEST (PanelPlacement, KeptBackdropShowsTheDirectDrawingAtEveryDesktopScaleAndPosition)
{
    EditorUnderTest t;
    auto& editor = *t.editor;

    forEveryPlacement (editor, [&] (juce::Component& window, juce::Point<int> position, float scale,
                                    juce::Rectangle<int> windowPixels)
    {
        const auto editorPixels = (editor.getBounds().toFloat() * scale).getSmallestIntegerContainer();

        EditorTestAccess::keepBackdrop (editor.getContent(), false);
        const auto direct = paintWindow (window, scale, windowPixels);

        // The renderer draws text and curves a little differently at another whole-pixel origin:
        // the direct drawing with the editor's corner moved by whole device pixels into the first
        // device pixel, moved back, shows where.
        const auto wholePixels = editorPixels.getPosition();
        const auto directMoved = paintWindow (window, scale, windowPixels + wholePixels);
        juce::Image directMovedBack (juce::Image::ARGB, direct.getWidth(), direct.getHeight(), true);
        directMovedBack.clear (directMovedBack.getBounds(), unpainted);
        juce::Graphics (directMovedBack).drawImageAt (directMoved, wholePixels.x, wholePixels.y);

        EditorTestAccess::keepBackdrop (editor.getContent(), true);
        const auto kept = paintWindow (window, scale, windowPixels);
        const auto keptAgain = paintWindow (window, scale, windowPixels);

        const auto beyond = displaytest::differenceBeyond (kept, direct, direct, directMovedBack);
        EXPECT_EQ (beyond.count, 0) << "pixels that differ from the direct drawing: " << beyond.describe();
        EXPECT_EQ (displaytest::exactDifference (keptAgain, kept).count, 0) << "the copy of the kept picture";
        EXPECT_EQ (displaytest::countPixelsNear (kept, editorPixels, unpainted, 0), 0)
            << "device pixels of the editor that nothing paints";

        // The standalone's window at the common fractional desktop scales, to look at.
        if (position == juce::Point<int> (4, 30) && (scale == 1.25f || scale == 1.5f))
            displaytest::savePng (kept, "editor-in-window-at-desktop-scale-" + juce::String (scale));
    });
}

TEST (PanelPlacement, RepaintOfPartOfTheWindowShowsTheWholeRepaintAtEveryDesktopScaleAndPosition)
{
    // The kept picture lies on the same device pixels whatever area the window repaints. The panel
    // alone (its children hidden): the controls' own drawing is no business of the kept backdrop.
    EditorUnderTest t;
    auto& editor = *t.editor;
    for (auto* child : editor.getContent().getChildren())
        child->setVisible (false);

    forEveryPlacement (editor, [&] (juce::Component& window, juce::Point<int> position, float scale,
                                    juce::Rectangle<int> windowPixels)
    {
        const auto whole = paintWindow (window, scale, windowPixels);

        // The pitch display's area, the header's corner, and a band that starts at odd device pixels.
        for (const auto design : { juce::Rectangle<float> (264, 112, 960, 300), juce::Rectangle<float> (0, 0, 131, 97),
                                   juce::Rectangle<float> (401, 233, 517, 389) })
        {
            const auto area = ((design + position.toFloat()) * scale).getSmallestIntegerContainer();
            SCOPED_TRACE ("device area " + area.toString().toStdString());
            const auto part = displaytest::exactDifference (paintWindow (window, scale, area), whole.getClippedImage (area));
            EXPECT_EQ (part.count, 0) << part.describe();
        }
    });
}
