#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ShownPicture.h"
#include "StaticLayer.h"

class MelodrosselungProcessor;

// The tuner panel: target note name, status line and two cents bars.
class TuneMeter : public DisplayWithStaticLayer,
                  public juce::Timer
{
public:
    explicit TuneMeter (MelodrosselungProcessor& processorToShow);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The panel and its caption.
    void paintStaticLayer (juce::Graphics& g, int width, int height) const override;
    void timerCallback() override;

    // One bar over -100..+100 cents with its caption and scale: a needle for the input's deviation, or
    // (isCorrection) a fill from the centre for the applied correction.
    static void drawCentsBar (juce::Graphics& g, const juce::String& caption, juce::Rectangle<float> r,
                              float cents, bool active, bool isCorrection);

    // The texts of the panel as the last tick left them.
    juce::String getNoteText() const;
    juce::String getStatusText() const;

    float getShownCents() const noexcept { return shownCents; }
    int getHeldNote() const noexcept { return heldNote; }
    int getNoteHoldTicks() const noexcept { return noteHoldTicks; }
    bool isLive() const noexcept { return note >= 0; }

    static constexpr int timerIntervalMs = 33;
    static constexpr int noteHoldLength = 20;

private:
    void staticLayerPlacementChanged() override;

    // Everything paint draws, as it draws it: without a target the readings and the correction show
    // nothing, without a voiced input neither do the pitch and the frequency, and the correction shows
    // as a fill only beyond half a pixel from the centre and up to +-100 cents.
    struct Picture
    {
        int heldNote = -1, note = -1;
        float pitch = -1.0f, frequency = 0.0f, cents = 0.0f;
        int width = 0, height = 0;
        bool staticLayerBelow = false;

        bool isLive() const noexcept { return note >= 0; }
        bool hasDeviation() const noexcept { return isLive() && pitch >= 0.0f; }
        bool operator== (const Picture& other) const noexcept;
    };

    // Captures the picture of the moment and shows it.
    void updatePicture();

    MelodrosselungProcessor& processor;
    float shownCents = 0.0f;
    float pitch = -1.0f;
    float frequency = 0.0f;
    int note = -1;
    int heldNote = -1;
    int noteHoldTicks = 0;
    ShownPicture<Picture> shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneMeter)
};
