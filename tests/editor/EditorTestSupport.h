#pragma once

#include "MelodrosselungEditor.h"
#include "MelodrosselungProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A processor with its editor, as a host holds them; the editor goes first.
struct EditorUnderTest
{
    EditorUnderTest();
    ~EditorUnderTest();

    MelodrosselungProcessor processor;
    std::unique_ptr<MelodrosselungEditor> editor;
};

// The whole editor drawn into an image of its current size.
juce::Image renderEditor (MelodrosselungEditor& editor);

// Writes the image as PNG into the build folder's render directory and returns the file.
juce::File saveRender (const juce::Image& image, const juce::String& name);

// Colour channels within a tolerance, alpha ignored.
bool nearColour (juce::Colour a, juce::Colour b, int tolerance);
juce::String describe (juce::Colour c);

// The processor's plain value of a parameter, and a host-style change of it.
float plainValue (MelodrosselungProcessor& processor, const juce::String& id);
void setPlainValue (MelodrosselungProcessor& processor, const juce::String& id, float value);
