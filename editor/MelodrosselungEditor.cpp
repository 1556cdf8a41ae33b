/*
 * Builds the plug-in window. The constructor puts every control on the Content panel, binds each
 * choice box and knob to its processor parameter through an attachment, and starts a 100 ms timer.
 * resized places everything in fixed design coordinates and scales the panel as a whole by the
 * window's width, while the aspect-ratio constraint keeps the height in step. timerCallback polls
 * parameters and MIDI state to set the HARD-TUNE button, the key and scale boxes and the hint
 * line. toggleHardTune writes parameters through setParameterValue and then runs that pass at
 * once.
 */
#include "MelodrosselungEditor.h"

#include "NoteMasks.h"
#include "Presets.h"

namespace
{
    // The parameter id links each text to its attachment. The texts contain non-ASCII characters,
    // so they go through utf8() rather than juce::String's const char* constructor.
    struct ControlText
    {
        const char* parameterId;
        const char* caption;   // UTF-8
        const char* tooltip;   // UTF-8
    };

    const ControlText keyText { "key", "Tonart", "Grundton des Songs" };
    const ControlText scaleText { "scale", "Skala", "Nur Töne dieser Skala sind Ziele. Chromatisch: jeder Halbton" };
    const ControlText voiceText { "voice", "Stimme",
                                  "Tonumfang der Erkennung. Passend gewählt vermeidet Oktavfehler." };
    const ControlText midiText {
        "midi", "MIDI",
        "Akkord: die gehaltenen Tonnamen sind die erlaubten Töne (Oktave egal). Melodie: die Stimme geht genau "
        "auf die zuletzt gespielte Note, mit Oktave und Pitch-Bend (±2 Halbtöne). Ohne gehaltene Note gilt "
        "jeweils die Skala. MIDI geht über VST3 und die eigenständige App."
    };

    // Entry i labels and binds knobs[i], and resized puts it in column i, so the order sets the
    // screen order. The headings at columns 0, 6 and 10 fall on retune, transpose and refhz. The
    // array is sized by numKnobs, so a thirteenth entry does not compile.
    const ControlText knobTexts[MelodrosselungEditor::numKnobs] = {
        { "retune", "Retune",
          "Wie schnell auf den Zielton gezogen wird. 0 ms = harter Roboter-Effekt, 30–80 ms klingt natürlich." },
        { "nuance", "Nuance",
          "Wie viel der feinen Tonhöhenbewegung (Vibrato, Schwankungen) mitkorrigiert wird. 100 %: alles, "
          "maschinell glatt. Weniger: nur die Tonmitte wird gezogen, das Vibrato bleibt – natürlich klingend "
          "auch bei schnellem Retune." },
        { "amount", "Amount",
          "Wie weit zum Zielton gezogen wird. 100 %: ganz, 50 %: halbe Strecke. Anders als Mix entsteht dabei "
          "keine Dopplung. Vorsicht bei weit entfernten Zieltönen: dann landet die Stimme zwischen zwei Tönen." },
        { "humanize", "Humanize", "Lang gehaltene Töne werden langsamer korrigiert, kurze bleiben schnell." },
        { "flex", "Flex-Tune", "Abweichung in Cent, die unkorrigiert bleiben darf. Hält die Stimme lebendig." },
        { "tracking", "Tracking",
          "Wie klar ein Ton sein muss, damit die Korrektur einsetzt. Höher für rauhe oder hauchige Stimmen, "
          "niedriger gegen Fehlgriffe bei Konsonanten. 50 % passt meistens." },
        { "transpose", "Transponieren", "Verschiebt das Ergebnis in Halbtönen." },
        { "formant", "Formant",
          "Klangfarbe der Stimme in Halbtönen: positiv kleiner und heller, negativ größer und dunkler. "
          "0 = Formanten bleiben erhalten." },
        { "vibdepth", "Vibrato", "Künstliches Vibrato in Cent, setzt nach dem Toneinsatz weich ein." },
        { "vibrate", "Vib.-Tempo", "Tempo des Vibratos" },
        { "refhz", "Kammerton", "Stimmton A4. Für Aufnahmen, die nicht auf 440 Hz gestimmt sind." },
        { "mix", "Mix",
          "Anteil des korrigierten Signals. 50 % ergibt eine Dopplung aus trockener und korrigierter Stimme." },
    };

    const ControlText outputText { "output", "Pegel", "Ausgangspegel" };

