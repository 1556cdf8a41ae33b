#pragma once

#include <juce_graphics/juce_graphics.h>

// The translucent rounded panel behind every display and section: body and a 1-unit outline inside bounds.
void drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds);

// A caption in light blue, bold 11.5 with widened letters, left-aligned in a 600 x 16 box at (x, y).
void drawCaption (juce::Graphics& g, const juce::String& text, float x, float y);

// The section headings of the background panel: a caption in a box 560 wide.
void drawHeading (juce::Graphics& g, const juce::String& text, float x, float y);
