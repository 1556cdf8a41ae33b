#pragma once

#include "MelodrosselungProcessor.h"

#include <functional>
#include <vector>

// Drives a processor the way a host does: prepare, then blocks of a given size.
namespace harness
{
    using Channels = std::vector<std::vector<float>>;

    // Sets a parameter by id to a plain value, as a host would (normalised, notifying).
    void setParameter (MelodrosselungProcessor& processor, const juce::String& id, float plainValue);
    float getParameter (MelodrosselungProcessor& processor, const juce::String& id);

    // Selects a mono (1) or stereo (2) layout and prepares at the rate.
    void prepare (MelodrosselungProcessor& processor, double sampleRate, int numChannels = 2, int blockSize = 512);

    // Processes the channels in place in blocks of blockSize samples. `beforeBlock` may add MIDI
    // events (positions are block-relative) and sees the block's start sample. A block for whose start
    // `bypassedAt` says true goes through processBlockBypassed, as a host's bypass sends it.
    using MidiSource = std::function<void (juce::MidiBuffer& midi, int blockStart, int blockLength)>;
    using BypassSchedule = std::function<bool (int blockStart)>;
    void process (MelodrosselungProcessor& processor, Channels& channels, int blockSize,
                  const MidiSource& beforeBlock = {}, const BypassSchedule& bypassedAt = {});

    // Convenience: the same mono signal on every channel, processed, returned per channel.
    Channels render (MelodrosselungProcessor& processor, const std::vector<float>& mono, int numChannels,
                     int blockSize, const MidiSource& beforeBlock = {});
}
