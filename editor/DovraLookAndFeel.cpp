/*
 * Gives the editor's controls a dark blue look on top of LookAndFeel_V4. The constructor fills the
 * colour table that the inherited drawing code reads. The font overrides return uiFont at fixed
 * sizes, and drawComboBox and drawRotarySlider draw the combo box body and the knob themselves.
 * getSliderLayout works with drawRotarySlider: it gives the knob the slider's area above a value
 * box, and JUCE's Slider passes that area to drawRotarySlider as x, y, width and height.
 */
#include "DovraLookAndFeel.h"

#include "Palette.h"
#include "UiFont.h"

DovraLookAndFeel::DovraLookAndFeel()
{
    setColour (juce::Slider::textBoxTextColourId, Palette::paleBlue);
    setColour (juce::Slider::textBoxOutlineColourId, Palette::transparent);
    setColour (juce::Slider::textBoxBackgroundColourId, Palette::transparent);
    // Selected text in a value box gets the accent colour at alpha 0x66 of 0xFF, about 40 %
    // opacity, so the digits show through it.
    setColour (juce::Slider::textBoxHighlightColourId, Palette::accentBlue.withAlpha ((juce::uint8) 0x66));
    setColour (juce::Label::textColourId, Palette::lightBlue);
    setColour (juce::Label::textWhenEditingColourId, Palette::white);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::accentBlue);
    setColour (juce::TextEditor::backgroundColourId, Palette::deepBackground);
    setColour (juce::CaretComponent::caretColourId, Palette::white);
    setColour (juce::TextButton::buttonColourId, Palette::buttonWash);
    setColour (juce::TextButton::buttonOnColourId, Palette::accentBlue);
    setColour (juce::TextButton::textColourOffId, Palette::paleBlue);
    setColour (juce::TextButton::textColourOnId, Palette::white);
    setColour (juce::ComboBox::outlineColourId, Palette::steelBlue);
    setColour (juce::ComboBox::textColourId, Palette::white);
    setColour (juce::ComboBox::arrowColourId, Palette::lightBlue);
    setColour (juce::PopupMenu::backgroundColourId, Palette::deepBackground);
    setColour (juce::PopupMenu::textColourId, Palette::paleBlue);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::accentBlue);
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::white);
    setColour (juce::PopupMenu::headerTextColourId, Palette::lightBlue);
    setColour (juce::TooltipWindow::backgroundColourId, Palette::deepBackground);
    setColour (juce::TooltipWindow::textColourId, Palette::paleBlue);
    setColour (juce::TooltipWindow::outlineColourId, Palette::steelBlue);
}

// Every text button gets the same 13-point bold font whatever its height, because both arguments
// are ignored.
juce::Font DovraLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return uiFont (13.0f, juce::Font::bold);
}

juce::Font DovraLookAndFeel::getPopupMenuFont()
{
    return uiFont (14.0f, juce::Font::plain);
}

// Matches the button font, so combo boxes and buttons read alike.
juce::Font DovraLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return uiFont (13.0f, juce::Font::bold);
}

juce::Font DovraLookAndFeel::getLabelFont (juce::Label&)
{
    return uiFont (12.5f, juce::Font::plain);
}

void DovraLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox& box)
{
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);
    // The rectangle is inset by half a pixel so the 1-pixel outline falls on pixel centres, and it
    // is clamped at zero for tiny boxes; a 150 x 30 box gives 0.5, 0.5, 149 x 29.
    const juce::Rectangle<float> body (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));

    g.setGradientFill (juce::ColourGradient (Palette::navyBlue, 0.0f, 0.0f, Palette::darkNavy, 0.0f, h, false));
    g.fillRoundedRectangle (body, 6.0f);

    // The true argument counts the box's child label, so hovering over the text lights the outline
    // too; a disabled box never lights.
    const bool lit = box.isMouseOver (true) && box.isEnabled();
    g.setColour (lit ? Palette::accentBlue : Palette::steelBlue);
    g.drawRoundedRectangle (body, 6.0f, 1.0f);

    juce::Path arrow;
    // The button-area arguments are ignored: the arrow is a downward triangle 9 wide and 5 tall,
    // centred 16 units from the right edge. For 150 x 30 its corners are (129.5, 13), (138.5, 13)
    // and (134, 18).
    arrow.addTriangle (w - 20.5f, h * 0.5f - 2.0f, w - 11.5f, h * 0.5f - 2.0f, w - 16.0f, h * 0.5f + 3.0f);
    g.setColour (Palette::lightBlue);
    g.fillPath (arrow);
}

void DovraLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // A 3-pixel margin on every side, clamped to zero, keeps the stroke off the slider's edge.
    const juce::Rectangle<float> box (static_cast<float> (x + 3), static_cast<float> (y + 3),
                                      static_cast<float> (juce::jmax (width - 6, 0)),
                                      static_cast<float> (juce::jmax (height - 6, 0)));
    const float cx = box.getX() + box.getWidth() * 0.5f;
    const float cy = box.getY() + box.getHeight() * 0.5f;
    const float radius = juce::jmin (box.getWidth(), box.getHeight()) * 0.5f;
    // Pulling the arc in by half its 5-pixel stroke keeps the whole stroke inside the circle of
    // the given radius.
    const float arcRadius = radius - 2.5f;
    // The angle is linear in sliderPos. With the angles setupKnob sets (1.25π to 2.75π), sliderPos
    // 0.5 gives 2π, which is straight up.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const bool enabled = slider.isEnabled();

    const juce::PathStrokeType arcStroke (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (Palette::slateBlue);
    g.strokePath (track, arcStroke);

    // A range symmetric around zero grows its arc from the top, every other range from the start.
    const auto minimum = slider.getMinimum();
    // Only the range is tested, not the value: −12 … 12 counts as symmetric, 0 … 24 and −12 … 6 do
    // not.
    const bool symmetric = minimum < 0.0 && std::abs (minimum + slider.getMaximum()) < 1e-6;
    // The midpoint of the angles is the top for the knobs' angles: (1.25π + 2.75π) / 2 = 2π.
    const float arcStart = symmetric ? (rotaryStartAngle + rotaryEndAngle) * 0.5f : rotaryStartAngle;

    // No value arc when the slider is disabled, or when the value sits within 0.01 rad of where
    // the arc starts, for example 0 on a symmetric knob.
    if (enabled && std::abs (angle - arcStart) > 0.01f)
    {
        juce::Path valueArc;
        // Ordering the two angles with jmin and jmax lets the arc grow to the left of the top for
        // negative values on a symmetric range.
        valueArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, juce::jmin (angle, arcStart),
                                juce::jmax (angle, arcStart), true);
        // The value arc shades diagonally, from yellow at the lower left to orange at the upper
        // right of the circle.
        g.setGradientFill (juce::ColourGradient (Palette::warmYellow, cx - radius, cy + radius,
                                                 Palette::orange, cx + radius, cy - radius, false));
        g.strokePath (valueArc, arcStroke);
    }

    // The arc's inner edge lies at radius − 5, so a body radius of radius − 9 leaves a 4-pixel gap
    // between the body and the arc.
    const float bodyRadius = radius - 9.0f;
    const juce::Rectangle<float> bodyBounds (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);
    g.setGradientFill (juce::ColourGradient (Palette::navyBlue.brighter (0.25f), cx, cy - bodyRadius,
                                             Palette::deepBackground, cx, cy + bodyRadius, false));
    g.fillEllipse (bodyBounds);

    g.setColour (slider.isMouseOverOrDragging() ? Palette::accentBlue : Palette::steelBlue);
    g.drawEllipse (bodyBounds, 1.0f);

    juce::Path pointer;
    // The pointer is built pointing up from the origin: 3 wide, starting 3 units inside the body's
    // edge, and 55 % of the body radius long. The transform then turns it to the value's angle and
    // moves it to the centre.
    pointer.addRoundedRectangle (-1.5f, 3.0f - bodyRadius, 3.0f, 0.55f * bodyRadius, 1.5f);
    g.setColour (enabled ? Palette::white : Palette::greyBlue);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (cx, cy));
}

// The text box takes the bottom 20 pixels, or the whole height when the slider is shorter, and the
// knob takes the rest. This ignores the 92 x 18 box size from setTextBoxStyle: a 77 x 112 knob
// slider gets a 77 x 92 knob over a 77 x 20 value box.
juce::Slider::SliderLayout DovraLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    const int w = slider.getWidth();
    const int h = slider.getHeight();
    const int textHeight = juce::jmin (h, 20);

    juce::Slider::SliderLayout layout;
    layout.sliderBounds = { 0, 0, w, h - textHeight };
    layout.textBoxBounds = { 0, h - textHeight, w, textHeight };
    return layout;
}
