/*
 * Tests that the processor's saved state survives a save and restore, and that a damaged or
 * unusual block either restores only legal values or changes nothing. The helpers build blocks by
 * hand in the layout the processor writes: a little-endian magic word, a little-endian length
 * field, the XML text and a trailing zero byte. `save` and `restore` wrap getStateInformation and
 * setStateInformation, and `allValues` takes a snapshot of all 29 parameters so that two states
 * compare in one expectation. The SavedState tests drive a whole processor, and the SavedStateText
 * tests call StateTextGuard::check directly and compare the depth it reports with the tree that
 * juce::parseXML builds. SavedStateFuzz feeds seeded random blocks to one processor and restores a
 * known block after each round.
 */
#include <gtest/gtest.h>

#include "MelodrosselungProcessor.h"
#include "ProcessorHarness.h"
#include "SavedState.h"
#include "StateTextGuard.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
    // The 29 ids in the byte order a fresh tree keeps them.
    const char* const idsInByteOrder[] = {
        "amount", "flex", "formant", "humanize", "key", "midi", "mix", "nuance", "output", "refhz", "retune",
        "rm0", "rm1", "rm10", "rm11", "rm2", "rm3", "rm4", "rm5", "rm6", "rm7", "rm8", "rm9",
        "scale", "tracking", "transpose", "vibdepth", "vibrate", "voice",
    };

    // A legal value away from the default for every parameter.
    const std::pair<const char*, float> restoredSettings[] = {
        { "key", 7 }, { "scale", 5 }, { "voice", 3 }, { "midi", 2 }, { "retune", 123 }, { "humanize", 45 },
        { "flex", 17 }, { "nuance", 66 }, { "amount", 77 }, { "tracking", 12 }, { "transpose", -5 },
        { "formant", 2.3f }, { "vibdepth", 41 }, { "vibrate", 7.2f }, { "refhz", 443.1f }, { "mix", 58 },
        { "output", -3.7f }, { "rm0", 1 }, { "rm1", 0 }, { "rm2", 1 }, { "rm3", 1 }, { "rm4", 0 }, { "rm5", 1 },
        { "rm6", 0 }, { "rm7", 1 }, { "rm8", 0 }, { "rm9", 1 }, { "rm10", 1 }, { "rm11", 0 },
    };

    using Values = std::map<juce::String, float>;

    // Reads every id through the harness into a map keyed by id. Two snapshots then compare with
    // one EXPECT_EQ, and a failure prints the entries that differ. The floats are compared
    // exactly.
    Values allValues (MelodrosselungProcessor& processor)
    {
        Values values;
        for (auto* id : idsInByteOrder)
            values[id] = harness::getParameter (processor, id);
        return values;
    }

    // Sets the pairs in array order. Afterwards every parameter holds a non-default value, so a
    // restore that silently resets parameters shows up as a difference.
    void applySettings (MelodrosselungProcessor& processor)
    {
        for (const auto& [id, value] : restoredSettings)
            harness::setParameter (processor, id, value);
    }

    // Each call starts from a fresh empty block. SavingReplacesWhatTheBlockHeld checks that
    // getStateInformation replaces whatever a block already held.
    juce::MemoryBlock save (MelodrosselungProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void restore (MelodrosselungProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    // The byte at offset is the least significant one, so the bytes 0x56 0x43 0x32 0x21 give
    // 0x21324356. Nothing is bounds-checked, so the caller must make sure that offset + 4 is
    // within the block.
    juce::uint32 readLittleEndian (const juce::MemoryBlock& block, size_t offset)
    {
        const auto* b = static_cast<const juce::uint8*> (block.getData()) + offset;
        return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24);
    }

    // A state block laid out by hand: magic, length field, text, zero byte.
    juce::MemoryBlock makeBlock (const std::string& text, std::optional<juce::uint32> lengthField = {},
                                 juce::uint32 magic = 0x21324356)
    {
        // The length field defaults to the text's byte count, and passing a value lets a case
        // declare a length that differs from the text. For the text "abc" the field is 3 and the
        // block is 4 + 4 + 3 + 1 = 12 bytes.
        const auto length = lengthField.value_or ((juce::uint32) text.size());
        std::vector<juce::uint8> bytes;
        // Each word is written least significant byte first, so the default magic lands as 0x56
        // 0x43 0x32 0x21, the order BlockOfAFreshProcessor expects.
        for (auto word : { magic, length })
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back ((juce::uint8) (word >> shift));
        bytes.insert (bytes.end(), text.begin(), text.end());
        // The zero byte follows the text and is not counted in the length field.
        bytes.push_back (0);
        return { bytes.data(), bytes.size() };
    }

    std::string textOf (const juce::MemoryBlock& block)
    {
        // Skips the 8 header bytes and drops the final zero byte, so a 40-byte block yields 31
        // characters. The length field is ignored, which assumes the block has at least 9 bytes
        // and that the field matches the text.
        return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    }

    std::string param (const std::string& id, const std::string& value)
    {
        // Nothing is escaped, so a value goes into the attribute exactly as given. The case tables
        // rely on this to place raw text such as "nan" or "abc".
        return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
    }

    std::string document (const std::string& children, const std::string& tag = "MELODROSSELUNG")
    {
        // The declaration, a single space and the root tag match, byte for byte, the start that
        // BlockOfAFreshProcessor expects from a real save. The tag parameter lets a case use a
        // different root.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + ">" + children + "</" + tag + ">";
    }

    std::string repeat (const std::string& s, int n)
    {
        std::string result;
        // Reserving once keeps large repeat counts, up to 200000 copies, from reallocating the
        // string over and over.
        result.reserve (s.size() * (size_t) n);
        for (int i = 0; i < n; ++i)
            result += s;
        return result;
    }

    // Every parameter holds a finite plain value inside its range and on its step.
    void expectAllValuesLegal (MelodrosselungProcessor& processor)
    {
        for (auto* id : idsInByteOrder)
        {
            // The cast reaches the parameter's NormalisableRange. An ASSERT inside this void
            // helper returns only from the helper, not from the calling test.
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (id));
            ASSERT_NE (parameter, nullptr) << id;
            const auto value = harness::getParameter (processor, id);
            const auto& range = parameter->getNormalisableRange();
            // This is an assertion so that a NaN or infinity stops here, before the range
            // comparisons report it less clearly.
            ASSERT_TRUE (std::isfinite (value)) << id << " holds " << value;
            EXPECT_GE (value, range.start) << id;
            EXPECT_LE (value, range.end) << id;
            // snapToLegalValue returns the nearest value allowed by the interval. For transpose,
            // 2.4 would snap to 2 (see ValuesSnapToRangeAndStep) and fail this check.
            EXPECT_EQ (value, range.snapToLegalValue (value)) << id << " is off its step";
        }
    }

    // Watches the normalised values that reach the parameters (what the host is told).
    class ValueWatcher : private juce::AudioProcessorParameter::Listener
    {
    public:
        // Registers on every parameter of the processor and removes itself in the destructor. Each
        // test declares the watcher after its processor, so the watcher is destroyed first while
        // the parameters still exist.
        explicit ValueWatcher (MelodrosselungProcessor& p) : processor (p)
        {
            for (auto* parameter : processor.getParameters())
                parameter->addListener (this);
        }

        ~ValueWatcher() override
        {
            for (auto* parameter : processor.getParameters())
                parameter->removeListener (this);
        }

        int numChanges = 0;
        // Counts callbacks whose normalised value lies outside [0, 1]. A NaN also counts, because
        // both comparisons in the test below are false for it.
        int numOutsideZeroToOne = 0;

    private:
        void parameterValueChanged (int, float value) override
        {
            ++numChanges;
            if (! (value >= 0.0f && value <= 1.0f))
                ++numOutsideZeroToOne;
        }

        // Gestures carry no value, so only value callbacks are counted.
        void parameterGestureChanged (int, bool) override {}

        MelodrosselungProcessor& processor;
    };

    // The element itself counts as level 1, and the text children that juce::XmlElement keeps are
    // skipped. So `<a>text</a>` gives 1 and `<a><b/></a>` gives 2, the same convention as the
    // guard's deepestElement.
    int elementDepth (const juce::XmlElement& element)
    {
        int deepest = 0;
        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                deepest = std::max (deepest, elementDepth (*child));
        return deepest + 1;
    }
}

