// The engine's output on sung phrases against renders kept from an earlier build. Speed work may reorder
// the engine's arithmetic, but what it produces must stay what it was: the detected periods within a
// tenth of a cent, the output within 60 dB signal-to-difference ratio.
//
// MELODROSSELUNG_WRITE_REFERENCES=1 writes the kept renders anew from the current build instead.
// MELODROSSELUNG_RENDER_DIGESTS=<file> also writes a digest of every render's exact bits into the file, so
// that two builds (say, with and without the AVX2 kernels) can be shown to give the same output. Its first
// line names the vector kernels the renders ran on ("kernels avx2"), so that a comparison can tell that the
// two runs took the kernels it meant them to.
#include "ProcessorHarness.h"
#include "SimdKernels.h"
#include "SungPhrases.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace
{
    using fixtures::Singer;

    constexpr int blockSize = 512;

    bool writingReferences()
    {
        return juce::SystemStats::getEnvironmentVariable ("MELODROSSELUNG_WRITE_REFERENCES", {}) == "1";
    }

    juce::File referenceFile (const juce::String& name)
    {
        return juce::File (MELODROSSELUNG_REFERENCE_DIR).getChildFile (name);
    }

    //==============================================================================
    // The periods that the detector reports after each analysis of the phrase, 0 while not voiced.
    std::vector<float> detectedPeriods (double sampleRate, Singer singer)
    {
        PitchDetector detector;
        detector.prepare (sampleRate);
        detector.reset();
        detector.setBlockSettings (DetectorSettings::fromParameters ((float) fixtures::voiceChoiceFor (singer), 50.0f));

        const auto phrase = fixtures::sungPhrase (sampleRate, singer);
        const int hop = PitchDetector::hopSize * detector.getResult().decimation;
        std::vector<float> periods;

        for (int start = 0; start + hop <= (int) phrase.size(); start += hop)
        {
            detector.feed (phrase.data() + start, nullptr, hop);
            periods.push_back (detector.getResult().voiced ? detector.getResult().period : 0.0f);
        }

        return periods;
    }

    struct PeriodCase
    {
        double sampleRate;
        Singer singer;
    };

    std::vector<PeriodCase> periodCases()
    {
        std::vector<PeriodCase> cases;
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (auto singer : fixtures::allSingers)
                cases.push_back ({ rate, singer });
        return cases;
    }

    juce::String periodFileName (const PeriodCase& c)
    {
        return "periods-" + juce::String (fixtures::nameOf (c.singer)) + "-" + juce::String ((int) c.sampleRate) + ".txt";
    }

    void writePeriods (const juce::File& file, const std::vector<float>& periods)
    {
        std::ofstream out (file.getFullPathName().toStdString());
        out.precision (9);
        for (auto p : periods)
            out << p << '\n';
    }

    std::vector<float> readPeriods (const juce::File& file)
    {
        std::ifstream in (file.getFullPathName().toStdString());
        std::vector<float> periods;
        for (float p; in >> p;)
            periods.push_back (p);
        return periods;
    }

    //==============================================================================
    struct RenderCase
    {
        double sampleRate;
        int numChannels;
        Singer singer;
    };

    // Every singer at 48 kHz mono; the other rates and the stereo layout with a low and a high voice, and
    // the creaky voice, whose subharmonic puts the detector's octave decisions to work, at 96 kHz and in stereo.
    constexpr RenderCase renderCases[] = {
        { 48000.0, 1, Singer::bass }, { 48000.0, 1, Singer::baritone }, { 48000.0, 1, Singer::alto }, { 48000.0, 1, Singer::soprano },
        { 48000.0, 1, Singer::creakyBaritone },
        { 44100.0, 2, Singer::alto }, { 96000.0, 1, Singer::bass }, { 96000.0, 1, Singer::soprano },
        { 96000.0, 1, Singer::creakyBaritone }, { 48000.0, 2, Singer::creakyBaritone },
    };

    // Long enough for the legato run, a gap and the long note with vibrato; short enough to keep the
    // kept files small.
    constexpr double renderSeconds = 2.6;

    juce::String renderFileName (const RenderCase& c)
    {
        return "render-" + juce::String (fixtures::nameOf (c.singer)) + "-" + juce::String ((int) c.sampleRate)
               + (c.numChannels == 1 ? "-mono" : "-stereo") + ".wav";
    }

    harness::Channels render (const RenderCase& c)
    {
        MelodrosselungProcessor processor;
        harness::prepare (processor, c.sampleRate, c.numChannels, blockSize);
        harness::setParameter (processor, "voice", (float) fixtures::voiceChoiceFor (c.singer));

        const auto length = (size_t) (renderSeconds * c.sampleRate);
        auto first = fixtures::sungPhrase (c.sampleRate, c.singer);
        auto second = fixtures::sungPhraseSecondChannel (c.sampleRate, c.singer);
        first.resize (length);
        second.resize (length);

        harness::Channels channels { first };
        if (c.numChannels > 1)
            channels.push_back (second);

        harness::process (processor, channels, blockSize);
        return channels;
    }

    void writeWav (const juce::File& file, const harness::Channels& channels, double sampleRate)
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                              (unsigned int) channels.size(), 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float* pointers[2] = { channels[0].data(), channels.size() > 1 ? channels[1].data() : nullptr };
        writer->writeFromFloatArrays (pointers, (int) channels.size(), (int) channels[0].size());
    }

    harness::Channels readWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);

        harness::Channels channels;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
        return channels;
    }

    // FNV-1a over the bits of every sample.
    juce::uint64 digestOf (const harness::Channels& channels)
    {
        juce::uint64 digest = 14695981039346656037ull;
        for (const auto& channel : channels)
        {
            const auto* bytes = reinterpret_cast<const unsigned char*> (channel.data());
            for (size_t i = 0; i < channel.size() * sizeof (float); ++i)
                digest = (digest ^ bytes[i]) * 1099511628211ull;
        }
        return digest;
    }

    // Signal power of the reference over the power of the difference, in dB.
    double signalToDifferenceDb (const std::vector<float>& reference, const std::vector<float>& output)
    {
        double signal = 0.0, difference = 0.0;
        for (size_t i = 0; i < reference.size(); ++i)
        {
            signal += (double) reference[i] * reference[i];
            const double d = (double) output[i] - reference[i];
            difference += d * d;
        }
        return 10.0 * std::log10 (signal / std::max (difference, 1e-30));
    }
}

