// What the open editor costs in CPU: the built Melodrosselung.vst3 loaded through JUCE's VST3 hosting,
// its editor shown in a real window on the X display (a virtual one: run under xvfb-run), at scale 1.0
// (1240 x 760) and 2.0 (2480 x 1520); the message loop runs for a warm-up and then for the measured
// seconds, idle (no audio processed) or while sung phrases play in real time (an audio thread calls
// processBlock with blocks of 512 at 48 kHz, stereo, paced to the clock); and, for comparison, with the
// editor closed ("closed": what the host and the framework cost without it). The message loop waits for
// events as an application's does; while phrases play, each measurement spans whole passes over the
// five phrases (about 18 s), so that every measurement sees the same singing. Reported as % of one core:
// the whole process, the message thread (where the editor's timers and paints run), the audio thread,
// and every other thread that used any time. Each case is measured a number of times; the figures are
// the median and the range. Run the process pinned to one core (scripts/editor-cpu-benchmark.sh does).
//
// Arguments: [--seconds S] [--warmup S] [--repetitions N] [--scales 1.0,2.0] [--modes closed,idle,playing]
// [--plugin path/to/Melodrosselung.vst3] (another build of the module, for comparisons; default: this build's);
// the mode "window" measures the host's window with nothing in it, "closed-playing" the audio without an editor.
#include <juce_audio_processors/juce_audio_processors.h>

