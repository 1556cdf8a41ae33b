#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// Lets a display's timer skip a repaint that would draw the same pixels. State holds everything the
// display's paint reads, in the form it draws it (so that two states compare equal exactly when they
// give the same picture). A tick repaints unless the current state is both what the last whole paint
// drew and what the last repaint was asked for: the first alone could be a paint that never reached
// the screen (a snapshot), the second alone a repaint whose paint read newer values than the tick.
template <typename State>
class ShownPicture
{
public:
    // Whether a tick that finds `current` must repaint; remembers it as asked for when it must.
    bool needsRepaint (const State& current)
    {
        if (painted.has_value() && requested.has_value() && *painted == current && *requested == current)
            return false;

        requested = current;
        return true;
    }

    // Called by paint with what it drew; kept only when the paint covered the whole component, since
    // a partial paint leaves the rest of it as it was.
    void paintedWith (const juce::Graphics& g, const juce::Component& component, const State& drawn)
    {
        if (g.getClipBounds().contains (component.getLocalBounds()))
            painted = drawn;
    }

private:
    std::optional<State> painted, requested;
};
