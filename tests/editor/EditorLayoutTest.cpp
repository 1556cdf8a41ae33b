/*
 * Tests that the editor puts every child at fixed design coordinates in a 1240 x 760 content
 * panel, whatever the window size, and scales that panel by the window width alone. layoutTable
 * supplies the expected bounds for each child. Both the per-scale bounds test and the overlap test
 * read from it. Other tests check the order children are stacked in, and that captions, tooltips,
 * combo box items and knob ranges come from the processor's parameters. The resize tests check the
 * constrainer limits, the content transform, and that mouse hits land on the scaled children.
 */
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "Presets.h"

namespace
{
    // One expected placement: a name for failure traces, an accessor that picks the child out of a
    // given editor, and its bounds in design units.
    struct Placement
    {
        const char* name;
        // An accessor rather than a reference, so the table can be built without an editor and
        // applied to whichever editor a test creates.
        std::function<juce::Component& (MelodrosselungEditor&)> component;
        juce::Rectangle<int> bounds;
    };

    // Builds a new table on each call. The knob rows are generated: each knob column is 89 units
    // further right, with an 89-wide caption and a 77-wide slider inset by 6. For example, knob 0
    // has its caption at x 26..115 and its slider at x 32..109.
    std::vector<Placement> layoutTable()
    {
        using E = MelodrosselungEditor;
        std::vector<Placement> table {
            { "websiteLink", [] (E& e) -> juce::Component& { return e.getWebsiteLink(); }, { 18, 8, 330, 92 } },
            { "presetLabel", [] (E& e) -> juce::Component& { return e.getPresetLabel(); }, { 830, 14, 86, 30 } },
            { "presetBox", [] (E& e) -> juce::Component& { return e.getPresetBox(); }, { 922, 14, 300, 30 } },
            { "hardTuneButton", [] (E& e) -> juce::Component& { return e.getHardTuneButton(); }, { 922, 54, 300, 32 } },
            { "tuneMeter", [] (E& e) -> juce::Component& { return e.getTuneMeter(); }, { 16, 112, 240, 300 } },
            { "pitchDisplay", [] (E& e) -> juce::Component& { return e.getPitchDisplay(); }, { 264, 112, 960, 300 } },
            { "keyLabel", [] (E& e) -> juce::Component& { return e.getKeyLabel(); }, { 30, 456, 64, 30 } },
            { "keyBox", [] (E& e) -> juce::Component& { return e.getKeyBox(); }, { 94, 456, 150, 30 } },
            { "voiceLabel", [] (E& e) -> juce::Component& { return e.getVoiceLabel(); }, { 30, 496, 64, 30 } },
            { "voiceBox", [] (E& e) -> juce::Component& { return e.getVoiceBox(); }, { 94, 496, 150, 30 } },
            { "scaleLabel", [] (E& e) -> juce::Component& { return e.getScaleLabel(); }, { 262, 456, 54, 30 } },
            { "scaleBox", [] (E& e) -> juce::Component& { return e.getScaleBox(); }, { 316, 456, 192, 30 } },
            { "midiLabel", [] (E& e) -> juce::Component& { return e.getMidiLabel(); }, { 262, 496, 54, 30 } },
            { "midiBox", [] (E& e) -> juce::Component& { return e.getMidiBox(); }, { 316, 496, 192, 30 } },
            { "scaleKeyboard", [] (E& e) -> juce::Component& { return e.getScaleKeyboard(); }, { 540, 452, 670, 76 } },
            { "output label", [] (E& e) -> juce::Component& { return e.getOutputKnob().label; }, { 1120, 580, 76, 18 } },
            { "output slider", [] (E& e) -> juce::Component& { return e.getOutputKnob().slider; }, { 1124, 600, 68, 112 } },
            { "outputMeter", [] (E& e) -> juce::Component& { return e.getOutputMeter(); }, { 1198, 584, 12, 146 } },
        };

        // The loop reads one entry per knob, so each array needs at least numKnobs entries.
        const int captionX[] = { 26, 115, 204, 293, 382, 471, 560, 649, 738, 827, 916, 1005 };
        const int knobX[] = { 32, 121, 210, 299, 388, 477, 566, 655, 744, 833, 922, 1011 };
        for (int i = 0; i < MelodrosselungEditor::numKnobs; ++i)
        {
            // Captures i by value, so each row keeps its own knob index after the loop ends.
            table.push_back ({ "knob label", [i] (E& e) -> juce::Component& { return e.getKnob (i).label; },
                               { captionX[i], 580, 89, 18 } });
            table.push_back ({ "knob slider", [i] (E& e) -> juce::Component& { return e.getKnob (i).slider; },
                               { knobX[i], 600, 77, 112 } });
        }
        return table;
    }
}

