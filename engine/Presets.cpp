/*
 * Holds the factory preset table and two helpers: one returns a preset's name by index, the other
 * pushes a preset's plain values into the parameter tree. Each value is converted to 0..1 by its
 * parameter's range and sent to the host inside its own gesture.
 */
#include "Presets.h"
#include "Parameters.h"

// Each row must follow FactoryPreset's field order, and there must be exactly numFactoryPresets
// rows. A scale of -1 leaves the current scale alone; 0 picks item 0.
const FactoryPreset factoryPresets[numFactoryPresets] = {
    //  name                                     retune hum  flex vib  rate  transp form mix    scale nuance amount
    { "Standard",                                20.0f, 0.0f, 0.0f, 0.0f, 5.5f, 0.0f,  0.0f,  100.0f, -1, 100.0f, 100.0f },
    { "Nat\xc3\xbcrliche Korrektur",             40.0f, 30.0f, 10.0f, 0.0f, 5.5f, 0.0f, 0.0f, 100.0f, -1, 30.0f,  100.0f },
    { "Pop-Gesang",                              25.0f, 15.0f, 5.0f, 0.0f, 5.5f, 0.0f,  0.0f,  100.0f, -1, 70.0f,  100.0f },
    { "Hard-Tune (Roboter)",                     0.0f,  0.0f, 0.0f, 0.0f, 5.5f, 0.0f,  0.0f,  100.0f, -1, 100.0f, 100.0f },
    { "Hard-Tune chromatisch",                   0.0f,  0.0f, 0.0f, 0.0f, 5.5f, 0.0f,  0.0f,  100.0f, 0,  100.0f, 100.0f },
    { "Oktave tiefer",                           20.0f, 0.0f, 0.0f, 0.0f, 5.5f, -12.0f, 0.0f, 100.0f, -1, 100.0f, 100.0f },
    { "Mickymaus",                               10.0f, 0.0f, 0.0f, 0.0f, 5.5f, 7.0f,  4.0f,  100.0f, -1, 100.0f, 100.0f },
    { "Monster",                                 10.0f, 0.0f, 0.0f, 0.0f, 5.5f, -7.0f, -4.0f, 100.0f, -1, 100.0f, 100.0f },
    { "Vibrato-S\xc3\xa4nger",                   10.0f, 0.0f, 0.0f, 35.0f, 5.5f, 0.0f, 0.0f,  100.0f, -1, 100.0f, 100.0f },
    { "Dopplung (halb trocken)",                 0.0f,  0.0f, 0.0f, 0.0f, 5.5f, 0.0f,  0.0f,  50.0f,  -1, 100.0f, 100.0f },
    { "Halbe Korrektur",                         30.0f, 0.0f, 0.0f, 0.0f, 5.5f, 0.0f,  0.0f,  100.0f, -1, 50.0f,  50.0f },
};

juce::String getFactoryPresetName (int index)
{
    // The unsigned cast turns a negative index into a huge value, so one comparison rejects both
    // -1 and anything from 11 up.
    if ((unsigned int) index >= (unsigned int) numFactoryPresets)
        return {};

    // The names are stored as UTF-8 bytes, so they are read as UTF-8 rather than as plain
    // characters.
    return juce::String (juce::CharPointer_UTF8 (factoryPresets[index].name));
}

namespace
{
    void applyValue (juce::AudioProcessorValueTreeState& parameters, const char* id, float plainValue)
    {
        // An id with no parameter is skipped without any error.
        if (auto* parameter = parameters.getParameter (id))
        {
            // Wrapping each single move in its own begin and end lets the host record it as a
            // separate automation gesture.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
            parameter->endChangeGesture();
        }
    }
}

void applyFactoryPreset (juce::AudioProcessorValueTreeState& parameters, const FactoryPreset& preset)
{
    namespace id = ParameterIds;

    applyValue (parameters, id::retune, preset.retune);
    applyValue (parameters, id::humanize, preset.humanize);
    applyValue (parameters, id::flex, preset.flex);
    applyValue (parameters, id::vibdepth, preset.vibdepth);
    applyValue (parameters, id::vibrate, preset.vibrate);
    applyValue (parameters, id::transpose, preset.transpose);
    applyValue (parameters, id::formant, preset.formant);
    applyValue (parameters, id::mix, preset.mix);
    applyValue (parameters, id::nuance, preset.nuance);
    applyValue (parameters, id::amount, preset.amount);

    // Only a real item index is applied; -1 keeps whatever scale the user has chosen.
    if (preset.scale >= 0)
        applyValue (parameters, id::scale, (float) preset.scale);
}
