// libFuzzer entry for setStateInformation. The input is either a whole state block (first byte even)
// or, to reach the XML reader more often, the text of one behind a well-formed header.
#include "MelodrosselungProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
    MelodrosselungProcessor& getProcessor()
    {
        static juce::ScopedJuceInitialiser_GUI initialiser;   // the parameter tree starts timers
        static MelodrosselungProcessor processor;
        return processor;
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
}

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
