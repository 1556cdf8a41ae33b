/*
 * The editor's content panel paints the backdrop: a radial gradient, a top stripe, the badge, the
 * maker name, the title strip, the three panels with headings and dividers, and the unchanging
 * layer of each display that lets the panel draw it. When cachesBackdrop is set, all of that goes
 * through one CachedDrawing, so a repaint copies pixels instead of redrawing. paint compares the
 * layout and every registered display's bounds with what the image was drawn for, and it
 * invalidates the cache on any difference. The hint is drawn afterwards on every paint, outside
 * the cache. Displays join through addDisplayWithStaticLayer, and setDrawsStaticLayers tells each
 * of them whether the panel draws its layer.
 */
#include "MelodrosselungEditor.h"

#include <BinaryData.h>

#include "Palette.h"
#include "PanelHelpers.h"
#include "UiFont.h"

// The badge is parsed once from SVG data compiled into the binary; if parsing fails it stays null,
// and every use checks for that.
MelodrosselungEditor::Content::Content()
    : badge (createBadge (juce::String::fromUTF8 (BinaryData::dovrabadge_svg, BinaryData::dovrabadge_svgSize)))
{
}

MelodrosselungEditor::Content::~Content() = default;

// parseXML gives null for malformed text, which leaves the editor without a badge instead of
// failing.
std::unique_ptr<juce::Drawable> MelodrosselungEditor::Content::createBadge (const juce::String& svgText)
{
    if (auto xml = juce::parseXML (svgText))
        return juce::Drawable::createFromSVG (*xml);
    return nullptr;
}

