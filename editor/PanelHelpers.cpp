/*
 * Draws the shared chrome of the editor's panels: a translucent rounded body with a 1-unit
 * outline, and bold light-blue captions. Captions and headings both go through one helper and
 * differ only in the width of the box they are drawn into.
 */
#include "PanelHelpers.h"

#include "Palette.h"
#include "UiFont.h"

namespace
{
    constexpr float panelCorner = 12.0f;

    void drawCaptionInBox (juce::Graphics& g, const juce::String& text, float x, float y, float boxWidth)
    {
        g.setColour (Palette::lightBlue);
        g.setFont (uiFont (11.5f, juce::Font::bold).withExtraKerningFactor (0.3f));
        // The last argument lets drawText shorten text that does not fit the box, ending it with
        // an ellipsis.
        g.drawText (text, juce::Rectangle<float> (x, y, boxWidth, 16.0f), juce::Justification::centredLeft, true);
    }
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds)
{
    g.setColour (Palette::deepBackground.withAlpha (Palette::panelBodyAlpha));
    g.fillRoundedRectangle (bounds, panelCorner);

    // The outline is inset by half a unit so that its 1-unit stroke stays inside bounds; each size
    // is clamped at zero for bounds under 1 unit.
    const juce::Rectangle<float> outline (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                          juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                                          juce::jmax (bounds.getHeight() - 1.0f, 0.0f));
    g.setColour (Palette::slateBlue);
    g.drawRoundedRectangle (outline, panelCorner, 1.0f);
}

void drawCaption (juce::Graphics& g, const juce::String& text, float x, float y)
{
    drawCaptionInBox (g, text, x, y, 600.0f);
}

void drawHeading (juce::Graphics& g, const juce::String& text, float x, float y)
{
    drawCaptionInBox (g, text, x, y, 560.0f);
}
