#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MelodrosselungProcessor;

// The scrolling graph of detected and corrected pitch.
class PitchDisplay : public juce::Component
{
public:
    explicit PitchDisplay (MelodrosselungProcessor& processorToShow);

private:
    MelodrosselungProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDisplay)
};
