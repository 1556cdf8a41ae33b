/*
 * Checks the look-and-feel by querying it directly, with no window: the exact colours it answers
 * for a set of framework colour IDs, fixed fonts whatever the component asks for, the knob and
 * value-box split of a slider, and the pixels of a drawn combo box. Each test makes its own
 * look-and-feel on the stack, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include "DovraLookAndFeel.h"
#include "Palette.h"

TEST (DovraLookAndFeel, ColourTableOverTheDarkScheme)
{
    DovraLookAndFeel lf;
    struct Entry { int id; juce::uint32 argb; };
    // Each ID is paired with the exact ARGB value findColour must return; the comparison is exact,
    // with no tolerance, so any palette change has to be made here as well.
    const Entry table[] = {
        { juce::Slider::textBoxTextColourId, 0xffcfe3ff }, { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 }, { juce::Slider::textBoxHighlightColourId, 0x662aa7ff },
        { juce::Label::textColourId, 0xff8fd0ff }, { juce::Label::textWhenEditingColourId, 0xffffffff },
        { juce::TextEditor::focusedOutlineColourId, 0xff2aa7ff }, { juce::TextEditor::backgroundColourId, 0xff061430 },
        { juce::CaretComponent::caretColourId, 0xffffffff }, { juce::TextButton::buttonColourId, 0x14ffffff },
        { juce::TextButton::buttonOnColourId, 0xff2aa7ff }, { juce::TextButton::textColourOffId, 0xffcfe3ff },
        { juce::TextButton::textColourOnId, 0xffffffff }, { juce::ComboBox::outlineColourId, 0xff2f5f9e },
        { juce::ComboBox::textColourId, 0xffffffff }, { juce::ComboBox::arrowColourId, 0xff8fd0ff },
        { juce::PopupMenu::backgroundColourId, 0xff061430 }, { juce::PopupMenu::textColourId, 0xffcfe3ff },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff2aa7ff }, { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { juce::PopupMenu::headerTextColourId, 0xff8fd0ff }, { juce::TooltipWindow::backgroundColourId, 0xff061430 },
        { juce::TooltipWindow::textColourId, 0xffcfe3ff }, { juce::TooltipWindow::outlineColourId, 0xff2f5f9e },
    };
    for (const auto& e : table)
    {
        // The hex ID goes into the trace so that a failing expectation names the colour ID it came
        // from.
        SCOPED_TRACE (juce::String::toHexString (e.id).toStdString());
        EXPECT_EQ (lf.findColour (e.id).getARGB(), e.argb);
    }
}

TEST (DovraLookAndFeel, FontsIgnoreWhatTheComponentAsks)
{
    DovraLookAndFeel lf;
    juce::Label label;
    // The label asks for 30 px bold, but 12.5 px regular is expected back, so the label's own font
    // must have no effect.
    label.setFont (juce::Font (30.0f, juce::Font::bold));
    const auto labelFont = lf.getLabelFont (label);
    EXPECT_FLOAT_EQ (labelFont.getHeight(), 12.5f);
    EXPECT_FALSE (labelFont.isBold());

    juce::TextButton button;
    // 80 is the button height passed in; the font stays at 13 px bold regardless.
    const auto buttonFont = lf.getTextButtonFont (button, 80);
    EXPECT_FLOAT_EQ (buttonFont.getHeight(), 13.0f);
    EXPECT_TRUE (buttonFont.isBold());

    juce::ComboBox box;
    EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), 13.0f);
    EXPECT_TRUE (lf.getComboBoxFont (box).isBold());
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 14.0f);
    EXPECT_FALSE (lf.getPopupMenuFont().isBold());
}

TEST (DovraLookAndFeel, KnobAreaAboveAndValueBoxAcrossTheFullWidthBelow)
{
    DovraLookAndFeel lf;
    struct Case { int w, h; juce::Rectangle<int> knob, box; };
    // Traced: 77 x 112 gives a 92 px knob with a 20 px box under it across the full 77 px. At 40 x
    // 12 the box takes all 12 rows and the knob gets zero height. At 0 x 0 both rectangles are
    // empty, never negative.
    const Case cases[] = { { 77, 112, { 0, 0, 77, 92 }, { 0, 92, 77, 20 } },
                           { 68, 112, { 0, 0, 68, 92 }, { 0, 92, 68, 20 } },
                           { 40, 12, { 0, 0, 40, 0 }, { 0, 0, 40, 12 } },
                           { 0, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.w) + " x " + std::to_string (c.h));
        juce::Slider slider;
        // The 92 x 18 box asked for here is ignored: the expected box is as wide as the slider and
        // 20 px high.
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 92, 18);
        slider.setSize (c.w, c.h);
        const auto layout = lf.getSliderLayout (slider);
        EXPECT_EQ (layout.sliderBounds, c.knob);
        EXPECT_EQ (layout.textBoxBounds, c.box);
    }
}

TEST (DovraLookAndFeel, ComboBoxBodyOutlineAndArrow)
{
    DovraLookAndFeel lf;
    juce::ComboBox box;
    box.setSize (150, 30);
    // The image starts cleared, so pixels the drawing leaves untouched stay transparent.
    juce::Image image (juce::Image::ARGB, 150, 30, true);
    {
        juce::Graphics g (image);
        lf.drawComboBox (g, 150, 30, false, 0, 0, 150, 30, box);
    }
    // Idle outline on the top edge, gradient body from navy at the top to dark navy at the bottom.
    EXPECT_EQ (image.getPixelAt (75, 0).withAlpha ((juce::uint8) 255), Palette::steelBlue);
    const auto top = image.getPixelAt (75, 3);
    const auto bottom = image.getPixelAt (75, 26);
    // Blue falling from row 3 to row 26 fixes the gradient's direction; the tolerance of 12 allows
    // for the rows sitting inside the gradient's ends.
    EXPECT_GT (top.getBlue(), bottom.getBlue());
    EXPECT_NEAR (top.getBlue(), Palette::navyBlue.getBlue(), 12);
    EXPECT_NEAR (bottom.getBlue(), Palette::darkNavy.getBlue(), 12);
    // The arrow: light blue just below the middle, 16 px left of the right edge.
    EXPECT_EQ (image.getPixelAt (134, 15).getARGB(), Palette::lightBlue.getARGB());
    EXPECT_NE (image.getPixelAt (124, 15).getARGB(), Palette::lightBlue.getARGB());
}
