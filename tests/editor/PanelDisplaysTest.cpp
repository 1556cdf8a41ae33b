#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "EditorTestAccess.h"
#include "EditorTestSupport.h"

#include <functional>
#include <memory>

// The panel draws a display's static layer into its kept backdrop only where that gives the pixels of
// the display drawing the layer itself: while the display is the panel's child, not opaque (the panel
// draws nothing beneath an opaque child), not transformed (the panel draws the layer at the display's
// bounds) and not lying over another child (the panel draws the layer beneath all of them). A display
// that is deleted drops out of the backdrop. In every case the editor shows what it shows with the
// backdrop drawn directly and every display drawing its own layer.
TEST (PanelDisplays, APanelDrawsADisplaysLayerOnlyWhereItGivesTheSamePixels)
{
    struct Case
    {
        const char* name;
        std::function<void (std::unique_ptr<TuneMeter>&, juce::Component& elsewhere)> change;
        bool drawnBelow;
        bool tick;   // opacity, a transform and a sibling's place reach the display's picture on its next tick
    };

    const Case cases[] = {
        { "in place", [] (auto&, auto&) {}, true, false },
        { "over the knobs", [] (auto& meter, auto&) { meter->setBounds (300, 560, 240, 200); }, false, true },
        { "opaque", [] (auto& meter, auto&) { meter->setOpaque (true); }, false, true },
        { "transformed", [] (auto& meter, auto&) { meter->setTransform (juce::AffineTransform::translation (40.0f, 25.0f)); },
          false, true },
        { "moved to another parent", [] (auto& meter, auto& elsewhere) { elsewhere.addAndMakeVisible (*meter); }, false, false },
        { "deleted", [] (auto& meter, auto&) { meter.reset(); }, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorUnderTest t;
        auto& editor = *t.editor;
        juce::Component elsewhere;
        elsewhere.setSize (240, 200);

        // A display added beside the editor's own, in the header, where no other child lies.
        auto meter = std::make_unique<TuneMeter> (t.processor);
        editor.getContent().addDisplayWithStaticLayer (*meter);
        meter->setBounds (400, 8, 240, 96);
        ASSERT_TRUE (meter->isStaticLayerDrawnBelow());
        renderEditor (editor);

        c.change (meter, elsewhere);
        if (meter != nullptr)
        {
            if (c.tick)
                meter->timerCallback();
            EXPECT_EQ (meter->isStaticLayerDrawnBelow(), c.drawnBelow);
        }

        if (meter != nullptr && meter->getParentComponent() == &elsewhere)
        {
            // Away from the panel the display draws its own panel and caption.
            TuneMeter alone (t.processor);
            alone.setSize (240, 96);
            alone.timerCallback();
            const auto own = displaytest::exactDifference (displaytest::render (*meter), displaytest::render (alone));
            EXPECT_EQ (own.count, 0) << own.describe();
        }

        const auto kept = EditorTestAccess::renderEditorWithBackdrop (editor, true);
        const auto direct = EditorTestAccess::renderEditorWithBackdrop (editor, false);
        const auto difference = displaytest::exactDifference (kept, direct);
        EXPECT_EQ (difference.count, 0) << difference.describe();
    }
}

TEST (PanelDisplays, TheEditorsOwnDisplaysHaveTheirLayersInTheBackdrop)
{
    EditorUnderTest t;
    EXPECT_TRUE (t.editor->getTuneMeter().isStaticLayerDrawnBelow());
    EXPECT_TRUE (t.editor->getPitchDisplay().isStaticLayerDrawnBelow());
}