TEST (SavedState, BlockOfAFreshProcessor)
{
    MelodrosselungProcessor processor;
    const auto block = save (processor);
    // More than 9 bytes means the text holds at least one byte beyond the 8 header bytes and the
    // zero byte. It also keeps the read of the length field at offset 4 in bounds.
    ASSERT_GT (block.getSize(), 9u);

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length field counts only the text, without the 8 header bytes or the trailing zero.
    EXPECT_EQ (readLittleEndian (block, 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = textOf (block);
    // The text is one line with no embedded zero, so the zero byte at the end is the only
    // terminator.
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\r'), std::string::npos);
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MELODROSSELUNG>";
    EXPECT_EQ (text.substr (0, start.size()), start);
    // 17 is the length of the closing tag `</MELODROSSELUNG>`.
    EXPECT_EQ (text.substr (text.size() - 17), "</MELODROSSELUNG>");

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // This is an assertion because the loop below indexes idsInByteOrder by position. Any other
    // child count would misalign or overrun it.
    ASSERT_EQ (xml->getNumChildElements(), 29);

    int i = 0;
    for (auto* child : xml->getChildIterator())
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (child->getTagName(), "PARAM");
        // Exactly two attributes, id first and then value, in the order the save wrote them.
        ASSERT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
        EXPECT_EQ (child->getStringAttribute ("id"), idsInByteOrder[i]);
        // Exact equality means the written decimal text must parse back to the very same float.
        EXPECT_EQ ((float) child->getDoubleAttribute ("value"), harness::getParameter (processor, idsInByteOrder[i]));
        EXPECT_EQ (child->getNumChildElements(), 0);
        ++i;
    }
}

TEST (SavedState, SavingReplacesWhatTheBlockHeld)
{
    MelodrosselungProcessor processor;
    const auto fresh = save (processor);

    juce::MemoryBlock reused;
    // The block is prefilled with 100000 bytes of 0xab. Equality with the fresh save shows that
    // getStateInformation sets both the size and the content, rather than appending or leaving the
    // old tail.
    reused.setSize (100000);
    reused.fillWith (0xab);
    processor.getStateInformation (reused);
    EXPECT_EQ (reused, fresh);
}

TEST (SavedState, RestoreBringsBackEverySavedValue)
{
    MelodrosselungProcessor source;
    applySettings (source);
    const auto expected = allValues (source);
    const auto block = save (source);

    // Another instance (as the other deliverable would be), moved everywhere first.
    MelodrosselungProcessor target;
    // The program is set before the restore and checked after it, so the test requires that the
    // restore leave the program as it was.
    target.setCurrentProgram (7);
    // Moves the parameters away from where the block puts them. A parameter that the restore
    // skipped would then show up as a mismatch.
    for (auto* id : idsInByteOrder)
        harness::setParameter (target, id, 1.0f);

    restore (target, block);
    EXPECT_EQ (allValues (target), expected);
    EXPECT_EQ (target.getCurrentProgram(), 7);

    // A save right after a restore writes the same values again.
    MelodrosselungProcessor third;
    // The third instance sees only what `target` saves. Equal values show that the restore fed the
    // values back into the tree that the save reads.
    restore (third, save (target));
    EXPECT_EQ (allValues (third), expected);
}

TEST (SavedState, BlocksThatAreNotOursAreIgnored)
{
    const auto good = document (param ("retune", "300"));

    struct Case { const char* what; juce::MemoryBlock block; };
    // Each of these blocks must be refused whole: a header with no text, a text of zero length, a
    // wrong magic or a byte-reversed magic, length fields of 0, of 0x80000000 and of 0xffffffff,
    // text that is not XML, an unterminated root, a different root tag, and a length that stops
    // three bytes into the first "value" attribute name.
    const Case cases[] = {
        { "8 bytes", juce::MemoryBlock (makeBlock (good).getData(), 8) },
        { "header only plus zero byte", makeBlock ("") },
        { "other magic", makeBlock (good, {}, 0x21324357) },
        { "magic in big-endian order", makeBlock (good, {}, 0x56433221) },
        { "length 0", makeBlock (good, 0u) },
        { "length with the top bit set", makeBlock (good, 0x80000000u) },
        { "length -1", makeBlock (good, 0xffffffffu) },
        { "text that is not XML", makeBlock ("this is not xml at all") },
        { "unterminated root", makeBlock ("<MELODROSSELUNG>" + param ("retune", "300")) },
        { "another plug-in's tree", makeBlock (document (param ("retune", "300"), "OTHERPLUGIN")) },
        { "length cuts the text inside an attribute", makeBlock (good, (juce::uint32) good.find ("value") + 3) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MelodrosselungProcessor processor;
        applySettings (processor);
        const auto before = allValues (processor);
        // The whole tree is compared as well as the values, so a refused block must not leave even
        // non-parameter children behind.
        const auto stateBefore = processor.parameters.copyState().toXmlString();

        restore (processor, c.block);
        EXPECT_EQ (allValues (processor), before);
        EXPECT_EQ (processor.parameters.copyState().toXmlString(), stateBefore);
    }

    MelodrosselungProcessor processor;
    // A null pointer with a positive size, and a negative size, must both return without touching
    // state. Afterwards retune still holds its default of 20.
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (good.data(), -5);
    EXPECT_EQ (harness::getParameter (processor, "retune"), 20.0f);
}

TEST (SavedState, AcceptanceEdges)
{
    struct Case { const char* what; juce::MemoryBlock block; float expectedRetune; };
    const auto good = document (param ("retune", "300"));
    // Each of these blocks must still restore retune to 300. The root tag is matched without
    // regard to case. A length past the data end, or a missing zero byte, reads up to the end of
    // the data. A length five bytes short leaves `</MELODROS`, which is read like any cut-off
    // closing tag. Bytes past the length field are never read, and a UTF-8 umlaut in an unknown
    // child is accepted.
    const Case cases[] = {
        { "root tag in lower case", makeBlock (document (param ("retune", "300"), "melodrosselung")), 300 },
        { "root tag in mixed case", makeBlock (document (param ("retune", "300"), "MeloDrosselung")), 300 },
        { "length beyond the data", makeBlock (good, (juce::uint32) good.size() + 1000), 300 },
        { "block without the zero byte", juce::MemoryBlock (makeBlock (good).getData(), good.size() + 8), 300 },
        { "length cuts off the closing tags", makeBlock (good, (juce::uint32) good.size() - 5), 300 },
        { "without XML declaration", makeBlock ("<MELODROSSELUNG>" + param ("retune", "300") + "</MELODROSSELUNG>"), 300 },
        { "bytes after the text are not read", makeBlock (good + "\xff\xfe garbage <<<", (juce::uint32) good.size()), 300 },
        { "umlaut in an unknown child", makeBlock (document (param ("retune", "300") + "<X name=\"Gr\xc3\xbc\xc3\x9f" "e\"/>")), 300 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MelodrosselungProcessor processor;
        restore (processor, c.block);
        EXPECT_EQ (harness::getParameter (processor, "retune"), c.expectedRetune);
    }
}

TEST (SavedState, MissingParametersKeepTheirValuesAndAreAppended)
{
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "refhz", 432.0f);
    harness::setParameter (processor, "mix", 40.0f);

    // The block names only mix, retune, and amount without a value, so refhz must keep 432 while
    // mix goes from 40 to 70.
    restore (processor, makeBlock (document (param ("mix", "70") + param ("retune", "55")
                                             + "<PARAM id=\"amount\"/>")));

    EXPECT_EQ (harness::getParameter (processor, "refhz"), 432.0f);
    EXPECT_EQ (harness::getParameter (processor, "mix"), 70.0f);
    EXPECT_EQ (harness::getParameter (processor, "retune"), 55.0f);
    // A missing child keeps the current value, but a child that has no value attribute resets the
    // parameter to its default.
    EXPECT_EQ (harness::getParameter (processor, "amount"), 100.0f) << "a child without a value gives the default";

    // The restored order stays, the 26 missing parameters follow.
    auto xml = juce::parseXML (juce::String::fromUTF8 (textOf (save (processor)).c_str()));
    ASSERT_NE (xml, nullptr);
    // 3 children come from the block, and the 26 parameters it left out are appended after them,
    // giving 29.
    ASSERT_EQ (xml->getNumChildElements(), 29);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), "mix");
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("id"), "retune");
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("id"), "amount");
    EXPECT_NE (xml->getChildByAttribute ("id", "refhz"), nullptr);
    EXPECT_EQ ((float) xml->getChildByAttribute ("id", "refhz")->getDoubleAttribute ("value"), 432.0f);
}

