#include "CachedDrawing.h"

#include <cmath>
#include <optional>

namespace
{
    // The transform from the context's user space to its device pixels. The framework's software
    // renderer (what windows and images draw with on Linux and Windows) keeps it in its state stack,
    // which only a derived class may name; another renderer gives nothing.
    struct SoftwareRendererTransform : juce::LowLevelGraphicsSoftwareRenderer
    {
        static std::optional<juce::AffineTransform> of (juce::LowLevelGraphicsContext& context)
        {
            auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);

            if (renderer == nullptr)
                return std::nullopt;

            const auto stateStack = &SoftwareRendererTransform::stack;
            return (renderer->*stateStack)->transform.getTransform();
        }
    };

    // The image's transform for a device transform that only scales uniformly and translates: the same
    // scale and the fraction of a pixel of the translation, so that the image's pixel (0, 0) is the
    // device pixel that holds the drawing's origin.
    std::optional<juce::AffineTransform> imageTransformFor (const juce::AffineTransform& device)
    {
        const auto scale = device.mat00;

        if (device.mat01 != 0.0f || device.mat10 != 0.0f || device.mat11 != scale || ! (scale > 0.0f)
            || ! std::isfinite (scale) || ! std::isfinite (device.mat02) || ! std::isfinite (device.mat12))
            return std::nullopt;

        return juce::AffineTransform::scale (scale).translated (device.mat02 - std::floor (device.mat02),
                                                                device.mat12 - std::floor (device.mat12));
    }

    // Two transforms place a drawing on the same device pixels: a thousandth of a pixel is far below the
    // renderer's resolution of 1/256, and above the rounding of the same origin reached by other paths
    // (a window's repaint of another dirty area).
    bool samePlacement (const juce::AffineTransform& a, const juce::AffineTransform& b)
    {
        const auto close = [] (float x, float y) { return std::abs (x - y) < 0.001f; };
        return a.mat00 == b.mat00 && a.mat11 == b.mat11 && close (a.mat02, b.mat02) && close (a.mat12, b.mat12);
    }
}

void CachedDrawing::paint (juce::Graphics& g, int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    const auto device = SoftwareRendererTransform::of (g.getInternalContext());
    const auto toImage = device.has_value() ? imageTransformFor (*device) : std::nullopt;

    if (! toImage.has_value())
    {
        draw (g);
        return;
    }

    // The device pixels that the drawing touches, counted from the one that holds its origin.
    const auto pixels = juce::Rectangle<float> ((float) width, (float) height).transformedBy (*toImage).getSmallestIntegerContainer();

    if (width <= 0 || height <= 0 || pixels.isEmpty() || (juce::int64) pixels.getRight() * pixels.getBottom() > maxPixels)
    {
        draw (g);
        return;
    }

    if (image.isNull() || width != imageWidth || height != imageHeight || ! samePlacement (*toImage, imageTransform))
    {
        image = juce::Image (coverage == Coverage::opaque ? juce::Image::RGB : juce::Image::ARGB,
                             pixels.getRight(), pixels.getBottom(), true);
        imageTransform = *toImage;
        imageWidth = width;
        imageHeight = height;
        ++redrawCount;

        juce::Graphics ig (image);
        ig.addTransform (imageTransform);
        ig.reduceClipRegion (0, 0, width, height);
        draw (ig);
    }

    // Undoing the image's transform leaves a translation by whole device pixels (up to rounding), which
    // the renderer turns into a straight copy at the nearest pixel; the low resampling quality makes
    // sure it never interpolates instead.
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setColour (juce::Colours::black);   // an opaque fill: the image is copied at full opacity
    g.drawImageTransformed (image, imageTransform.inverted());
}