    const char* const presetTooltip = "Werkseinstellungen. Tonart und Skala bleiben erhalten.";
    const char* const hardTuneTooltip = "Der Roboter-Effekt: Retune 0 ms, kein Humanize, kein Flex-Tune. Die Stimme "
                                        "springt hart von Ton zu Ton. Nochmal klicken: zurück auf 20 ms.";

    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    // These are design-space rectangles. Content draws its section panels from them, and
    // outputArea also places the output knob and meter. Twelve columns of knobPitch 89 span 26 to
    // 1094 inside the knob area, which ends at 1108.
    const juce::Rectangle<int> keyScaleArea { 16, 422, 1208, 118 };
    const juce::Rectangle<int> knobArea { 16, 550, 1092, 196 };
    const juce::Rectangle<int> outputArea { 1116, 550, 108, 196 };
    constexpr int knobPitch = 89;
}

MelodrosselungEditor::MelodrosselungEditor (MelodrosselungProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit), audioProcessor (processorToEdit)
{
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (content);

    // The panel covers the whole window, so the host's window need not paint behind the editor.
    setOpaque (true);

    // The link shows only the domain as its tooltip, not the full URL.
    const juce::URL website (JucePlugin_ManufacturerWebsite);
    websiteLink.setURL (website);
    websiteLink.setTooltip (website.getDomain());
    websiteLink.setTitle ("Dovra Sorn Website");
    content.addAndMakeVisible (websiteLink);

    presetLabel.setText ("PRESET", juce::dontSendNotification);
    presetLabel.setJustificationType (juce::Justification::centredRight);
    content.addAndMakeVisible (presetLabel);

    // Item ids are the preset index plus one, because a ComboBox treats id 0 as "nothing
    // selected".
    for (int i = 0; i < numFactoryPresets; ++i)
        presetBox.addItem (getFactoryPresetName (i), i + 1);
    presetBox.setSelectedId (audioProcessor.getCurrentProgram() + 1, juce::dontSendNotification);
    presetBox.setTooltip (utf8 (presetTooltip));
    presetBox.onChange = [this]
    {
        const int id = presetBox.getSelectedId();
        // Id 0 comes when no item is selected, and it must not select program −1.
        if (id > 0)
            audioProcessor.setCurrentProgram (id - 1);
    };
    content.addAndMakeVisible (presetBox);

    hardTuneButton.setButtonText ("HARD-TUNE");
    // Clicking does not flip the state. timerCallback sets it from the parameters, so the button
    // shows whether they match hard-tune, not what was last clicked.
    hardTuneButton.setClickingTogglesState (false);
    hardTuneButton.setTooltip (utf8 (hardTuneTooltip));
    hardTuneButton.onClick = [this] { toggleHardTune(); };
    content.addAndMakeVisible (hardTuneButton);

    // Per Content, these displays' static layers become part of the kept backdrop.
    content.addDisplayWithStaticLayer (tuneMeter);
    content.addDisplayWithStaticLayer (pitchDisplay);
    content.addAndMakeVisible (scaleKeyboard);

    setupChoiceBox (keyBox, keyLabel, keyText.parameterId, utf8 (keyText.caption), utf8 (keyText.tooltip), keyAttachment);
    setupChoiceBox (scaleBox, scaleLabel, scaleText.parameterId, utf8 (scaleText.caption), utf8 (scaleText.tooltip),
                    scaleAttachment);
    setupChoiceBox (voiceBox, voiceLabel, voiceText.parameterId, utf8 (voiceText.caption), utf8 (voiceText.tooltip),
                    voiceAttachment);
    setupChoiceBox (midiBox, midiLabel, midiText.parameterId, utf8 (midiText.caption), utf8 (midiText.tooltip),
                    midiAttachment);

    for (int i = 0; i < numKnobs; ++i)
        setupKnob (knobs[i], knobTexts[i].parameterId, utf8 (knobTexts[i].caption), utf8 (knobTexts[i].tooltip));
    setupKnob (outputKnob, outputText.parameterId, utf8 (outputText.caption), utf8 (outputText.tooltip));

    content.addAndMakeVisible (outputMeter);

    // The controls were configured before they had a parent: let them pick up the editor's look now.
    content.sendLookAndFeelChange();

    // The limits run from 930 x 570 to 2480 x 1520, always at the 1240 : 760 ratio.
    setResizable (true, true);
    setResizeLimits (designWidth * 3 / 4, designHeight * 3 / 4, designWidth * 2, designHeight * 2);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth) / static_cast<double> (designHeight));
    setSize (designWidth, designHeight);

    // An immediate pass sets the button, the boxes and the hint before the first tick, 100 ms
    // later.
    timerCallback();
    startTimer (100);
}

MelodrosselungEditor::~MelodrosselungEditor()
{
    // The timer reads the controls and the panel: stop it before any of them goes.
    stopTimer();
    // Clears the editor's pointer to lookAndFeel, a member that is destroyed after this body runs.
    setLookAndFeel (nullptr);
}

