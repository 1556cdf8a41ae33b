/*
 * Builds a processor with its editor and provides helpers for the editor tests: rendering the
 * editor to an image, saving renders as PNG, comparing colours channel by channel, and reading or
 * setting parameters by plain value.
 */
#include "EditorTestSupport.h"

EditorUnderTest::EditorUnderTest()
    : editor (std::make_unique<MelodrosselungEditor> (processor))
{
}

EditorUnderTest::~EditorUnderTest()
{
    // Releases the editor explicitly before the processor it was built from is destroyed.
    editor.reset();
}

juce::Image renderEditor (MelodrosselungEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

juce::File saveRender (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (MELODROSSELUNG_EDITOR_RENDER_DIR);
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    // JUCE's FileOutputStream appends to an existing file, so an older render is removed first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return file;
}

bool nearColour (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

juce::String describe (juce::Colour c)
{
    return c.toDisplayString (true);
}

float plainValue (MelodrosselungProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

void setPlainValue (MelodrosselungProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    // The parameter takes a normalised 0..1 value, so the plain value is converted through the
    // parameter's own range first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
