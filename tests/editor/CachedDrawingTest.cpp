/*
 * Checks that CachedDrawing paints exactly the pixels of drawing straight into the target, at many
 * scales, whole-pixel offsets and fractional origins, in both coverage modes. The redraw count
 * must rise only for a new size, scale or fractional origin, or after invalidate. An empty or very
 * large drawing is drawn directly instead of being kept. render sets up each target the way a
 * window does, so direct and cached paints meet the same origin, scale and clip.
 */
#include <gtest/gtest.h>

#include "CachedDrawing.h"
#include "DisplayTestSupport.h"

namespace
{
    // The drawing's logical size: render clips to it, and the tests pass it to cache.paint.
    constexpr int width = 200, height = 120;

    // Something of everything a backdrop draws: a radial gradient over the whole area, translucent
    // rounded panels, a thin line, text, and a shape that ends inside a pixel.
    void drawSample (juce::Graphics& g)
    {
        juce::ColourGradient gradient (juce::Colour (0xff12386e), 100.0f, 0.0f, juce::Colour (0xff061430), 100.0f, 96.0f, true);
        gradient.addColour (0.55, juce::Colour (0xff0a2147));
        g.setGradientFill (gradient);
        g.fillAll();

        g.setColour (juce::Colour (0x8c061430));
        // Fractional coordinates put the panel's edges inside pixels, so any resampling of a kept
        // image would show along its antialiased border.
        g.fillRoundedRectangle (10.5f, 20.25f, 120.3f, 60.7f, 12.0f);
        g.setColour (juce::Colour (0xff1d3b66));
        g.drawRoundedRectangle (11.0f, 20.75f, 119.3f, 59.7f, 12.0f, 1.0f);
        g.fillRect (150.0f, 10.0f, 1.0f, 97.3f);

        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (17.0f, juce::Font::bold));
        g.drawText ("Dovra Sorn", juce::Rectangle<float> (14.0f, 30.0f, 130.0f, 24.0f), juce::Justification::centredLeft, true);

        juce::Path triangle;
        // The corners at 199.7 and 119.6 end the triangle inside the last pixel column and row of
        // the 200 × 120 area.
        triangle.addTriangle (160.0f, 20.0f, 199.7f, 60.0f, 165.0f, 119.6f);
        g.setColour (juce::Colour (0xccff7a2a));
        g.fillPath (triangle);
    }

    // The drawing at a scale, into an image of the scaled size, with the origin moved by `offset`
    // device pixels (as a window paints a dirty rectangle that does not start at its corner).
    juce::Image render (float scale, juce::Point<int> offset, const std::function<void (juce::Graphics&)>& paint)
    {
        // The image has the scaled size of the logical area; at scale 2 it is 400 × 240.
        const auto bounds = juce::Rectangle<int> (width, height).transformedBy (juce::AffineTransform::scale (scale));
        juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        juce::Graphics g (image);
        // The origin moves before the scale is added, so `offset` is counted in device pixels, not
        // logical ones.
        g.setOrigin (-offset);
        g.addTransform (juce::AffineTransform::scale (scale));
        // The clip is given after the scale, in logical units, and keeps painting inside the
        // drawing's area as a component's bounds would.
        g.reduceClipRegion (0, 0, width, height);
        paint (g);
        return image;
    }
}

TEST (CachedDrawing, ShowsThePixelsOfTheDirectDrawingAtAnyScaleAndOffset)
{
    // Scales such as 1.3702 and 0.8315 give sizes that are not whole pixels, where a cache that
    // rounded its image's size or position would differ from the direct drawing.
    const float scales[] = { 1.0f, 2.0f, 0.75f, 1.3702f, 0.8315f, 1.5f };
    const juce::Point<int> offsets[] = { { 0, 0 }, { 13, 7 }, { -5, 21 } };

    struct Case { float scale; CachedDrawing::Coverage coverage; };
    std::vector<Case> cases;
    for (const auto coverage : { CachedDrawing::Coverage::translucent, CachedDrawing::Coverage::opaque })
        for (const auto scale : scales)
            cases.push_back ({ scale, coverage });

    for (const auto [scale, coverage] : cases)
    {
        SCOPED_TRACE ("scale " + std::to_string (scale) + (coverage == CachedDrawing::Coverage::opaque ? ", kept opaque" : ""));
        // One cache serves all three offsets of a case, so every whole-pixel offset must reuse one
        // kept picture, as the redraw count of 1 checks below.
        CachedDrawing cache (coverage);
        // The reference is drawn with no offset; the expected image for each offset is made from
        // it below.
        const auto direct = render (scale, {}, drawSample);

        for (const auto offset : offsets)
        {
            SCOPED_TRACE ("offset " + offset.toString().toStdString());
            const auto cached = render (scale, offset, [&] (juce::Graphics& g) { cache.paint (g, width, height, drawSample); });

            // The direct drawing moved by the same whole pixels.
            juce::Image expected (juce::Image::ARGB, direct.getWidth(), direct.getHeight(), true);
            {
                juce::Graphics g (expected);
                // Drawing the direct image at -offset shifts it by whole pixels without
                // resampling. Pixels shifted in from outside stay transparent, as the clip leaves
                // them in the cached render.
                g.drawImageAt (direct, -offset.x, -offset.y);
            }

            const auto difference = displaytest::exactDifference (cached, expected);
            EXPECT_EQ (difference.count, 0) << difference.describe();
        }

        // Three offsets and a single redraw: a whole-pixel move of the origin must not throw the
        // kept picture away.
        EXPECT_EQ (cache.getRedrawCount(), 1);
    }
}

