#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "MelodrosselungProcessor.h"
#include "ShownPicture.h"
#include "StaticLayer.h"

#include <array>
#include <vector>

// The scrolling graph of detected and corrected pitch: the newest 600 records of the engine's
// pitch-frame queue over a 19-semitone band that follows the voice, with lanes for the target notes.
class PitchDisplay : public DisplayWithStaticLayer,
                     public juce::Timer
{
public:
    explicit PitchDisplay (MelodrosselungProcessor& processorToShow);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The panel, caption and legend.
    void paintStaticLayer (juce::Graphics& g, int width, int height) const override;
    void timerCallback() override;

    // Moves every record waiting in the engine's queue into the history ring.
    void readNewFrames();

    // Entry i of the history, oldest first (i = 0 to historySize - 1).
    const PitchFrame& getHistoryEntry (int i) const;
    int getWriteIndex() const noexcept { return writeIndex; }
    float getViewCentre() const noexcept { return viewCentre; }
    bool hasVoicedInput() const;

    // The plot area inside a display of the given size, and the y of a pitch in it for the current view
    // (or for a view centred on the given pitch).
    static juce::Rectangle<float> getPlotArea (float width, float height);
    float noteToY (float pitch, juce::Rectangle<float> plot) const;
    static float noteToY (float pitch, juce::Rectangle<float> plot, float centre);

    // A value that is drawn: not below 0 (the engine's "nothing detected"), finite, and not absurdly high.
    static bool isDrawnPitch (float value) noexcept;

    static constexpr int historySize = 600;
    static constexpr int timerIntervalMs = 33;
    static constexpr float semitonesInView = 19.0f;
    static constexpr float maxDrawnPitch = 1000.0f;

    // Points per stroked piece of a line (see strokeLine).
    static constexpr int pointsPerChunk = 32;

private:
    void updateViewCentre();
    void staticLayerPlacementChanged() override;

    // Everything paint draws, as it draws it: the history oldest first (a value that is not drawn
    // stored as -1), the view, the allowed notes and the target note the processor publishes, the size
    // and whether the static layer is drawn below.
    struct Picture
    {
        std::array<PitchFrame, historySize> entries {};
        float viewCentre = 0.0f;
        int allowed = 0, target = -1, width = 0, height = 0;
        bool staticLayerBelow = false;

        bool hasVoicedInput() const noexcept;
        bool operator== (const Picture& other) const noexcept;
    };

    // Captures the picture of the moment and shows it.
    void updatePicture();

    // The points of one field's line, oldest first; a point that starts a run after a gap (or the
    // first) has penDown false.
    struct LinePoint { juce::Point<float> position; bool penDown; };
    static void buildPitchPath (std::vector<LinePoint>& points, const Picture& picture, float PitchFrame::* field,
                                juce::Rectangle<float> plot);
    void strokeLine (juce::Graphics& g, const std::vector<LinePoint>& points, const juce::PathStrokeType& stroke);

    MelodrosselungProcessor& processor;
    std::vector<PitchFrame> history;
    int writeIndex = 0;
    float viewCentre = 64.0f;

    // Kept between paints so that their storage is reused.
    std::vector<LinePoint> linePoints;
    juce::Path chunk;

    ShownPicture<Picture> shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDisplay)
};
