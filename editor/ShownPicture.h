#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The picture a display paints: one value that holds everything its paint draws, in the form it draws
// it (so that two pictures compare equal exactly when they give the same pixels). The display captures
// it on its timer's tick and when its size changes; paint draws from it and reads nothing else. A
// capture that equals the picture shown is dropped: the repaint asked for when that picture came in
// draws the same pixels, whenever it happens.
template <typename Picture>
class ShownPicture
{
public:
    const Picture& get() const noexcept { return picture; }

    // Makes `captured` the picture that paint draws, and repaints the display when it differs from the
    // one before. Returns whether it asked for a repaint.
    bool show (juce::Component& display, const Picture& captured)
    {
        if (captured == picture)
            return false;

        picture = captured;
        display.repaint();
        return true;
    }

private:
    Picture picture {};
};
