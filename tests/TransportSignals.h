#pragma once

#include "SungPhrases.h"

#include <cstddef>
#include <limits>
#include <vector>

// The signals and comparisons of the tests of what a host does besides processing (its bypass and its
// stop), shared by the engine tests and the tests of the built module.
namespace fixtures
{
    using Channels = std::vector<std::vector<float>>;

    // A singer on one or two microphones (the second one hears the phrase a little later and quieter),
    // cut or padded with silence to numSamples.
    Channels sungInput (double sampleRate, int numChannels, int numSamples, Singer singer = Singer::alto);

    // The input delayed by `latency` samples, as long as the input: what a bypass with that latency gives.
    std::vector<float> delayedBy (const std::vector<float>& input, int latency);

    inline constexpr size_t toTheEnd = std::numeric_limits<size_t>::max();

    // The first sample in [from, to) at which the two signals differ; the end of the range (`to`, or the
    // end of the shorter signal) when they agree throughout.
    size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0,
                            size_t to = toTheEnd);

    // The largest difference between neighbouring samples in [from, to).
    float largestStep (const std::vector<float>& x, size_t from = 0, size_t to = toTheEnd);

    // The sample from which `output` equals `target` to the end of [from, to): one past the last sample
    // in the range at which they differ, `from` when they agree throughout. Measured from a switch, it is
    // the length of the fade to the new signal.
    size_t settledFrom (const std::vector<float>& output, const std::vector<float>& target, size_t from,
                        size_t to = toTheEnd);
}
