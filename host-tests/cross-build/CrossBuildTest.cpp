/*
 * Three tests exchange files through a shared folder so that two builds can check each other.
 * WritesItsOwnBlocks has to run in both builds first, because the other two tests read the other
 * build's state.bin, input.f32 and output.f32 and fail their size checks without them. makeState
 * turns a fixed set of normalized parameter values into a host state block. render replays any
 * state over a stereo buffer stored channel after channel. The comparing tests either save the
 * other build's state again here or compare the rendered audio by its signal-to-error ratio and
 * its pitch contour.
 */
#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "OutputPitch.h"
#include "SignalFixtures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// The Linux and the Windows build of Melodrosselung.vst3 side by side. Each build writes its state block, an
// input and its rendering of that input into one exchange folder; each then restores the other build's
// state and renders the other build's input with it. The folder comes from MELODROSSELUNG_EXCHANGE_DIR.
namespace
{
   #ifdef _WIN32
    // thisBuild prefixes every file this build writes and otherBuild every file it reads, so each
    // platform reads exactly what the other one wrote.
    const char* const thisBuild = "windows";
    const char* const otherBuild = "linux";
   #else
    const char* const thisBuild = "linux";
    const char* const otherBuild = "windows";
   #endif

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    // Two seconds per channel at 48 kHz. That is 375 whole blocks of 256, so render's whole-block
    // loop covers every sample, and SameOutputAsTheOtherBuild expects 2 * 96000 = 192000 floats.
    constexpr int numSamples = 96000;

    // The name is build, a dash, then what, for example "linux-state.bin". Every test asserts
    // exchangeFolderGiven before calling this, so the path is only built under an absolute folder.
    juce::File exchangeFile (const juce::String& build, const char* what)
    {
        const auto* folder = std::getenv ("MELODROSSELUNG_EXCHANGE_DIR");
        return juce::File (juce::String (folder != nullptr ? folder : "")).getChildFile (build + "-" + what);
    }

    // A relative folder is refused as well as a missing variable.
    bool exchangeFolderGiven()
    {
        const auto* folder = std::getenv ("MELODROSSELUNG_EXCHANGE_DIR");
        return folder != nullptr && juce::File::isAbsolutePath (folder);
    }