TEST (SavedState, AMissingParameterKeepsItsValueThroughTheNextSave)
{
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "refhz", 432.0f);
    processor.parameters.copyState();   // the tree has caught up with the value, as after any save

    // Only retune is in the block, so refhz must keep the 432 that the tree already held.
    restore (processor, makeBlock (document (param ("retune", "55"))));
    ASSERT_EQ (harness::getParameter (processor, "refhz"), 432.0f);

    MelodrosselungProcessor second;
    restore (second, save (processor));
    // Restoring into a second instance shows that the kept value sits in the tree that the next
    // save reads, not only in the parameter object.
    EXPECT_EQ (harness::getParameter (second, "refhz"), 432.0f) << "the value kept must be written by the next save";
    EXPECT_EQ (harness::getParameter (second, "retune"), 55.0f);
}

TEST (SavedState, ChildWithoutValueGivesTheDefault)
{
    MelodrosselungProcessor processor;
    harness::setParameter (processor, "retune", 250.0f);
    restore (processor, makeBlock (document ("<PARAM id=\"retune\"/>")));
    // The parameter was at 250, and the value-less child sets it to the default of 20 instead of
    // leaving it alone.
    EXPECT_EQ (harness::getParameter (processor, "retune"), 20.0f);
}

TEST (SavedState, ValuesSnapToRangeAndStep)
{
    struct Case { const char* id; const char* text; float expected; };
    // Out-of-range text is clamped, so retune 1000 becomes 400 and output -100 becomes -24. Values
    // on a step round to the nearest step, so transpose -2.6 becomes -3 and rm3 0.7 becomes 1.
    // Unparseable text such as "abc", or an empty value, reads as 0 and then snaps. This is why
    // amount "" gives 0, unlike a missing attribute, which gives amount's default of 100.
    const Case cases[] = {
        { "retune", "1000", 400 }, { "retune", "-5", 0 }, { "transpose", "2.4", 2 }, { "transpose", "-2.6", -3 },
        { "formant", "0.04", 0 }, { "formant", "9", 6 }, { "refhz", "500", 466 }, { "refhz", "100", 415 },
        { "scale", "8.7", 8 }, { "scale", "-3", 0 }, { "key", "3.2", 3 }, { "rm3", "0.7", 1 }, { "rm3", "0.2", 0 },
        { "output", "-100", -24 }, { "vibrate", "1", 2 }, { "mix", "abc", 0 }, { "amount", "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = \"" + c.text + "\"");
        MelodrosselungProcessor processor;
        restore (processor, makeBlock (document (param (c.id, c.text))));
        EXPECT_EQ (harness::getParameter (processor, c.id), c.expected);
        expectAllValuesLegal (processor);
    }
}

