#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>

// The narrow vertical level meter of the output section.
class OutputMeter : public juce::Component
{
public:
    explicit OutputMeter (const std::atomic<float>& outputLevel);

private:
    const std::atomic<float>* levelSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputMeter)
};
