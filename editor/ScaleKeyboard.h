#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MelodrosselungProcessor;

// The one-octave keyboard of the key and scale section.
class ScaleKeyboard : public juce::Component
{
public:
    explicit ScaleKeyboard (MelodrosselungProcessor& processorToShow);

private:
    MelodrosselungProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleKeyboard)
};