// Gives a transparent square image with the badge centred and its aspect ratio kept; an empty
// Image when there is no badge or the size is zero or negative.
juce::Image MelodrosselungEditor::Content::createBadgeImage (int size) const
{
    if (badge == nullptr || size <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    badge->drawWithin (g, juce::Rectangle<int> (size, size).toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return image;
}

// The badge is compared as a pointer, so replacing the Drawable counts as a layout change even if
// it looks the same.
bool MelodrosselungEditor::Content::Layout::operator== (const Layout& other) const noexcept
{
    return keyScaleArea == other.keyScaleArea && knobArea == other.knobArea && outputArea == other.outputArea
           && correctionHeadingX == other.correctionHeadingX && soundHeadingX == other.soundHeadingX
           && tuningHeadingX == other.tuningHeadingX && badge == other.badge;
}

void MelodrosselungEditor::Content::paint (juce::Graphics& g)
{
    // Snapshot of everything the backdrop's geometry depends on, compared with the one the cached
    // image was drawn for.
    const Layout layout { keyScaleArea, knobArea, outputArea, correctionHeadingX, soundHeadingX, tuningHeadingX, badge.get() };

    if (layout != backdropLayout)
    {
        backdropLayout = layout;
        backdrop.invalidate();
    }

    // A display that moves, hides, changes parent or stops drawing its layer below changes its
    // bounds here, which forces a redraw of the cached image.
    for (auto& entry : staticLayers)
    {
        const auto bounds = whereLayerBelongs (entry);

        if (bounds != entry.drawnBounds)
        {
            entry.drawnBounds = bounds;
            backdrop.invalidate();
        }
    }

    // Without caching, the whole backdrop is redrawn on every paint.
    if (cachesBackdrop)
        backdrop.paint (g, getWidth(), getHeight(), [this] (juce::Graphics& cached) { paintBackdrop (cached); });
    else
        paintBackdrop (g);

    // The hint is drawn outside the cache and over it, so changing its text needs no invalidate.
    paintHint (g);
}

void MelodrosselungEditor::Content::paintBackdrop (juce::Graphics& g) const
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    // The final true makes the gradient radial: centred at the top middle and reaching the deep
    // background at 0.8 of the height, with the dark navy at 55 % of the radius.
    juce::ColourGradient background (Palette::navyBlue, w * 0.5f, 0.0f, Palette::deepBackground, w * 0.5f, 0.8f * h, true);
    background.addColour (0.55, Palette::darkNavy);
    g.setGradientFill (background);
    g.fillAll();

    juce::ColourGradient stripe (Palette::warmYellow, 0.0f, 0.0f, Palette::accentBlue, w, 0.0f, false);
    stripe.addColour (0.5, Palette::orange);
    g.setGradientFill (stripe);
    // A 3-pixel colour stripe along the top edge, yellow through orange to blue.
    g.fillRect (0.0f, 0.0f, w, 3.0f);

    if (badge != nullptr)
        badge->drawWithin (g, { 18.0f, 12.0f, 88.0f, 88.0f }, juce::RectanglePlacement::centred, 1.0f);

    const auto makerFont = uiFont (38.0f, juce::Font::bold).withExtraKerningFactor (-0.01f);
    juce::AttributedString maker;
    maker.setJustification (juce::Justification::left);
    maker.setLineSpacing (0.0f);
    maker.append ("Dovra ", makerFont, Palette::white);
    maker.append ("Sorn", makerFont, Palette::accentBlue);
    maker.setWordWrap (juce::AttributedString::none);
    maker.draw (g, { 122.0f, 12.0f, 260.0f, 48.0f });

    const auto titleFont = uiFont (13.5f, juce::Font::bold).withExtraKerningFactor (0.3f);
    const juce::String title ("MELODROSSELUNG");
    juce::GlyphArrangement titleGlyphs;
    titleGlyphs.addLineOfText (titleFont, title, 0.0f, 0.0f);
    // The measured width centres the title in a strip that leaves at least 32 px on each side and
    // is at least 208 px wide. Example: a title 150 px wide gives a strip of 214 px and titleX =
    // 122 + 32 = 154.
    const float titleWidth = titleGlyphs.getBoundingBox (0, -1, true).getWidth();
    const float stripWidth = juce::jmax (titleWidth + 64.0f, 208.0f);
    const float titleX = 122.0f + (stripWidth - titleWidth) * 0.5f;

    g.setColour (Palette::mediumBlue);
    // Rules at y 68 on both sides of the title, each ending 8 px short of it and at least 6 px
    // long; with titleX 154 the left rule runs from 122 to 146.
    g.fillRect (122.0f, 68.0f, juce::jmax (titleX - 130.0f, 6.0f), 1.0f);
    g.fillRect (titleX + titleWidth + 8.0f, 68.0f, juce::jmax (122.0f + stripWidth - (titleX + titleWidth + 8.0f), 6.0f), 1.0f);

    g.setColour (Palette::lightBlue);
    g.setFont (titleFont);
    // 73 is the text baseline, so the rules at 68 sit at about mid-height of the capitals.
    g.drawSingleLineText (title, juce::roundToInt (titleX), 73, juce::Justification::left);

    g.setColour (Palette::greyBlue);
    g.setFont (uiFont (12.0f, juce::Font::italic));
    g.drawText (juce::String::fromUTF8 ("Tonhöhenkorrektur – vom sanften Nachstimmen bis zum Roboter-Effekt"),
                juce::Rectangle<float> (122.0f, 78.0f, 460.0f, 18.0f), juce::Justification::centredLeft, true);

    for (const auto& area : { keyScaleArea, knobArea, outputArea })
        drawPanel (g, area.toFloat());

    const auto keyScaleX = static_cast<float> (keyScaleArea.getX());
    const auto keyScaleY = static_cast<float> (keyScaleArea.getY());
    const auto knobY = static_cast<float> (knobArea.getY());
    drawHeading (g, juce::String::fromUTF8 ("TONART & SKALA"), keyScaleX + 14.0f, keyScaleY + 8.0f);
    drawHeading (g, juce::String::fromUTF8 ("ERLAUBTE TÖNE – KLICK ENTFERNT ODER HOLT ZURÜCK"), 540.0f, keyScaleY + 8.0f);
    drawHeading (g, "KORREKTUR", static_cast<float> (correctionHeadingX), knobY + 8.0f);
    drawHeading (g, "KLANG", static_cast<float> (soundHeadingX), knobY + 8.0f);
    drawHeading (g, "STIMMUNG", static_cast<float> (tuningHeadingX), knobY + 8.0f);
    drawHeading (g, "AUSGANG", static_cast<float> (outputArea.getX()) + 14.0f, static_cast<float> (outputArea.getY()) + 8.0f);

    g.setColour (Palette::slateBlue);
    const auto knobHeight = static_cast<float> (knobArea.getHeight());
    g.fillRect (static_cast<float> (soundHeadingX) - 12.0f, knobY + 14.0f, 1.0f, knobHeight - 50.0f);
    g.fillRect (static_cast<float> (tuningHeadingX) - 12.0f, knobY + 14.0f, 1.0f, knobHeight - 50.0f);
    // Vertical divider in the key-and-scale panel, between its two headed halves.
    g.fillRect (522.0f, keyScaleY + 14.0f, 1.0f, static_cast<float> (keyScaleArea.getHeight()) - 28.0f);

    // The displays' static layers, in the state that painting them as children would give: clipped
    // to the display and with the origin at its corner.
    for (const auto& entry : staticLayers)
    {
        const auto bounds = whereLayerBelongs (entry);
        juce::Graphics::ScopedSaveState state (g);

        // Empty bounds mean the layer is not drawn below; a false result from reduceClipRegion
        // means nothing of the display is inside the current clip, and in both cases it is
        // skipped.
        if (! bounds.isEmpty() && g.reduceClipRegion (bounds))
        {
            g.setOrigin (bounds.getPosition());
            entry.display->paintStaticLayer (g, bounds.getWidth(), bounds.getHeight());
        }
    }
}

void MelodrosselungEditor::Content::addDisplayWithStaticLayer (DisplayWithStaticLayer& display)
{
    // The display is made a visible child on every call, but it is listed only once, so a repeated
    // call cannot paint its layer twice.
    addAndMakeVisible (display);

    for (const auto& entry : staticLayers)
        if (entry.display == &display)
            return;

    staticLayers.push_back ({ &display, {} });
    // A newly listed display follows the current setting, and the repaint lets the next paint
    // notice its bounds and redraw the cache.
    display.setStaticLayerPanel (drawsStaticLayers ? this : nullptr);
    repaint();
}

void MelodrosselungEditor::Content::setDrawsStaticLayers (bool shouldDraw)
{
    drawsStaticLayers = shouldDraw;

    // The null check skips displays that have been deleted since they were added.
    for (auto& entry : staticLayers)
        if (entry.display != nullptr)
            entry.display->setStaticLayerPanel (shouldDraw ? this : nullptr);

    repaint();
}

juce::Rectangle<int> MelodrosselungEditor::Content::whereLayerBelongs (const LayerEntry& entry) const
{
    // Where the display reaches beyond the panel, both its own paint and the backdrop are cut at the
    // panel's edge, so the parts that show agree.
    const auto* display = entry.display.getComponent();
    // Only a visible display that is still a direct child and draws its layer below gets bounds;
    // any other gets an empty rectangle, which paint compares and paintBackdrop skips.
    return display != nullptr && display->isVisible() && display->isStaticLayerDrawnBelow()
                   && display->getParentComponent() == this
               ? display->getBounds()
               : juce::Rectangle<int>();
}

void MelodrosselungEditor::Content::paintHint (juce::Graphics& g) const
{
    g.setColour (Palette::greyBlue);
    g.setFont (uiFont (12.0f, juce::Font::italic));
    // The hint sits in a 22 px high strip whose bottom is 8 px above the knob panel's bottom edge.
    auto hintBox = knobArea.toFloat().withTrimmedBottom (8.0f);
    hintBox = hintBox.withTop (hintBox.getBottom() - 22.0f);
    g.drawText (hint, hintBox, juce::Justification::centred, true);
}
