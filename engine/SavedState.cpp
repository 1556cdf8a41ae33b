#include "SavedState.h"

#include <cmath>

namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356;   // "VC2!"

    //==============================================================================
    // Follows juce::XmlDocument's parse step by step (header, document type, elements, attributes,
    // quoted strings, character blocks, comments, CDATA, entities), building nothing, with the
    // recursion of readNextElement / readChildElements turned into a depth counter. It must take the
    // same path as the parser wherever that path can open or close an element, errors included:
    // the parser does not stop at most errors, it unwinds a level and carries on.
    class ParseProbeRunner
    {
    public:
        using Pointer = juce::String::CharPointerType;

        ParseProbeRunner (Pointer text, int limitToUse) : input (text), limit (limitToUse) {}

        StateTextChecks::ParseProbe probeDocument()
        {
            if (input.isEmpty())
                return {};

            skipNextWhiteSpace();

            if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
            {
                auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));

                if (headerEnd.isEmpty())
                    return {};

                input = headerEnd + 2;
                skipNextWhiteSpace();
            }

            if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            {
                input += 9;

                for (int n = 1; n > 0;)
                {
                    auto c = readNextChar();

                    if (outOfData)
                        return {};

                    if (c == '<')
                        ++n;
                    else if (c == '>')
                        --n;
                }
            }

            probeElement();
            return { maxDepth, endless };
        }

    private:
        enum class ElementStart { none, closed, open };

        static bool isIdentifierChar (juce::juce_wchar c) noexcept
        {
            static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

            if ((int) c < (int) juce::numElementsInArray (legalChars) * 32)
                return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;

            return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
        }

        static Pointer findEndOfToken (Pointer p) noexcept
        {
            while (isIdentifierChar (*p))
                ++p;

            return p;
        }

        juce::juce_wchar readNextChar() noexcept
        {
            auto c = input.getAndAdvance();

            if (c == 0)
            {
                outOfData = true;
                --input;
            }

            return c;
        }

        void skipNextWhiteSpace()
        {
            for (;;)
            {
                input.incrementToEndOfWhitespace();

                if (input.isEmpty())
                {
                    outOfData = true;
                    break;
                }

                if (*input == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));

                        if (closeComment < 0)
                        {
                            outOfData = true;
                            break;
                        }

                        input += closeComment + 3;
                        continue;
                    }

                    if (input[1] == '?')
                    {
                        input += 2;
                        auto closeBracket = input.indexOf (juce::CharPointer_ASCII ("?>"));

                        if (closeBracket < 0)
                        {
                            outOfData = true;
                            break;
                        }

                        input += closeBracket + 2;
                        continue;
                    }
                }

                break;
            }
        }

        // Only the five predefined entities and terminated character references reach this probe;
        // for those the parser moves past the ';'.
        void skipEntity()
        {
            ++input;

            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("amp;"), 4) == 0)        input += 4;
            else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("quot;"), 5) == 0)  input += 5;
            else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("apos;"), 5) == 0)  input += 5;
            else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("lt;"), 3) == 0)    input += 3;
            else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("gt;"), 3) == 0)    input += 3;
            else if (*input == '#')
            {
                while (*input != ';' && *input != 0)
                    ++input;

                if (*input == ';')
                    ++input;
            }
        }

        void skipQuotedString()
        {
            auto quote = readNextChar();

            while (! outOfData)
            {
                auto c = readNextChar();

                if (c == quote)
                    break;

                --input;

                if (c == '&')
                {
                    skipEntity();
                }
                else
                {
                    for (;;)
                    {
                        auto character = *input;

                        if (character == quote)
                        {
                            ++input;
                            return;
                        }

                        if (character == '&')
                            break;

                        if (character == 0)
                        {
                            outOfData = true;
                            break;
                        }

                        ++input;
                    }
                }
            }
        }

        // readNextElement up to the point where it either returns (no element, or an element
        // without children) or goes on to read the element's children.
        ElementStart readElementStart()
        {
            skipNextWhiteSpace();

            if (outOfData || *input != '<')
                return ElementStart::none;

            ++input;
            auto endOfToken = findEndOfToken (input);

            if (endOfToken == input)
            {
                skipNextWhiteSpace();
                endOfToken = findEndOfToken (input);

                if (endOfToken == input)
                    return ElementStart::none;
            }

            input = endOfToken;

            for (;;)
            {
                skipNextWhiteSpace();
                auto c = *input;

                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    return ElementStart::closed;
                }

                if (c == '>')
                {
                    ++input;
                    return ElementStart::open;
                }

                if (isIdentifierChar (c))
                {
                    auto attNameEnd = findEndOfToken (input);

                    if (attNameEnd != input)
                    {
                        input = attNameEnd;
                        skipNextWhiteSpace();

                        if (readNextChar() == '=')
                        {
                            skipNextWhiteSpace();
                            auto nextChar = *input;

                            if (nextChar == '"' || nextChar == '\'')
                            {
                                skipQuotedString();
                                continue;
                            }
                        }
                        else
                        {
                            return ElementStart::closed;
                        }
                    }
                }

                return ElementStart::closed;
            }
        }

        // A character block of readChildElements; false where the parser leaves the element.
        bool skipCharacterBlock()
        {
            for (;;)
            {
                auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));

                        if (closeComment < 0)
                        {
                            outOfData = true;
                            return false;
                        }

                        input += closeComment + 3;
                        continue;
                    }

                    return true;
                }

                if (c == 0)
                {
                    outOfData = true;
                    return false;
                }

                if (c == '&')
                {
                    skipEntity();
                }
                else
                {
                    for (;; ++input)
                    {
                        auto nextChar = *input;

                        if (nextChar == '<' || nextChar == '&')
                            break;

                        if (nextChar == 0)
                        {
                            outOfData = true;
                            return false;
                        }
                    }
                }
            }
        }

        // An element read at one level below the current one; `open` when its children follow.
        void enter (ElementStart start)
        {
            maxDepth = juce::jmax (maxDepth, depth + 1);

            if (start == ElementStart::open)
                ++depth;
        }

        // readNextElement (true) with its whole subtree.
        void probeElement()
        {
            const auto start = readElementStart();

            if (start == ElementStart::none)
                return;

            enter (start);

            // Each pass is one turn of readChildElements' loop at the current depth.
            while (depth > 0 && maxDepth <= limit)
            {
                auto preWhitespaceInput = input;
                skipNextWhiteSpace();

                if (outOfData)
                {
                    --depth;
                    continue;
                }

                if (*input == '<')
                {
                    auto c1 = input[1];

                    if (c1 == '/')
                    {
                        auto closeTag = input.indexOf ((juce::juce_wchar) '>');

                        if (closeTag >= 0)
                            input += closeTag + 1;

                        --depth;
                        continue;
                    }

                    if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                    {
                        input += 9;

                        for (;;)
                        {
                            auto c0 = *input;

                            if (c0 == 0)
                            {
                                outOfData = true;
                                break;
                            }

                            if (c0 == ']' && input[1] == ']' && input[2] == '>')
                            {
                                input += 3;
                                break;
                            }

                            ++input;
                        }

                        continue;
                    }

                    const auto child = readElementStart();

                    if (child == ElementStart::none)
                        --depth;
                    else
                        enter (child);

                    continue;
                }

                input = preWhitespaceInput;

                if (! skipCharacterBlock())
                {
                    --depth;
                }
                else if (input == preWhitespaceInput)
                {
                    // A processing instruction before character data: the parser's whitespace skip
                    // passes it, the character block stops at its '<', and the parser goes round
                    // this turn for ever, adding an empty text element each time.
                    endless = true;
                    return;
                }
            }
        }

        Pointer input;
        const int limit;
        int depth = 0;
        int maxDepth = 0;
        bool outOfData = false;
        bool endless = false;
    };

    //==============================================================================
    bool isPredefinedEntityAt (const char* text)
    {
        static const char* const names[] = { "amp;", "quot;", "apos;", "lt;", "gt;" };

        for (auto* name : names)
        {
            size_t i = 0;

            while (name[i] != 0 && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) text[i]) == (juce::juce_wchar) name[i])
                ++i;

            if (name[i] == 0)
                return true;
        }

        if (text[0] != '#')
            return false;

        const bool hex = text[1] == 'x' || text[1] == 'X';
        const char* digits = text + (hex ? 2 : 1);
        const int maximumDigits = hex ? 8 : 12;
        int numDigits = 0;

        while (numDigits <= maximumDigits
               && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) digits[numDigits]) >= 0
                       : (digits[numDigits] >= '0' && digits[numDigits] <= '9')))
            ++numDigits;

        return numDigits > 0 && numDigits <= maximumDigits && digits[numDigits] == ';';
    }

    //==============================================================================
    // Two things replaceState would otherwise get wrong. It hands every value straight to
    // setValueNotifyingHost, and the parameters' ranges let a NaN through: a non-finite value counts
    // as a missing one, which means the default. And it appends an empty child for a parameter that
    // the block lacks, which the tree fills only once the parameter moves again, so the next save
    // would write no value and the one after a restore would reset it: give such a child the
    // value the parameter keeps.
    void prepareRestoredTree (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
    {
        static const juce::Identifier idProperty ("id"), valueProperty ("value"), childType ("PARAM");

        for (auto child : state)
        {
            auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());

            if (parameter != nullptr && child.hasProperty (valueProperty)
                && ! std::isfinite ((float) child.getProperty (valueProperty)))
                child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        }

        juce::StringArray missing;

        for (auto* parameter : parameters.processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                if (! state.getChildWithProperty (idProperty, withId->paramID).isValid())
                    missing.add (withId->paramID);

        missing.sort (false);

        for (const auto& id : missing)
        {
            juce::ValueTree child (childType);
            child.setProperty (idProperty, id, nullptr);
            child.setProperty (valueProperty, parameters.getRawParameterValue (id)->load(), nullptr);
            state.appendChild (child, nullptr);
        }
    }
}

