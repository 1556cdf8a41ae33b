#pragma once

#include <cstddef>

// Checks the text of a state block with expat before juce::XmlDocument reads it. The framework's
// parser is recursive and lenient: a hostile block could drive it into a stack overflow, an endless
// loop or quadratic time. The guard parses without recursion, expands no entities and refuses:
// - text longer than maximumTextBytes,
// - bytes that are not strict UTF-8 (whatever encoding the text declares),
// - anything that is not well-formed XML, a document type declaration included,
// - nesting deeper than maximumElementDepth,
// - a processing instruction inside an element (the framework's parser never returns from one
//   that stands before character data).
// A text that ends inside a closing tag passes: a state block whose length field cuts off its
// closing tags is read as far as it goes, and the framework's parser accepts it.
namespace StateTextGuard
{
    // The state itself nests two levels.
    inline constexpr int maximumElementDepth = 64;

    // Every distinct tag or attribute name goes into the framework's global string pool, whose
    // sorted inserts make many distinct names cost quadratic time (300000 of them, about 6 MB, take
    // seconds). The state itself is under 2 kB.
    inline constexpr std::size_t maximumTextBytes = 1 << 20;

    struct Verdict
    {
        bool accepted = false;
        int deepestElement = 0;   // nesting reached before the guard stopped (root = 1)
    };

    // The text is read up to its first zero byte or numBytes, whichever comes first.
    Verdict check (const char* text, std::size_t numBytes);
}
