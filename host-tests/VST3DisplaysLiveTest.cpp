#include <gtest/gtest.h>
#include "HostedPlugin.h"
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atomic>
#include <cmath>
#include <thread>

// A voice played in real time through the hosted module while its editor is open in a window on the
// (virtual) X display: the displays must move. Judged from screenshots of the X display itself, since
// the plug-in draws into a native window of its own that a component snapshot on the host side misses.
namespace
{
    using hosted::haveDisplay;
    using hosted::HostWindow;

    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    // A sung line: a glottal-like harmonic series (harmonics falling 12 dB per octave) following notes
    // that each start a little off pitch and carry a vibrato. Starts with 0.4 s of silence.
    std::vector<float> sungPhrase()
    {
        const double notes[] = { 57.4, 59.7, 62.35, 64.4, 62.3, 60.4 };
        const double noteSeconds = 0.55, silence = 0.4;
        std::vector<float> out ((size_t) ((silence + noteSeconds * 6) * rate), 0.0f);
        double phase = 0.0;

        for (size_t i = (size_t) (silence * rate); i < out.size(); ++i)
        {
            const auto t = (double) i / rate - silence;
            const auto note = notes[std::min ((int) (t / noteSeconds), 5)] + 0.12 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * t);
            const auto f0 = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
            phase = std::fmod (phase + 2.0 * juce::MathConstants<double>::pi * f0 / rate, 2.0 * juce::MathConstants<double>::pi);

            double x = 0.0;
            for (int k = 1; k <= 12 && k * f0 < rate / 2; ++k)
                x += std::sin (k * phase) / (k * k);
            out[i] = (float) (0.3 * x);
        }

        return out;
    }

    // Plays the phrase through the instance in real time, stereo, then silence until stopped.
    class RealTimePlayer
    {
    public:
        explicit RealTimePlayer (juce::AudioPluginInstance& instanceToPlay)
            : instance (instanceToPlay), signal (sungPhrase()), thread ([this] { run(); })
        {
        }

        ~RealTimePlayer()
        {
            running = false;
            thread.join();
        }

        bool phraseDone() const { return done.load(); }

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (juce::jmax (2, instance.getTotalNumInputChannels()), blockSize);
            juce::MidiBuffer midi;
            auto due = std::chrono::steady_clock::now();
            const auto blockTime = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                std::chrono::duration<double> (blockSize / rate));

            for (size_t start = 0; running; start += blockSize)
            {
                buffer.clear();
                if (start + blockSize <= signal.size())
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        buffer.copyFrom (c, 0, signal.data() + start, blockSize);
                else
                    done = true;

                midi.clear();
                instance.processBlock (buffer, midi);
                due += blockTime;
                std::this_thread::sleep_until (due);
            }
        }

        juce::AudioPluginInstance& instance;
        std::vector<float> signal;
        std::atomic<bool> running { true }, done { false };
        std::thread thread;
    };

    // A rectangle of the X display, read from the server.
    juce::Image grabScreen (juce::Rectangle<int> area)
    {
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return {};

        if (auto* x = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                 (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap))
        {
            for (int y = 0; y < area.getHeight(); ++y)
                for (int px = 0; px < area.getWidth(); ++px)
                {
                    const auto p = XGetPixel (x, px, y);
                    image.setPixelAt (px, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                           (juce::uint8) (p & 0xff)));
                }
            XDestroyImage (x);
        }

        XCloseDisplay (display);
        return image;
    }

    int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                count += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                             + std::abs (p.getBlue() - q.getBlue()) > 24 ? 1 : 0;
            }
        return count;
    }

    // The corrected pitch line, the live note name and the level bar share the warm yellow-to-orange.
    int warmPixels (const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                count += c.getRed() > 220 && c.getGreen() > 100 && c.getBlue() < 110 ? 1 : 0;
            }
        return count;
    }

    void save (const juce::Image& image, const juce::String& name)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("renders");
        folder.createDirectory();
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }

    struct Area { const char* name; juce::Rectangle<int> design; };
    const Area areas[] = {
        { "pitch display", { 264, 112, 960, 300 } },
        { "tune meter", { 16, 112, 240, 300 } },
        { "scale keyboard", { 540, 452, 670, 76 } },
        { "output meter", { 1198, 584, 12, 146 } },
    };
}

TEST (VST3Displays, MoveWhileAVoicePlaysInRealTime)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display (the test script runs this under xvfb-run)";

    auto plugin = hosted::load (rate, blockSize);
    ASSERT_NE (plugin.instance, nullptr);
    hosted::prepare (*plugin.instance, rate, blockSize);

    auto* editor = plugin.instance->createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<HostWindow> (editor);
    hosted::pumpMessages (600);
    ASSERT_EQ (editor->getWidth(), 1240);

    const auto origin = editor->getScreenPosition();
    const auto grab = [origin] (const Area& a) { return grabScreen (a.design + origin); };
    const auto wholeEditor = [origin] { return grabScreen ({ origin.x, origin.y, 1240, 760 }); };

    std::vector<juce::Image> before;
    for (const auto& a : areas)
        before.push_back (grab (a));
    save (wholeEditor(), "hosted-editor-before");

    // Play, and look at the displays every 400 ms while the phrase runs.
    std::vector<std::vector<juce::Image>> during;
    int warmTuneMeter = 0, warmPitchDisplay = 0;
    {
        RealTimePlayer player (*plugin.instance);
        while (! player.phraseDone())
        {
            hosted::pumpMessages (400);
            std::vector<juce::Image> shots;
            for (const auto& a : areas)
                shots.push_back (grab (a));
            warmTuneMeter = std::max (warmTuneMeter, warmPixels (shots[1]));
            warmPitchDisplay = std::max (warmPitchDisplay, warmPixels (shots[0]));
            during.push_back (shots);
        }
        save (wholeEditor(), "hosted-editor-singing");
    }
    ASSERT_GE (during.size(), 5u) << "the phrase lasts 3.7 s";

    for (size_t i = 0; i < std::size (areas); ++i)
    {
        SCOPED_TRACE (areas[i].name);
        int mostChanged = 0, changesBetweenShots = 0;
        for (size_t s = 0; s < during.size(); ++s)
        {
            mostChanged = std::max (mostChanged, differingPixels (before[i], during[s][i]));
            if (s > 0 && differingPixels (during[s - 1][i], during[s][i]) > 0)
                ++changesBetweenShots;
        }

        EXPECT_GT (mostChanged, 20) << "the display never changed from its silent picture";
        // On a loaded machine the message thread may miss some of the shots' intervals, so the display
        // has to have moved between shots a few times, not every time.
        if (i != 2)   // the keyboard changes only with the target note
        {
            EXPECT_GE (changesBetweenShots, 2) << "the display stood still while the voice played";
        }
    }

    // What moved is what the displays should show: the corrected line and the live note name.
    const auto lastPitch = during.back()[0];
    EXPECT_GT (warmPitchDisplay, 300) << "the corrected pitch line";
    EXPECT_EQ (warmPixels (before[0]), 0) << "no line before the voice";
    EXPECT_GT (warmTuneMeter, 200) << "the target note's name";
    save (lastPitch, "hosted-pitch-display");

    window.reset();
    hosted::pumpMessages (100);
}
