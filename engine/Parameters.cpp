/*
 * Builds the engine's parameter layout and the texts the host shows for its values. The two
 * helpers register a choice, or a float with one of the formatters below, under a plain id with
 * version hint 1. getNoteNames names both the key items and the twelve note switches, so one index
 * is one pitch class in both.
 */
#include "Parameters.h"

namespace ParameterIds
{
    // The id of one pitch class's removal switch, made the same way when the layout creates it: 3
    // gives "rm3".
    juce::String noteSwitch (int pitchClass)
    {
        return "rm" + juce::String (pitchClass);
    }
}

namespace
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
    using ValueToText = juce::String (*) (float, int);

    void addFloatParameter (Layout& layout, const char* id, const juce::String& name,
                            juce::NormalisableRange<float> range, float defaultValue, ValueToText toText)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, range, defaultValue,
            juce::AudioParameterFloatAttributes().withStringFromValueFunction (toText)));
    }

    void addChoiceParameter (Layout& layout, const char* id, const juce::String& name,
                             const juce::StringArray& items, int defaultIndex)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, defaultIndex));
    }

    juce::String wholeNumber (float value)
    {
        return juce::String (juce::roundToInt (value));
    }

    juce::String oneDecimal (float value)
    {
        return juce::String ((double) value, 1);
    }

    // "+" before positive values; values within 0.05 of zero read "0.0" so that a tiny negative
    // value never shows a minus sign.
    juce::String signedOneDecimal (float value)
    {
        if (std::abs (value) < 0.05f)
            return "0.0";

        return (value > 0.0f ? "+" : "") + oneDecimal (value);
    }
}

// Anything below 0.5, negative values included, reads "0 ms"; above that the value is rounded:
// 19.6 gives "20 ms".
juce::String formatMilliseconds (float value, int)
{
    return (value < 0.5f ? juce::String ("0") : wholeNumber (value)) + " ms";
}

juce::String formatPercent (float value, int)   { return wholeNumber (value) + " %"; }
juce::String formatCents (float value, int)     { return wholeNumber (value) + " ct"; }
juce::String formatFormant (float value, int)   { return signedOneDecimal (value); }
juce::String formatHertz (float value, int)     { return oneDecimal (value) + " Hz"; }
// Signed with one decimal: 2.5 gives "+2.5 dB", -24 gives "-24.0 dB", 0.03 gives "0.0 dB".
juce::String formatDecibels (float value, int)  { return signedOneDecimal (value) + " dB"; }

juce::String formatSemitones (float value, int)
{
    // The value is rounded first, so the sign follows the rounded value: 0.4 gives "0 HT", 2.6
    // gives "+3 HT" and -2 gives "-2 HT".
    const auto semitones = juce::roundToInt (value);
    return (semitones > 0 ? "+" : "") + juce::String (semitones) + " HT";
}

// Built once, on first use. Index n is pitch class n, the order that the key choice and the note
// switch names rely on.
const juce::StringArray& getNoteNames()
{
    static const juce::StringArray names { "C", "C#/Db", "D", "D#/Eb", "E", "F",
                                           "F#/Gb", "G", "G#/Ab", "A", "A#/B", "H" };
    return names;
}

// Four choices, thirteen floats and twelve switches make 29 parameters. Each choice's item order
// fixes its indices.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    namespace id = ParameterIds;
    Layout layout;

    addChoiceParameter (layout, id::key, "Tonart", getNoteNames(), 0);
    // Item indices are the scale indices of getScaleMask, with Chromatisch at 0. The default is
    // index 1.
    addChoiceParameter (layout, id::scale, "Skala",
                        { "Chromatisch", "Dur", "Moll", "Harmonisch Moll", "Dorisch", "Mixolydisch",
                          "Pentatonik Dur", "Pentatonik Moll", "Blues" }, 1);
    // Item order matches the pitch detector's voice ranges, which clamp the choice to 0..3.
    addChoiceParameter (layout, id::voice, "Stimme",
                        { "Sopran", "Alt/Tenor/Bariton", juce::String (juce::CharPointer_UTF8 ("Tiefe M\xc3\xa4nnerstimme")), "Instrument" }, 1);
    // Indices 1 and 2 are the chord and melody modes that selectTargetNoteMask tests for. Index 0
    // leaves the allowed notes as the target.
    addChoiceParameter (layout, id::midi, juce::String (juce::CharPointer_UTF8 ("MIDI-Zielt\xc3\xb6ne")),
                        { "Aus", "Akkord (Tonklassen)", "Melodie (genaue Note)" }, 0);

    // Steps of 1 ms over 0..400 ms, skewed so that the middle of a slider sits at 40 ms.
    juce::NormalisableRange<float> retuneRange (0.0f, 400.0f, 1.0f);
    retuneRange.setSkewForCentre (40.0f);

    addFloatParameter (layout, id::retune,    "Retune",        retuneRange,                       20.0f,  formatMilliseconds);
    addFloatParameter (layout, id::humanize,  "Humanize",      { 0.0f, 100.0f, 1.0f },            0.0f,   formatPercent);
    addFloatParameter (layout, id::flex,      "Flex-Tune",     { 0.0f, 100.0f, 1.0f },            0.0f,   formatCents);
    addFloatParameter (layout, id::nuance,    "Nuance",        { 0.0f, 100.0f, 1.0f },            100.0f, formatPercent);
    addFloatParameter (layout, id::amount,    "Amount",        { 0.0f, 100.0f, 1.0f },            100.0f, formatPercent);
    addFloatParameter (layout, id::tracking,  "Tracking",      { 0.0f, 100.0f, 1.0f },            50.0f,  formatPercent);
    addFloatParameter (layout, id::transpose, "Transponieren", { -12.0f, 12.0f, 1.0f },           0.0f,   formatSemitones);
    addFloatParameter (layout, id::formant,   "Formant",       { -6.0f, 6.0f, 0.1f },             0.0f,   formatFormant);
    addFloatParameter (layout, id::vibdepth,  "Vibrato",       { 0.0f, 100.0f, 1.0f },            0.0f,   formatCents);
    addFloatParameter (layout, id::vibrate,   "Vibrato-Tempo", { 2.0f, 9.0f, 0.1f },              5.5f,   formatHertz);
    addFloatParameter (layout, id::refhz,     "Kammerton",     { 415.0f, 466.0f, 0.1f },          440.0f, formatHertz);
    addFloatParameter (layout, id::mix,       "Mix",           { 0.0f, 100.0f, 1.0f },            100.0f, formatPercent);
    addFloatParameter (layout, id::output,    "Ausgang",       { -24.0f, 12.0f, 0.1f },           0.0f,   formatDecibels);

    // One bool per pitch class, off by default, with the id from noteSwitch and the key name from
    // getNoteNames.
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        layout.add (std::make_unique<juce::AudioParameterBool> (
            juce::ParameterID { id::noteSwitch (pitchClass), 1 },
            "Ton " + getNoteNames()[pitchClass] + " entfernen", false));

    return layout;
}
