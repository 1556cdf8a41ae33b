/*
 * Checks the processor's eleven built-in presets against a table written independently of the
 * engine: their names, the sound values each one sets, the settings each one leaves alone, the
 * host notifications it produces, and how presets behave with knob moves and saved state. Row i of
 * expectedPresets describes program i. soundValues flattens a row into soundIds order, so index i
 * in one always matches index i in the other. ParameterRecorder listens to every parameter and
 * logs gestures and value changes as strings, so a test can compare the exact sequence a host
 * would observe. Each test builds its own processors, so no state carries over between them.
 */
#include <gtest/gtest.h>

#include "MelodrosselungProcessor.h"
#include "ProcessorHarness.h"

#include <limits>
#include <vector>

namespace
{
    // The sound values each preset must give, written out here independently of the engine's table.
    struct ExpectedPreset
    {
        const char* name;
        // Rows fill these fields in declaration order, so scale is the ninth value in each row,
        // between mix and nuance.
        float retune, humanize, flex, vibdepth, vibrate, transpose, formant, mix;
        int scale;   // -1: left as it was
        float nuance, amount;
    };

    // Only the "Hard-Tune chromatisch" row (program 4) gives scale a value (0); every other row
    // uses -1. The names contain UTF-8 byte escapes, which is why the tests wrap them in
    // CharPointer_UTF8 before comparing.
    const ExpectedPreset expectedPresets[] = {
        { "Standard",                      20, 0,  0,  0,  5.5f, 0,   0,  100, -1, 100, 100 },
        { "Nat\xc3\xbcrliche Korrektur",   40, 30, 10, 0,  5.5f, 0,   0,  100, -1, 30,  100 },
        { "Pop-Gesang",                    25, 15, 5,  0,  5.5f, 0,   0,  100, -1, 70,  100 },
        { "Hard-Tune (Roboter)",           0,  0,  0,  0,  5.5f, 0,   0,  100, -1, 100, 100 },
        { "Hard-Tune chromatisch",         0,  0,  0,  0,  5.5f, 0,   0,  100, 0,  100, 100 },
        { "Oktave tiefer",                 20, 0,  0,  0,  5.5f, -12, 0,  100, -1, 100, 100 },
        { "Mickymaus",                     10, 0,  0,  0,  5.5f, 7,   4,  100, -1, 100, 100 },
        { "Monster",                       10, 0,  0,  0,  5.5f, -7,  -4, 100, -1, 100, 100 },
        { "Vibrato-S\xc3\xa4nger",         10, 0,  0,  35, 5.5f, 0,   0,  100, -1, 100, 100 },
        { "Dopplung (halb trocken)",       0,  0,  0,  0,  5.5f, 0,   0,  50,  -1, 100, 100 },
        { "Halbe Korrektur",               30, 0,  0,  0,  5.5f, 0,   0,  100, -1, 50,  50 },
    };

    const char* const soundIds[] = { "retune", "humanize", "flex", "vibdepth", "vibrate",
                                     "transpose", "formant", "mix", "nuance", "amount" };

    // Leaves out scale so the ten values line up with soundIds. For row 5, index 5 (transpose) is
    // -12.
    std::vector<float> soundValues (const ExpectedPreset& p)
    {
        return { p.retune, p.humanize, p.flex, p.vibdepth, p.vibrate, p.transpose, p.formant, p.mix, p.nuance, p.amount };
    }

    // Everything a preset must leave alone, set away from the defaults and from every preset value.
    const std::pair<juce::String, float> untouchedSettings[] = {
        { "key", 5 }, { "scale", 3 }, { "voice", 2 }, { "midi", 1 }, { "tracking", 80 }, { "refhz", 432.5f },
        { "output", -6.5f }, { "rm0", 1 }, { "rm3", 1 }, { "rm7", 0 }, { "rm11", 1 },
    };

    // Builds the ids rm0 to rm11 for pitch classes 0 to 11. Of these, untouchedSettings turns on
    // rm0, rm3 and rm11 and sets rm7 to 0.
    juce::String noteSwitchId (int pitchClass) { return "rm" + juce::String (pitchClass); }