#include "HostWindow.h"
#include "SungPhrases.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace juce
{
    // The framework's own step of its message loop (the one runDispatchLoop repeats): dispatches the
    // next event, waiting for one when none is pending. Not in a public header.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    struct Options
    {
        double seconds = 5.0;
        double warmUp = 2.0;
        int repetitions = 3;
        std::vector<float> scales { 1.0f, 2.0f };
        juce::StringArray modes { "closed", "idle", "playing" };
        juce::File plugin { MELODROSSELUNG_VST3_PATH };
    };

    Options parse (int argc, char** argv)
    {
        Options o;
        for (int i = 1; i + 1 < argc; i += 2)
        {
            const juce::String name (argv[i]), value (argv[i + 1]);
            if (name == "--seconds")
                o.seconds = juce::jmax (0.5, value.getDoubleValue());
            else if (name == "--warmup")
                o.warmUp = juce::jmax (0.0, value.getDoubleValue());
            else if (name == "--repetitions")
                o.repetitions = juce::jmax (1, value.getIntValue());
            else if (name == "--scales")
            {
                o.scales.clear();
                for (const auto& s : juce::StringArray::fromTokens (value, ",", {}))
                    o.scales.push_back (s.getFloatValue());
            }
            else if (name == "--modes")
                o.modes = juce::StringArray::fromTokens (value, ",", {});
            else if (name == "--plugin")
                o.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else
                std::fprintf (stderr, "unknown argument %s\n", argv[i]);
        }
        return o;
    }

    // Runs the message loop for the given time as an application or a host runs it: waiting for the
    // next event. (MessageManager::runDispatchLoopUntil instead polls in steps of 1 ms while idle, which
    // by itself costs several per cent of a core on a virtual machine and would hide what the editor
    // costs.)
    void runMessageLoop (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        juce::Timer::callAfterDelay (milliseconds, [] {});   // an event at the end, should nothing else come

        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle)
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> types;
        formats.getFormat (0)->findAllTypesForFile (types, bundle.getFullPathName());
        if (types.isEmpty())
            return nullptr;

        juce::String error;
        return formats.createPluginInstance (*types[0], sampleRate, blockSize, error);
    }

    double seconds (clockid_t clock)
    {
        timespec t {};
        clock_gettime (clock, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    double processSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        const auto tv = [] (timeval v) { return (double) v.tv_sec + (double) v.tv_usec * 1.0e-6; };
        return tv (usage.ru_utime) + tv (usage.ru_stime);
    }

    // CPU seconds of every thread of the process, by thread id, with the thread's name (clock ticks of
    // /proc: coarse, but it names threads that the program did not start itself).
    struct ThreadTime { juce::String name; double seconds; };

    std::map<int, ThreadTime> threadTimes()
    {
        std::map<int, ThreadTime> result;
        const auto ticks = (double) sysconf (_SC_CLK_TCK);

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto stat = task.getChildFile ("stat").loadFileAsString();
            const auto open = stat.indexOfChar ('('), close = stat.lastIndexOfChar (')');
            if (open < 0 || close < open)
                continue;

            // After the name: state, then 10 fields up to utime (14th field) and stime (15th).
            const auto fields = juce::StringArray::fromTokens (stat.substring (close + 2), " ", {});
            if (fields.size() < 13)
                continue;

            result[task.getFileName().getIntValue()] = { stat.substring (open + 1, close),
                                                         (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / ticks };
        }
        return result;
    }

    // Plays the five sung phrases one after another, over and over, with the voice setting each
    // singer calls for, paced to real time.
    class RealTimePlayer
    {
    public:
        explicit RealTimePlayer (juce::AudioPluginInstance& instanceToPlay)
            : instance (instanceToPlay)
        {
            for (auto* parameter : instance.getParameters())
                if (parameter->getName (64) == "Stimme")
                    voice = parameter;

            for (auto singer : fixtures::allSingers)
                phrases.push_back ({ fixtures::sungPhrase (sampleRate, singer), fixtures::sungPhraseSecondChannel (sampleRate, singer),
                                     fixtures::voiceChoiceFor (singer) });

            thread = std::thread ([this] { run(); });
            nativeHandle = thread.native_handle();
        }

        ~RealTimePlayer()
        {
            running = false;
            thread.join();
        }

        // One pass over the five phrases: a measurement of whole passes sees every part of them once.
        double passSeconds() const
        {
            double total = 0.0;
            for (const auto& phrase : phrases)
                total += (double) (phrase.left.size() / blockSize * blockSize) / sampleRate;
            return total;
        }

        double cpuSeconds() const
        {
            clockid_t clock {};
            return pthread_getcpuclockid (nativeHandle, &clock) == 0 ? seconds (clock) : 0.0;
        }

        int lateBlocks() const { return late.load(); }

    private:
        struct Phrase { std::vector<float> left, right; int voiceChoice; };

        void run()
        {
            pthread_setname_np (pthread_self(), "audio");
            juce::AudioBuffer<float> buffer (juce::jmax (2, instance.getTotalNumInputChannels()), blockSize);
            juce::MidiBuffer midi;
            const auto blockTime = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                std::chrono::duration<double> (blockSize / sampleRate));
            auto due = std::chrono::steady_clock::now();

            for (size_t p = 0; running; p = (p + 1) % phrases.size())
            {
                const auto& phrase = phrases[p];
                if (voice != nullptr)
                    voice->setValueNotifyingHost ((float) phrase.voiceChoice / 3.0f);

                for (size_t start = 0; running && start + blockSize <= phrase.left.size(); start += blockSize)
                {
                    buffer.clear();
                    buffer.copyFrom (0, 0, phrase.left.data() + start, blockSize);
                    buffer.copyFrom (1, 0, phrase.right.data() + start, blockSize);
                    midi.clear();
                    instance.processBlock (buffer, midi);

                    due += blockTime;
                    const auto now = std::chrono::steady_clock::now();
                    if (now > due + blockTime)
                    {
                        // Behind by more than a block (the core is busy): count it and catch up
                        // instead of bursting.
                        ++late;
                        due = now;
                    }
                    std::this_thread::sleep_until (due);
                }
            }
        }

        juce::AudioPluginInstance& instance;
        juce::AudioProcessorParameter* voice = nullptr;
        std::vector<Phrase> phrases;
        std::atomic<bool> running { true };
        std::atomic<int> late { 0 };
        std::thread thread;
        pthread_t nativeHandle {};
    };

    // The host's window as HostWindow opens it, with a black component of the editor's size in it.
    class EmptyWindow : public juce::DocumentWindow
    {
    public:
        EmptyWindow (int width, int height)
            : DocumentWindow ("Melodrosselung host test", juce::Colours::black, 0, true)
        {
            setUsingNativeTitleBar (true);
            auto* content = new juce::Component();
            content->setSize (width, height);
            setContentOwned (content, true);
            setTopLeftPosition (0, 0);
            setVisible (true);
        }
    };

    struct Sample
    {
        double process = 0, messageThread = 0, audioThread = 0;
        std::map<juce::String, double> others;   // by thread name, % of a core
    };

    struct Stat { double median, low, high; };

    Stat stat (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        const auto median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
        return { median, values.front(), values.back() };
    }

    juce::String format (const Stat& s)
    {
        return juce::String (s.median, 1) + " % (" + juce::String (s.low, 1) + ".." + juce::String (s.high, 1) + ")";
    }
}

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    if (! hosted::haveDisplay())
    {
        std::fprintf (stderr, "No X display: run under xvfb-run -a -s \"-screen 0 2600x1700x24\"\n");
        return 1;
    }

    auto plugin = load (options.plugin);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "Could not load %s (is it built?)\n", options.plugin.getFullPathName().toRawUTF8());
        return 1;
    }

    auto& instance = *plugin;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    instance.setBusesLayout (layout);
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
    runMessageLoop (100);

    const auto messageThread = pthread_self();
    const auto messageThreadCpu = [messageThread]
    {
        clockid_t clock {};
        return pthread_getcpuclockid (messageThread, &clock) == 0 ? seconds (clock) : 0.0;
    };

    std::printf ("Editor CPU, %s: %.1f s measured (while playing: whole passes over the phrases) after %.1f s of "
                 "warm-up, %d repetitions; %% of one core, "
                 "median (range)\n", options.plugin.getFullPathName().toRawUTF8(), options.seconds,
                 options.warmUp, options.repetitions);
    std::printf ("CPU affinity: %s\n", juce::File ("/proc/self/status").loadFileAsString()
                                            .fromFirstOccurrenceOf ("Cpus_allowed_list:", false, false)
                                            .upToFirstOccurrenceOf ("\n", false, false).trim().toRawUTF8());

    for (const auto& mode : options.modes)
    {
        // "closed": the instance without an editor, for the share of the host and the framework;
        // "window": the host's window at the editor's size with nothing in it, for the share of the
        // window itself.
        const auto withEditor = ! mode.startsWith ("closed") && ! mode.startsWith ("window");
        const auto withWindow = ! mode.startsWith ("closed");

        for (const auto scale : withWindow ? options.scales : std::vector<float> { 0.0f })
        {
            const auto width = juce::roundToInt (1240.0f * scale), height = juce::roundToInt (760.0f * scale);
            juce::AudioProcessorEditor* editor = nullptr;
            std::unique_ptr<juce::DocumentWindow> window;

            if (! withEditor && withWindow)
            {
                window = std::make_unique<EmptyWindow> (width, height);
                runMessageLoop (600);
            }

            if (withEditor)
            {
                editor = instance.createEditorIfNeeded();
                if (editor == nullptr)
                {
                    std::fprintf (stderr, "The instance gave no editor\n");
                    return 1;
                }

                window = std::make_unique<hosted::HostWindow> (editor);
                runMessageLoop (300);
                editor->setSize (width, height);
                runMessageLoop (300);
            }

            std::unique_ptr<RealTimePlayer> player;
            if (mode.contains ("playing"))
                player = std::make_unique<RealTimePlayer> (instance);

            runMessageLoop (juce::roundToInt (options.warmUp * 1000.0));

            // While phrases play, each measurement covers whole passes over them (the editor's work
            // follows the singing: notes, breaths, silence between phrases).
            auto measuredSeconds = options.seconds;
            if (player != nullptr)
                measuredSeconds = player->passSeconds() * std::ceil (options.seconds / player->passSeconds() - 0.01);

            std::vector<Sample> samples;
            for (int r = 0; r < options.repetitions; ++r)
            {
                const auto threadsBefore = threadTimes();
                const auto wallBefore = seconds (CLOCK_MONOTONIC);
                const auto processBefore = processSeconds();
                const auto messageBefore = messageThreadCpu();
                const auto audioBefore = player != nullptr ? player->cpuSeconds() : 0.0;

                runMessageLoop (juce::roundToInt (measuredSeconds * 1000.0));

                const auto wall = seconds (CLOCK_MONOTONIC) - wallBefore;
                Sample s;
                s.process = 100.0 * (processSeconds() - processBefore) / wall;
                s.messageThread = 100.0 * (messageThreadCpu() - messageBefore) / wall;
                s.audioThread = player != nullptr ? 100.0 * (player->cpuSeconds() - audioBefore) / wall : 0.0;

                const auto mainId = (int) getpid();
                for (const auto& [id, after] : threadTimes())
                {
                    if (id == mainId || after.name == "audio")
                        continue;
                    const auto before = threadsBefore.find (id);
                    const auto used = after.seconds - (before != threadsBefore.end() ? before->second.seconds : 0.0);
                    s.others[after.name] += 100.0 * used / wall;
                }
                samples.push_back (s);
            }

            const auto column = [&samples] (double Sample::* field)
            {
                std::vector<double> v;
                for (const auto& s : samples)
                    v.push_back (s.*field);
                return stat (v);
            };

            const auto where = editor != nullptr ? juce::String::formatted ("scale %.1f (%d x %d)", scale, editor->getWidth(), editor->getHeight())
                               : window != nullptr ? juce::String::formatted ("empty window (%d x %d)", width, height)
                                                   : juce::String ("no editor");
            std::printf ("\n%-14s %s, %.1f s: process %s, message thread %s", mode.toRawUTF8(), where.toRawUTF8(),
                         measuredSeconds, format (column (&Sample::process)).toRawUTF8(),
                         format (column (&Sample::messageThread)).toRawUTF8());
            if (player != nullptr)
                std::printf (", audio thread %s", format (column (&Sample::audioThread)).toRawUTF8());
            std::printf ("\n");

            // Other threads that used time, by name (the framework's timer thread, for one).
            std::map<juce::String, std::vector<double>> others;
            for (const auto& s : samples)
                for (const auto& [name, percent] : s.others)
                    others[name].push_back (percent);
            for (auto& [name, values] : others)
            {
                values.resize ((size_t) options.repetitions, 0.0);
                const auto st = stat (values);
                if (st.high >= 0.2)
                    std::printf ("    thread \"%s\": %s\n", name.toRawUTF8(), format (st).toRawUTF8());
            }
            if (player != nullptr && player->lateBlocks() > 0)
                std::printf ("    %d audio blocks were late by more than a block\n", player->lateBlocks());

            std::fflush (stdout);
            player.reset();
            window.reset();
            runMessageLoop (300);
        }
    }

    return 0;
}
