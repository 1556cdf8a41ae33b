#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The engine's 29 parameters: ids, names, ranges, defaults and value texts.
namespace ParameterIds
{
    inline constexpr const char* key       = "key";
    inline constexpr const char* scale     = "scale";
    inline constexpr const char* voice     = "voice";
    inline constexpr const char* midi      = "midi";
    inline constexpr const char* retune    = "retune";
    inline constexpr const char* humanize  = "humanize";
    inline constexpr const char* flex      = "flex";
    inline constexpr const char* nuance    = "nuance";
    inline constexpr const char* amount    = "amount";
    inline constexpr const char* tracking  = "tracking";
    inline constexpr const char* transpose = "transpose";
    inline constexpr const char* formant   = "formant";
    inline constexpr const char* vibdepth  = "vibdepth";
    inline constexpr const char* vibrate   = "vibrate";
    inline constexpr const char* refhz     = "refhz";
    inline constexpr const char* mix       = "mix";
    inline constexpr const char* output    = "output";

    // "rm0" ... "rm11": the note switch of one pitch class (C = 0).
    juce::String noteSwitch (int pitchClass);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The twelve key names of the key choice, indexed by pitch class ("C", "C#/Db", ... "H").
const juce::StringArray& getNoteNames();

juce::String formatMilliseconds (float value, int maximumLength);
juce::String formatPercent (float value, int maximumLength);
juce::String formatCents (float value, int maximumLength);
juce::String formatSemitones (float value, int maximumLength);
juce::String formatFormant (float value, int maximumLength);
juce::String formatHertz (float value, int maximumLength);
juce::String formatDecibels (float value, int maximumLength);
