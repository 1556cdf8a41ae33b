/*
 * Pins down the processor's parameters as a host sees them: ids, display names, ranges, steps and
 * defaults in host index order, the item lists of the four choice parameters, the skew of retune,
 * the value-to-text formatters, and the parsing of typed text. parameterTable is the reference for
 * the first test, and its order must match the order in which the processor's getParameters lists
 * them. Each test builds its own processor, so each starts from defaults.
 */
#include <gtest/gtest.h>

#include "MelodrosselungProcessor.h"
#include "Parameters.h"

namespace
{
    // min, max, step and defaultValue are in plain units. Choice parameters appear as 0..n with
    // step 1, their value being the item index.
    struct ParameterRow
    {
        const char* id;
        const char* name;   // UTF-8
        float min, max, step, defaultValue;
        const char* defaultText;
    };

    // Rows are in host index order. The note switches come last, one per pitch class from C to H,
    // each a 0/1 switch that shows Off by default.
    const ParameterRow parameterTable[] = {
        { "key",       "Tonart",                0, 11, 1, 0, "C" },
        { "scale",     "Skala",                 0, 8, 1, 1, "Dur" },
        { "voice",     "Stimme",                0, 3, 1, 1, "Alt/Tenor/Bariton" },
        { "midi",      "MIDI-Zielt\xc3\xb6ne",  0, 2, 1, 0, "Aus" },
        { "retune",    "Retune",                0, 400, 1, 20, "20 ms" },
        { "humanize",  "Humanize",              0, 100, 1, 0, "0 %" },
        { "flex",      "Flex-Tune",             0, 100, 1, 0, "0 ct" },
        { "nuance",    "Nuance",                0, 100, 1, 100, "100 %" },
        { "amount",    "Amount",                0, 100, 1, 100, "100 %" },
        { "tracking",  "Tracking",              0, 100, 1, 50, "50 %" },
        { "transpose", "Transponieren",         -12, 12, 1, 0, "0 HT" },
        { "formant",   "Formant",               -6, 6, 0.1f, 0, "0.0" },
        { "vibdepth",  "Vibrato",               0, 100, 1, 0, "0 ct" },
        { "vibrate",   "Vibrato-Tempo",         2, 9, 0.1f, 5.5f, "5.5 Hz" },
        { "refhz",     "Kammerton",             415, 466, 0.1f, 440, "440.0 Hz" },
        { "mix",       "Mix",                   0, 100, 1, 100, "100 %" },
        { "output",    "Ausgang",               -24, 12, 0.1f, 0, "0.0 dB" },
        { "rm0",  "Ton C entfernen",     0, 1, 1, 0, "Off" },
        { "rm1",  "Ton C#/Db entfernen", 0, 1, 1, 0, "Off" },
        { "rm2",  "Ton D entfernen",     0, 1, 1, 0, "Off" },
        { "rm3",  "Ton D#/Eb entfernen", 0, 1, 1, 0, "Off" },
        { "rm4",  "Ton E entfernen",     0, 1, 1, 0, "Off" },
        { "rm5",  "Ton F entfernen",     0, 1, 1, 0, "Off" },
        { "rm6",  "Ton F#/Gb entfernen", 0, 1, 1, 0, "Off" },
        { "rm7",  "Ton G entfernen",     0, 1, 1, 0, "Off" },
        { "rm8",  "Ton G#/Ab entfernen", 0, 1, 1, 0, "Off" },
        { "rm9",  "Ton A entfernen",     0, 1, 1, 0, "Off" },
        { "rm10", "Ton A#/B entfernen",  0, 1, 1, 0, "Off" },
        { "rm11", "Ton H entfernen",     0, 1, 1, 0, "Off" },
    };

    // Decodes the bytes as UTF-8 so that the non-ASCII bytes in some names compare equal to the
    // parameter's text.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
}

TEST (Parameters, TableOfIdsNamesRangesAndDefaultsInHostOrder)
{
    MelodrosselungProcessor processor;
    const auto& all = processor.getParameters();
    // ASSERT stops the test before the table is indexed when the counts differ.
    ASSERT_EQ (all.size(), (int) std::size (parameterTable));

    for (int index = 0; index < all.size(); ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);
        // Every parameter must be a ranged parameter, otherwise its range could not be checked.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[index]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), row.id) << "host index " << index;
        // getName (100) allows up to 100 characters, enough that no name is shortened.
        EXPECT_EQ (parameter->getName (100), utf8 (row.name));
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        EXPECT_FLOAT_EQ (range.interval, row.step);

        // The default is checked three ways: the normalised default converted back, the raw atomic
        // the processor reads, and the text the host shows.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (row.id)->load(), row.defaultValue);
        EXPECT_EQ (parameter->getCurrentValueAsText(), utf8 (row.defaultText));
    }
}