// Content's bounds stay at the design size and it is scaled by width alone, so any strip the
// scaled panel leaves uncovered is filled here.
void MelodrosselungEditor::paint (juce::Graphics& g)
{
    // Only a window of another shape than the panel's shows anything beside it: black, as the host's
    // window behind a transparent editor would.
    g.excludeClipRegion (content.getBoundsInParent());

    if (! g.isClipEmpty())
        g.fillAll (juce::Colours::black);
}

// Also runs when the editor is taken off a window, in which case getPeer may be null and nothing
// is set.
void MelodrosselungEditor::parentHierarchyChanged()
{
    // In the standalone application the editor's window is the application's own: give it the badge as
    // its icon. Inside a host the window belongs to the host and keeps its icon.
    if (audioProcessor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;

    // 128 pixels: a 256-pixel icon is larger than the X server takes in one request.
    if (auto* peer = getTopLevelComponent()->getPeer())
        if (auto icon = content.createBadgeImage (128); icon.isValid())
            peer->setIcon (icon);
}

// The items take ids from 1 in the parameter's value order, the mapping ComboBoxAttachment expects
// (choice index i is id i + 1). The attachment is created last so it can select the current value
// among the items already there.
void MelodrosselungEditor::setupChoiceBox (juce::ComboBox& box, juce::Label& label, const char* parameterId,
                                           const juce::String& caption, const juce::String& tooltip,
                                           std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment)
{
    if (auto* parameter = audioProcessor.parameters.getParameter (parameterId))
        box.addItemList (parameter->getAllValueStrings(), 1);

    box.setTooltip (tooltip);
    content.addAndMakeVisible (box);

    label.setText (caption, juce::dontSendNotification);
    content.addAndMakeVisible (label);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (audioProcessor.parameters,
                                                                                           parameterId, box);
}

void MelodrosselungEditor::setupKnob (KnobCell& cell, const char* parameterId, const juce::String& caption,
                                      const juce::String& tooltip)
{
    cell.slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    cell.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 92, 18);
    cell.slider.setTooltip (tooltip);
    // The knob sweeps 270° clockwise, from lower left to lower right; the true argument stops
    // dragging at the ends instead of wrapping around.
    cell.slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f,
                                     true);
    content.addAndMakeVisible (cell.slider);

    cell.label.setText (caption, juce::dontSendNotification);
    cell.label.setJustificationType (juce::Justification::centred);
    content.addAndMakeVisible (cell.label);

    cell.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (audioProcessor.parameters,
                                                                                              parameterId, cell.slider);
}

void MelodrosselungEditor::resized()
{
    // Content always keeps design size. The transform scales it, so a 930-wide window gives a
    // scale of 0.75 and every bound below stays in design units.
    content.setBounds (0, 0, designWidth, designHeight);
    const float scale = static_cast<float> (getWidth()) / static_cast<float> (designWidth);
    content.setTransform (juce::AffineTransform::scale (scale));

    websiteLink.setBounds (18, 8, 330, 92);
    presetLabel.setBounds (830, 14, 86, 30);
    presetBox.setBounds (922, 14, 300, 30);
    hardTuneButton.setBounds (922, 54, 300, 32);
    tuneMeter.setBounds (16, 112, 240, 300);
    pitchDisplay.setBounds (264, 112, 960, 300);
    keyLabel.setBounds (30, 456, 64, 30);
    keyBox.setBounds (94, 456, 150, 30);
    voiceLabel.setBounds (30, 496, 64, 30);
    voiceBox.setBounds (94, 496, 150, 30);
    scaleLabel.setBounds (262, 456, 54, 30);
    scaleBox.setBounds (316, 456, 192, 30);
    midiLabel.setBounds (262, 496, 54, 30);
    midiBox.setBounds (316, 496, 192, 30);
    scaleKeyboard.setBounds (540, 452, 670, 76);

    for (int i = 0; i < numKnobs; ++i)
    {
        // Each label is a full 89-wide column, and the 77-wide slider is centred under it: both
        // centres lie at 70.5 + 89 i.
        knobs[i].label.setBounds (26 + knobPitch * i, 580, knobPitch, 18);
        knobs[i].slider.setBounds (32 + knobPitch * i, 600, 77, 112);
    }

    // The output column is placed from outputArea: the label at 1120, the knob at 1124, and the
    // meter 26 units left of the area's right edge, at 1198.
    outputKnob.label.setBounds (outputArea.getX() + 4, 580, 76, 18);
    outputKnob.slider.setBounds (outputArea.getX() + 8, 600, 68, 112);
    outputMeter.setBounds (outputArea.getRight() - 26, 584, 12, 146);

    // Content draws panels and headings from these values. A change to them is part of what the
    // kept backdrop depends on.
    content.keyScaleArea = keyScaleArea;
    content.knobArea = knobArea;
    content.outputArea = outputArea;
    // Each heading stands 4 units right of the caption of the first knob of its group (columns 0, 6, 10).
    content.correctionHeadingX = 26 + knobPitch * 0 + 4;
    content.soundHeadingX = 26 + knobPitch * 6 + 4;
    content.tuningHeadingX = 26 + knobPitch * 10 + 4;
}

