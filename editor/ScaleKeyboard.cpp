/*
 * Draws a one-octave keyboard of twelve keys showing the target notes, the scale notes removed
 * from them, the current target note and the held MIDI chord. Every 33 ms the timer reads these
 * from the processor into a Picture along with the hovered key and size, and hands it to shown;
 * paint draws only that Picture. A click toggles the clicked key's "rm" parameter inside a host
 * change gesture. Black keys overlap white ones, so hit testing checks black keys first and paint
 * draws them last.
 */
#include "ScaleKeyboard.h"

#include "MelodrosselungProcessor.h"
#include "NoteMasks.h"
#include "Palette.h"
#include "UiFont.h"

namespace
{
    const char* const keyNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "H" };

    // Left edges in white-key widths: a white key's index among the white keys, a black key's offset.
    constexpr float keyOffsets[] = { 0.0f, 0.62f, 1.0f, 1.72f, 2.0f, 3.0f, 3.60f, 4.0f, 4.66f, 5.0f, 5.72f, 6.0f };

    constexpr int blackKeys[] = { 1, 3, 6, 8, 10 };
    constexpr int whiteKeys[] = { 0, 2, 4, 5, 7, 9, 11 };

    bool hasBit (int mask, int bit) { return ((mask >> bit) & 1) != 0; }

    int plainIntParameter (const juce::AudioProcessorValueTreeState& parameters, const char* id)
    {
        const auto* value = parameters.getRawParameterValue (id);
        // A missing parameter reads as 0; a present value is truncated to an int.
        return value != nullptr ? (int) value->load (std::memory_order_relaxed) : 0;
    }
}

ScaleKeyboard::ScaleKeyboard (MelodrosselungProcessor& processorToShow)
    : processor (processorToShow)
{
    updatePicture();
    startTimer (timerIntervalMs);
}

ScaleKeyboard::~ScaleKeyboard() = default;

bool ScaleKeyboard::isBlackKey (int key)
{
    return key == 1 || key == 3 || key == 6 || key == 8 || key == 10;
}

int ScaleKeyboard::packState (int targetMask, int targetNote, int heldMask)
{
    // Unsigned, so that a target note or held mask out of range wraps instead of overflowing.
    const auto state = ((juce::uint32) targetNote + 1u) * 4096u | (juce::uint32) heldMask * 1048576u
                       | (juce::uint32) targetMask;
    return (int) state;
}

juce::Rectangle<float> ScaleKeyboard::getKeyBounds (int key) const
{
    return getKeyBounds (key, getWidth(), getHeight());
}

juce::Rectangle<float> ScaleKeyboard::getKeyBounds (int key, int width, int height)
{
    if (key < 0 || key > 11)
        return {};

    // u is one white key's width: seven white keys share the width minus a 1-unit border on each
    // side. A width of 282 gives u = 40, which puts C# at x 25.8 with width 23.2.
    const auto u = (float) juce::jmax (width - 2, 0) / 7.0f;
    const auto kh = (float) juce::jmax (height - 2, 0);
    const auto left = 1.0f + keyOffsets[key] * u;

    if (isBlackKey (key))
        return { left, 1.0f, 0.58f * u, 0.6f * kh };

    return { left, 1.0f, u, kh };
}

int ScaleKeyboard::getKeyAt (juce::Point<float> p) const
{
    const auto contains = [this, p] (int key)
    {
        const auto r = getKeyBounds (key);
        // Half-open bounds, so a point on an edge shared by two keys belongs to only one of them.
        return r.getX() <= p.x && p.x < r.getRight() && r.getY() <= p.y && p.y < r.getBottom();
    };

    // Black keys lie on top of white keys, so they are tested first.
    for (auto key : blackKeys)
        if (contains (key))
            return key;

    for (auto key : whiteKeys)
        if (contains (key))
            return key;

    return -1;
}

void ScaleKeyboard::toggleNote (int key)
{
    if (auto* p = processor.parameters.getParameter ("rm" + juce::String (key)))
    {
        p->beginChangeGesture();
        // Flips the normalised value around 0.5, so any value above the midpoint becomes 0 and any
        // other becomes 1.
        p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.0f : 1.0f);
        p->endChangeGesture();
    }

    // A click answers at once, also where it changes nothing the keyboard shows (a note outside the targets).
    updatePicture (true);
}

void ScaleKeyboard::timerCallback()
{
    updatePicture();
}

void ScaleKeyboard::resized()
{
    updatePicture();
}

bool ScaleKeyboard::Picture::operator== (const Picture& other) const noexcept
{
    return targetMask == other.targetMask && scaleNotes == other.scaleNotes && targetNote == other.targetNote
           && heldMask == other.heldMask && hoveredKey == other.hoveredKey && width == other.width
           && height == other.height;
}

