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
};