void MelodrosselungEditor::timerCallback()
{
    auto& parameters = audioProcessor.parameters;
    // The raw values are atomics written outside the message thread, and relaxed loads are enough
    // for a display refresh.
    const float retune = parameters.getRawParameterValue ("retune")->load (std::memory_order_relaxed);
    const float nuance = parameters.getRawParameterValue ("nuance")->load (std::memory_order_relaxed);
    const float amount = parameters.getRawParameterValue ("amount")->load (std::memory_order_relaxed);

    // The tolerances absorb float rounding. humanize and flex are not checked, so the button stays
    // lit after they are raised again.
    const bool hardTune = retune < 0.5f && nuance > 99.5f && amount > 99.5f;
    hardTuneButton.setToggleState (hardTune, juce::dontSendNotification);

    // The raw value of a choice parameter is its index: from the hint texts, 1 is chord mode and 2
    // is melody mode.
    const int midiMode = static_cast<int> (parameters.getRawParameterValue ("midi")->load (std::memory_order_relaxed));
    const float melodyNote = audioProcessor.melodyNote.load (std::memory_order_relaxed);
    const bool chordHeld = midiMode == 1 && audioProcessor.midiChordMask.load (std::memory_order_relaxed) != 0;
    // A negative melodyNote means no note is held.
    const bool melodyHeld = midiMode == 2 && melodyNote >= 0.0f;
    const bool midiActive = chordHeld || melodyHeld;

    // The boxes are disabled only while MIDI actually overrides them, not merely because a MIDI
    // mode is chosen.
    keyBox.setEnabled (! midiActive);
    scaleBox.setEnabled (! midiActive);

    // The first matching case wins. MIDI states come before HARD-TUNE, then a reduced amount, then
    // a reduced nuance, then the general tip.
    juce::String hint;
    if (melodyHeld)
        hint = utf8 ("MIDI-Melodie: die Stimme folgt der gespielten Note ")
               + getNoteName (static_cast<int> (std::round (melodyNote)))
               + utf8 (" – ohne gehaltene Note gilt die Skala");
    else if (chordHeld)
        hint = utf8 ("MIDI steuert die Zieltöne – Tonart und Skala ruhen, solange Noten gehalten werden");
    else if (midiMode == 2)
        hint = utf8 ("MIDI-Melodie bereit: Keyboard oder MIDI-Spur auf das Melodrosselung leiten und Noten spielen");
    else if (hardTune)
        hint = utf8 ("Hard-Tune aktiv: die Stimme springt ohne Übergang auf den nächsten erlaubten Ton");
    else if (amount < 99.5f)
        hint = "Amount " + juce::String (juce::roundToInt (amount))
               + utf8 (" %: die Stimme wird nur einen Teil des Wegs zum Zielton gezogen");
    else if (nuance < 99.5f)
        hint = "Nuance " + juce::String (juce::roundToInt (nuance))
               + utf8 (" %: die Tonmitte wird korrigiert, Vibrato und feine Bewegungen bleiben");
    else
        hint = utf8 ("Tipp: Retune auf 0 ms (oder HARD-TUNE) für den bekannten Roboter-Effekt");

    // Repainting only on change keeps the 100 ms pass from redrawing the panel every tick.
    if (hint != content.hint)
    {
        content.hint = hint;
        content.repaint();
    }
}

void MelodrosselungEditor::toggleHardTune()
{
    // The toggle state is what the last timer pass read from the parameters. When lit, only retune
    // returns to 20 ms and everything else stays; otherwise all five are set.
    if (hardTuneButton.getToggleState())
    {
        setParameterValue ("retune", 20.0f);
    }
    else
    {
        setParameterValue ("retune", 0.0f);
        setParameterValue ("humanize", 0.0f);
        setParameterValue ("flex", 0.0f);
        setParameterValue ("nuance", 100.0f);
        setParameterValue ("amount", 100.0f);
    }

    // Runs the pass now so the button and the hint follow the click at once instead of up to 100
    // ms later.
    timerCallback();
}

void MelodrosselungEditor::setParameterValue (const juce::String& id, float value)
{
    auto* parameter = audioProcessor.parameters.getParameter (id);
    // An unknown id is ignored.
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    parameter->beginChangeGesture();
    // The value is snapped to the range, then normalised; the gesture around it makes the host
    // record one user change per parameter.
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
    parameter->endChangeGesture();
}
