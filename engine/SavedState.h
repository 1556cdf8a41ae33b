#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in state: the parameter tree as single-line XML inside JUCE's binary XML block.
void writeSavedState (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData);

// Restores the parameters from a state block; a block that is not this engine's is ignored.
void restoreSavedState (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);

// Checks that the state text passes before it reaches juce::XmlDocument, whose recursive parser
// and lenient entity handling a hostile block could otherwise drive into a stack overflow, a read
// past the end of the text, an endless loop or quadratic time. Exposed for the tests.
namespace StateTextChecks
{
    // Deeper nesting than this is rejected; the state itself nests two levels.
    inline constexpr int maximumElementDepth = 64;

    // Longer text is rejected: every distinct tag or attribute name goes into the framework's
    // global string pool, whose sorted inserts make many distinct names cost quadratic time
    // (300000 of them, about 6 MB, take seconds). The state itself is under 2 kB.
    inline constexpr int maximumTextBytes = 1 << 20;

    // Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) up to the first zero
    // byte or numBytes, whichever comes first.
    bool isWellFormedUtf8 (const char* text, size_t numBytes);

    // True when every '&' starts one of the five predefined entities or a terminated character
    // reference. Anything else the parser would look up in a document type declaration, take over
    // as text, or (without a ';') search for again at every later '&'.
    bool usesOnlyPredefinedEntities (const juce::String& text);

    // What juce::XmlDocument would do with this text, found without recursion by following the
    // parser's own steps: the deepest element nesting it reaches (root = 1; the search stops once
    // it passes `depthLimit`), and whether it would never finish. Expects text that passed the two
    // checks above.
    struct ParseProbe
    {
        int depth = 0;
        bool endless = false;
    };

    ParseProbe probeParse (const juce::String& text, int depthLimit);
}