    // The block starts empty, so a file that is missing leaves it empty, and the callers' size
    // assertions report that.
    juce::MemoryBlock read (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    // The folder is created first so that the first build to run can write into a new exchange
    // folder. A failing ASSERT here only leaves this helper; the calling test goes on.
    void write (const juce::File& file, const void* data, size_t size)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (data, size)) << file.getFullPathName();
    }

    // Two channels, one after the other, as little-endian 32-bit floats (both builds run on x86-64).
    using Stereo = std::vector<float>;

    Stereo asSamples (const juce::MemoryBlock& block)
    {
        // Trailing bytes short of a whole float are dropped.
        Stereo samples (block.getSize() / sizeof (float));
        std::memcpy (samples.data(), block.getData(), samples.size() * sizeof (float));
        return samples;
    }

    std::vector<float> channel (const Stereo& samples, size_t c)
    {
        // With 192000 floats, channel 0 is [0, 96000) and channel 1 is [96000, 192000). An odd
        // count drops the last float.
        const auto length = samples.size() / 2;
        return { samples.begin() + (std::ptrdiff_t) (c * length), samples.begin() + (std::ptrdiff_t) ((c + 1) * length) };
    }

    // A sung vowel on the left and another on the right, gliding a fifth up with vibrato.
    Stereo makeInput()
    {
        // The pitch starts at 180 Hz and is multiplied by 1.5 every two seconds, so it reaches 270
        // Hz at the end of the input. The sine term adds a 1 % vibrato at 5 Hz.
        const auto glide = [] (double t) { return 180.0 * std::pow (1.5, t / 2.0) * (1.0 + 0.01 * std::sin (6.283185307179586 * 5.0 * t)); };
        auto left = fixtures::vowel (sampleRate, glide, numSamples, fixtures::Vowel::a, 0.5f);
        const auto right = fixtures::vowel (sampleRate, glide, numSamples, fixtures::Vowel::o, 0.4f);
        // The right channel is appended after the left, which is the Stereo layout.
        left.insert (left.end(), right.begin(), right.end());
        return left;
    }

    juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& instance, const char* utf8Name)
    {
        return hosted::parametersByName (instance)[juce::String (juce::CharPointer_UTF8 (utf8Name))];
    }

    void processSilence (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
        hosted::pumpMessages (50);
    }

    // Settings away from the defaults that move the pitch, the formants and the mix, set as a host sets them.
    juce::MemoryBlock makeState()
    {
        auto plugin = hosted::load (sampleRate, blockSize);
        if (plugin.instance == nullptr)
            return {};
        hosted::prepare (*plugin.instance, sampleRate, blockSize);

        const std::pair<const char*, float> settings[] = {
            { "Tonart", 0.2f }, { "Retune", 0.15f }, { "Humanize", 0.3f }, { "Transponieren", 0.6f },
            { "Formant", 0.65f }, { "Vibrato", 0.2f }, { "Mix", 0.9f }, { "Ausgang", 0.45f },
            { "Ton E entfernen", 1.0f },
        };
        // The values are normalized positions from 0 to 1, not plain units. A name that yields no
        // parameter is skipped.
        for (const auto& [name, value] : settings)
            if (auto* parameter = byName (*plugin.instance, name))
                parameter->setValueNotifyingHost (value);

        // The silent block carries the parameter changes to the plug-in before its state is read.
        processSilence (*plugin.instance);
        juce::MemoryBlock state;
        plugin.instance->getStateInformation (state);
        return state;
    }

    // A fresh instance given the state, fed the input in equal blocks from the first prepareToPlay on.
    Stereo render (const juce::MemoryBlock& state, const Stereo& input)
    {
        // Both builds run the same sequence: restore, prepare, one silent block so that the
        // restored values arrive, then prepare again right before the input.
        auto plugin = hosted::load (sampleRate, blockSize);
        if (plugin.instance == nullptr)
            return {};

        plugin.instance->setStateInformation (state.getData(), (int) state.getSize());
        hosted::prepare (*plugin.instance, sampleRate, blockSize);
        processSilence (*plugin.instance);
        hosted::prepare (*plugin.instance, sampleRate, blockSize);

        const int length = (int) input.size() / 2;
        Stereo output (input.size());
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        // Only whole blocks are processed, and the output starts as zeros, so a short tail would
        // stay silent. 96000 is an exact multiple of 256, so there is none.
        for (int start = 0; start + blockSize <= length; start += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data() + c * length + start, blockSize);
            plugin.instance->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                std::memcpy (output.data() + c * length + start, buffer.getReadPointer (c), blockSize * sizeof (float));
        }

        return output;
    }

    // The text lets a failing comparison show a readable difference. Two blocks that cannot be
    // read both give the same placeholder, so only the byte comparison tells them apart.
    juce::String engineText (const juce::MemoryBlock& hostState)
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            return xml->toString();
        return "<not a host state>";
    }
}

TEST (CrossBuild, WritesItsOwnBlocks)
{
    ASSERT_TRUE (exchangeFolderGiven()) << "MELODROSSELUNG_EXCHANGE_DIR must name the exchange folder";

    const auto state = makeState();
    ASSERT_GT (state.getSize(), 0u) << "could not load " << MELODROSSELUNG_VST3_PATH;
    const auto input = makeInput();
    const auto output = render (state, input);
    ASSERT_EQ (output.size(), input.size());

    write (exchangeFile (thisBuild, "state.bin"), state.getData(), state.getSize());
    write (exchangeFile (thisBuild, "input.f32"), input.data(), input.size() * sizeof (float));
    write (exchangeFile (thisBuild, "output.f32"), output.data(), output.size() * sizeof (float));
}

