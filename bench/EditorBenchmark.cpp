// The editor's paint cost: milliseconds per full repaint at scale 1.0 and 2.0 (with the panel's kept
// backdrop, and with the backdrop drawn anew as on the first paint at a size), and per repaint of the
// areas that the timers invalidate (the displays at most every 33 or 50 ms, when what they show has
// changed; the hint line when its text changes, which repaints the whole panel). Rendered into an
// image on one thread, like a software-rendered window on Linux. Reported, not asserted: wall-clock
// figures on a shared machine are noisy. What the open editor costs in a real window:
// MelodrosselungEditorCpuBenchmark.
#include "MelodrosselungEditor.h"
#include "MelodrosselungProcessor.h"
#include "editor/EditorTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
    struct Figures { double median, low, high; };

    // Runs the paint `rounds` times per sample and returns the median and the spread (10th and 90th
    // percentile) over the samples, in milliseconds per paint.
    template <typename Paint>
    Figures measure (Paint&& paint, int samples, int rounds)
    {
        std::vector<double> ms;
        paint();   // warm caches: glyphs, gradients' lookup tables
        for (int s = 0; s < samples; ++s)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int r = 0; r < rounds; ++r)
                paint();
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
            ms.push_back (elapsed.count() / rounds);
        }
        std::sort (ms.begin(), ms.end());
        auto at = [&] (double q) { return ms[static_cast<size_t> (q * static_cast<double> (ms.size() - 1) + 0.5)]; };
        return { at (0.5), at (0.1), at (0.9) };
    }

    void report (const char* what, const Figures& f)
    {
        std::printf ("%-44s %8.3f ms   (10%%..90%%: %.3f .. %.3f)\n", what, f.median, f.low, f.high);
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int samples = argc > 1 ? juce::jmax (3, atoi (argv[1])) : 15;

    MelodrosselungProcessor processor;
    MelodrosselungEditor editor (processor);

    std::printf ("Editor paint cost, %d samples each (median, spread); one core, software renderer\n", samples);

    for (const int width : { 1240, 2480 })
    {
        editor.setSize (width, width * MelodrosselungEditor::designHeight / MelodrosselungEditor::designWidth);
        const float s = static_cast<float> (width) / MelodrosselungEditor::designWidth;
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

        auto paintArea = [&] (juce::Rectangle<int> designArea)
        {
            juce::Graphics g (image);
            g.reduceClipRegion ((designArea.toFloat() * s).getSmallestIntegerContainer());
            editor.paintEntireComponent (g, true);
        };

        const juce::String scale = juce::String (s, 1);
        report (("full repaint, scale " + scale).toRawUTF8(),
                measure ([&] { paintArea ({ 0, 0, 1240, 760 }); }, samples, 5));

        auto& content = editor.getContent();
        EditorTestAccess::setCachesBackdrop (content, false);
        EditorTestAccess::setDrawsStaticLayers (content, false);
        report (("  backdrop drawn anew, scale " + scale).toRawUTF8(),
                measure ([&] { paintArea ({ 0, 0, 1240, 760 }); }, samples, 5));
        EditorTestAccess::setCachesBackdrop (content, true);
        EditorTestAccess::setDrawsStaticLayers (content, true);

        struct Area { const char* name; juce::Component& component; int intervalMs; };
        const Area areas[] = { { "tune meter", editor.getTuneMeter(), 33 },
                               { "pitch display", editor.getPitchDisplay(), 33 },
                               { "output meter", editor.getOutputMeter(), 33 },
                               { "scale keyboard", editor.getScaleKeyboard(), 50 } };
        double perSecond = 0.0;
        for (const auto& a : areas)
        {
            const auto f = measure ([&] { paintArea (a.component.getBounds()); }, samples, 20);
            report (("  " + juce::String (a.name) + " area, scale " + scale).toRawUTF8(), f);
            perSecond += f.median * 1000.0 / a.intervalMs;
        }
        std::printf ("  display areas at their timer rates, an upper bound (each repaints only when what it shows\n"
                     "  has changed): %.1f ms of painting per second (%.1f %% of one core)\n",
                     perSecond, perSecond / 10.0);
    }
    return 0;
}
