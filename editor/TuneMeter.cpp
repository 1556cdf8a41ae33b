/*
 * Shows the processor's tuner readout. A timer polls the readings, drops nonsense values, eases
 * the correction cents toward the newest value and keeps the last target note on screen for a
 * while after it goes away. Each tick, resize and change of static-layer placement builds a
 * Picture in updatePicture; ShownPicture repaints only when that Picture differs. paint,
 * getNoteText and getStatusText read only the shown Picture, never the live fields. The correction
 * value is stored the way the bar draws it, so a change too small to see triggers no repaint.
 */
#include "TuneMeter.h"

#include "MelodrosselungProcessor.h"
#include "NoteMasks.h"
#include "Palette.h"
#include "PanelHelpers.h"
#include "UiFont.h"

#include <cmath>

namespace
{
    // Where a cents bar puts its value: the centre, the value as shown (0 when not active, limited to
    // +-100) and its x.
    struct BarPosition { float cx, v, px; };

    // Example: r at x 16 and 200 wide, cents 50 gives cx 116, v 50 and px 166; cents 250 is
    // limited to 100, so px is 216, the right edge.
    BarPosition barPosition (juce::Rectangle<float> r, float cents, bool active)
    {
        const auto cx = r.getX() + r.getWidth() * 0.5f;
        // jlimit lets NaN through; a bar shows nothing for it.
        const auto v = active && ! std::isnan (cents) ? juce::jlimit (-100.0f, 100.0f, cents) : 0.0f;
        return { cx, v, cx + v / 100.0f * r.getWidth() * 0.5f };
    }

    // The fill of the correction bar shows only when it reaches more than half a pixel from the centre.
    bool showsCorrectionFill (const BarPosition& bar) { return std::abs (bar.px - bar.cx) > 0.5f; }

    // updatePicture and paint both use this area, so the stored cents and the drawn fill are
    // measured on the same width.
    juce::Rectangle<float> correctionBarArea (float w, float h) { return { 16.0f, h - 50.0f, w - 32.0f, 14.0f }; }

    // Readings that no voice produces (not a number, infinite, or far beyond any pitch) count as
    // missing, so they neither stick in the smoothing nor overflow a whole-number conversion.
    float finiteOr (float value, float fallback, float limit)
    {
        // Example: a pitch of NaN or 2000 becomes the fallback -1, which later reads as no voiced
        // input.
        return std::isfinite (value) && std::abs (value) <= limit ? value : fallback;
    }
}

TuneMeter::TuneMeter (MelodrosselungProcessor& processorToShow)
    : processor (processorToShow)
{
    // Builds a first picture (size 0 until resized) so paint has one before the first tick.
    updatePicture();
    startTimer (timerIntervalMs);
}

void TuneMeter::timerCallback()
{
    // Each reading is loaded on its own with relaxed order, so the values of one tick need not
    // come from the same moment.
    const auto& readout = processor.tuneReadout;
    const auto t = readout.note.load (std::memory_order_relaxed);
    pitch = finiteOr (readout.pitch.load (std::memory_order_relaxed), -1.0f, 1000.0f);
    frequency = finiteOr (readout.frequency.load (std::memory_order_relaxed), 0.0f, 1.0e6f);
    const auto cents = finiteOr (readout.cents.load (std::memory_order_relaxed), 0.0f, 1.0e5f);
    // Closes half the remaining gap each tick: from 0 toward a steady 40 it shows 20, 30, 35 and
    // so on.
    shownCents += (cents - shownCents) * 0.5f;

    // A target restarts the hold. Without one, the name stays for noteHoldLength ticks (20 × 33
    // ms, about 0.66 s) and is then cleared.
    if (t >= 0)
    {
        heldNote = t;
        noteHoldTicks = noteHoldLength;
    }
    else if (noteHoldTicks > 0)
    {
        if (--noteHoldTicks == 0)
            heldNote = -1;
    }

    // note takes the raw target, so isLive turns false at once while heldNote still lingers and is
    // drawn greyed.
    note = t;
    updatePicture();
}

void TuneMeter::resized()
{
    updatePicture();
}

void TuneMeter::staticLayerPlacementChanged()
{
    updatePicture();
}

bool TuneMeter::Picture::operator== (const Picture& other) const noexcept
{
    return heldNote == other.heldNote && note == other.note && pitch == other.pitch && frequency == other.frequency
           && cents == other.cents && width == other.width && height == other.height
           && staticLayerBelow == other.staticLayerBelow;
}

void TuneMeter::updatePicture()
{
    Picture picture;
    picture.heldNote = heldNote;
    picture.width = getWidth();
    picture.height = getHeight();
    // Part of the picture, so a change of placement repaints and paint follows the same answer as
    // the panel's backdrop.
    picture.staticLayerBelow = isStaticLayerDrawnBelow();

    // Without a target, note, cents, pitch and frequency keep their defaults, so readings that
    // change meanwhile cause no repaint.
    if (isLive())
    {
        picture.note = note;

        // A fill within half a pixel of the centre is stored as 0. With a 200 px bar, 100 cents
        // span 100 px, so 0.5 cents or less stores 0.
        const auto bar = barPosition (correctionBarArea ((float) getWidth(), (float) getHeight()), shownCents, true);
        picture.cents = showsCorrectionFill (bar) ? bar.v : 0.0f;

        // A pitch of -1 marks unvoiced input, so the frequency enters the picture only with a
        // voiced pitch.
        if (pitch >= 0.0f)
        {
            picture.pitch = pitch;
            picture.frequency = frequency;
        }
    }

    shown.show (*this, picture);
}

