/*
 * Drives a processor the way a host does. Parameters go through the host's normalised path, the
 * bus layout and rate are set before prepareToPlay, and channel vectors are cut into blocks that
 * are processed in place, with optional MIDI per block and a per-block bypass choice.
 */
#include "ProcessorHarness.h"

namespace harness
{
    // The plain value is converted through the parameter's own range to 0 to 1 and sent as host
    // automation, so listeners see it. An unknown id trips the assertion.
    void setParameter (MelodrosselungProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    float getParameter (MelodrosselungProcessor& processor, const juce::String& id)
    {
        // The raw value is the plain value, in the parameter's own units, not the normalised one.
        return processor.parameters.getRawParameterValue (id)->load();
    }

    void prepare (MelodrosselungProcessor& processor, double sampleRate, int numChannels, int blockSize)
    {
        // 1 selects mono; any other count selects stereo.
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // The layout is set first, then the rate and block size, so prepareToPlay sees the final
        // configuration.
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void process (MelodrosselungProcessor& processor, Channels& channels, int blockSize, const MidiSource& beforeBlock,
                  const BypassSchedule& bypassedAt)
    {
        const int numChannels = (int) channels.size();
        // With no channels the total is 0 and no block is processed.
        const int total = numChannels > 0 ? (int) channels[0].size() : 0;
        juce::MidiBuffer midi;

        for (int start = 0; start < total; start += blockSize)
        {
            // The last block may be shorter: 20000 samples in blocks of 512 gives 39 full blocks
            // and one of 32.
            const int length = std::min (blockSize, total - start);
            // At most two channels are passed. The pointers point into the vectors, so the
            // processor writes its output back into them.
            float* pointers[2] = {};
            for (int c = 0; c < numChannels && c < 2; ++c)
                pointers[c] = channels[(size_t) c].data() + start;

            juce::AudioBuffer<float> buffer (pointers, std::min (numChannels, 2), length);
            // Cleared per block so events are not sent again. beforeBlock adds its events with
            // positions relative to the block.
            midi.clear();
            if (beforeBlock)
                beforeBlock (midi, start, length);

            if (bypassedAt && bypassedAt (start))
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        }
    }

    Channels render (MelodrosselungProcessor& processor, const std::vector<float>& mono, int numChannels,
                     int blockSize, const MidiSource& beforeBlock)
    {
        // Every channel starts as a copy of the mono signal and is processed in place.
        Channels channels ((size_t) numChannels, mono);
        process (processor, channels, blockSize, beforeBlock);
        return channels;
    }
}
