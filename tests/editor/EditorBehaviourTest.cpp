/*
 * Drives the editor through direct timerCallback calls and its public getters. The tests cover the
 * hint text and which boxes are enabled for combinations of parameters and MIDI state, the
 * hard-tune button's parameter gestures, the mapping from preset box items to programs, and key
 * and scale boxes disabled while MIDI holds notes. GestureLog records begin, set and end events in
 * the order a host would receive them.
 */
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "Presets.h"
#include "ProcessorHarness.h"
#include "MessageLoop.h"

namespace
{
    // The texts are built from UTF-8 explicitly because they hold non-ASCII characters such as ü
    // and the en dash.
    juce::String u (const char* text) { return juce::String::fromUTF8 (text); }

    // The hints are compared with exact string equality, so any change to the editor's wording
    // must be made here too.
    const juce::String robotHint = u ("Hard-Tune aktiv: die Stimme springt ohne Übergang auf den nächsten erlaubten Ton");
    const juce::String tipHint = u ("Tipp: Retune auf 0 ms (oder HARD-TUNE) für den bekannten Roboter-Effekt");
    const juce::String chordHint = u ("MIDI steuert die Zieltöne – Tonart und Skala ruhen, solange Noten gehalten werden");
    const juce::String melodyReadyHint = u ("MIDI-Melodie bereit: Keyboard oder MIDI-Spur auf das Melodrosselung leiten und Noten spielen");

    // The note name is spliced into the sentence, e.g. "G4" or "A#4".
    juce::String melodyHint (const char* noteName)
    {
        return u ("MIDI-Melodie: die Stimme folgt der gespielten Note ") + noteName + u (" – ohne gehaltene Note gilt die Skala");
    }

    // Records gestures and value changes in the order a host would see them.
    class GestureLog : public juce::AudioProcessorListener
    {
    public:
        // The listener registers itself on construction and unregisters on destruction, so a log
        // in its own block captures only the events of that block.
        explicit GestureLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~GestureLog() override { processor.removeListener (this); }

        // Each value change is logged as "set <id>". audioProcessorChanged is ignored, so only
        // parameter traffic appears in the log.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.add ("set " + idOf (index)); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + idOf (index)); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + idOf (index)); }

        juce::StringArray events;

    private:
        // Maps a parameter index to its paramID, falling back to the plain index number when the
        // parameter has no ID.
        juce::String idOf (int index)
        {
            if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
                return p->paramID;
            return juce::String (index);
        }

        juce::AudioProcessor& processor;
    };

    // A click as the user makes it: through the button's own click handling.
    void click (juce::Button& button)
    {
        // triggerClick delivers the click asynchronously, so the message loop must run before the
        // results are checked.
        button.triggerClick();
        runMessageLoopFor (20);
    }
}

