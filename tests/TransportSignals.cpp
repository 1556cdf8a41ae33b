/*
 * Builds the inputs of the bypass and stop tests and compares their outputs. sungInput and
 * delayedBy make the signals a host feeds in and the output it should give back. firstDifference,
 * largestStep and settledFrom scan a range of samples and cut its end to the signals' lengths, so
 * toTheEnd stands for the whole signal.
 */
#include "TransportSignals.h"

#include <algorithm>
#include <cmath>

namespace fixtures
{
    Channels sungInput (double sampleRate, int numChannels, int numSamples, Singer singer)
    {
        Channels channels { sungPhrase (sampleRate, singer) };
        if (numChannels > 1)
            channels.push_back (sungPhraseSecondChannel (sampleRate, singer));
        for (auto& channel : channels)
            channel.resize ((size_t) numSamples, 0.0f);
        return channels;
    }

    std::vector<float> delayedBy (const std::vector<float>& input, int latency)
    {
        // Samples before `latency` stay zero, and a latency at or beyond the input's size leaves
        // every sample zero.
        std::vector<float> delayed (input.size(), 0.0f);
        for (size_t i = (size_t) latency; i < input.size(); ++i)
            delayed[i] = input[i - (size_t) latency];
        return delayed;
    }

    size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
    {
        to = std::min ({ to, a.size(), b.size() });
        for (size_t i = from; i < to; ++i)
            if (a[i] != b[i])
                return i;
        return to;
    }

    float largestStep (const std::vector<float>& x, size_t from, size_t to)
    {
        float step = 0.0f;
        // Starting at 1 or later keeps x[i - 1] inside the vector when `from` is 0.
        for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
            step = std::max (step, std::abs (x[i] - x[i - 1]));
        return step;
    }

    size_t settledFrom (const std::vector<float>& output, const std::vector<float>& target, size_t from, size_t to)
    {
        to = std::min ({ to, output.size(), target.size() });
        // Scans backwards, so the first mismatch found is the last one in the range, and returning
        // i (one past it) gives the point from which the output has settled.
        for (size_t i = to; i > from; --i)
            if (output[i - 1] != target[i - 1])
                return i;
        return from;
    }
}