    // Records what a host would see of the processor's parameters: gestures and value changes, in order.
    class ParameterRecorder : private juce::AudioProcessorParameter::Listener
    {
    public:
        // Attaches to every parameter the processor reports. The destructor walks the same list to
        // detach, so the recorder must be destroyed before the processor it refers to.
        explicit ParameterRecorder (MelodrosselungProcessor& p) : processor (p)
        {
            for (auto* parameter : processor.getParameters())
                parameter->addListener (this);
        }

        ~ParameterRecorder() override
        {
            for (auto* parameter : processor.getParameters())
                parameter->removeListener (this);
        }

        // Each entry is "begin <id>", "value <id>" or "end <id>", in arrival order.
        std::vector<juce::String> events;

    private:
        // Falls back to the numeric index for a parameter that has no ID.
        juce::String idOf (int index) const
        {
            auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
            return parameter != nullptr ? parameter->paramID : juce::String (index);
        }

        // The new value is dropped. Only the fact that this parameter changed is recorded.
        void parameterValueChanged (int index, float) override          { events.push_back ("value " + idOf (index)); }
        void parameterGestureChanged (int index, bool starting) override { events.push_back ((starting ? "begin " : "end ") + idOf (index)); }

        MelodrosselungProcessor& processor;
    };

    // Applies the values that presets must not alter, so a test can check afterwards that they
    // survived.
    void setUntouchedSettings (MelodrosselungProcessor& processor)
    {
        for (const auto& [id, value] : untouchedSettings)
            harness::setParameter (processor, id, value);
    }
}

TEST (Presets, ProgramListHasElevenNamedPrograms)
{
    MelodrosselungProcessor processor;
    ASSERT_EQ (processor.getNumPrograms(), 11);

    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (processor.getProgramName (i), juce::String (juce::CharPointer_UTF8 (expectedPresets[i].name)));
    }

    // Negative, just-past-the-end and extreme indices must all give an empty name.
    for (int index : { -1, 11, 12, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
        EXPECT_TRUE (processor.getProgramName (index).isEmpty()) << "index " << index;

    // Renaming is ignored, so the built-in name stays.
    processor.changeProgramName (1, "Umbenannt");
    EXPECT_EQ (processor.getProgramName (1), juce::String (juce::CharPointer_UTF8 ("Nat\xc3\xbcrliche Korrektur")));
}

// A new processor reports program 0 and already holds the Standard row's values.
TEST (Presets, FreshProcessorSoundsLikeStandard)
{
    MelodrosselungProcessor processor;
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    const auto expected = soundValues (expectedPresets[0]);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (harness::getParameter (processor, soundIds[i]), expected[i]) << soundIds[i];
}

TEST (Presets, EachPresetSetsItsSoundAndLeavesTheRest)
{
    for (int program = 0; program < 11; ++program)
    {
        const auto& preset = expectedPresets[program];
        SCOPED_TRACE (juce::String (program) + " " + juce::String (juce::CharPointer_UTF8 (preset.name)));

        MelodrosselungProcessor processor;
        // The untouched settings are set before the preset, so any value a preset overwrites shows
        // up as a mismatch.
        setUntouchedSettings (processor);
        // Start every sound parameter away from the preset so that each one visibly moves.
        for (auto* id : soundIds)
            harness::setParameter (processor, id, 1.0f);

        processor.setCurrentProgram (program);
        EXPECT_EQ (processor.getCurrentProgram(), program);

        const auto expected = soundValues (preset);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (harness::getParameter (processor, soundIds[i]), expected[i]) << soundIds[i];

            // What the host was told: the normalised value (retune with its skew).
            auto* parameter = processor.parameters.getParameter (soundIds[i]);
            // The normalised value is checked too, because retune's range is skewed: a plain value
            // maps to 0..1 non-linearly, and only convertTo0to1 gives the value the host actually
            // saw.
            EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getNormalisableRange().convertTo0to1 (expected[i])) << soundIds[i];
        }

        for (const auto& [id, value] : untouchedSettings)
        {
            // Only program 4 overrides scale. It expects 0 instead of the 3 set beforehand.
            const auto expectedValue = (id == "scale" && preset.scale >= 0) ? (float) preset.scale : value;
            EXPECT_EQ (harness::getParameter (processor, id), expectedValue) << id;
        }

        for (int pc = 0; pc < 12; ++pc)
        {
            const auto id = noteSwitchId (pc);
            // Pitch classes other than rm0, rm3 and rm11 must read 0. That includes rm7, which was
            // explicitly set to 0.
            const bool setOn = id == "rm0" || id == "rm3" || id == "rm11";
            EXPECT_EQ (harness::getParameter (processor, id), setOn ? 1.0f : 0.0f) << id;
        }
    }
}

