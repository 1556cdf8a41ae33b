/*
 * Helpers for the editor tests. render paints a component into an ARGB image at a scale.
 * exactDifference and differenceBeyond compare images pixel by pixel, and the colour helpers count
 * pixels within a tolerance. checkRepaints drives a display's timer through steps while a
 * RepaintCounter records which repaints each tick asked for, and requires the display to keep
 * painting the last picture it asked for whenever a tick skips its repaint. sungPhrase turns a
 * list of notes into a pitch contour sung on a vowel.
 */
#include "DisplayTestSupport.h"

#include "SignalFixtures.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace displaytest
{
    juce::Image render (juce::Component& component, juce::Colour background, float scale)
    {
        const auto w = juce::roundToInt ((float) component.getWidth() * scale);
        const auto h = juce::roundToInt ((float) component.getHeight() * scale);
        // jmax keeps each side at least 1, so a zero-size component still yields a one-pixel image
        // filled with the background.
        juce::Image image (juce::Image::ARGB, juce::jmax (w, 1), juce::jmax (h, 1), true);
        juce::Graphics g (image);
        // The background is filled before the scale and covers the whole image, so it shows
        // wherever the component leaves pixels transparent.
        g.fillAll (background);
        g.addTransform (juce::AffineTransform::scale (scale));
        // Passing true ignores the component's own alpha, so a faded component renders as if it
        // were opaque.
        component.paintEntireComponent (g, true);
        return image;
    }

    bool near (juce::Colour a, juce::Colour b, int tolerance)
    {
        // Every channel, alpha included, must lie within the tolerance; a tolerance of 0 asks for
        // identical channels.
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }

    juce::Colour over (juce::Colour below, juce::Colour top)
    {
        // The colour is blended by actually painting it, so the result carries the renderer's own
        // rounding, as a display's pixels do.
        juce::Image image (juce::Image::ARGB, 1, 1, true);
        juce::Graphics g (image);
        g.fillAll (below);
        g.setColour (top);
        g.fillRect (0, 0, 1, 1);
        return image.getPixelAt (0, 0);
    }

    int countPixelsNot (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        int count = 0;
        // Clipping to the image keeps getPixelAt inside it; an area wholly outside the image gives
        // 0.
        const auto clipped = area.getIntersection (image.getBounds());

        for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
            for (int x = clipped.getX(); x < clipped.getRight(); ++x)
                count += near (image.getPixelAt (x, y), colour, tolerance) ? 0 : 1;

        return count;
    }

    int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        const auto clipped = area.getIntersection (image.getBounds());
        // The pixels of the clipped area that countPixelsNot leaves out; passing the clipped
        // rectangle to it again clips it to the same area.
        return clipped.getWidth() * clipped.getHeight() - countPixelsNot (image, clipped, colour, tolerance);
    }

    namespace
    {
        // Pixels where a and b differ in exact ARGB values and explained (x, y) does not excuse it.
        template <typename Explained>
        PixelDifference differenceUnless (const juce::Image& a, const juce::Image& b, Explained explained)
        {
            PixelDifference d;
            const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
            // The loops follow a's size, so b and any image that `explained` reads must be at
            // least as large; exactDifference checks that the bounds are equal before calling.
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                {
                    const auto pa = da.getPixelColour (x, y), pb = db.getPixelColour (x, y);
                    // d.count++ == 0 holds only for the first unexplained difference, so first, a
                    // and b record that pixel while count goes on counting all of them.
                    if (pa.getARGB() != pb.getARGB() && ! explained (x, y) && d.count++ == 0)
                    {
                        d.first = { x, y };
                        d.a = pa;
                        d.b = pb;
                    }
                }
            return d;
        }
    }

    PixelDifference exactDifference (const juce::Image& a, const juce::Image& b)
    {
        // Images of different sizes give a count of -1, which describe reports as a size mismatch
        // and which fails any expectation of 0.
        if (a.getBounds() != b.getBounds())
        {
            PixelDifference d;
            d.count = -1;
            return d;
        }

        return differenceUnless (a, b, [] (int, int) { return false; });
    }

    PixelDifference differenceBeyond (const juce::Image& a, const juce::Image& b,
                                      const juce::Image& self, const juce::Image& selfMoved)
    {
        const juce::Image::BitmapData ds (self, juce::Image::BitmapData::readOnly), dm (selfMoved, juce::Image::BitmapData::readOnly);
        // A pixel is excused where self and selfMoved differ, that is, where the component's own
        // move alone changes the picture; a and b count only where they differ elsewhere.
        return differenceUnless (a, b, [&] (int x, int y)
        {
            return ds.getPixelColour (x, y).getARGB() != dm.getPixelColour (x, y).getARGB();
        });
    }

    std::string PixelDifference::describe() const
    {
        if (count < 0)
            return "the images differ in size";
        if (count == 0)
            return "no pixel differs";
        return std::to_string (count) + " pixels differ, the first at " + first.toString().toStdString() + ": "
               + a.toDisplayString (true).toStdString() + " against " + b.toDisplayString (true).toStdString();
    }

    juce::File savePng (const juce::Image& image, const juce::String& name)
    {
        const juce::File folder (MELODROSSELUNG_EDITOR_RENDER_DIR);
        folder.createDirectory();
        const auto file = folder.getChildFile (name + ".png");
        // FileOutputStream adds to the end of an existing file, so deleting the file first stops
        // an older, longer PNG from leaving bytes after the new one.
        file.deleteFile();

        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        // If the stream did not open, nothing is written and the returned file may not exist.
        if (stream.openedOk())
            png.writeImageToStream (image, stream);

        return file;
    }

    RepaintCounter& RepaintCounter::attach (juce::Component& component)
    {
        // setCachedComponentImage gives the component ownership of the counter, so the returned
        // reference is valid only while the component keeps it.
        auto* counter = new RepaintCounter();
        // Made visible because JUCE passes repaint requests on only for a visible component.
        component.setVisible (true);
        component.setCachedComponentImage (counter);
        // reset after attaching clears anything counted while the counter was being installed.
        counter->reset();
        return *counter;
    }

    void checkRepaints (juce::Component& display, juce::Timer& timer, const std::vector<RepaintStep>& steps)
    {
        auto& repaints = RepaintCounter::attach (display);

        // What the display draws for the last repaint it asked for (at first: as the window shows it),
        // taken from the whole paint after that tick; unknown after a tick that asked and was followed
        // by no whole paint.
        auto askedFor = render (display);

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            // Each step counts only the repaints asked for by its own change and tick, and any
            // request to repaint part of the display fails the step.
            repaints.reset();
            step.change();
            timer.timerCallback();
            const auto asked = repaints.wholeRepaints > 0;
            EXPECT_EQ (asked, step.repaints) << repaints.wholeRepaints << " repaints";
            EXPECT_EQ (repaints.areaRepaints, 0);

            // A tick skips the repaint only when the display would draw the same pixels as for the
            // repaint asked for last, which a window may paint at any later time.
            if (! asked && askedFor.isValid())
            {
                const auto difference = exactDifference (render (display), askedFor);
                EXPECT_EQ (difference.count, 0) << "a skipped repaint would have changed the picture: " << difference.describe();
            }

            // A whole paint after a tick that asked shows what a window would keep, so it becomes
            // the reference; a whole paint after a skipped tick leaves the reference as it was.
            if (step.paint == PaintAfter::whole)
            {
                auto image = render (display);
                if (asked)
                    askedFor = image;
            }
            else if (asked)
            {
                // A repaint was asked for but not painted, so what the window shows is unknown and
                // the next skipped tick is not checked.
                askedFor = {};
            }

            if (step.paint == PaintAfter::part)
            {
                juce::Image image (juce::Image::ARGB, juce::jmax (1, display.getWidth()), juce::jmax (1, display.getHeight()), true);
                juce::Graphics g (image);
                // Paints only the top-left quarter, as a window paints a dirty region; the image
                // is thrown away, so the step only makes the display run a partial paint before
                // the next step.
                g.reduceClipRegion (0, 0, display.getWidth() / 2, display.getHeight() / 2);
                display.paintEntireComponent (g, true);
            }
        }
    }

    std::vector<float> sungPhrase (double sampleRate, const std::vector<SungNote>& notes)
    {
        // The phrase lasts the sum of the note lengths.
        double total = 0.0;
        for (const auto& n : notes)
            total += n.seconds;

        // The lambda captures notes by value, so the contour stays valid for as long as vowel
        // keeps it.
        return fixtures::vowel (sampleRate, [notes] (double t)
        {
            // previous starts a semitone below the first note, so the phrase opens with a glide up
            // into it.
            double start = 0.0, previous = notes.front().midi - 1.0;
            for (size_t i = 0; i < notes.size(); ++i)
            {
                const auto& n = notes[i];
                // The last note also takes any t past the end, so the contour holds it there.
                if (t < start + n.seconds || i + 1 == notes.size())
                {
                    // Each note glides from the one before over its first 0.06 s; 0.03 s into a
                    // note the pitch is halfway, previous + (midi - previous) * 0.5.
                    const auto glide = std::min ((t - start) / 0.06, 1.0);
                    // A sine of 0.15 semitones at 5.5 Hz adds vibrato over every note and glide.
                    return fixtures::frequencyOf (previous + (n.midi - previous) * glide
                                                  + 0.15 * std::sin (6.283185307179586 * 5.5 * t));
                }
                start += n.seconds;
                previous = n.midi;
            }
            return fixtures::frequencyOf (notes.back().midi);
        }, (int) (total * sampleRate), fixtures::Vowel::a, 0.4f);
    }

    void runMessageLoop (int milliseconds)
    {
        runMessageLoopFor (milliseconds);
    }
}