TEST (EditorLayout, EveryChildSitsAtItsDesignBoundsAtEveryScale)
{
    EditorUnderTest t;
    auto& editor = *t.editor;
    auto& content = editor.getContent();

    // The design width, 0.75 times it and twice it. Integer height: 930 * 760 / 1240 = 570, and
    // 2480 gives 1520.
    for (const int width : { 1240, 930, 2480 })
    {
        editor.setSize (width, width * 760 / 1240);
        for (const auto& p : layoutTable())
        {
            SCOPED_TRACE (std::string (p.name) + " at width " + std::to_string (width));
            auto& c = p.component (editor);
            // Children belong to the content panel, not the editor, so the panel's transform
            // scales them together.
            EXPECT_EQ (c.getParentComponent(), &content);
            // Bounds stay in design units at every width, because scaling comes from the transform
            // and not from a new layout.
            EXPECT_EQ (c.getBounds(), p.bounds) << c.getBounds().toString();
            EXPECT_TRUE (c.isVisible());
        }
        // The panel itself keeps its design size, and its section areas and heading positions stay
        // put too.
        EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 1240, 760));
        EXPECT_EQ (content.keyScaleArea, juce::Rectangle<int> (16, 422, 1208, 118));
        EXPECT_EQ (content.knobArea, juce::Rectangle<int> (16, 550, 1092, 196));
        EXPECT_EQ (content.outputArea, juce::Rectangle<int> (1116, 550, 108, 196));
        EXPECT_EQ (content.correctionHeadingX, 30);
        EXPECT_EQ (content.soundHeadingX, 564);
        EXPECT_EQ (content.tuningHeadingX, 920);
    }
}

