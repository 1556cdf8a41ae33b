#pragma once

#include "MelodrosselungEditor.h"

// The one way the tests and the benchmarks reach into the editor beyond what a host and the editor's
// own parts use: the panel's kept backdrop, and the switches that make the panel draw everything
// directly (the picture the kept one must equal).
struct EditorTestAccess
{
    using Content = MelodrosselungEditor::Content;

    static const CachedDrawing& getBackdropCache (const Content& content) noexcept { return content.backdrop; }

    // Off, the panel draws its backdrop directly on every paint.
    static void setCachesBackdrop (Content& content, bool caches) noexcept { content.cachesBackdrop = caches; }

    // Off, the displays draw their static layers themselves.
    static void setDrawsStaticLayers (Content& content, bool draws) { content.setDrawsStaticLayers (draws); }

    // Kept: the backdrop and the displays' static layers from the kept picture, as the editor ships.
    // Direct: the backdrop drawn on every paint, and the displays drawing their static layers themselves.
    static void keepBackdrop (Content& content, bool kept)
    {
        setCachesBackdrop (content, kept);
        setDrawsStaticLayers (content, kept);
    }

    // The whole editor, drawn with the backdrop kept or directly; the editor keeps it afterwards.
    static juce::Image renderEditorWithBackdrop (MelodrosselungEditor& editor, bool kept)
    {
        keepBackdrop (editor.getContent(), kept);
        auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        keepBackdrop (editor.getContent(), true);
        return image;
    }
};