TEST (Presets, EachParameterMovesInItsOwnGestureInTheTableOrder)
{
    struct Case { int program; int applications; bool withScale; };
    // The cases cover one application, one with the scale override, a repeat of the same program,
    // and the Standard preset on a fresh processor. The repeat and the Standard case check that
    // notifications are sent even when no value changes.
    const Case cases[] = { { 2, 1, false }, { 4, 1, true }, { 2, 2, false }, { 0, 1, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("program " + juce::String (c.program) + " applied " + juce::String (c.applications) + "x");
        MelodrosselungProcessor processor;
        std::vector<juce::String> expected;

        // Each application expects a begin/value/end triple per sound id, plus one for scale when
        // set. For example, program 2 applied twice gives 60 events, and program 4 gives 33.
        for (int n = 0; n < c.applications; ++n)
        {
            for (auto* id : soundIds)
                for (auto* kind : { "begin ", "value ", "end " })
                    expected.push_back (kind + juce::String (id));

            if (c.withScale)
                for (auto* kind : { "begin ", "value ", "end " })
                    expected.push_back (kind + juce::String ("scale"));
        }

        // The recorder is attached only now, so nothing from construction is recorded.
        ParameterRecorder recorder (processor);
        for (int n = 0; n < c.applications; ++n)
            processor.setCurrentProgram (c.program);

        EXPECT_EQ (recorder.events, expected);
    }
}

TEST (Presets, IndexOutsideTheListChangesNothing)
{
    MelodrosselungProcessor processor;
    // Program 6 sets transpose to 7. Retune is then moved by hand, so a rejected index can be seen
    // to leave both alone.
    processor.setCurrentProgram (6);
    harness::setParameter (processor, "retune", 123);

    for (int index : { 11, -1, 12, 255, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        SCOPED_TRACE (index);
        ParameterRecorder recorder (processor);
        processor.setCurrentProgram (index);

        // An out-of-range index must not even begin a gesture.
        EXPECT_TRUE (recorder.events.empty()) << recorder.events.size() << " notifications";
        EXPECT_EQ (processor.getCurrentProgram(), 6);
        EXPECT_EQ (harness::getParameter (processor, "retune"), 123.0f);
        EXPECT_EQ (harness::getParameter (processor, "transpose"), 7.0f);
    }
}

TEST (Presets, MovingAKnobKeepsTheCurrentProgram)
{
    MelodrosselungProcessor processor;
    processor.setCurrentProgram (9);
    // Moving a knob does not fall back to another program number.
    harness::setParameter (processor, "mix", 80);
    EXPECT_EQ (processor.getCurrentProgram(), 9);
}

TEST (Presets, CurrentProgramIsNotPartOfTheSavedState)
{
    MelodrosselungProcessor source;
    source.setCurrentProgram (8);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    // A new processor takes the preset's values but stays at program 0.
    MelodrosselungProcessor fresh;
    // The saved block carries parameter values but not the program number.
    fresh.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (fresh.getCurrentProgram(), 0);
    const auto expected = soundValues (expectedPresets[8]);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (harness::getParameter (fresh, soundIds[i]), expected[i]) << soundIds[i];

    // A processor at another program keeps that program through a restore.
    MelodrosselungProcessor other;
    other.setCurrentProgram (5);
    // Restoring onto a processor at program 5 brings in program 8's values (vibdepth 35, transpose
    // 0 instead of -12), while the current program stays 5.
    other.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (other.getCurrentProgram(), 5);
    EXPECT_EQ (harness::getParameter (other, "vibdepth"), 35.0f);
    EXPECT_EQ (harness::getParameter (other, "transpose"), 0.0f);
}
