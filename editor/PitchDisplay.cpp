/*
 * Shows a scrolling graph of input and corrected pitch. Every 33 ms the timer drains the engine's
 * pitch-frame queue into a 600-slot ring, nudges the view centre toward the recent corrected
 * pitch, then captures everything paint needs into a Picture and hands it to shown. paint reads
 * only that Picture, never the live ring, so a paint always draws one consistent capture. Lanes
 * mark allowed notes, with the target note highlighted. The panel, caption and legend are drawn
 * here only when the static layer is not drawn below.
 */
#include "PitchDisplay.h"

#include "NoteMasks.h"
#include "Palette.h"
#include "PanelHelpers.h"
#include "UiFont.h"

#include <cmath>

namespace
{
    // Wraps any note into 0..11, negative notes included: -1 gives ((-1 % 12) + 12) % 12 = 11,
    // because C++ % keeps the sign of the dividend.
    int pitchClassOf (int note) { return ((note % 12) + 12) % 12; }
    bool hasBit (int mask, int bit) { return ((mask >> bit) & 1) != 0; }
}

PitchDisplay::PitchDisplay (MelodrosselungProcessor& processorToShow)
    : processor (processorToShow),
      history ((size_t) historySize, PitchFrame { -1.0f, -1.0f })
{
    // No more than historySize points are ever pushed, so buildPitchPath never reallocates.
    linePoints.reserve ((size_t) historySize);
    setOpaque (false);
    updatePicture();
    startTimer (timerIntervalMs);
}

bool PitchDisplay::isDrawnPitch (float value) noexcept
{
    // NaN fails both comparisons.
    return value >= 0.0f && value <= maxDrawnPitch;
}

const PitchFrame& PitchDisplay::getHistoryEntry (int i) const
{
    // writeIndex is the slot written next, which holds the oldest frame, so adding i and wrapping
    // walks from oldest to newest; for example writeIndex 598 and i 5 give slot 3.
    return history[(size_t) ((writeIndex + i) % historySize)];
}

bool PitchDisplay::hasVoicedInput() const
{
    // Scans the live ring, including slots that still hold their initial -1.
    for (const auto& frame : history)
        if (isDrawnPitch (frame.pitch))
            return true;

    return false;
}

void PitchDisplay::readNewFrames()
{
    auto& fifo = processor.pitchFifo;
    int start1, size1, start2, size2;
    // Claims every ready record at once; the region can wrap past the end of the buffer, so it
    // arrives as two runs, the second of size 0 when there is no wrap.
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

    const auto copyRun = [this] (const PitchFrame* source, int count)
    {
        // Each frame overwrites the oldest slot, so a batch of more than 600 leaves only its
        // newest 600 in the ring.
        for (int i = 0; i < count; ++i)
        {
            history[(size_t) writeIndex] = source[i];
            writeIndex = (writeIndex + 1) % historySize;
        }
    };

    copyRun (processor.pitchFrames + start1, size1);
    copyRun (processor.pitchFrames + start2, size2);

    // The producer may reuse the slots only after this store, when every copy is done.
    fifo.finishedRead (size1 + size2);
}

void PitchDisplay::updateViewCentre()
{
    float sum = 0.0f;
    int count = 0;

    // Takes the newest 200 frames: k = 1 is the slot just before writeIndex, the most recent one.
    for (int k = 1; k <= 200; ++k)
    {
        const auto value = history[(size_t) ((writeIndex - k + historySize) % historySize)].correctedPitch;

        if (isDrawnPitch (value))
        {
            sum += value;
            ++count;
        }
    }

    // At least 11 voiced frames in that window are needed, so brief blips do not move the view and
    // silence leaves it where it is.
    if (count > 10)
    {
        const auto mean = sum / (float) count;

        // Dead band of 4 semitones, then 8% of the distance per tick: with the centre at 64 and a
        // mean of 72 it moves to 64.64, and it stops once within 4 of the mean.
        if (std::abs (mean - viewCentre) > 4.0f)
            viewCentre += (mean - viewCentre) * 0.08f;
    }
}

void PitchDisplay::timerCallback()
{
    // New frames are read first so that the centre and the picture both include them.
    readNewFrames();
    updateViewCentre();
    updatePicture();
}

void PitchDisplay::resized()
{
    updatePicture();
}

void PitchDisplay::staticLayerPlacementChanged()
{
    updatePicture();
}

bool PitchDisplay::Picture::hasVoicedInput() const noexcept
{
    for (const auto& entry : entries)
        if (isDrawnPitch (entry.pitch))
            return true;

    return false;
}

bool PitchDisplay::Picture::operator== (const Picture& other) const noexcept
{
    // Compares every field paint uses, so equal pictures draw identically.
    if (viewCentre != other.viewCentre || allowed != other.allowed || target != other.target
        || width != other.width || height != other.height || staticLayerBelow != other.staticLayerBelow)
        return false;

    // Both entries arrays have the fixed size historySize, so no length check is needed.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].pitch != other.entries[i].pitch || entries[i].correctedPitch != other.entries[i].correctedPitch)
            return false;

    return true;
}