TEST (SavedState, NonFiniteValuesNeverReachAParameter)
{
    // The list includes 1e39, which is finite as a double but overflows a float, and 1e400, which
    // overflows even a double. The spellings of NaN and infinity depend on how the framework
    // parses them.
    const char* const texts[] = { "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e39", "-1e39", "1e400", "-1e400" };

    for (auto* text : texts)
    {
        SCOPED_TRACE (text);
        MelodrosselungProcessor processor;
        harness::setParameter (processor, "mix", 30.0f);
        harness::setParameter (processor, "output", 5.0f);
        harness::setParameter (processor, "rm4", 1.0f);

        ValueWatcher watcher (processor);
        // Retune gets a finite 77 in the same block, so a block with some bad values is not
        // refused whole.
        restore (processor, makeBlock (document (param ("mix", text) + param ("output", text)
                                                 + param ("rm4", text) + param ("retune", "77"))));

        // Checks every normalised value sent to the parameters during the restore, not only the
        // final values.
        EXPECT_EQ (watcher.numOutsideZeroToOne, 0);
        expectAllValuesLegal (processor);
        EXPECT_EQ (harness::getParameter (processor, "retune"), 77.0f) << "the finite values of the block restore";

        // A value the framework reads as non-finite counts as missing: the default.
        const auto asFloat = (float) juce::String (text).getDoubleValue();
        if (! std::isfinite (asFloat))
        {
            // These are the defaults of mix, output and rm4.
            EXPECT_EQ (harness::getParameter (processor, "mix"), 100.0f);
            EXPECT_EQ (harness::getParameter (processor, "output"), 0.0f);
            EXPECT_EQ (harness::getParameter (processor, "rm4"), 0.0f);
        }

        // The next save writes only finite values.
        auto xml = juce::parseXML (juce::String::fromUTF8 (textOf (save (processor)).c_str()));
        ASSERT_NE (xml, nullptr);
        for (auto* child : xml->getChildIterator())
            EXPECT_TRUE (std::isfinite ((float) child->getDoubleAttribute ("value"))) << child->toString();
    }
}