TEST (CrossBuild, RestoresTheOtherBuildsStateByteForByte)
{
    ASSERT_TRUE (exchangeFolderGiven());
    const auto theirs = read (exchangeFile (otherBuild, "state.bin"));
    ASSERT_GT (theirs.getSize(), 0u) << "no state block from the " << otherBuild << " build";

    auto plugin = hosted::load (sampleRate, blockSize);
    ASSERT_NE (plugin.instance, nullptr);
    hosted::prepare (*plugin.instance, sampleRate, blockSize);
    plugin.instance->setStateInformation (theirs.getData(), (int) theirs.getSize());
    processSilence (*plugin.instance);

    juce::MemoryBlock ours;
    plugin.instance->getStateInformation (ours);
    // The block that was saved again goes into the folder for inspection, for example as
    // "windows-restored-in-linux-state.bin".
    write (exchangeFile (juce::String (otherBuild) + "-restored-in-" + thisBuild, "state.bin"), ours.getData(), ours.getSize());

    EXPECT_EQ (engineText (ours), engineText (theirs));
    EXPECT_TRUE (ours == theirs) << "saved again, the " << otherBuild << " build's state block of " << theirs.getSize()
                                 << " bytes came back as " << ours.getSize() << " bytes that differ";

    // The state this build writes for the same settings is the other build's, too.
    const auto own = makeState();
    // A byte-for-byte match is required, not only equal parameter values.
    EXPECT_TRUE (own == theirs) << "the " << thisBuild << " build writes " << own.getSize() << " bytes for the settings, the "
                                << otherBuild << " build " << theirs.getSize();
}

TEST (CrossBuild, SameOutputAsTheOtherBuild)
{
    ASSERT_TRUE (exchangeFolderGiven());
    const auto state = read (exchangeFile (otherBuild, "state.bin"));
    const auto input = asSamples (read (exchangeFile (otherBuild, "input.f32")));
    const auto theirs = asSamples (read (exchangeFile (otherBuild, "output.f32")));
    ASSERT_GT (state.getSize(), 0u) << "no state block from the " << otherBuild << " build";
    ASSERT_EQ (input.size(), (size_t) 2 * numSamples);
    ASSERT_EQ (theirs.size(), input.size());

    const auto ours = render (state, input);
    ASSERT_EQ (ours.size(), theirs.size());

    // Compilers may round differently (other libm, other instruction choices), so the outputs are compared
    // by what a listener would hear: the error's level against the signal, and the pitch of each.
    const int start = 9600;   // past the latency and the first analyses
    // Comparison starts at 9600 samples, which is 0.2 s at 48 kHz.
    for (size_t c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c == 0 ? "left" : "right");
        const auto a = channel (ours, c);
        const auto b = channel (theirs, c);

        // The other build's output serves as the reference signal. The sums are kept in double so
        // that 86400 squared samples add up without float loss.
        double signal = 0.0, error = 0.0, largest = 0.0;
        for (size_t i = (size_t) start; i < a.size(); ++i)
        {
            signal += (double) b[i] * b[i];
            error += ((double) a[i] - b[i]) * ((double) a[i] - b[i]);
            largest = std::max (largest, std::abs ((double) a[i] - b[i]));
        }
        ASSERT_GT (signal, 0.0) << "the " << otherBuild << " build's output is silent";
        // When the outputs are identical the error is zero; 999 stands in so that no division by
        // zero happens. An error of a millionth of the signal gives exactly 60 dB, which fails the
        // strict check below.
        const double snr = error > 0.0 ? 10.0 * std::log10 (signal / error) : 999.0;

        // Windows of 2048 samples (about 43 ms) overlap by half.
        const int window = 2048, hop = 1024;
        const auto pitchOurs = measure::contour (a, start, (int) a.size(), window, hop, sampleRate);
        const auto pitchTheirs = measure::contour (b, start, (int) b.size(), window, hop, sampleRate);
        double largestCents = 0.0;
        int voiced = 0;
        for (size_t k = 0; k < pitchOurs.size(); ++k)
        {
            // A frame counts only when both contours report a positive pitch.
            if (pitchOurs[k] <= 0.0 || pitchTheirs[k] <= 0.0)
                continue;
            ++voiced;
            largestCents = std::max (largestCents, std::abs (measure::cents (pitchOurs[k], pitchTheirs[k])));
        }

        std::cout << "[ measured ] " << (c == 0 ? "left" : "right") << " channel, " << thisBuild << " against "
                  << otherBuild << ": SNR " << (error > 0.0 ? juce::String (snr, 1) : juce::String ("infinite (identical)"))
                  << " dB, largest sample difference " << largest << ", pitch differs by at most "
                  << largestCents << " cent over " << voiced << " windows" << std::endl;

        // More than three quarters of the frames must be pitched in both renderings.
        EXPECT_GT (voiced, (int) pitchOurs.size() * 3 / 4) << "the rendered voice should be pitched nearly throughout";
        EXPECT_GT (snr, 60.0) << "dB";
        EXPECT_LT (largestCents, 0.1) << "cent";
    }
}