void ScaleKeyboard::updatePicture (bool repaintAnyway)
{
    Picture picture;
    picture.targetMask = processor.getTargetNoteMask();
    picture.scaleNotes = getAllowedNoteMask (plainIntParameter (processor.parameters, "key"),
                                             plainIntParameter (processor.parameters, "scale"), 0);
    picture.targetNote = processor.tuneReadout.note.load (std::memory_order_relaxed);
    picture.heldMask = processor.midiChordMask.load (std::memory_order_relaxed);
    picture.hoveredKey = hoveredKey;
    picture.width = getWidth();
    picture.height = getHeight();

    // The timer, resizing and mouseMove pass false; toggleNote and mouseExit pass true, so they
    // repaint even when the picture is unchanged.
    if (! shown.show (*this, picture) && repaintAnyway)
        repaint();
}

int ScaleKeyboard::getLastState() const noexcept
{
    // Packs the last shown picture, not the processor's live values.
    const auto& picture = shown.get();
    return packState (picture.targetMask, picture.targetNote, picture.heldMask);
}

void ScaleKeyboard::mouseMove (const juce::MouseEvent& e)
{
    const auto key = getKeyAt (e.position);

    // Only a change of key triggers a new capture, so moving within one key costs nothing.
    if (key != hoveredKey)
    {
        hoveredKey = key;
        updatePicture();
    }
}

void ScaleKeyboard::mouseExit (const juce::MouseEvent&)
{
    hoveredKey = -1;
    updatePicture (true);
}

void ScaleKeyboard::mouseDown (const juce::MouseEvent& e)
{
    const auto key = getKeyAt (e.position);

    if (key >= 0)
        toggleNote (key);
}

void ScaleKeyboard::paint (juce::Graphics& g)
{
    const auto& picture = shown.get();
    const auto target = picture.targetMask;
    const auto scaleNotes = picture.scaleNotes;
    // The target note is reduced to its pitch class; a negative note means none, and -1 matches no
    // key.
    const auto current = picture.targetNote >= 0 ? picture.targetNote % 12 : -1;
    const auto held = picture.heldMask;
    const auto hovered = picture.hoveredKey;

    const auto drawKey = [&] (int k)
    {
        const auto r = getKeyBounds (k, picture.width, picture.height);
        const auto black = isBlackKey (k);
        const auto isTarget = hasBit (target, k);
        // In the scale but missing from the targets: such a key is marked with a red cross.
        const auto removed = ! isTarget && hasBit (scaleNotes, k);

        auto fill = isTarget ? (black ? Palette::accentBlue.darker (0.35f) : Palette::accentBlue.withAlpha ((juce::uint8) 0xd9))
                             : (black ? Palette::deepBackground : Palette::mutedNavy);
        // The current note's yellow replaces the target fill, and hovering brightens whichever
        // fill is left.
        if (k == current)
            fill = Palette::warmYellow;
        if (k == hovered)
            fill = fill.brighter (0.25f);

        auto kr = r;
        // White keys are narrowed by 1.5 on each side so that neighbouring keys show a gap.
        if (! black)
            kr = { r.getX() + 1.5f, r.getY(), juce::jmax (r.getWidth() - 3.0f, 0.0f), r.getHeight() };

        g.setColour (fill);
        g.fillRoundedRectangle (kr, 5.0f);

        g.setColour (black ? Palette::deepBackground : Palette::steelBlue);
        g.drawRoundedRectangle (kr.getX() + 0.5f, kr.getY() + 0.5f, juce::jmax (kr.getWidth() - 1.0f, 0.0f),
                                juce::jmax (kr.getHeight() - 1.0f, 0.0f), 5.0f, 1.0f);

        g.setColour (k == current ? Palette::deepBackground
                                  : isTarget ? Palette::white : Palette::greyBlue.withAlpha ((juce::uint8) 0xb2));
        g.setFont (uiFont (black ? 11.0f : 13.0f, juce::Font::bold));
        g.drawText (keyNames[k], juce::Rectangle<float> (kr.getX(), kr.getBottom() - 26.0f, kr.getWidth(), 26.0f),
                    juce::Justification::centred, true);

        const auto cx = kr.getX() + kr.getWidth() / 2.0f;

        if (removed)
        {
            // The cross is centred in the part of the key above its bottom 24 units, clear of the
            // name.
            const auto cy = kr.getY() + juce::jmax (kr.getHeight() - 24.0f, 0.0f) / 2.0f;
            g.setColour (Palette::lightRed);
            g.drawLine (cx - 6.0f, cy - 6.0f, cx + 6.0f, cy + 6.0f, 2.2f);
            g.drawLine (cx - 6.0f, cy + 6.0f, cx + 6.0f, cy - 6.0f, 2.2f);
        }

        if (hasBit (held, k))
        {
            g.setColour (Palette::orange);
            g.fillEllipse (cx - 4.5f, kr.getY() + 12.0f - 4.5f, 9.0f, 9.0f);
        }
    };

    // White keys first, so the black keys are painted over their overlap.
    for (auto key : whiteKeys)
        drawKey (key);

    for (auto key : blackKeys)
        drawKey (key);
}
