#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "EditorTestSupport.h"
#include "MelodrosselungProcessor.h"
#include "OutputMeter.h"
#include "PitchDisplay.h"
#include "ScaleKeyboard.h"
#include "TuneMeter.h"

#include <functional>
#include <memory>

// Each display paints the picture its timer captured last (before the first tick: the one it was made
// with, which is what a tick with nothing new captures) and reads nothing else: what the processor
// publishes after a tick shows only after the next one, and a new size shows at once.
namespace
{
    // Everything the displays read, changed as a singing voice would change it: the output level, the
    // tuner's readout, a run of pitch records, and the scale (which changes the allowed notes).
    void publishAVoice (MelodrosselungProcessor& processor)
    {
        processor.outputLevel.store (0.7f);
        processor.tuneReadout.pitch.store (64.3f);
        processor.tuneReadout.cents.store (-30.0f);
        processor.tuneReadout.frequency.store (333.9f);
        processor.tuneReadout.note.store (64);

        for (int i = 0; i < 100; ++i)
        {
            const auto scope = processor.pitchFifo.write (1);
            if (scope.blockSize1 > 0)
                processor.pitchFrames[scope.startIndex1] = { 64.3f, 64.0f };
        }

        setPlainValue (processor, "scale", 2.0f);
    }

    struct MadeDisplay
    {
        std::unique_ptr<juce::Component> component;
        juce::Timer* timer;
    };

    template <typename Display, typename Source>
    MadeDisplay make (Source& source)
    {
        auto display = std::make_unique<Display> (source);
        auto* timer = static_cast<juce::Timer*> (display.get());
        return { std::move (display), timer };
    }

    struct Case
    {
        const char* name;
        int width, height;
        std::function<MadeDisplay (MelodrosselungProcessor&)> make;
    };

    const Case cases[] = {
        { "pitch display", 960, 300, [] (MelodrosselungProcessor& p) { return make<PitchDisplay> (p); } },
        { "tune meter", 240, 300, [] (MelodrosselungProcessor& p) { return make<TuneMeter> (p); } },
        { "output meter", 12, 146, [] (MelodrosselungProcessor& p) { return make<OutputMeter> (p.outputLevel); } },
        { "scale keyboard", 670, 76, [] (MelodrosselungProcessor& p) { return make<ScaleKeyboard> (p); } },
    };

    void expectSamePixels (const juce::Image& a, const juce::Image& b, const char* what)
    {
        const auto difference = displaytest::exactDifference (a, b);
        EXPECT_EQ (difference.count, 0) << what << ": " << difference.describe();
    }
}

TEST (DisplayPicture, PaintShowsTheLastCapturedPictureAndNothingElse)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MelodrosselungProcessor processor;
        auto display = c.make (processor);
        auto& component = *display.component;
        component.setSize (c.width, c.height);

        const auto made = displaytest::render (component);
        display.timer->timerCallback();
        const auto idle = displaytest::render (component);
        expectSamePixels (made, idle, "the first paint shows what a tick with nothing new shows");

        publishAVoice (processor);
        expectSamePixels (displaytest::render (component), idle, "values published after the tick show before the next");

        // Long enough for the smoothing and the view to come to rest.
        for (int tick = 0; tick < 40; ++tick)
            display.timer->timerCallback();

        const auto voice = displaytest::render (component);
        EXPECT_GT (displaytest::exactDifference (voice, idle).count, 20) << "the published values show after the tick";

        component.setSize (c.width * 3 / 4, c.height - 20);
        const auto resized = displaytest::render (component);
        display.timer->timerCallback();
        expectSamePixels (resized, displaytest::render (component), "a new size shows at once, as the next tick shows it");
    }
}
