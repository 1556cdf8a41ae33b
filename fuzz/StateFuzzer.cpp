// libFuzzer entry for setStateInformation. The input is either a whole state block (first byte even)
// or, to reach the XML reader more often, the text of one behind a well-formed header.
#include "MelodrosselungProcessor.h"
#include "StateTextGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
    // Made once and never destroyed: libFuzzer leaves through exit(), where JUCE's shutdown would
    // run after the framework's own statics are gone.
    MelodrosselungProcessor& getProcessor()
    {
        static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();   // the parameter tree starts timers
        static auto* processor = new MelodrosselungProcessor();
        juce::ignoreUnused (initialiser);
        return *processor;
    }

    void checkEveryParameterIsLegal (MelodrosselungProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto value = processor.parameters.getRawParameterValue (ranged->paramID)->load();
            const auto& range = ranged->getNormalisableRange();

            if (! std::isfinite (value) || value < range.start || value > range.end || value != range.snapToLegalValue (value))
                std::abort();
        }
    }

    int elementDepth (const juce::XmlElement& element)
    {
        int deepest = 0;
        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                deepest = juce::jmax (deepest, elementDepth (*child));
        return deepest + 1;
    }

    // Wherever the guard passes the text and the framework's parser builds a tree from it, both
    // must have seen the same nesting, within the guard's limit.
    void checkGuardAgainstParser (const char* text, std::size_t size)
    {
        const auto verdict = StateTextGuard::check (text, size);

        if (! verdict.accepted)
            return;

        if (verdict.deepestElement > StateTextGuard::maximumElementDepth)
            std::abort();

        const auto length = (int) (std::find (text, text + size, '\0') - text);

        if (auto xml = juce::parseXML (juce::String::fromUTF8 (text, length)))
            if (elementDepth (*xml) != verdict.deepestElement)
                std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& processor = getProcessor();

    if (size == 0)
        return 0;

    if ((data[0] & 1) == 0)
    {
        processor.setStateInformation (data + 1, (int) (size - 1));
    }
    else
    {
        checkGuardAgainstParser (reinterpret_cast<const char*> (data + 1), size - 1);

        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        block.writeInt ((int) (size - 1));
        block.write (data + 1, size - 1);
        block.writeByte (0);
        processor.setStateInformation (block.getData(), (int) block.getDataSize());
    }

    checkEveryParameterIsLegal (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    return 0;
}