juce::String TuneMeter::getNoteText() const
{
    // Reads the shown picture, so the text always matches the pixels painted.
    const auto heldNoteShown = shown.get().heldNote;
    return heldNoteShown >= 0 ? getNoteName (heldNoteShown) : juce::String ("--");
}

juce::String TuneMeter::getStatusText() const
{
    const auto& picture = shown.get();

    // Needs both a live target and a voiced pitch.
    if (! picture.hasDeviation())
        return "kein Ton erkannt";

    // Limited only so that a nonsense target note cannot overflow the whole-number conversion.
    const auto c = juce::roundToInt (juce::jlimit (-1.0e7f, 1.0e7f, (picture.pitch - (float) picture.note) * 100.0f));
    // Example: pitch 60.37 against note 60 gives c = 37, and the text ends in "+37 ct"; a negative
    // value keeps its own minus, and 0 shows without a sign.
    return "Eingang " + juce::String (picture.frequency, 1) + juce::String (juce::CharPointer_UTF8 (" Hz  \xc2\xb7  "))
           + (c > 0 ? "+" : "") + juce::String (c) + " ct";
}

void TuneMeter::paintStaticLayer (juce::Graphics& g, int width, int height) const
{
    drawPanel (g, { 0.0f, 0.0f, (float) width, (float) height });
    drawCaption (g, "TON", 14.0f, 8.0f);
}

void TuneMeter::paint (juce::Graphics& g)
{
    const auto& picture = shown.get();
    const auto w = (float) picture.width;
    const auto h = (float) picture.height;
    const auto live = picture.isLive();

    // When the panel already draws the layer into its backdrop, drawing it here would draw it
    // twice.
    if (! picture.staticLayerBelow)
        paintStaticLayer (g, picture.width, picture.height);

    const juce::Rectangle<float> nameArea (0.0f, 26.0f, w, 86.0f);

    // A gradient while a target is live; a faded grey while the name is only held after the target
    // went away.
    if (picture.heldNote >= 0)
    {
        g.setFont (uiFont (64.0f, juce::Font::bold));

        if (live)
            g.setGradientFill (juce::ColourGradient (Palette::warmYellow, 0.0f, 26.0f, Palette::orange, w, 112.0f, false));
        else
            g.setColour (Palette::greyBlue.withAlpha ((juce::uint8) 0x99));

        g.drawText (getNoteText(), nameArea, juce::Justification::centred, true);
    }
    else
    {
        g.setFont (uiFont (52.0f, juce::Font::bold));
        g.setColour (Palette::greyBlue.withAlpha ((juce::uint8) 0x80));
        g.drawText ("--", nameArea, juce::Justification::centred, true);
    }

    g.setFont (uiFont (13.0f, juce::Font::plain));
    g.setColour (Palette::paleBlue);
    g.drawText (getStatusText(), juce::Rectangle<float> (0.0f, 114.0f, w, 18.0f), juce::Justification::centred, true);

    // Deviation in cents of the input from the target; an inactive bar ignores it anyway.
    const auto deviation = picture.hasDeviation() ? (picture.pitch - (float) picture.note) * 100.0f : 0.0f;
    drawCentsBar (g, "EINGANG ZUM ZIELTON", { 16.0f, h - 128.0f, w - 32.0f, 14.0f }, deviation, live, false);
    drawCentsBar (g, "KORREKTUR", correctionBarArea (w, h), picture.cents, live, true);
}

void TuneMeter::drawCentsBar (juce::Graphics& g, const juce::String& caption, juce::Rectangle<float> r,
                              float cents, bool active, bool isCorrection)
{
    drawCaption (g, caption, r.getX() - 2.0f, r.getY() - 24.0f);

    g.setColour (Palette::deepBackground);
    g.fillRoundedRectangle (r, 4.0f);

    const auto bar = barPosition (r, cents, active);
    const auto cx = bar.cx, v = bar.v, px = bar.px;

    // The fill runs from the centre to px, with the gradient growing toward the side the
    // correction points to.
    if (isCorrection && showsCorrectionFill (bar))
    {
        const auto end = v > 0.0f ? r.getRight() : r.getX();
        g.setGradientFill (juce::ColourGradient (Palette::warmYellow, cx, 0.0f, Palette::orange, end, 0.0f, false));
        g.fillRoundedRectangle (juce::jmin (px, cx), r.getY() + 2.0f, std::abs (px - cx), r.getHeight() - 4.0f, 2.0f);
    }

    g.setColour (Palette::steelBlue);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    // Five ticks, one per quarter of the width: -100, -50, 0, +50 and +100 cents.
    for (int i = -2; i <= 2; ++i)
        g.fillRect (cx + (float) i * r.getWidth() * 0.25f - 0.5f, r.getY() + 3.0f, 1.0f, r.getHeight() - 6.0f);

    g.setColour (Palette::white);
    g.fillRect (cx - 0.5f, r.getY() - 3.0f, 1.0f, r.getHeight() + 6.0f);

    // The needle is drawn only on the input bar: blue within ±10 cents of the target, orange
    // beyond.
    if (! isCorrection && active)
    {
        g.setColour (std::abs (v) < 10.0f ? Palette::accentBlue : Palette::orange);
        g.fillRoundedRectangle (px - 2.5f, r.getY() - 3.0f, 5.0f, r.getHeight() + 6.0f, 2.0f);
    }

    g.setColour (Palette::greyBlue);
    g.setFont (uiFont (10.5f, juce::Font::plain));
    const juce::Rectangle<float> scale (r.getX(), r.getBottom() + 3.0f, r.getWidth(), 14.0f);
    g.drawText ("-100", scale, juce::Justification::centredLeft, true);
    g.drawText ("0", scale, juce::Justification::centred, true);
    g.drawText ("+100 ct", scale, juce::Justification::centredRight, true);
}