TEST (EditorLayout, NoTwoChildrenOverlapAndTheyStackInTheOrderOfAdding)
{
    EditorUnderTest t;
    const auto table = layoutTable();
    // Each unordered pair is checked once (j > i), against the table's design bounds.
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = i + 1; j < table.size(); ++j)
        {
            // The index is added because several rows share the names "knob label" and "knob
            // slider".
            SCOPED_TRACE (std::string (table[i].name) + " / " + table[j].name + " #" + std::to_string (j));
            EXPECT_FALSE (table[i].bounds.intersects (table[j].bounds));
        }

    auto& e = *t.editor;
    auto& content = e.getContent();
    // getChildComponent(0) is the backmost child, so this list is the stacking order from back to
    // front. Each box comes before its label, and each slider before its caption.
    std::vector<juce::Component*> expected { &e.getWebsiteLink(), &e.getPresetLabel(), &e.getPresetBox(),
                                             &e.getHardTuneButton(), &e.getTuneMeter(), &e.getPitchDisplay(),
                                             &e.getScaleKeyboard(), &e.getKeyBox(), &e.getKeyLabel(),
                                             &e.getScaleBox(), &e.getScaleLabel(), &e.getVoiceBox(),
                                             &e.getVoiceLabel(), &e.getMidiBox(), &e.getMidiLabel() };
    for (int i = 0; i < MelodrosselungEditor::numKnobs; ++i)
    {
        expected.push_back (&e.getKnob (i).slider);
        expected.push_back (&e.getKnob (i).label);
    }
    expected.push_back (&e.getOutputKnob().slider);
    expected.push_back (&e.getOutputKnob().label);
    expected.push_back (&e.getOutputMeter());

    // Asserted, so the loop below never indexes past either list when the counts differ.
    ASSERT_EQ (content.getNumChildComponents(), static_cast<int> (expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (content.getChildComponent (static_cast<int> (i)), expected[i]) << "child " << i;
}

TEST (EditorLayout, CaptionsTooltipsAndChoicesAreTheParameters)
{
    EditorUnderTest t;
    auto& e = *t.editor;

    // Holds references, so the expectations read the live editor controls.
    struct Choice { juce::ComboBox& box; juce::Label& label; const char* id; const char* caption; const char* tooltipStart; };
    const Choice choices[] = {
        { e.getKeyBox(), e.getKeyLabel(), "key", "Tonart", "Grundton des Songs" },
        { e.getScaleBox(), e.getScaleLabel(), "scale", "Skala", "Nur Töne dieser Skala sind Ziele. Chromatisch: jeder Halbton" },
        { e.getVoiceBox(), e.getVoiceLabel(), "voice", "Stimme", "Tonumfang der Erkennung. Passend gewählt vermeidet Oktavfehler." },
        { e.getMidiBox(), e.getMidiLabel(), "midi", "MIDI", "Akkord: die gehaltenen Tonnamen sind die erlaubten Töne (Oktave egal)." },
    };
    for (const auto& c : choices)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (c.label.getText(), juce::String::fromUTF8 (c.caption));
        EXPECT_TRUE (c.box.getTooltip().startsWith (juce::String::fromUTF8 (c.tooltipStart))) << c.box.getTooltip();
        EXPECT_TRUE (c.label.getTooltip().isEmpty());

        // The items must match the parameter's own value strings, in the same order.
        const auto texts = t.processor.parameters.getParameter (c.id)->getAllValueStrings();
        ASSERT_EQ (c.box.getNumItems(), texts.size());
        for (int i = 0; i < texts.size(); ++i)
        {
            // Item IDs are the index plus one, because a JUCE ComboBox treats ID 0 as "nothing
            // selected".
            EXPECT_EQ (c.box.getItemId (i), i + 1);
            EXPECT_EQ (c.box.getItemText (i), texts[i]);
        }
        // For example, a plain value of 0 must show item ID 1.
        EXPECT_EQ (c.box.getSelectedId(), static_cast<int> (plainValue (t.processor, c.id)) + 1);
    }
    // Only the formats that are built are named.
    EXPECT_TRUE (e.getMidiBox().getTooltip().endsWith (juce::String::fromUTF8 ("MIDI geht über VST3 und die eigenständige App.")))
        << e.getMidiBox().getTooltip();
    EXPECT_FALSE (e.getMidiBox().getTooltip().contains ("LV2"));

    // Thirteen entries: the twelve knobs in order, then the output knob last.
    struct Knob { const char* id; const char* caption; const char* tooltipEnd; };
    const Knob knobs[] = {
        { "retune", "Retune", "30–80 ms klingt natürlich." },
        { "nuance", "Nuance", "natürlich klingend auch bei schnellem Retune." },
        { "amount", "Amount", "dann landet die Stimme zwischen zwei Tönen." },
        { "humanize", "Humanize", "kurze bleiben schnell." },
        { "flex", "Flex-Tune", "Hält die Stimme lebendig." },
        { "tracking", "Tracking", "50 % passt meistens." },
        { "transpose", "Transponieren", "Verschiebt das Ergebnis in Halbtönen." },
        { "formant", "Formant", "0 = Formanten bleiben erhalten." },
        { "vibdepth", "Vibrato", "setzt nach dem Toneinsatz weich ein." },
        { "vibrate", "Vib.-Tempo", "Tempo des Vibratos" },
        { "refhz", "Kammerton", "die nicht auf 440 Hz gestimmt sind." },
        { "mix", "Mix", "aus trockener und korrigierter Stimme." },
        { "output", "Pegel", "Ausgangspegel" },
    };
    // The bound is <=, so the last pass (i == numKnobs) checks the output knob, which getKnob does
    // not reach.
    for (int i = 0; i <= MelodrosselungEditor::numKnobs; ++i)
    {
        SCOPED_TRACE (knobs[i].id);
        auto& cell = i < MelodrosselungEditor::numKnobs ? e.getKnob (i) : e.getOutputKnob();
        EXPECT_EQ (cell.label.getText(), juce::String::fromUTF8 (knobs[i].caption));
        EXPECT_TRUE (cell.slider.getTooltip().endsWith (juce::String::fromUTF8 (knobs[i].tooltipEnd))) << cell.slider.getTooltip();
        EXPECT_EQ (cell.label.getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_EQ (cell.slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (cell.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (cell.slider.isTextBoxEditable());

        const auto rotary = cell.slider.getRotaryParameters();
        // 5π/4 to 11π/4 radians: a 270-degree sweep from the lower left, over the top, to the
        // lower right.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.9269910f);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.6393805f);
        EXPECT_TRUE (rotary.stopAtEnd);

        auto* parameter = t.processor.parameters.getParameter (knobs[i].id);
        const auto range = parameter->getNormalisableRange();
        EXPECT_DOUBLE_EQ (cell.slider.getMinimum(), range.start);
        EXPECT_DOUBLE_EQ (cell.slider.getMaximum(), range.end);
        EXPECT_NEAR (cell.slider.getValue(), plainValue (t.processor, knobs[i].id), 1e-4);
        // Double-clicking restores the parameter default, which is stored normalised and converted
        // here to plain units.
        EXPECT_NEAR (cell.slider.getDoubleClickReturnValue(), range.convertFrom0to1 (parameter->getDefaultValue()), 1e-4);
    }

    EXPECT_EQ (e.getPresetLabel().getText(), "PRESET");
    EXPECT_EQ (e.getPresetLabel().getJustificationType(), juce::Justification (juce::Justification::centredRight));
    EXPECT_EQ (e.getPresetBox().getTooltip(), juce::String::fromUTF8 ("Werkseinstellungen. Tonart und Skala bleiben erhalten."));
    EXPECT_EQ (e.getHardTuneButton().getButtonText(), "HARD-TUNE");
    EXPECT_TRUE (e.getHardTuneButton().getTooltip().startsWith ("Der Roboter-Effekt: Retune 0 ms"));
    EXPECT_TRUE (e.getHardTuneButton().getTooltip().endsWith (juce::String::fromUTF8 ("Nochmal klicken: zurück auf 20 ms.")));

    // Preset IDs also start at 1, in factory order.
    ASSERT_EQ (e.getPresetBox().getNumItems(), numFactoryPresets);
    for (int i = 0; i < numFactoryPresets; ++i)
    {
        EXPECT_EQ (e.getPresetBox().getItemId (i), i + 1);
        EXPECT_EQ (e.getPresetBox().getItemText (i), getFactoryPresetName (i));
    }

    auto& link = e.getWebsiteLink();
    // The link has no button text. Its tooltip is the URL's domain, which must not be empty.
    EXPECT_TRUE (link.getButtonText().isEmpty());
    EXPECT_EQ (link.getTitle(), "Dovra Sorn Website");
    EXPECT_TRUE (link.getURL().toString (false).startsWith ("https://"));
    EXPECT_EQ (link.getTooltip(), link.getURL().getDomain());
    EXPECT_FALSE (link.getTooltip().isEmpty());
    EXPECT_EQ (link.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // The tooltip window is a child of the editor itself, not of the scaled panel, and stays
    // hidden until something is hovered.
    EXPECT_EQ (e.getTooltipWindow().getParentComponent(), &e);
    EXPECT_FALSE (e.getTooltipWindow().isVisible());
}

TEST (EditorResize, KeepsTheRatioAndTheLimitsAndScalesThePanelByTheWidth)
{
    EditorUnderTest t;
    auto& e = *t.editor;
    // A new editor opens at the design size, with an unscaled panel.
    EXPECT_EQ (e.getWidth(), 1240);
    EXPECT_EQ (e.getHeight(), 760);
    EXPECT_TRUE (e.getContent().getTransform().isIdentity());

    struct Case { juce::Rectangle<int> request; int width; int height; };
    // Requests inside the limits are kept, while 400 x 300 is raised to the minimum and 5000 x
    // 4000 cut to the maximum. A wrong ratio keeps the height: 900 * 1240 / 760 ≈ 1468.4, so the
    // width comes out near 1469.
    const Case cases[] = {
        { { 0, 0, 930, 570 }, 930, 570 },
        { { 0, 0, 2480, 1520 }, 2480, 1520 },
        { { 0, 0, 400, 300 }, 930, 570 },
        { { 0, 0, 5000, 4000 }, 2480, 1520 },
        { { 0, 0, 1860, 1140 }, 1860, 1140 },
        { { 0, 0, 1860, 900 }, 1469, 900 },
    };

    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1240.0 / 760.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 930);
    EXPECT_EQ (constrainer->getMinimumHeight(), 570);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2480);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1520);
    EXPECT_TRUE (e.isResizable());

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("request " + c.request.toString());
        e.setBoundsConstrained (c.request);
        // A tolerance of one pixel allows for rounding to the fixed ratio.
        EXPECT_NEAR (e.getWidth(), c.width, 1);
        EXPECT_NEAR (e.getHeight(), c.height, 1);
        EXPECT_NEAR (static_cast<double> (e.getWidth()) / e.getHeight(), 1240.0 / 760.0, 0.005);

        // For example, a width of 930 gives a scale of 0.75, whatever the height.
        const float scale = static_cast<float> (e.getWidth()) / 1240.0f;
        EXPECT_EQ (e.getContent().getTransform(), juce::AffineTransform::scale (scale));
        EXPECT_EQ (e.getContent().getBounds(), juce::Rectangle<int> (0, 0, 1240, 760));
    }
}

