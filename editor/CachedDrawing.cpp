#include "CachedDrawing.h"

#include <cmath>

void CachedDrawing::paint (juce::Graphics& g, int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    // Under a uniform scale s (the editor's and the display's), this is s exactly: the square root of
    // s * s rounds back to s.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // The pixels that the component's clip covers: the smallest whole-pixel area around its scaled bounds.
    const auto pixels = juce::Rectangle<int> (width, height).transformedBy (juce::AffineTransform::scale (scale));

    if (pixels.isEmpty() || (juce::int64) pixels.getWidth() * pixels.getHeight() > maxPixels || ! std::isfinite (scale))
    {
        draw (g);
        return;
    }

    if (image.isNull() || scale != imageScale || width != imageWidth || height != imageHeight)
    {
        image = juce::Image (coverage == Coverage::opaque ? juce::Image::RGB : juce::Image::ARGB,
                             pixels.getWidth(), pixels.getHeight(), true);
        imageScale = scale;
        imageWidth = width;
        imageHeight = height;
        ++redrawCount;

        juce::Graphics ig (image);
        ig.addTransform (juce::AffineTransform::scale (scale));
        ig.reduceClipRegion (0, 0, width, height);
        draw (ig);
    }

    // Undoing the scale leaves a translation by whole pixels (up to rounding), which the renderer turns
    // into a straight copy at the nearest pixel; the low resampling quality makes sure it never
    // interpolates instead.
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setColour (juce::Colours::black);   // an opaque fill: the image is copied at full opacity
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale));
}