//==============================================================================
namespace StateTextChecks
{
    bool isWellFormedUtf8 (const char* text, size_t numBytes)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (text);
        size_t i = 0;

        while (i < numBytes && bytes[i] != 0)
        {
            const auto lead = bytes[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            int numExtra = 0;
            juce::uint32 codePoint = 0, minimum = 0;

            if ((lead & 0xe0) == 0xc0)      { numExtra = 1; codePoint = lead & 0x1fu; minimum = 0x80; }
            else if ((lead & 0xf0) == 0xe0) { numExtra = 2; codePoint = lead & 0x0fu; minimum = 0x800; }
            else if ((lead & 0xf8) == 0xf0) { numExtra = 3; codePoint = lead & 0x07u; minimum = 0x10000; }
            else                            return false;

            if (numBytes - i <= (size_t) numExtra)
                return false;

            for (int n = 1; n <= numExtra; ++n)
            {
                const auto next = bytes[i + (size_t) n];

                if ((next & 0xc0) != 0x80)
                    return false;

                codePoint = (codePoint << 6) | (next & 0x3fu);
            }

            if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += (size_t) numExtra + 1;
        }

        return true;
    }

    bool usesOnlyPredefinedEntities (const juce::String& text)
    {
        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
            if (*p == '&' && ! isPredefinedEntityAt (p + 1))
                return false;

        return true;
    }

    ParseProbe probeParse (const juce::String& text, int depthLimit)
    {
        return ParseProbeRunner (text.getCharPointer(), depthLimit).probeDocument();
    }
}

//==============================================================================
void writeSavedState (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    destData.reset();

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void restoreSavedState (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return;

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (textLength <= 0)
        return;

    const auto numTextBytes = juce::jmin (sizeInBytes - 8, textLength);

    if (numTextBytes > StateTextChecks::maximumTextBytes)
        return;

    if (! StateTextChecks::isWellFormedUtf8 (bytes + 8, (size_t) numTextBytes))
        return;

    const auto text = juce::String::fromUTF8 (bytes + 8, numTextBytes);

    if (! StateTextChecks::usesOnlyPredefinedEntities (text))
        return;

    const auto probe = StateTextChecks::probeParse (text, StateTextChecks::maximumElementDepth);

    if (probe.endless || probe.depth > StateTextChecks::maximumElementDepth)
        return;

    const auto xml = juce::XmlDocument::parse (text);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    prepareRestoredTree (state, parameters);
    parameters.replaceState (state);
}
