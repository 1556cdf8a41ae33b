#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ShownPicture.h"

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

    // A key's rectangle on a keyboard of the given size.
    static juce::Rectangle<float> getKeyBounds (int key, int width, int height);
    int getKeyAt (juce::Point<float> p) const;
    void toggleNote (int key);

    void timerCallback() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Target mask in bits 0-11, target note + 1 from bit 12, held-note mask from bit 20.
    static int packState (int targetMask, int targetNote, int heldMask);

    static bool isBlackKey (int key);
    int getHoveredKey() const noexcept { return hoveredKey; }
    // The packed state of the picture shown.
    int getLastState() const noexcept;

    static constexpr int timerIntervalMs = 50;

private:
    // Everything paint draws: the target notes, the scale's notes (crossed where they are no target),
    // the current target note, the held notes, the key under the mouse and the size.
    struct Picture
    {
        int targetMask = 0, scaleNotes = 0, targetNote = -1, heldMask = 0, hoveredKey = -1, width = 0, height = 0;

        bool operator== (const Picture& other) const noexcept;
    };

    // Captures the picture of the moment and shows it; repaintAnyway repaints also when it is the same.
    void updatePicture (bool repaintAnyway = false);

    MelodrosselungProcessor& processor;
    int hoveredKey = -1;
    ShownPicture<Picture> shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleKeyboard)
};
