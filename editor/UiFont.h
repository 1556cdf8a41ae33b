#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's one font family, "Segoe UI", at a height in design units, with the style flags
// juce::Font::plain, bold or italic. Where "Segoe UI" is not installed, the embedded Open Sans face of
// the same style stands in, so that bold and italic survive (the framework's own substitution on Linux
// keeps only a regular face).
juce::Font uiFont (float height, int styleFlags);

// True when the system provides "Segoe UI" itself.
bool isSegoeUiInstalled();
