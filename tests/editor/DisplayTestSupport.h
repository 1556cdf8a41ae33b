#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

// Helpers shared by the display tests: rendering a component over a known background, reading
// pixels, counting repaint requests and keeping pictures in the build folder.
namespace displaytest
{
    // The component painted (with its children) into an opaque image of its own size, over background.
    juce::Image render (juce::Component& component, juce::Colour background = juce::Colours::black, float scale = 1.0f);

    // True when every channel of a and b differs by at most tolerance.
    bool near (juce::Colour a, juce::Colour b, int tolerance = 3);

    // The colour that `top` leaves over an opaque `below` (the framework's own blend).
    juce::Colour over (juce::Colour below, juce::Colour top);

    // Pixels inside area that differ from colour by more than tolerance in any channel.
    int countPixelsNot (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 3);

    // Pixels inside area that lie within tolerance of colour.
    int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 3);

    // Where two images of the same size differ in exact ARGB values: how many pixels, and the first.
    struct PixelDifference
    {
        int count = 0;
        juce::Point<int> first { -1, -1 };
        juce::Colour a, b;
        std::string describe() const;
    };

    PixelDifference exactDifference (const juce::Image& a, const juce::Image& b);

    // Pixels where a and b (of the same size) differ and the renderer's own variance, where self and
    // selfMoved differ, does not explain it.
    PixelDifference differenceBeyond (const juce::Image& a, const juce::Image& b,
                                      const juce::Image& self, const juce::Image& selfMoved);

    // Writes the image as PNG into the editor tests' render folder (kept as a test artefact).
    juce::File savePng (const juce::Image& image, const juce::String& name);

    // Counts the repaint requests that reach a component, without a window. attach makes the component
    // visible and hands it the counter, which it owns and deletes with itself.
    class RepaintCounter : public juce::CachedComponentImage
    {
    public:
        static RepaintCounter& attach (juce::Component& component);

        int wholeRepaints = 0;
        int areaRepaints = 0;
        int total() const { return wholeRepaints + areaRepaints; }
        void reset() { wholeRepaints = areaRepaints = 0; }

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++wholeRepaints; return false; }
        bool invalidate (const juce::Rectangle<int>&) override { ++areaRepaints; return false; }
        void releaseResources() override {}
    };

    // A table of steps for a display's timer: each step changes something (or nothing), then one tick
    // runs, and the step says whether the display asks to be repainted (always as a whole). After the
    // step the display is painted as a window would paint it: whole, only its top left quarter (a
    // dirty rectangle that covers part of it), or not at all. What is painted in between must not
    // change what a tick decides, and a tick that asks for no repaint must leave the display drawing
    // the pixels it drew for the repaint asked for before.
    enum class PaintAfter { whole, part, none };

    struct RepaintStep
    {
        std::string what;
        std::function<void()> change;
        bool repaints;
        PaintAfter paint = PaintAfter::whole;
    };

    void checkRepaints (juce::Component& display, juce::Timer& timer, const std::vector<RepaintStep>& steps);

    // A sung phrase (a vowel through formant resonators): each note entered with a short glide from
    // the previous one and carrying a light vibrato, so that the correction has something to do.
    struct SungNote { double midi; double seconds; };
    std::vector<float> sungPhrase (double sampleRate, const std::vector<SungNote>& notes);

    // Lets the message loop (timers included) run for the given time.
    void runMessageLoop (int milliseconds);
}