TEST (EditorResize, AnotherRatioIsScaledByTheWidthAlone)
{
    EditorUnderTest t;
    auto& e = *t.editor;
    e.setSize (1240, 1000);   // a host that ignores the constraints
    // At a width of 1240 the scale is 1 even though the height is off-ratio.
    EXPECT_TRUE (e.getContent().getTransform().isIdentity());
    e.setSize (2000, 760);
    // The scale is 2000 / 1240 ≈ 1.61, although the height alone would give 1.
    EXPECT_EQ (e.getContent().getTransform(), juce::AffineTransform::scale (2000.0f / 1240.0f));
}

TEST (EditorResize, MouseHitsFollowTheScaleAndTheCornerStaysUnscaled)
{
    EditorUnderTest t;
    auto& e = *t.editor;
    e.setVisible (true);   // as the wrapper shows it; hidden components take no hits

    for (const int width : { 930, 1240, 2480 })
    {
        e.setSize (width, width * 760 / 1240);
        // Design points are multiplied by this factor to reach window pixels.
        const float s = static_cast<float> (width) / 1240.0f;
        SCOPED_TRACE ("width " + std::to_string (width));

        struct Hit { juce::Point<float> design; juce::Component* expected; };
        // (600, 5) and (352, 50) lie in no child's bounds, so the panel itself must answer. (340,
        // 95) is still inside the link, which spans x 18..348 and y 8..100.
        const Hit hits[] = {
            { { 930.0f, 20.0f }, &e.getPresetBox() },
            { { 1200.0f, 80.0f }, &e.getHardTuneButton() },
            { { 20.0f, 10.0f }, &e.getWebsiteLink() },
            { { 340.0f, 95.0f }, &e.getWebsiteLink() },
            { { 600.0f, 500.0f }, &e.getScaleKeyboard() },
            { { 1204.0f, 700.0f }, &e.getOutputMeter() },
            { { 700.0f, 300.0f }, &e.getPitchDisplay() },
            { { 100.0f, 300.0f }, &e.getTuneMeter() },
            { { 600.0f, 5.0f }, &e.getContent() },
            { { 352.0f, 50.0f }, &e.getContent() },
        };
        for (const auto& h : hits)
        {
            // For example, (930, 20) at width 930 becomes (697.5, 15) and is rounded to a pixel.
            const auto at = (h.design * s).roundToInt();
            auto* found = e.getComponentAt (at);
            // Comboboxes and buttons may answer through an inner child; the hit belongs to the control.
            while (found != nullptr && found != h.expected && found->getParentComponent() != &e.getContent()
                   && found != &e.getContent())
                found = found->getParentComponent();
            EXPECT_EQ (found, h.expected) << "at design point " << h.design.toString() << ", pixel " << at.toString();
        }

        // The corner is found by type among the editor's direct children. If there are several,
        // the last one found is kept.
        juce::ResizableCornerComponent* corner = nullptr;
        for (auto* child : e.getChildren())
            if (auto* c = dynamic_cast<juce::ResizableCornerComponent*> (child))
                corner = c;
        ASSERT_NE (corner, nullptr);
        // The corner is 18 pixels square at every width, because it is a child of the editor and
        // not of the scaled panel.
        EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (e.getWidth() - 18, e.getHeight() - 18, 18, 18));
        // A higher index puts the corner in front of the panel, so the corner receives the hit in
        // the check below.
        EXPECT_GT (e.getIndexOfChildComponent (corner), e.getIndexOfChildComponent (&e.getContent()));
        EXPECT_EQ (e.getComponentAt (e.getWidth() - 2, e.getHeight() - 2), corner);
    }
}