TEST (CachedDrawing, ShowsThePixelsOfTheDirectDrawingWhereTheOriginFallsBetweenDevicePixels)
{
    // A component whose corner lies inside a device pixel (a window's border at a fractional desktop
    // scale): the picture is kept for that fraction of a pixel, and drawn anew when the fraction changes.
    struct Case { float scale; juce::Point<float> origin; int redrawCount; };
    // The rows run in order on one cache, so redrawCount adds up. The repeated first row reuses
    // its picture and stays at 1, and each later row brings a new scale or fraction and adds one.
    const Case cases[] = {
        { 1.25f, { 0.0f, 0.5f }, 1 },
        { 1.25f, { 0.0f, 0.5f }, 1 },
        { 1.5f, { 0.5f, 0.5f }, 2 },
        { 1.75f, { 0.25f, 0.75f }, 3 },
        { 1.3702f, { 0.4808f, 0.1106f }, 4 },
        { 1.0f, { 0.5f, 0.0f }, 5 },
    };

    for (const auto coverage : { CachedDrawing::Coverage::translucent, CachedDrawing::Coverage::opaque })
    {
        CachedDrawing cache (coverage);

        for (const auto& c : cases)
        {
            SCOPED_TRACE ("scale " + std::to_string (c.scale) + ", origin " + c.origin.toString().toStdString()
                          + (coverage == CachedDrawing::Coverage::opaque ? ", kept opaque" : ""));
            const auto atOrigin = [&c] (const std::function<void (juce::Graphics&)>& paint)
            {
                return render (c.scale, {}, [&] (juce::Graphics& g)
                {
                    // The translation comes after render's scale and is scaled again, so dividing
                    // by c.scale moves the picture by c.origin device pixels; half a device pixel
                    // at scale 1.25 is 0.5 / 1.25 = 0.4 logical units.
                    g.addTransform (juce::AffineTransform::translation (c.origin / c.scale));
                    paint (g);
                });
            };

            const auto direct = atOrigin (drawSample);
            const auto cached = atOrigin ([&] (juce::Graphics& g) { cache.paint (g, width, height, drawSample); });
            // The cached image is compared with the direct drawing at the same fractional origin,
            // because moving whole pixels cannot reproduce a move by part of a pixel.
            const auto difference = displaytest::exactDifference (cached, direct);
            EXPECT_EQ (difference.count, 0) << difference.describe();
            EXPECT_EQ (cache.getRedrawCount(), c.redrawCount);
        }
    }
}

TEST (CachedDrawing, DrawsAnewOnlyForANewSizeOrScaleOrWhenToldTo)
{
    // Default coverage; this test counts how often the drawing runs and does not look at its
    // pixels.
    CachedDrawing cache;
    int draws = 0;
    const auto count = [&draws] (juce::Graphics& g) { ++draws; drawSample (g); };
    // 400 × 300 holds the largest step (scale 2 of 199 × 121 gives 398 × 242), so every step
    // paints into this one image.
    juce::Image target (juce::Image::ARGB, 400, 300, true);

    struct Step { const char* what; float scale; int w, h; bool invalidate; int expectedDraws; };
    // expectedDraws adds up across the steps. A step with the same size and scale as the last one
    // leaves it unchanged, invalidate adds one, and the zero width is drawn directly.
    const Step steps[] = {
        { "first paint", 1.0f, width, height, false, 1 },
        { "same again", 1.0f, width, height, false, 1 },
        { "another scale", 2.0f, width, height, false, 2 },
        { "another width", 2.0f, width - 1, height, false, 3 },
        { "another height", 2.0f, width - 1, height + 1, false, 4 },
        { "same again", 2.0f, width - 1, height + 1, false, 4 },
        { "told to", 2.0f, width - 1, height + 1, true, 5 },
        { "empty: drawn directly", 1.0f, 0, 10, false, 6 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        if (step.invalidate)
            cache.invalidate();
        // Each step gets a new Graphics, so its scale does not pile onto the one from the step
        // before.
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (step.scale));
        cache.paint (g, step.w, step.h, count);
        EXPECT_EQ (draws, step.expectedDraws);
    }

    // Five redraws against six draws: the zero-width paint ran the drawing without keeping a
    // picture.
    EXPECT_EQ (cache.getRedrawCount(), 5) << "the empty size is not kept";
}

TEST (CachedDrawing, DrawingTooLargeToKeepIsDrawnDirectlyEveryTime)
{
    CachedDrawing cache;
    int draws = 0;
    juce::Image target (juce::Image::ARGB, 16, 16, true);

    for (int paint = 1; paint <= 3; ++paint)
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        // At scale 2, 4000 × 1100 needs an image of 8000 × 2200 device pixels. The test expects
        // the cache not to keep that, so each paint runs the drawing on the target itself.
        cache.paint (g, 4000, 1100, [&draws] (juce::Graphics& direct)
        {
            ++draws;
            direct.fillAll (juce::Colours::orange);
        });
        // One draw per paint: nothing is kept from one paint to the next.
        EXPECT_EQ (draws, paint);
    }

    EXPECT_EQ (cache.getRedrawCount(), 0);
    // The direct draw reached the target itself: its orange fill covers a pixel well inside the
    // target.
    EXPECT_EQ (target.getPixelAt (3, 3).getARGB(), juce::Colours::orange.getARGB());
}
