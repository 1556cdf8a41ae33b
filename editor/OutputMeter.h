#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>

#include "ShownPicture.h"

// The narrow vertical level meter of the output section: the engine's output level on a -60..+6 dB
// scale with a fast rise, a falling release, a held peak line (red above full scale) and a 0 dB mark.
class OutputMeter : public juce::Component,
                    public juce::Timer
{
public:
    explicit OutputMeter (const std::atomic<float>& outputLevel);
    ~OutputMeter() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The y coordinate of a linear gain inside area: -60 dB (or silence) on the bottom edge, +6 dB on the top.
    static float levelToY (float gain, juce::Rectangle<float> area);

    float getLevel() const noexcept { return level; }
    float getPeak() const noexcept { return peak; }
    int getPeakHoldTicks() const noexcept { return peakHoldTicks; }

    static constexpr int timerIntervalMs = 33;
    static constexpr int peakHoldLength = 45;
    static constexpr float releaseFactor = 0.85f;
    static constexpr float peakFallFactor = 0.92f;

private:
    // Everything paint draws: the bar's top, the peak line's place and colour, and the size.
    struct Picture
    {
        float levelY = 0.0f, peakY = 0.0f;
        bool peakOver = false;
        int width = 0, height = 0;

        bool operator== (const Picture& other) const noexcept;
    };

    // Captures the picture of the moment and shows it.
    void updatePicture();

    const std::atomic<float>* levelSource;
    float level = 0.0f;
    float peak = 0.0f;
    juce::int32 peakHoldTicks = 0;
    ShownPicture<Picture> shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputMeter)
};