TEST (Parameters, ChoiceItems)
{
    MelodrosselungProcessor processor;
    const std::pair<const char*, juce::StringArray> choices[] = {
        { "key", { "C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/B", "H" } },
        { "scale", { "Chromatisch", "Dur", "Moll", "Harmonisch Moll", "Dorisch", "Mixolydisch",
                     "Pentatonik Dur", "Pentatonik Moll", "Blues" } },
        { "voice", { "Sopran", "Alt/Tenor/Bariton", utf8 ("Tiefe M\xc3\xa4nnerstimme"), "Instrument" } },
        { "midi", { "Aus", "Akkord (Tonklassen)", "Melodie (genaue Note)" } },
    };

    for (const auto& [id, items] : choices)
    {
        SCOPED_TRACE (id);
        // dynamic_cast also checks that these four are choice parameters and not plain ranged
        // floats.
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id));
        ASSERT_NE (choice, nullptr);
        EXPECT_EQ (choice->choices, items);
    }

    // The free note-name list must spell its last two entries as the key choices do.
    EXPECT_EQ (getNoteNames()[10], "A#/B");
    EXPECT_EQ (getNoteNames()[11], "H");
}

TEST (Parameters, RetuneIsSkewedAroundFortyMilliseconds)
{
    MelodrosselungProcessor processor;
    auto* retune = processor.parameters.getParameter ("retune");

    // 0.30103 is log10 (2) to five places. With skew s, normalised 0.5 maps to 400 × 0.5^(1/s) =
    // 400 × 0.1 = 40 ms, and the inverse is (value / 400)^s.
    EXPECT_NEAR (retune->getNormalisableRange().skew, 0.30103f, 1e-5f);
    EXPECT_FLOAT_EQ (retune->convertFrom0to1 (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (retune->convertFrom0to1 (0.5f), 40.0f);
    EXPECT_FLOAT_EQ (retune->convertFrom0to1 (1.0f), 400.0f);
    EXPECT_NEAR (retune->convertTo0to1 (20.0f), std::pow (20.0f / 400.0f, 0.30103f), 1e-5f);
}

TEST (Parameters, ValueTexts)
{
    using Format = juce::String (*) (float, int);
    struct Case { Format format; float value; const char* text; };

    // Milliseconds round to whole numbers (0.5 shows as 0). Signed formats print + for positive
    // values, and values that round to zero show as unsigned 0. Formant -0.05 rounds away from
    // zero to -0.1.
    const Case cases[] = {
        { formatMilliseconds, 0.0f, "0 ms" }, { formatMilliseconds, 0.4f, "0 ms" },
        { formatMilliseconds, 0.5f, "0 ms" }, { formatMilliseconds, 20.0f, "20 ms" },
        { formatMilliseconds, 400.0f, "400 ms" },
        { formatPercent, 50.0f, "50 %" }, { formatPercent, 0.0f, "0 %" },
        { formatCents, 0.0f, "0 ct" }, { formatCents, 35.0f, "35 ct" },
        { formatSemitones, 0.0f, "0 HT" }, { formatSemitones, 7.0f, "+7 HT" }, { formatSemitones, -12.0f, "-12 HT" },
        { formatSemitones, -0.2f, "0 HT" },
        { formatFormant, 0.0f, "0.0" }, { formatFormant, 0.04f, "0.0" }, { formatFormant, -0.04f, "0.0" },
        { formatFormant, 4.0f, "+4.0" }, { formatFormant, -4.0f, "-4.0" }, { formatFormant, 0.1f, "+0.1" },
        { formatFormant, -0.05f, "-0.1" },
        { formatHertz, 5.5f, "5.5 Hz" }, { formatHertz, 440.0f, "440.0 Hz" }, { formatHertz, 415.3f, "415.3 Hz" },
        { formatDecibels, 0.0f, "0.0 dB" }, { formatDecibels, 12.0f, "+12.0 dB" },
        { formatDecibels, -24.0f, "-24.0 dB" }, { formatDecibels, -0.04f, "0.0 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (c.format (c.value, 100), c.text);
        // Every formatter must ignore its maximum-length argument; 4 is shorter than most of these
        // texts.
        EXPECT_EQ (c.format (c.value, 4), c.text) << "a short maximum length must not cut the text";
    }
}

TEST (Parameters, TypedTextIsReadAsTheLeadingNumberAndSnapped)
{
    MelodrosselungProcessor processor;
    struct Case { const char* id; const char* typed; float expected; };
    // Transpose 2.4 snaps to 2, and out-of-range values are clamped: retune 1000 becomes 400, and
    // output -30 dB becomes -24.
    const Case cases[] = {
        { "retune", "20 ms", 20.0f }, { "formant", "+4.0", 4.0f }, { "transpose", "2.4", 2.0f },
        { "retune", "1000", 400.0f }, { "output", "-30 dB", -24.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + c.typed);
        auto* parameter = processor.parameters.getParameter (c.id);
        // getValueForText returns a normalised value, so it is converted back to plain units
        // before the comparison.
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValueForText (c.typed)), c.expected, 1e-4f);
    }
}