TEST (EditorHint, RowsFollowTheParametersAndTheMidiState)
{
    struct Case
    {
        const char* name;
        // midi holds the mode (0 off, 1 chord, 2 melody). A melodyNote of -1 means no note is
        // held.
        float midi, retune, nuance, amount;
        int chordMask;
        float melodyNote;
        juce::String hint;
        bool hardTuneLit;
        bool boxesEnabled;
    };

    // Rows traced: a nonzero chord mask with MIDI off still gives the tip hint and enabled boxes.
    // In chord mode with no chord, a melody note of 64 is ignored. In melody mode a chord mask is
    // ignored. Amount 60 beats nuance 50. A melody note of 69.5 names A#4, 0 names C-1 and 60
    // names C4. The button is lit only in rows with retune 0.
    const Case cases[] = {
        { "robot setting", 0, 0, 100, 100, 0, -1, robotHint, true, true },
        { "retune 1 ms", 0, 1, 100, 100, 0, -1, tipHint, false, true },
        { "amount wins over nuance", 0, 20, 50, 60, 0, -1, u ("Amount 60 %: die Stimme wird nur einen Teil des Wegs zum Zielton gezogen"), false, true },
        { "nuance below 100", 0, 20, 30, 100, 0, -1, u ("Nuance 30 %: die Tonmitte wird korrigiert, Vibrato und feine Bewegungen bleiben"), false, true },
        { "amount rounds", 0, 20, 100, 99, 0, -1, u ("Amount 99 %: die Stimme wird nur einen Teil des Wegs zum Zielton gezogen"), false, true },
        { "defaults", 0, 20, 100, 100, 0, -1, tipHint, false, true },
        { "MIDI off ignores a stale chord", 0, 20, 100, 100, 0x91, 64, tipHint, false, true },
        { "chord mode, nothing held", 1, 0, 100, 100, 0, 64, robotHint, true, true },
        { "chord mode, notes held", 1, 0, 100, 100, 0x91, -1, chordHint, true, false },
        { "melody mode, nothing held", 2, 0, 100, 100, 0x91, -1, melodyReadyHint, true, true },
        { "melody note 69.5 rounds up", 2, 20, 100, 100, 0, 69.5f, melodyHint ("A#4"), false, false },
        { "melody note 60", 2, 20, 50, 50, 0, 60.0f, melodyHint ("C4"), false, false },
        { "melody note 0", 2, 20, 100, 100, 0, 0.0f, melodyHint ("C-1"), false, false },
    };

    // One editor serves every row, so each row sets every field and nothing relies on the previous
    // row's state.
    EditorUnderTest t;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setPlainValue (t.processor, "midi", c.midi);
        setPlainValue (t.processor, "retune", c.retune);
        setPlainValue (t.processor, "nuance", c.nuance);
        setPlainValue (t.processor, "amount", c.amount);
        // The processor's MIDI state is written directly, standing in for the engine without
        // running any audio.
        t.processor.midiChordMask = c.chordMask;
        t.processor.melodyNote = c.melodyNote;

        // A direct timer pass makes the update synchronous, with no message loop needed.
        t.editor->timerCallback();
        EXPECT_EQ (t.editor->getContent().hint, c.hint);
        EXPECT_EQ (t.editor->getHardTuneButton().getToggleState(), c.hardTuneLit);
        EXPECT_EQ (t.editor->getKeyBox().isEnabled(), c.boxesEnabled);
        EXPECT_EQ (t.editor->getScaleBox().isEnabled(), c.boxesEnabled);
        EXPECT_TRUE (t.editor->getVoiceBox().isEnabled());
        EXPECT_TRUE (t.editor->getMidiBox().isEnabled());
    }
}

// No timerCallback is called here, so the constructor itself must run the first pass. The hint
// shows amount 60, and the button stays unlit although retune is 0.
TEST (EditorHint, ANewEditorOpensWithTheFirstPassDone)
{
    MelodrosselungProcessor processor;
    setPlainValue (processor, "amount", 60.0f);
    setPlainValue (processor, "retune", 0.0f);
    MelodrosselungEditor editor (processor);
    EXPECT_EQ (editor.getContent().hint, u ("Amount 60 %: die Stimme wird nur einen Teil des Wegs zum Zielton gezogen"));
    EXPECT_FALSE (editor.getHardTuneButton().getToggleState());
    EXPECT_EQ (editor.getWidth(), 1240);
    EXPECT_EQ (editor.getHeight(), 760);
}

