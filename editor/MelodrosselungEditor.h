#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "CachedDrawing.h"
#include "DovraLookAndFeel.h"
#include "MelodrosselungProcessor.h"
#include "OutputMeter.h"
#include "PitchDisplay.h"
#include "ScaleKeyboard.h"
#include "StaticLayer.h"
#include "TuneMeter.h"

#include <vector>

// The plug-in window. Everything is laid out once in a fixed 1240 x 760 design space on the content
// panel, and the panel is scaled as a whole with the window.
class MelodrosselungEditor : public juce::AudioProcessorEditor,
                             private juce::Timer
{
public:
    static constexpr int designWidth = 1240;
    static constexpr int designHeight = 760;

    explicit MelodrosselungEditor (MelodrosselungProcessor& processorToEdit);
    ~MelodrosselungEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    // The background panel: parent of every control, painted behind them. Everything it draws except
    // the hint line stays as it is while the size, the layout and the badge do: that backdrop, with the
    // static layers of the displays that have one, is kept as an image at the screen's pixel scale, so
    // that the displays' frequent repaints copy it instead of drawing its gradient, texts and panels again.
    struct Content : public juce::Component
    {
        Content();
        ~Content() override;

        void paint (juce::Graphics& g) override;

        // The backdrop (background, stripe, header, section panels, headings, dividers) and the hint
        // line, drawn directly.
        void paintBackdrop (juce::Graphics& g) const;
        void paintHint (juce::Graphics& g) const;

        std::unique_ptr<juce::Drawable> badge;
        juce::Rectangle<int> keyScaleArea;
        juce::Rectangle<int> knobArea;
        juce::Rectangle<int> outputArea;
        int correctionHeadingX = 0;
        int soundHeadingX = 0;
        int tuningHeadingX = 0;
        juce::String hint;

        // Parses the badge's SVG text; null when it does not parse.
        static std::unique_ptr<juce::Drawable> createBadge (const juce::String& svgText);

        // The badge drawn into a square image of the given size (the application's icon); invalid
        // without a badge.
        juce::Image createBadgeImage (int size) const;

        // Adds the display as a visible child of the panel. From now on the backdrop includes its static
        // layer wherever the display lies, while it is visible and its layer is drawn below it (see
        // DisplayWithStaticLayer::isStaticLayerDrawnBelow); a display that is deleted drops out.
        void addDisplayWithStaticLayer (DisplayWithStaticLayer& display);

    private:
        // The tests' and the benchmarks' way in (tests/editor/EditorTestAccess.h).
        friend struct EditorTestAccess;

        // Off, paint draws the backdrop directly every time (to compare the kept picture with it).
        bool cachesBackdrop = true;

        // Off, the displays draw their static layers themselves (to compare with that).
        void setDrawsStaticLayers (bool shouldDraw);

        struct LayerEntry
        {
            juce::Component::SafePointer<DisplayWithStaticLayer> display;
            juce::Rectangle<int> drawnBounds;   // where the kept backdrop has it; empty when nowhere
        };

        juce::Rectangle<int> whereLayerBelongs (const LayerEntry& entry) const;

        // What the backdrop depends on besides the size and the pixel scale (the badge by its object).
        struct Layout
        {
            juce::Rectangle<int> keyScaleArea, knobArea, outputArea;
            int correctionHeadingX = 0, soundHeadingX = 0, tuningHeadingX = 0;
            const juce::Drawable* badge = nullptr;

            bool operator== (const Layout& other) const noexcept;
            bool operator!= (const Layout& other) const noexcept { return ! operator== (other); }
        };

        CachedDrawing backdrop { CachedDrawing::Coverage::opaque };
        Layout backdropLayout;
        std::vector<LayerEntry> staticLayers;
        bool drawsStaticLayers = true;
    };

    struct KnobCell
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    static constexpr int numKnobs = 12;

    // Reachable by the tests, which drive the editor as a user would.
    Content& getContent() noexcept { return content; }
    juce::ComboBox& getPresetBox() noexcept { return presetBox; }
    juce::TextButton& getHardTuneButton() noexcept { return hardTuneButton; }
    juce::ComboBox& getKeyBox() noexcept { return keyBox; }
    juce::ComboBox& getScaleBox() noexcept { return scaleBox; }
    juce::ComboBox& getVoiceBox() noexcept { return voiceBox; }
    juce::ComboBox& getMidiBox() noexcept { return midiBox; }
    juce::Label& getPresetLabel() noexcept { return presetLabel; }
    juce::Label& getKeyLabel() noexcept { return keyLabel; }
    juce::Label& getScaleLabel() noexcept { return scaleLabel; }
    juce::Label& getVoiceLabel() noexcept { return voiceLabel; }
    juce::Label& getMidiLabel() noexcept { return midiLabel; }
    juce::HyperlinkButton& getWebsiteLink() noexcept { return websiteLink; }
    juce::TooltipWindow& getTooltipWindow() noexcept { return tooltipWindow; }
    KnobCell& getKnob (int index) noexcept { return knobs[index]; }
    KnobCell& getOutputKnob() noexcept { return outputKnob; }
    TuneMeter& getTuneMeter() noexcept { return tuneMeter; }
    PitchDisplay& getPitchDisplay() noexcept { return pitchDisplay; }
    ScaleKeyboard& getScaleKeyboard() noexcept { return scaleKeyboard; }
    OutputMeter& getOutputMeter() noexcept { return outputMeter; }

    // One pass of the 100 ms timer: HARD-TUNE state, key and scale boxes, hint line.
    void timerCallback() override;

private:
    void setupChoiceBox (juce::ComboBox& box, juce::Label& label, const char* parameterId,
                         const juce::String& caption, const juce::String& tooltip,
                         std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment);
    void setupKnob (KnobCell& cell, const char* parameterId, const juce::String& caption,
                    const juce::String& tooltip);

    void toggleHardTune();
    void setParameterValue (const juce::String& id, float value);

    MelodrosselungProcessor& audioProcessor;
    DovraLookAndFeel lookAndFeel;
    Content content;
    juce::TooltipWindow tooltipWindow { this, 600 };
    juce::HyperlinkButton websiteLink;
    juce::Label presetLabel;
    juce::ComboBox presetBox;
    juce::TextButton hardTuneButton;
    TuneMeter tuneMeter { audioProcessor };
    PitchDisplay pitchDisplay { audioProcessor };
    ScaleKeyboard scaleKeyboard { audioProcessor };
    juce::ComboBox keyBox, scaleBox, voiceBox, midiBox;
    juce::Label keyLabel, scaleLabel, voiceLabel, midiLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> keyAttachment, scaleAttachment,
        voiceAttachment, midiAttachment;
    KnobCell knobs[numKnobs];
    KnobCell outputKnob;
    OutputMeter outputMeter { audioProcessor.outputLevel };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MelodrosselungEditor)
};