void PitchDisplay::updatePicture()
{
    // Every undrawn value becomes -1; a NaN kept as is would never equal itself, and each tick
    // would count as a change.
    const auto drawn = [] (float value) { return isDrawnPitch (value) ? value : -1.0f; };
    Picture picture;

    for (int i = 0; i < historySize; ++i)
    {
        const auto& entry = getHistoryEntry (i);
        picture.entries[(size_t) i] = { drawn (entry.pitch), drawn (entry.correctedPitch) };
    }

    picture.viewCentre = viewCentre;
    picture.allowed = processor.getTargetNoteMask();
    picture.target = processor.tuneReadout.note.load (std::memory_order_relaxed);
    picture.width = getWidth();
    picture.height = getHeight();
    // Placement is part of the picture, so staticLayerPlacementChanged produces a new capture when
    // the layer moves above or below.
    picture.staticLayerBelow = isStaticLayerDrawnBelow();

    shown.show (*this, picture);
}

juce::Rectangle<float> PitchDisplay::getPlotArea (float width, float height)
{
    // The left margin holds the note names drawn from x 10 and the top margin holds the caption
    // and legend drawn in 0..32; each subtraction is clamped so that a small display yields an
    // empty plot.
    return { 54.0f, 32.0f, juce::jmax (juce::jmax (width - 54.0f, 0.0f) - 14.0f, 0.0f),
             juce::jmax (juce::jmax (height - 32.0f, 0.0f) - 12.0f, 0.0f) };
}

float PitchDisplay::noteToY (float pitch, juce::Rectangle<float> plot) const
{
    return noteToY (pitch, plot, viewCentre);
}

float PitchDisplay::noteToY (float pitch, juce::Rectangle<float> plot, float centre)
{
    // low is the pitch at the plot's bottom edge; y rises by pps per semitone. With centre 64 and
    // height 190, low is 54.5, pps is 10, and pitch 64 lands 95 above the bottom, mid-plot.
    const auto low = centre - semitonesInView * 0.5f;
    const auto pps = plot.getHeight() / semitonesInView;
    return plot.getBottom() - (pitch - low) * pps;
}

void PitchDisplay::buildPitchPath (std::vector<LinePoint>& points, const Picture& picture, float PitchFrame::* field,
                                   juce::Rectangle<float> plot)
{
    points.clear();
    // Dividing by historySize - 1 puts the oldest entry on the left edge and the newest on the
    // right edge.
    const auto step = plot.getWidth() / (float) (historySize - 1);
    bool penDown = false;

    for (int i = 0; i < historySize; ++i)
    {
        const auto value = picture.entries[(size_t) i].*field;

        // A gap lifts the pen, so the next drawn point starts a new run instead of bridging across
        // the gap.
        if (! isDrawnPitch (value))
        {
            penDown = false;
            continue;
        }

        points.push_back ({ { plot.getX() + (float) i * step, noteToY (value, plot, picture.viewCentre) }, penDown });
        penDown = true;
    }
}

void PitchDisplay::strokeLine (juce::Graphics& g, const std::vector<LinePoint>& points, const juce::PathStrokeType& stroke)
{
    // A long, nearly level line stroked as one path makes the renderer's edge table hold thousands of
    // edges on every row of the line's whole bounds (over 100 ms a paint at scale 2). Stroked in short
    // pieces that share their end points, each table stays small; the rounded ends of neighbouring
    // pieces meet like the curved joint they replace.
    const auto count = (int) points.size();
    int start = 0;

    while (start < count)
    {
        chunk.clear();
        chunk.startNewSubPath (points[(size_t) start].position);
        int end = start + 1;

        // A piece ends at a gap, at the last point, or after pointsPerChunk points.
        while (end < count && points[(size_t) end].penDown && end - start < pointsPerChunk)
            chunk.lineTo (points[(size_t) end++].position);

        g.strokePath (chunk, stroke);

        // The next piece starts on this one's last point unless a gap follows.
        start = end < count && points[(size_t) end].penDown ? end - 1 : end;
    }
}

void PitchDisplay::paintStaticLayer (juce::Graphics& g, int width, int height) const
{
    const auto w = (float) width;
    const auto h = (float) height;

    drawPanel (g, { 0.0f, 0.0f, w, h });
    drawCaption (g, juce::CharPointer_UTF8 ("TONH\xc3\x96HENVERLAUF"), 14.0f, 8.0f);

    g.setColour (Palette::greyBlue);
    g.setFont (uiFont (11.5f, juce::Font::italic));
    g.drawText (juce::CharPointer_UTF8 ("grau: Eingang \xc2\xb7 gelb: korrigiert \xc2\xb7 helle Spuren: erlaubte T\xc3\xb6ne"),
                juce::Rectangle<float> (0.0f, 0.0f, juce::jmax (w - 16.0f, 0.0f), 32.0f),
                juce::Justification::centredRight, true);
}

