#pragma once

#include <juce_graphics/juce_graphics.h>

// The part of a display's picture that depends on nothing but its size (its panel, caption and
// legend) and comes first in its paint. The content panel draws it into its kept backdrop, where the
// display lies, and the display then leaves it out of its own paint: a repaint of the display copies
// it with the backdrop instead of drawing it again. A display that stands alone draws it itself.
class StaticLayer
{
public:
    virtual ~StaticLayer() = default;

    // Draws the layer in the display's own coordinates, as the display's paint would.
    virtual void paintStaticLayer (juce::Graphics& g) const = 0;

    // Set by the panel that draws the layer under the display.
    void setStaticLayerDrawnBelow (bool drawnBelow) noexcept { staticLayerDrawnBelow = drawnBelow; }
    bool isStaticLayerDrawnBelow() const noexcept { return staticLayerDrawnBelow; }

private:
    bool staticLayerDrawnBelow = false;
};
