// Real-time factor of the whole engine on sung phrases (four singers from bass to soprano, each with the
// "voice" setting a user would pick), at 44.1, 48 and 96 kHz, mono and stereo, in blocks of 512.
// Built twice: in-process (the processor object itself) and hosted (the built .vst3 loaded through
// JUCE's VST3 hosting). The counter "realtime" is audio seconds per CPU second of the benchmark thread.
//
// Run pinned to one core, e.g.: taskset -c 3 ./MelodrosselungBenchmark --benchmark_repetitions=7
// MELODROSSELUNG_BENCH_BLOCK=256 sets another block size (hosts commonly use 256 or 512).
#include "SungPhrases.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <juce_audio_processors/juce_audio_processors.h>

#if MELODROSSELUNG_HOSTED
 #include "HostedPlugin.h"
#else
 #include "MelodrosselungProcessor.h"
#endif

namespace
{
    int blockSize = 512;
    constexpr double warmUpSeconds = 2.0;

    struct Phrase
    {
        juce::AudioBuffer<float> audio;
        int voiceChoice;
    };

    // Each singer's phrase once, at the rate and channel count.
    std::vector<Phrase> makePhrases (double sampleRate, int numChannels)
    {
        std::vector<Phrase> phrases;

        for (auto singer : fixtures::allSingers)
        {
            const auto first = fixtures::sungPhrase (sampleRate, singer);
            const auto second = fixtures::sungPhraseSecondChannel (sampleRate, singer);
            Phrase phrase { juce::AudioBuffer<float> (numChannels, (int) first.size()), fixtures::voiceChoiceFor (singer) };
            phrase.audio.copyFrom (0, 0, first.data(), (int) first.size());
            if (numChannels > 1)
                phrase.audio.copyFrom (1, 0, second.data(), (int) second.size());
            phrases.push_back (std::move (phrase));
        }

        return phrases;
    }

    struct Engine
    {
        std::unique_ptr<juce::AudioProcessor> processor;
        juce::AudioProcessorParameter* voice = nullptr;
    };

    Engine makeEngine (double sampleRate, int numChannels)
    {
        Engine engine;
       #if MELODROSSELUNG_HOSTED
        engine.processor = hosted::load (sampleRate, blockSize).instance;
       #else
        engine.processor = std::make_unique<MelodrosselungProcessor>();
       #endif

        if (engine.processor == nullptr)
            return engine;

        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        engine.processor->setBusesLayout (layout);
        engine.processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        engine.processor->prepareToPlay (sampleRate, blockSize);

        for (auto* parameter : engine.processor->getParameters())
            if (parameter->getName (64) == "Stimme")
                engine.voice = parameter;

        return engine;
    }

    // Processes every phrase in blocks, with the voice choice of its singer; returns the samples processed.
    juce::int64 processPhrases (Engine& engine, const std::vector<Phrase>& phrases, juce::AudioBuffer<float>& block, double limitSeconds = 1e9)
    {
        juce::MidiBuffer midi;
        juce::int64 processed = 0;
        const auto limit = (juce::int64) (limitSeconds * engine.processor->getSampleRate());

        for (const auto& phrase : phrases)
        {
            if (engine.voice != nullptr)
                engine.voice->setValueNotifyingHost ((float) phrase.voiceChoice / 3.0f);

            for (int start = 0; start + blockSize <= phrase.audio.getNumSamples() && processed < limit; start += blockSize)
            {
                for (int c = 0; c < block.getNumChannels(); ++c)
                    block.copyFrom (c, 0, phrase.audio, c, start, blockSize);

                engine.processor->processBlock (block, midi);
                processed += blockSize;
            }
        }

        return processed;
    }

    void sungPhrases (benchmark::State& state)
    {
        const double sampleRate = (double) state.range (0);
        const int numChannels = (int) state.range (1);
        const auto phrases = makePhrases (sampleRate, numChannels);
        auto engine = makeEngine (sampleRate, numChannels);

        if (engine.processor == nullptr)
        {
            state.SkipWithError ("the engine could not be made (is the .vst3 built?)");
            return;
        }

        juce::AudioBuffer<float> block (numChannels, blockSize);
        processPhrases (engine, phrases, block, warmUpSeconds);

        juce::int64 processed = 0;
        for (auto _ : state)
        {
            processed += processPhrases (engine, phrases, block);
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }

        state.counters["realtime"] = benchmark::Counter ((double) processed / sampleRate, benchmark::Counter::kIsRate);
        state.SetLabel (numChannels == 1 ? "mono" : "stereo");
    }
}

BENCHMARK (sungPhrases)
    ->ArgNames ({ "rate", "channels" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (2)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (const auto* block = std::getenv ("MELODROSSELUNG_BENCH_BLOCK"))
        blockSize = std::max (1, std::atoi (block));

    benchmark::AddCustomContext ("block size", std::to_string (blockSize));

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
