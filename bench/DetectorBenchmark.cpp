// Real-time factor of the pitch detector alone on the sung phrases (four singers, each with the "voice"
// setting a user would pick), fed in 32-sample sub-blocks as the processor feeds it, at 44.1, 48 and
// 96 kHz, mono and stereo. The counter "realtime" is audio seconds per CPU second.
//
// Run pinned to one core, e.g.: taskset -c 3 ./MelodrosselungDetectorBenchmark --benchmark_repetitions=7
#include "PitchDetector.h"
#include "SungPhrases.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

namespace
{
    constexpr int subBlockSize = 32;

    struct Phrase
    {
        std::vector<float> left, right;
        int voiceChoice;
    };

    std::vector<Phrase> makePhrases (double sampleRate)
    {
        std::vector<Phrase> phrases;
        for (auto singer : fixtures::allSingers)
            phrases.push_back ({ fixtures::sungPhrase (sampleRate, singer), fixtures::sungPhraseSecondChannel (sampleRate, singer),
                                 fixtures::voiceChoiceFor (singer) });
        return phrases;
    }

    void detectorOnSungPhrases (benchmark::State& state)
    {
        const double sampleRate = (double) state.range (0);
        const bool stereo = state.range (1) == 2;
        const auto phrases = makePhrases (sampleRate);

        PitchDetector detector;
        detector.prepare (sampleRate);
        detector.reset();

        std::int64_t processed = 0, voiced = 0;

        for (auto _ : state)
        {
            for (const auto& phrase : phrases)
            {
                detector.setBlockSettings (DetectorSettings::fromParameters ((float) phrase.voiceChoice, 50.0f));
                const int length = (int) std::min (phrase.left.size(), phrase.right.size()) / subBlockSize * subBlockSize;

                for (int start = 0; start < length; start += subBlockSize)
                {
                    detector.feed (phrase.left.data() + start, stereo ? phrase.right.data() + start : nullptr, subBlockSize);
                    voiced += detector.getResult().voiced ? 1 : 0;
                }

                processed += length;
            }
        }

        benchmark::DoNotOptimize (voiced);
        state.counters["realtime"] = benchmark::Counter ((double) processed / sampleRate, benchmark::Counter::kIsRate);
        state.SetLabel (stereo ? "stereo" : "mono");
    }
}

BENCHMARK (detectorOnSungPhrases)
    ->ArgNames ({ "rate", "channels" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (4)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);

BENCHMARK_MAIN();
