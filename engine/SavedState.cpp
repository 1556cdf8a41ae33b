#include "SavedState.h"

#include "StateTextGuard.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356;   // "VC2!"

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

    const auto* text = bytes + 8;
    const auto numBytesPresent = juce::jmin (sizeInBytes - 8, textLength);
    const auto numTextBytes = (int) (std::find (text, text + numBytesPresent, '\0') - text);

    if (! StateTextGuard::check (text, (size_t) numTextBytes).accepted)
        return;

    const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (text, numTextBytes));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    prepareRestoredTree (state, parameters);
    parameters.replaceState (state);
}