void PitchDisplay::paint (juce::Graphics& g)
{
    const auto& picture = shown.get();
    const auto w = (float) picture.width;
    const auto h = (float) picture.height;

    // When the static layer is already drawn below this component, it is skipped here.
    if (! picture.staticLayerBelow)
        paintStaticLayer (g, picture.width, picture.height);

    const auto plot = getPlotArea (w, h);
    const auto low = picture.viewCentre - semitonesInView * 0.5f;
    const auto pps = plot.getHeight() / semitonesInView;

    const auto allowed = picture.allowed;
    const auto target = picture.target;

    {
        juce::Graphics::ScopedSaveState saved (g);
        // One extra pixel above and below keeps lines at the plot's edges from being cut in half.
        g.reduceClipRegion (juce::roundToInt (plot.getX()), juce::roundToInt (plot.getY()) - 1,
                            juce::jmax (juce::roundToInt (plot.getWidth()), 0),
                            juce::jmax (juce::roundToInt (plot.getHeight()) + 2, 0));

        // One extra note past each end draws lanes that are only partly in view; the clip trims
        // them.
        const auto first = (int) std::floor (low) - 1;
        const auto last = (int) std::ceil (low + semitonesInView) + 1;

        for (int n = first; n <= last; ++n)
        {
            const auto pc = pitchClassOf (n);
            // top lies half a semitone above note n, so the lane drawn from top + 1 with height
            // pps - 2 is centred on noteToY (n); the 1-unit line at top is brighter when n is a C.
            const auto top = plot.getBottom() - ((float) n + 0.5f - low) * pps;

            if (hasBit (allowed, pc))
            {
                // The target note's lane is yellow and other allowed lanes are blue; notes that
                // are not allowed get no lane.
                g.setColour (n == target ? Palette::warmYellow.withAlpha ((juce::uint8) 0x29)
                                         : Palette::accentBlue.withAlpha ((juce::uint8) 0x1a));
                g.fillRect (plot.getX(), top + 1.0f, plot.getWidth(), juce::jmax (pps - 2.0f, 0.0f));
            }

            g.setColour (pc == 0 ? Palette::steelBlue.withAlpha ((juce::uint8) 0xcc)
                                 : Palette::slateBlue.withAlpha ((juce::uint8) 0x73));
            g.fillRect (plot.getX(), top, plot.getWidth(), 1.0f);
        }

        const juce::PathStrokeType inputStroke (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        const juce::PathStrokeType correctedStroke (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        // The input line is translucent: its pieces go opaque into a layer that is blended once, so
        // that the overlapping ends of neighbouring pieces do not show.
        buildPitchPath (linePoints, picture, &PitchFrame::pitch, plot);
        if (! linePoints.empty())
        {
            juce::Graphics::ScopedSaveState layerClip (g);
            // The clip is shrunk to the points' bounds plus 2 units, which covers the stroke's
            // rounded ends and keeps the transparency layer small.
            auto top = linePoints.front().position.y, bottom = top;
            for (const auto& p : linePoints)
            {
                top = juce::jmin (top, p.position.y);
                bottom = juce::jmax (bottom, p.position.y);
            }
            g.reduceClipRegion (juce::Rectangle<float>::leftTopRightBottom (linePoints.front().position.x - 2.0f, top - 2.0f,
                                                                            linePoints.back().position.x + 2.0f, bottom + 2.0f)
                                    .getSmallestIntegerContainer());

            // The alpha applies once to the whole layer, not to each piece.
            g.beginTransparencyLayer ((float) 0xbf / 255.0f);
            g.setColour (Palette::greyBlue);
            strokeLine (g, linePoints, inputStroke);
            g.endTransparencyLayer();
        }

        // The corrected line is opaque, so its overlapping piece ends need no layer; the same
        // point buffer is reused.
        buildPitchPath (linePoints, picture, &PitchFrame::correctedPitch, plot);
        g.setGradientFill (juce::ColourGradient (Palette::warmYellow, plot.getX(), 0.0f,
                                                 Palette::orange, plot.getRight(), 0.0f, false));
        strokeLine (g, linePoints, correctedStroke);
    }

    g.setFont (uiFont (11.0f, juce::Font::bold));

    // Labels go only on whole notes inside the view, and only on allowed notes and Cs.
    for (int k = (int) std::ceil (low); k <= (int) std::floor (low + semitonesInView); ++k)
    {
        const auto pc = pitchClassOf (k);
        const auto isAllowed = hasBit (allowed, pc);

        if (! isAllowed && pc != 0)
            continue;

        g.setColour (k == target ? Palette::warmYellow
                                 : isAllowed ? Palette::paleBlue : Palette::greyBlue.withAlpha ((juce::uint8) 0x99));
        const auto y = noteToY ((float) k, plot, picture.viewCentre);
        g.drawText (getNoteName (k), juce::Rectangle<float> (10.0f, y - 8.0f, 46.0f, 16.0f),
                    juce::Justification::centredLeft, true);
    }

    // Uses the captured entries, so the waiting message agrees with the lines drawn in the same
    // paint.
    if (! picture.hasVoicedInput())
    {
        g.setColour (Palette::greyBlue);
        g.setFont (uiFont (15.0f, juce::Font::italic));
        g.drawText (juce::CharPointer_UTF8 ("Warte auf Gesang \xe2\x80\xa6"), plot, juce::Justification::centred, true);
    }
}