TEST (SavedState, UnknownChildrenSurviveARestoreAndTheNextSave)
{
    // Holds an unknown parameter id and a nested unknown subtree whose attribute uses entity and
    // character references. Both are kept and written again as they are.
    const std::string unknown = "<PARAM id=\"futureKnob\" value=\"0.25\"/>"
                                "<Layout mode=\"wide\"><Panel index=\"3\" note=\"&lt;x&gt; &amp; &#228;\"/></Layout>";
    MelodrosselungProcessor processor;
    restore (processor, makeBlock (document (param ("retune", "66") + unknown)));
    ASSERT_EQ (harness::getParameter (processor, "retune"), 66.0f);

    auto xml = juce::parseXML (juce::String::fromUTF8 (textOf (save (processor)).c_str()));
    ASSERT_NE (xml, nullptr);
    // 29 parameters plus the 2 unknown top-level children make 31.
    EXPECT_EQ (xml->getNumChildElements(), 31);

    auto* future = xml->getChildByAttribute ("id", "futureKnob");
    ASSERT_NE (future, nullptr);
    EXPECT_EQ (future->getStringAttribute ("value"), "0.25");

    auto* layout = xml->getChildByName ("Layout");
    ASSERT_NE (layout, nullptr);
    EXPECT_EQ (layout->getStringAttribute ("mode"), "wide");
    auto* panel = layout->getChildByName ("Panel");
    ASSERT_NE (panel, nullptr);
    // The references in the note read back as the decoded characters, with the numeric reference
    // stored as its UTF-8 bytes. This shows that the save escaped them again correctly.
    EXPECT_EQ (panel->getStringAttribute ("note"), juce::String (juce::CharPointer_UTF8 ("<x> & \xc3\xa4")));

    // And once more through a second restore and save.
    MelodrosselungProcessor second;
    restore (second, save (processor));
    auto again = juce::parseXML (juce::String::fromUTF8 (textOf (save (second)).c_str()));
    ASSERT_NE (again, nullptr);
    EXPECT_NE (again->getChildByAttribute ("id", "futureKnob"), nullptr);
    EXPECT_NE (again->getChildByName ("Layout"), nullptr);
}

