#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MelodrosselungProcessor;

// The tuner panel: target note name, status line and two cents bars.
class TuneMeter : public juce::Component
{
public:
    explicit TuneMeter (MelodrosselungProcessor& processorToShow);

private:
    MelodrosselungProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneMeter)
};
