#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// A drawing that changes only with its size (or when its owner says so), kept as an image at the
// device's pixel scale and copied into the graphics context pixel for pixel on every paint. The image
// is drawn with the same transform, apart from a whole-pixel offset, as the direct drawing would use,
// so the copy shows the same pixels for a fraction of the work (a radial gradient, text, paths).
class CachedDrawing
{
public:
    // An opaque drawing covers every pixel of its area with opaque colour (a backdrop that starts by
    // filling its whole area): it is kept without an alpha channel, which the renderer copies into the
    // context for less than it blends an image with one, with the same result.
    enum class Coverage { translucent, opaque };

    explicit CachedDrawing (Coverage coverageOfDrawing = Coverage::translucent) noexcept : coverage (coverageOfDrawing) {}

    // Paints into g what draw paints over a component of the given size (in the context's user space,
    // origin at 0, 0), taking it from the image when that was drawn for the same size and pixel scale,
    // and drawing the image anew otherwise. A drawing too large to keep is painted directly.
    void paint (juce::Graphics& g, int width, int height, const std::function<void (juce::Graphics&)>& draw);

    // Makes the next paint draw the image anew (the owner's drawing has changed).
    void invalidate() noexcept { image = {}; }

    // How many times the image has been drawn since construction.
    int getRedrawCount() const noexcept { return redrawCount; }

    // A picture of more pixels than this (64 MB) is not kept.
    static constexpr int maxPixels = 1 << 24;

private:
    const Coverage coverage;
    juce::Image image;
    float imageScale = 0.0f;
    int imageWidth = 0, imageHeight = 0;
    int redrawCount = 0;
};
