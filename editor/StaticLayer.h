#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A display whose picture starts with a part that depends on nothing but its size (its panel, caption
// and legend): its static layer. The content panel that holds the display can draw that layer into its
// kept backdrop, where the display lies; the display then leaves it out of its own paint, and a repaint
// of the display copies it with the backdrop instead of drawing it again. Otherwise (standing alone, or
// in a place where the panel cannot draw beneath it) the display draws the layer itself.
class DisplayWithStaticLayer : public juce::Component
{
public:
    // Draws the layer over a display of the given size, in the display's own coordinates, as the
    // display's paint would.
    virtual void paintStaticLayer (juce::Graphics& g, int width, int height) const = 0;

    // Set by the panel that draws the layer into its backdrop (nullptr: none).
    void setStaticLayerPanel (juce::Component* panel);

    // Whether the panel draws the layer beneath the display: only while the display is that panel's
    // child, is not opaque (the panel then draws nothing beneath it), is not transformed (the panel
    // draws the layer at the display's bounds) and no other child beneath it overlaps it (the panel
    // draws the layer beneath all of its children). The panel's backdrop and the display's picture
    // both follow this one answer. Only the display's own placement gives it notice: a change of the
    // others (opacity, transform, a sibling moved) reaches its picture on its next tick.
    bool isStaticLayerDrawnBelow() const noexcept;

protected:
    // Called when isStaticLayerDrawnBelow may have changed: the display captures its picture anew.
    virtual void staticLayerPlacementChanged() = 0;

    void parentHierarchyChanged() override { staticLayerPlacementChanged(); }

private:
    juce::Component::SafePointer<juce::Component> staticLayerPanel;
};

inline void DisplayWithStaticLayer::setStaticLayerPanel (juce::Component* panel)
{
    staticLayerPanel = panel;
    staticLayerPlacementChanged();
}

inline bool DisplayWithStaticLayer::isStaticLayerDrawnBelow() const noexcept
{
    const auto* panel = staticLayerPanel.getComponent();

    if (panel == nullptr || getParentComponent() != panel || isOpaque() || isTransformed())
        return false;

    for (const auto* sibling : panel->getChildren())
    {
        if (sibling == this)
            break;

        if (sibling->isVisible() && sibling->getBoundsInParent().intersects (getBounds()))
            return false;
    }

    return true;
}
