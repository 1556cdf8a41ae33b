#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// A drawing that changes only with its size (or when its owner says so), kept as an image of device
// pixels and copied into the graphics context pixel for pixel on every paint. The image is drawn with
// the context's own transform less a whole number of device pixels: the same scale, and the same
// fraction of a pixel where the drawing's origin falls between device pixels (a window's border, a
// fractional desktop scale). The copy then shows the pixels that the direct drawing would give, for a
// fraction of the work (a radial gradient, text, paths).
class CachedDrawing
{
public:
    // An opaque drawing covers every pixel of its area with opaque colour (a backdrop that starts by
    // filling its whole area): it is kept without an alpha channel, which the renderer copies into the
    // context for less than it blends an image with one, with the same result.
    enum class Coverage { translucent, opaque };

    explicit CachedDrawing (Coverage coverageOfDrawing = Coverage::translucent) noexcept : coverage (coverageOfDrawing) {}

    // Paints into g what draw paints over a component of the given size (in the context's user space,
    // origin at 0, 0), taking it from the image when that was drawn for the same size, pixel scale and
    // fraction of a pixel, and drawing the image anew otherwise. Drawn directly instead: a drawing too
    // large to keep, and one into a context whose transform the image cannot reproduce (rotated or
    // stretched, or a renderer other than the framework's software renderer).
    void paint (juce::Graphics& g, int width, int height, const std::function<void (juce::Graphics&)>& draw);

    // Makes the next paint draw the image anew (the owner's drawing has changed).
    void invalidate() noexcept { image = {}; }

    // How many times the image has been drawn since construction.
    int getRedrawCount() const noexcept { return redrawCount; }

    // A picture of more device pixels than this is not kept: the drawing is then painted directly on
    // every paint, at the cost of drawing it. An opaque drawing is kept in 3 bytes a pixel, a translucent
    // one in 4, so the limit is 50 MB or 67 MB. The editor's backdrop at scale 2.0 on a display of pixel
    // scale 2 is 4960 x 3040 pixels: about 45 MB per open editor, kept.
    static constexpr int maxPixels = 1 << 24;

private:
    const Coverage coverage;
    juce::Image image;
    juce::AffineTransform imageTransform;   // from the drawing's user space to the image's pixels
    int imageWidth = 0, imageHeight = 0;
    int redrawCount = 0;
};
