#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MelodrosselungProcessor;

// The one-octave keyboard of the key and scale section. Each key is one pitch class: lit while the
// correction aims at it, yellow for the current target note, crossed when a scale note is no target,
// dotted while held on the MIDI input. A click flips the key's note switch.
class ScaleKeyboard : public juce::Component,
                      public juce::Timer
{
public:
    explicit ScaleKeyboard (MelodrosselungProcessor& processorToShow);
    ~ScaleKeyboard() override;

    juce::Rectangle<float> getKeyBounds (int key) const;
    int getKeyAt (juce::Point<float> p) const;
    void toggleNote (int key);

    void timerCallback() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // Target mask in bits 0-11, target note + 1 from bit 12, held-note mask from bit 20.
    static int packState (int targetMask, int targetNote, int heldMask);

    static bool isBlackKey (int key);
    int getHoveredKey() const noexcept { return hoveredKey; }
    int getLastState() const noexcept { return lastState; }

    static constexpr int timerIntervalMs = 50;

private:
    MelodrosselungProcessor& processor;
    int hoveredKey = -1;
    int lastState = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleKeyboard)
};
