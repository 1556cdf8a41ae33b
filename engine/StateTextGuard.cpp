/*
 * Expat parses the text and stops at the first refused construct, so nothing reaches the
 * framework's parser. Callbacks share one Walk through the parser's user data, which tracks
 * nesting and records refusals. The text is fed once as unfinished and then finished with an empty
 * call. If that final call fails only on a token the text cuts off, the leftover bytes are checked
 * to be part of a closing tag.
 */
#include "StateTextGuard.h"

#include <expat.h>

#include <algorithm>
#include <memory>

namespace StateTextGuard
{
    namespace
    {
        // Frees the expat parser on every return from check.
        struct ParserDeleter
        {
            void operator() (XML_ParserStruct* parser) const noexcept { XML_ParserFree (parser); }
        };

        using ParserHandle = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

        // State shared by the callbacks: current depth, the deepest depth reached and whether a
        // handler refused.
        struct Walk
        {
            XML_Parser parser = nullptr;
            int depth = 0;
            int deepest = 0;
            bool refused = false;

            void refuse() noexcept
            {
                refused = true;
                // XML_FALSE makes the stop final, so the pending XML_Parse returns an error.
                XML_StopParser (parser, XML_FALSE);
            }
        };

        Walk& walkOf (void* userData) noexcept { return *static_cast<Walk*> (userData); }

        void XMLCALL elementStarts (void* userData, const XML_Char*, const XML_Char**)
        {
            auto& walk = walkOf (userData);
            // The depth is recorded before the limit test, so a refused text reports
            // maximumElementDepth + 1.
            walk.deepest = std::max (walk.deepest, ++walk.depth);

            if (walk.depth > maximumElementDepth)
                walk.refuse();
        }

        void XMLCALL elementEnds (void* userData, const XML_Char*)
        {
            --walkOf (userData).depth;
        }

        void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
        {
            auto& walk = walkOf (userData);

            // A processing instruction before or after the root element has depth 0 and passes.
            if (walk.depth > 0)
                walk.refuse();
        }

        void XMLCALL documentTypeStarts (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            walkOf (userData).refuse();
        }

        void XMLCALL entityDeclared (void* userData, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
        {
            walkOf (userData).refuse();
        }

        // What is left when the text stops inside a token: only part of a closing tag, in ASCII.
        bool isCutOffClosingTag (const char* rest, std::size_t numBytes) noexcept
        {
            // Anything shorter than "</" cannot be a cut-off closing tag.
            if (numBytes < 2 || rest[0] != '<' || rest[1] != '/')
                return false;

            return std::all_of (rest + 2, rest + numBytes,
                                [] (char c) { return (unsigned char) c < 0x80 && c != '<' && c != '>'; });
        }
    }

    Verdict check (const char* text, std::size_t numBytes)
    {
        if (text == nullptr)
            return {};

        // For example, "<a/>" followed by a zero byte and "junk" with numBytes 9 gives length 4.
        const auto length = (std::size_t) (std::find (text, text + numBytes, '\0') - text);

        // An empty or oversized text returns the default Verdict: refused, depth 0.
        if (length == 0 || length > maximumTextBytes)
            return {};

        // The encoding given here overrides any declaration in the text: the framework reads UTF-8.
        ParserHandle parser (XML_ParserCreate ("UTF-8"));

        if (parser == nullptr)
            return {};

        Walk walk;
        walk.parser = parser.get();
        XML_SetUserData (walk.parser, &walk);
        XML_SetElementHandler (walk.parser, elementStarts, elementEnds);
        XML_SetProcessingInstructionHandler (walk.parser, processingInstruction);
        XML_SetStartDoctypeDeclHandler (walk.parser, documentTypeStarts);
        XML_SetEntityDeclHandler (walk.parser, entityDeclared);
        XML_SetParamEntityParsing (walk.parser, XML_PARAM_ENTITY_PARSING_NEVER);

        // First as a part of a longer text, so that a text cut off inside a token is not an error yet.
        if (XML_Parse (walk.parser, text, (int) length, XML_FALSE) != XML_STATUS_OK || walk.refused)
            return { false, walk.deepest };

        // A zero-byte final call tells expat the text ends here. OK means a complete, well-formed
        // document.
        if (XML_Parse (walk.parser, text, 0, XML_TRUE) == XML_STATUS_OK)
            return { true, walk.deepest };

        if (XML_GetErrorCode (walk.parser) != XML_ERROR_UNCLOSED_TOKEN)
            return { false, walk.deepest };

        // All bytes went in one call, so this index counts from the start of text.
        const auto tokenStart = XML_GetCurrentByteIndex (walk.parser);

        if (tokenStart < 0 || (std::size_t) tokenStart >= length)
            return { false, walk.deepest };

        // For example, "<a><b/></a" has tokenStart 7 and rest "</a", which is accepted.
        const auto accepted = isCutOffClosingTag (text + tokenStart, length - (std::size_t) tokenStart);
        return { accepted, walk.deepest };
    }
}