TEST (EditorHardTune, ClickSetsTheRobotValuesAsFiveGesturesAndClickingAgainOnlyBringsRetuneBack)
{
    EditorUnderTest t;
    // Every value differs from the hard-tune setting, so the click has to change all five.
    setPlainValue (t.processor, "retune", 20);
    setPlainValue (t.processor, "humanize", 30);
    setPlainValue (t.processor, "flex", 10);
    setPlainValue (t.processor, "nuance", 50);
    setPlainValue (t.processor, "amount", 60);
    t.editor->timerCallback();
    auto& button = t.editor->getHardTuneButton();
    ASSERT_FALSE (button.getToggleState());

    {
        GestureLog log (t.processor);
        click (button);
        // Each parameter gets its own complete begin/set/end gesture, one after another, rather
        // than one gesture wrapping all five.
        const juce::StringArray expected { "begin retune", "set retune", "end retune",
                                           "begin humanize", "set humanize", "end humanize",
                                           "begin flex", "set flex", "end flex",
                                           "begin nuance", "set nuance", "end nuance",
                                           "begin amount", "set amount", "end amount" };
        EXPECT_EQ (log.events, expected) << log.events.joinIntoString (", ");
    }
    EXPECT_FLOAT_EQ (plainValue (t.processor, "retune"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (t.processor, "humanize"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (t.processor, "flex"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (t.processor, "nuance"), 100.0f);
    EXPECT_FLOAT_EQ (plainValue (t.processor, "amount"), 100.0f);
    EXPECT_TRUE (button.getToggleState()) << "the action's own timer pass lights the button at once";
    EXPECT_EQ (t.editor->getContent().hint, robotHint);

    // Raising humanize keeps it on; the way back moves retune only.
    setPlainValue (t.processor, "humanize", 40);
    t.editor->timerCallback();
    EXPECT_TRUE (button.getToggleState());
    {
        GestureLog log (t.processor);
        click (button);
        // The second click emits only a retune gesture and restores 20, the value from before the
        // first click; humanize keeps its 40 and nuance stays at 100.
        EXPECT_EQ (log.events, juce::StringArray ({ "begin retune", "set retune", "end retune" }));
    }
    EXPECT_FLOAT_EQ (plainValue (t.processor, "retune"), 20.0f);
    EXPECT_FLOAT_EQ (plainValue (t.processor, "humanize"), 40.0f);
    EXPECT_FLOAT_EQ (plainValue (t.processor, "nuance"), 100.0f);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (t.editor->getContent().hint, tipHint);
}

TEST (EditorHardTune, AClickDoesNotToggleTheButtonByItself)
{
    EditorUnderTest t;
    auto& button = t.editor->getHardTuneButton();
    // Clicking must not flip the toggle itself; the lit state comes only from the timer pass.
    EXPECT_FALSE (button.getClickingTogglesState());

    // Without its action the click leaves the lit state alone; only the timer pass sets it.
    button.onClick = nullptr;
    click (button);
    EXPECT_FALSE (button.getToggleState());
    setPlainValue (t.processor, "retune", 0);
    EXPECT_FALSE (button.getToggleState());
    t.editor->timerCallback();
    EXPECT_TRUE (button.getToggleState());
}

TEST (EditorPresets, OpeningAppliesNothingAndChoosingItemNAppliesProgramNMinusOne)
{
    MelodrosselungProcessor processor;
    // Program 6 shows as item 7: item IDs are the program number plus 1, since ID 0 means no
    // selection.
    processor.setCurrentProgram (6);
    setPlainValue (processor, "retune", 55.0f);   // the user moved a knob after loading the preset

    {
        GestureLog log (processor);
        MelodrosselungEditor editor (processor);
        EXPECT_EQ (editor.getPresetBox().getSelectedId(), 7);
        // Opening an editor must not reapply the preset; the user's retune of 55 survives, with no
        // gestures.
        EXPECT_TRUE (log.events.isEmpty()) << log.events.joinIntoString (", ");
        EXPECT_FLOAT_EQ (plainValue (processor, "retune"), 55.0f);
        EXPECT_EQ (processor.getCurrentProgram(), 6);
    }

    MelodrosselungEditor editor (processor);
    auto& box = editor.getPresetBox();
    for (const int item : { 4, 10, 1, 11 })
    {
        SCOPED_TRACE ("item " + std::to_string (item));
        // Resetting retune to 55 before each choice means a match with the preset's value proves
        // the preset was applied.
        setPlainValue (processor, "retune", 55.0f);
        box.setSelectedId (item, juce::sendNotificationSync);
        EXPECT_EQ (processor.getCurrentProgram(), item - 1);
        EXPECT_FLOAT_EQ (plainValue (processor, "retune"), factoryPresets[item - 1].retune);
        EXPECT_FLOAT_EQ (plainValue (processor, "mix"), factoryPresets[item - 1].mix);
    }

    // The item already shown, and a box left without a selection, apply nothing.
    setPlainValue (processor, "retune", 55.0f);
    // Item 11 is already selected, so choosing it again applies nothing. Clearing the selection
    // (ID 0) applies nothing either, and the program stays 10.
    box.setSelectedId (11, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (processor, "retune"), 55.0f);
    box.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (processor, "retune"), 55.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 10);

    // A program change from the host does not show until an editor is made again.
    box.setSelectedId (11, juce::dontSendNotification);
    processor.setCurrentProgram (2);
    EXPECT_EQ (box.getSelectedId(), 11);
    // A new editor reads the program at construction: program 2 shows as item 3.
    MelodrosselungEditor reopened (processor);
    EXPECT_EQ (reopened.getPresetBox().getSelectedId(), 3);
}

TEST (EditorMidi, KeyAndScaleBoxesAreDisabledExactlyWhileMidiSetsTheTargets)
{
    // disabledWhileHeld tells whether a held note must disable the key and scale boxes in that
    // mode.
    struct Case { const char* name; float midiMode; bool disabledWhileHeld; };
    const Case cases[] = { { "chord", 1, true }, { "melody", 2, true }, { "off", 0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorUnderTest t;
        harness::prepare (t.processor, 44100.0, 1, 256);
        setPlainValue (t.processor, "midi", c.midiMode);

        // Processes one block of 256 silent samples. The optional message is added at sample 0 and
        // then reset, so it enters only one MIDI buffer even if the callback runs more than once.
        // The block is followed by a timer pass.
        auto runBlock = [&] (std::optional<juce::MidiMessage> message)
        {
            harness::Channels silence { std::vector<float> (256, 0.0f) };
            harness::process (t.processor, silence, 256, [&] (juce::MidiBuffer& midi, int, int)
            {
                if (message)
                    midi.addEvent (*message, 0);
                message.reset();
            });
            t.editor->timerCallback();
        };

        runBlock (std::nullopt);
        EXPECT_TRUE (t.editor->getKeyBox().isEnabled());
        EXPECT_TRUE (t.editor->getScaleBox().isEnabled());

        // The event is applied once the MIDI delay has passed: run blocks until the engine shows it.
        runBlock (juce::MidiMessage::noteOn (1, 67, 0.8f));
        // 40 blocks of 256 samples at 44100 Hz is about 0.23 s, enough for the delayed note to
        // reach the engine.
        for (int i = 0; i < 40; ++i)
            runBlock (std::nullopt);
        EXPECT_EQ (t.editor->getKeyBox().isEnabled(), ! c.disabledWhileHeld);
        EXPECT_EQ (t.editor->getScaleBox().isEnabled(), ! c.disabledWhileHeld);
        EXPECT_TRUE (t.editor->getVoiceBox().isEnabled());
        EXPECT_TRUE (t.editor->getMidiBox().isEnabled());
        if (c.midiMode == 2)
        {
            // Note 67 is named G4, in line with 60 being C4.
            EXPECT_EQ (t.editor->getContent().hint, melodyHint ("G4"));
        }

        // After the note off and the same wait, the boxes are enabled again in every mode.
        runBlock (juce::MidiMessage::noteOff (1, 67));
        for (int i = 0; i < 40; ++i)
            runBlock (std::nullopt);
        EXPECT_TRUE (t.editor->getKeyBox().isEnabled());
        EXPECT_TRUE (t.editor->getScaleBox().isEnabled());
    }
}
