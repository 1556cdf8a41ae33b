// What the four displays cost the message thread per timer tick: the tick itself plus the paint of
// the area it invalidates, rendered by the software renderer into an image of the display's size at
// editor scale 1.0 and 2.0. Each case runs a number of ticks, repeated; the table gives the median
// time per tick and the spread (fastest and slowest repetition). Wall-clock figures on a shared
// machine are noisy; compare runs under `valgrind --tool=callgrind` with --quick for repeatable counts.
#include "MelodrosselungProcessor.h"
#include "OutputMeter.h"
#include "PitchDisplay.h"
#include "ScaleKeyboard.h"
#include "TuneMeter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
    struct Figures { double median, fastest, slowest; };

    Figures measure (int repetitions, int ticks, const std::function<void (int tick)>& oneTick)
    {
        std::vector<double> perTick;

        for (int r = 0; r < repetitions; ++r)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int t = 0; t < ticks; ++t)
                oneTick (t);
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
            perTick.push_back (elapsed.count() / ticks);
        }

        std::sort (perTick.begin(), perTick.end());
        return { perTick[perTick.size() / 2], perTick.front(), perTick.back() };
    }

    void paintInto (juce::Component& component, float scale)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                           juce::roundToInt ((float) component.getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, true);
    }

    // Publishes what a voice singing a slow vibrato around E4 would: 3 records per 33 ms tick.
    void publishSinging (MelodrosselungProcessor& processor, int tick)
    {
        for (int i = 0; i < 3; ++i)
        {
            const auto t = (float) (tick * 3 + i) * 0.01f;
            const auto voiced = (tick / 40) % 6 != 5;      // a short breath now and then
            const auto pitch = 64.3f + 0.4f * std::sin (6.2832f * 5.5f * t);
            const auto scope = processor.pitchFifo.write (1);
            if (scope.blockSize1 > 0)
                processor.pitchFrames[scope.startIndex1] = voiced ? PitchFrame { pitch, 64.0f + 0.05f * (pitch - 64.0f) }
                                                                   : PitchFrame {};
        }

        processor.tuneReadout.pitch.store (64.3f);
        processor.tuneReadout.cents.store (-30.0f + (float) (tick % 7));
        processor.tuneReadout.frequency.store (337.4f);
        processor.tuneReadout.note.store ((tick / 30) % 2 == 0 ? 64 : 67);
        processor.outputLevel.store (0.3f + 0.3f * std::abs (std::sin ((float) tick * 0.2f)));
    }
}

int main (int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp (argv[1], "--quick") == 0;
    const int repetitions = quick ? 1 : 9;
    const int ticks = quick ? 20 : 150;

    juce::ScopedJuceInitialiser_GUI juce;
    MelodrosselungProcessor processor;

    TuneMeter tuneMeter (processor);
    PitchDisplay pitchDisplay (processor);
    ScaleKeyboard scaleKeyboard (processor);
    OutputMeter outputMeter (processor.outputLevel);
    tuneMeter.setSize (240, 300);
    pitchDisplay.setSize (960, 300);
    scaleKeyboard.setSize (670, 76);
    outputMeter.setSize (12, 146);

    // Fill the pitch history first, so that every paint draws two full lines.
    for (int tick = 0; tick < 200; ++tick)
    {
        publishSinging (processor, tick);
        pitchDisplay.timerCallback();
    }

    std::printf ("Displays: message-thread time per timer tick (tick + paint of what it invalidates), ms\n");
    std::printf ("%d repetitions of %d ticks; median [fastest, slowest]\n\n", repetitions, ticks);
    std::printf ("%-34s %8s %22s %8s %22s\n", "display", "1.0", "", "2.0", "");

    struct Case
    {
        const char* name;
        std::function<void (int tick, float scale)> tick;
    };

    const Case cases[] = {
        { "pitch display (33 ms, 960x300)", [&] (int t, float s) { publishSinging (processor, t); pitchDisplay.timerCallback(); paintInto (pitchDisplay, s); } },
        { "tune meter (33 ms, 240x300)",    [&] (int t, float s) { publishSinging (processor, t); tuneMeter.timerCallback(); paintInto (tuneMeter, s); } },
        { "output meter (33 ms, 12x146)",   [&] (int t, float s) { publishSinging (processor, t); outputMeter.timerCallback(); paintInto (outputMeter, s); } },
        { "scale keyboard, one repaint",    [&] (int, float s) { paintInto (scaleKeyboard, s); } },
        { "scale keyboard tick, no change", [&] (int, float) { scaleKeyboard.timerCallback(); } },
    };

    for (const auto& c : cases)
    {
        std::printf ("%-34s", c.name);
        for (auto scale : { 1.0f, 2.0f })
        {
            const auto f = measure (repetitions, ticks, [&] (int t) { c.tick (t, scale); });
            std::printf (" %8.3f [%8.3f, %8.3f]", f.median, f.fastest, f.slowest);
        }
        std::printf ("\n");
    }

    // All three 33 ms displays in one tick period, against the 33 ms budget.
    for (auto scale : { 1.0f, 2.0f })
    {
        const auto f = measure (repetitions, ticks, [&] (int t)
        {
            publishSinging (processor, t);
            for (juce::Component* c : { (juce::Component*) &pitchDisplay, (juce::Component*) &tuneMeter, (juce::Component*) &outputMeter })
            {
                dynamic_cast<juce::Timer*> (c)->timerCallback();
                paintInto (*c, scale);
            }
        });
        std::printf ("\nall 33 ms displays at scale %.1f: %.3f ms per tick, %.1f %% of the 33 ms period\n",
                     scale, f.median, 100.0 * f.median / 33.0);
    }

    return 0;
}