TEST (PhraseReference, DetectedPeriodsStayWithinATenthOfACentOfTheKeptOnes)
{
    for (const auto& c : periodCases())
    {
        SCOPED_TRACE (periodFileName (c).toStdString());
        const auto periods = detectedPeriods (c.sampleRate, c.singer);
        const auto file = referenceFile (periodFileName (c));

        if (writingReferences())
        {
            writePeriods (file, periods);
            continue;
        }

        const auto kept = readPeriods (file);
        ASSERT_EQ (kept.size(), periods.size()) << "kept trace missing or of another length: " << file.getFullPathName();

        int voicedAnalyses = 0;

        for (size_t i = 0; i < kept.size(); ++i)
        {
            ASSERT_EQ (kept[i] > 0.0f, periods[i] > 0.0f) << "voicing differs at analysis " << i;

            if (kept[i] > 0.0f)
            {
                ++voicedAnalyses;
                const double cents = 1200.0 * std::log2 ((double) periods[i] / (double) kept[i]);
                ASSERT_LT (std::abs (cents), 0.1) << "analysis " << i << ": period " << periods[i] << ", kept " << kept[i];
            }
        }

        // The phrase is sung for most of its length: a trace without voiced analyses would prove nothing.
        EXPECT_GT (voicedAnalyses, (int) kept.size() / 2);
    }
}

TEST (PhraseReference, OutputStaysWithin60dBOfTheKeptRenders)
{
    const auto digestPath = juce::SystemStats::getEnvironmentVariable ("MELODROSSELUNG_RENDER_DIGESTS", {});
    std::ofstream digests;
    if (digestPath.isNotEmpty())
    {
        digests.open (digestPath.toStdString());
        digests << "kernels " << simd::kernels().name << '\n';
    }

    for (const auto& c : renderCases)
    {
        SCOPED_TRACE (renderFileName (c).toStdString());
        const auto output = render (c);
        const auto file = referenceFile (renderFileName (c));

        if (digests.is_open())
            digests << renderFileName (c) << ' ' << std::hex << digestOf (output) << std::dec << '\n';

        if (writingReferences())
        {
            writeWav (file, output, c.sampleRate);
            continue;
        }

        const auto kept = readWav (file);
        ASSERT_EQ (kept.size(), output.size()) << "kept render missing or of another layout: " << file.getFullPathName();

        for (size_t channel = 0; channel < kept.size(); ++channel)
        {
            ASSERT_EQ (kept[channel].size(), output[channel].size());
            // The kept renders are 16-bit: their own rounding lies about 80 dB below these phrases.
            const double ratioDb = signalToDifferenceDb (kept[channel], output[channel]);
            std::printf ("[ kept render ] %s channel %d: %.1f dB\n", renderFileName (c).toRawUTF8(), (int) channel, ratioDb);
            EXPECT_GT (ratioDb, 60.0) << "channel " << channel;
        }
    }
}