TEST (SavedState, HostileTextIsIgnoredWhole)
{
    const auto retune = param ("retune", "300");
    const int deep = 100000;

    struct Case { const char* what; juce::MemoryBlock block; };
    // Every case also carries a valid retune of 300. An accepted part would therefore move retune
    // away from the 123 set by applySettings, and the test requires that nothing changes. The
    // cases cover deep or unclosed nesting, entity declarations and entity references, broken
    // character references, malformed or non-UTF-8 byte sequences, a processing instruction before
    // text, and a text one attribute past maximumTextBytes.
    const Case cases[] = {
        { "100000 nested elements", makeBlock (document (retune + repeat ("<a>", deep) + repeat ("</a>", deep))) },
        { "100000 unclosed nested elements", makeBlock (document (retune + repeat ("<a x='1'>", deep))) },
        { "nesting hidden in an unknown entity", makeBlock (document (retune + "<a>&" + repeat ("<b>", deep) + ";</a>")) },
        { "entity that refers to itself", makeBlock ("<?xml version=\"1.0\"?><!DOCTYPE MELODROSSELUNG [<!ENTITY b \"&bb;\">]>"
                                                      "<MELODROSSELUNG>" + retune + "<X v=\"&b;\"/></MELODROSSELUNG>") },
        { "entities that multiply", makeBlock ("<!DOCTYPE M [<!ENTITY a \"xxxxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                                "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><MELODROSSELUNG>" + retune
                                                + "<X v=\"&c;\"/></MELODROSSELUNG>") },
        { "unknown entity", makeBlock (document (retune + "<X v=\"&nbsp;\"/>")) },
        { "ampersands without a semicolon", makeBlock (document (retune + "<X>" + repeat ("&", 200000) + "</X>")) },
        { "character reference cut off at the end", makeBlock (document (retune) + "<a>&#x12") },
        { "character reference without digits", makeBlock (document (retune + "<X>&#;</X>")) },
        { "character reference with too many digits", makeBlock (document (retune + "<X>&#x123456789;</X>")) },
        { "lone continuation byte", makeBlock (document (retune + "<X v=\"\x80\"/>")) },
        { "multi-byte sequence cut off at the end", makeBlock (document (retune) + "<a>\xf1") },
        { "multi-byte sequence cut off in the middle", makeBlock (document (retune + "<X v=\"\xe4\xb8\"/>")) },
        { "overlong zero", makeBlock (document (retune + "<X v=\"\xc0\x80\"/>")) },
        { "surrogate", makeBlock (document (retune + "<X v=\"\xed\xa0\x80\"/>")) },
        { "beyond U+10FFFF", makeBlock (document (retune + "<X v=\"\xf4\x90\x80\x80\"/>")) },
        { "Latin-1 umlaut", makeBlock (document (retune + "<X v=\"Gr\xfc\xdf" "e\"/>")) },
        { "processing instruction before text", makeBlock (document (retune + "<?x?>text")) },
        { "text over the size limit", makeBlock (document (retune + "<X v=\"" + std::string (StateTextGuard::maximumTextBytes, 'x') + "\"/>")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MelodrosselungProcessor processor;
        applySettings (processor);
        const auto before = allValues (processor);

        restore (processor, c.block);
        EXPECT_EQ (allValues (processor), before);
        expectAllValuesLegal (processor);
    }
}

TEST (SavedState, NestingUpToTheLimitIsKept)
{
    for (int depth : { 2, 3, StateTextGuard::maximumElementDepth - 1, StateTextGuard::maximumElementDepth,
                       StateTextGuard::maximumElementDepth + 1, StateTextGuard::maximumElementDepth + 2 })
    {
        SCOPED_TRACE ("depth " + juce::String (depth));
        // The root is level 1 and the unknown chain fills the levels below it.
        const int chain = depth - 1;
        const auto text = document (param ("retune", "300") + repeat ("<u>", chain - 1) + "<u/>" + repeat ("</u>", chain - 1));

        MelodrosselungProcessor processor;
        restore (processor, makeBlock (text));
        // Above the limit the whole block is refused, so retune stays at its default of 20.
        EXPECT_EQ (harness::getParameter (processor, "retune"), depth <= StateTextGuard::maximumElementDepth ? 300.0f : 20.0f);
    }
}

TEST (SavedState, ManyUnknownChildrenAreKept)
{
    const int count = 20000;
    std::string children = param ("retune", "300");
    for (int i = 0; i < count; ++i)
        children += "<X n=\"" + std::to_string (i) + "\"/>";

    MelodrosselungProcessor processor;
    restore (processor, makeBlock (document (children)));
    EXPECT_EQ (harness::getParameter (processor, "retune"), 300.0f);
    // 29 parameter children plus 20000 unknown ones. The block's retune element is among the 29,
    // not extra.
    EXPECT_EQ (processor.parameters.copyState().getNumChildren(), count + 29);
}

TEST (SavedStateText, GuardWantsStrictUtf8)
{
    struct Case { const char* what; std::string bytes; bool accepted; };
    // Each byte sequence is tried both as element text and as an attribute value. The accepted
    // cases stop at one-, two-, three- and four-byte forms, and the refused ones cover every
    // malformed form listed.
    const Case cases[] = {
        { "ASCII", "abc", true },
        { "two, three and four bytes", "\xc3\xa4 \xe2\x82\xac \xf0\x9f\x8e\xb5", true },
        { "U+10FFFF", "\xf4\x8f\xbf\xbf", true },
        { "lone continuation", "\x80", false },
        { "cut off", "a\xe2\x82", false },
        { "overlong slash", "\xc0\xaf", false },
        { "overlong three bytes", "\xe0\x80\xaf", false },
        { "surrogate", "\xed\xb0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "five-byte lead", "\xf8\x88\x80\x80\x80", false },
        { "0xff", "\xff", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto asText = "<a>" + c.bytes + "</a>";
        const auto asAttribute = "<a v=\"" + c.bytes + "\"/>";
        EXPECT_EQ (StateTextGuard::check (asText.data(), asText.size()).accepted, c.accepted);
        EXPECT_EQ (StateTextGuard::check (asAttribute.data(), asAttribute.size()).accepted, c.accepted);
    }

    // A declared encoding changes nothing: the framework reads UTF-8.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"Gr\xfc\xdf" "e\"/>";
    EXPECT_FALSE (StateTextGuard::check (latin1.data(), latin1.size()).accepted);

    // The text ends at the first zero byte or at the byte count, as the block's length field ends it.
    const std::string zeroInside ("<a/>\0\xff", 6);
    // The text ends at the embedded zero, so the 0xff after it is never checked.
    EXPECT_TRUE (StateTextGuard::check (zeroInside.data(), zeroInside.size()).accepted);
    // A count of 4 ends the text before the three-byte sequence, which is then never seen.
    EXPECT_TRUE (StateTextGuard::check ("<a/>\xe2\x82\xac", 4).accepted);
    // Five bytes end two bytes into the three-byte sequence, before any closing tag.
    EXPECT_FALSE (StateTextGuard::check ("<a>\xe2\x82\xac</a>", 5).accepted);
}

TEST (SavedStateText, GuardExpandsNoEntities)
{
    struct Case { const char* text; bool accepted; };
    // The five predefined names are matched only in lowercase. Decimal and lowercase-x references
    // pass, while an uppercase X, too many digits, `&#1;`, and empty or malformed references are
    // refused. Any single refused reference refuses the whole text.
    const Case cases[] = {
        { "a &amp; b &lt; &gt; &quot; &apos;", true }, { "&#228; &#x1F3B5; &#X41;", false }, { "&#228; &#x1F3B5;", true },
        { "&AMP; &Lt;", false }, { "&#123456789012;", false }, { "&#x12345678;", false }, { "&#x10FFFF;", true },
        { "&#1;", false }, { "&", false }, { "&amp", false }, { "&nbsp;", false }, { "&#;", false }, { "&#x;", false },
        { "&#12a;", false }, { "&<a>;", false }, { "no entity at all", true },
    };

    for (const auto& c : cases)
    {
        const auto text = std::string ("<r>") + c.text + "</r>";
        EXPECT_EQ (StateTextGuard::check (text.data(), text.size()).accepted, c.accepted) << c.text;
    }

    // No document type declaration, so no entity can be declared, let alone expanded.
    for (auto* text : { "<!DOCTYPE r><r/>", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>",
                        "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>" })
        EXPECT_FALSE (StateTextGuard::check (text, std::strlen (text)).accepted) << text;
}

TEST (SavedStateText, GuardDepthFollowsTheParser)
{
    struct Case { const char* text; int depth; bool accepted; };
    // Markup inside attribute values, comments or CDATA does not count toward depth. An empty
    // text, or a text with no element, is refused with depth 0.
    const Case cases[] = {
        { "", 0, false }, { "no element", 0, false }, { "<a/>", 1, true }, { "<a></a>", 1, true }, { "<a><b/></a>", 2, true },
        { "<?xml version=\"1.0\"?> <a><b><c/></b><b/></a>", 3, true },
        { "<a x=\"&lt;b>&lt;c>\"><d/></a>", 2, true },
        { "<a><!-- <b><c><d> --><e/></a>", 2, true },
        { "<a><![CDATA[<b><c><d>]]><e/></a>", 2, true },
        { "<a>text &amp; <b>more</b></a>", 2, true },
        { "<a x=\"&lt;/b>&lt;/b>\"><b><c/></b></a>", 3, true },
        { "<a><!-- </a></a> --><b><c/></b></a>", 3, true },
        { "<?pi before the root?><a><b/></a>", 2, true },
        // Cut off inside closing tags: read as far as it goes.
        { "<a><b><c/></b></", 3, true },
        { "<a><b><c/></b></a", 3, true },
        { "<a><b><c></c", 3, true },
        { "<a> text </a", 1, true },
        { "<a><b/></b", 2, true },   // the framework's parser does not compare a closing tag with its element
        // Cut off anywhere else.
        { "<a><b/>", 2, false }, { "<a><b/><", 2, false }, { "<a><b x='1", 1, false }, { "<a>&#x12", 1, false },
        { "<a><!-- x", 1, false },
        // Not well-formed.
        { "<r><a x=y \"> <b><c><d/></c></b></a></r>", 2, false }, { "<a></b>", 1, false }, { "<a/><b/>", 1, false },
        { "<a/>junk", 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto verdict = StateTextGuard::check (c.text, std::strlen (c.text));
        EXPECT_EQ (verdict.accepted, c.accepted);

        // Depth is compared with the parser only for accepted texts, since refused ones need not
        // parse.
        if (verdict.accepted)
        {
            EXPECT_EQ (verdict.deepestElement, c.depth);
            auto xml = juce::parseXML (c.text);
            ASSERT_NE (xml, nullptr) << "the framework's parser should read what the guard passes here";
            EXPECT_EQ (elementDepth (*xml), c.depth);
        }
    }

    // The walk stops just past the limit.
    const auto deep = repeat ("<a>", 100000);
    const auto verdict = StateTextGuard::check (deep.data(), deep.size());
    EXPECT_FALSE (verdict.accepted);
    // The reported depth is the limit plus 1, not 100000, which shows that the walk stops as soon
    // as it passes the limit.
    EXPECT_EQ (verdict.deepestElement, StateTextGuard::maximumElementDepth + 1);

    // A processing instruction before character data inside an element: the framework's parser
    // never returns. The guard refuses every processing instruction inside an element.
    for (auto* text : { "<r><?x?>a</r>", "<r><a/><?x?> &amp;</r>", "<r><!-- c --><?x?><!-- d -->text</r>", "<r><?x?><a/></r>" })
        EXPECT_FALSE (StateTextGuard::check (text, std::strlen (text)).accepted) << text;
}

// Random documents, mostly well-formed and often cut off or mutated: wherever the guard passes a
// text and juce::XmlDocument builds a tree from it, both must have seen the same nesting.
TEST (SavedStateText, GuardDepthMatchesTheParserOnRandomText)
{
    // Pieces that may stand between tags, including markup that looks like tags but must not count
    // toward depth.
    const char* const contents[] = {
        "text", " ", "&amp;", "&#65;", "&#x41;", "&lt;x&gt;", "<!-- c -->", "<![CDATA[<b>]]>", "\r\n", "<?pi?>",
        "\xc3\xa4", "'", "\"", ">",
    };
    const char* const attributes[] = { "", " c='1'", " c=\"x>y\"", " d='&lt;/a>'", " e=\"&quot;\" f='2'", " g" };
    const char* const mutations[] = { "<", ">", "</a>", "<a>", "/>", "&", "\"", "<!x>", "</>", "< e>", "<?", "-->" };

    // A fixed seed keeps each round, and so any failure it reports, the same on every run.
    std::mt19937 random (20261214);
    int accepted = 0, compared = 0;

    for (int round = 0; round < 30000; ++round)
    {
        std::string text = random() % 3 == 0 ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " : "";
        std::vector<std::string> open;
        const int numSteps = 1 + (int) (random() % 60);

        for (int step = 0; step < numSteps; ++step)
        {
            const auto choice = random() % 4;

            // An element opens when none is open, or on choice 0 while fewer than 80 are open. So
            // the first step always starts a root.
            if (open.empty() || (choice == 0 && open.size() < 80))
            {
                const std::string name (1, (char) ('a' + random() % 4));
                text += "<" + name + attributes[random() % std::size (attributes)];

                if (random() % 3 == 0)
                    text += "/>";
                else
                {
                    text += ">";
                    open.push_back (name);
                }

                // A self-closed element with nothing open means the root is complete. The loop
                // stops so that no second root follows.
                if (open.empty())
                    break;
            }
            else if (choice == 1)
            {
                text += "</" + open.back() + ">";
                open.pop_back();

                // Closing the last open element likewise ends the single root.
                if (open.empty())
                    break;
            }
            else
            {
                text += contents[random() % std::size (contents)];
            }
        }

        // Each remaining element closes with probability 3/4 per pass, so some texts stay cut off.
        while (random() % 4 != 0 && ! open.empty())
        {
            text += "</" + open.back() + ">";
            open.pop_back();
        }

        // One time in three a token is inserted at a random position, and one time in three the
        // text is cut to a random length.
        if (random() % 3 == 0)
            text.insert (random() % (text.size() + 1), mutations[random() % std::size (mutations)]);
        if (random() % 3 == 0)
            text.resize (random() % (text.size() + 1));

        const auto verdict = StateTextGuard::check (text.data(), text.size());

        if (! verdict.accepted)
            continue;

        ++accepted;

        // An accepted text can still fail to parse. It then counts toward `accepted` but is not
        // compared.
        if (auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size())))
        {
            ++compared;
            ASSERT_EQ (verdict.deepestElement, elementDepth (*xml)) << text;
        }
    }

    // Without at least 1000 comparisons the depth property would be tested too rarely to mean
    // much.
    EXPECT_GT (compared, 1000) << "too few random texts pass the guard and parse to compare against ("
                               << accepted << " passed the guard)";
}

// A seeded random pass over setStateInformation: mutated good blocks and raw noise. Every block is
// either ignored or leaves only legal values, and no non-finite or out-of-range value reaches a parameter.
TEST (SavedStateFuzz, SeededRandomBlocks)
{
    MelodrosselungProcessor reference;
    applySettings (reference);
    const auto goodBlock = save (reference);
    const auto goodText = textOf (goodBlock);

    // Tokens that break structure, references, a self-referring entity, non-finite number
    // spellings, invalid UTF-8 bytes, a zero byte, and PARAM elements with bad or missing values.
    const std::string inserts[] = {
        "<a>", "</a>", "<", ">", "/>", "\"", "'", "&", "&amp;", "&#x", "&#1234;", "<!--", "-->", "<![CDATA[", "]]>",
        "<?", "?>", "<!DOCTYPE x [<!ENTITY e \"&e;\">]>", "nan", "inf", "-1e39", "1e999", "NaN", "\xc3", "\x80",
        "\xf4\x90\x80\x80", "\xff", std::string (1, '\0'), "<PARAM id=\"mix\" value=\"nan\"/>",
        "<PARAM id=\"retune\" value=\"inf\"/>", "<PARAM id=\"scale\" value=\"-1e30\"/>", "<PARAM id=\"key\"/>",
    };

    std::mt19937 random (7);
    MelodrosselungProcessor processor;
    // One watcher spans every round, so a single out-of-range value anywhere fails the test.
    ValueWatcher watcher (processor);
    int accepted = 0;

    for (int round = 0; round < 4000; ++round)
    {
        juce::MemoryBlock block;
        // Kind 0 is noise, 1 is a truncated block and 2 is a wrong length field. Kinds 3 to 5
        // mutate the text, so half of the rounds do that.
        const int kind = (int) (random() % 6);

        if (kind == 0)
        {
            // raw noise, sometimes behind a good magic
            std::vector<juce::uint8> bytes (random() % 200);
            for (auto& b : bytes)
                b = (juce::uint8) random();
            // Blocks of at least 8 bytes get the good block's first four bytes half of the time,
            // so the noise reaches the checks past the magic.
            if (bytes.size() >= 8 && random() % 2 == 0)
                std::memcpy (bytes.data(), goodBlock.getData(), 4);
            block = juce::MemoryBlock (bytes.data(), bytes.size());
        }
        else if (kind == 1)
        {
            // truncated good block
            block = juce::MemoryBlock (goodBlock.getData(), random() % (goodBlock.getSize() + 1));
        }
        else if (kind == 2)
        {
            // good block with a random length field
            block = goodBlock;
            const juce::uint32 lengths[] = { 0, 1, 8, (juce::uint32) goodText.size() - 1, (juce::uint32) goodText.size() + 1,
                                             0x7fffffff, 0x80000000, 0xffffffff, (juce::uint32) random() };
            const auto length = lengths[random() % std::size (lengths)];
            // The four bytes of the chosen length are copied over the length field in the
            // machine's byte order.
            std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
        }
        else
        {
            // mutated text: flipped bytes, inserted tokens, cut pieces
            auto text = goodText;
            const int numMutations = 1 + (int) (random() % 8);
            // Stops early if an erase empties the text, since `at` needs a non-empty text to pick
            // from.
            for (int m = 0; m < numMutations && ! text.empty(); ++m)
            {
                const auto at = random() % text.size();
                switch (random() % 4)
                {
                    case 0:  text[at] = (char) random(); break;
                    case 1:  text.insert (at, inserts[random() % std::size (inserts)]); break;
                    case 2:  text.erase (at, random() % 40); break;
                    default: text.insert (at, repeat (inserts[random() % std::size (inserts)], 1 + (int) (random() % 200))); break;
                }
            }
            // makeBlock recomputes the length field from the mutated text, so only the text is
            // damaged here.
            block = makeBlock (text);
        }

        SCOPED_TRACE ("round " + juce::String (round));
        const auto stateBefore = processor.parameters.copyState().toXmlString();
        restore (processor, block);
        expectAllValuesLegal (processor);
        ASSERT_EQ (watcher.numOutsideZeroToOne, 0);

        // A changed tree counts the round as accepted, so only blocks that changed something are
        // counted.
        if (processor.parameters.copyState().toXmlString() != stateBefore)
            ++accepted;

        // Back to a known state, through a restore too.
        restore (processor, goodBlock);
        ASSERT_EQ (allValues (processor), allValues (reference));
    }

    // Most mutations break the XML and the guard refuses those; enough must pass for the checks above
    // to have seen restored values.
    EXPECT_GT (accepted, 50) << "the mutations should not all be rejected";
}
