/*
 * Opens the module's editor in a HostWindow under JUCE's VST3 hosting and checks its size, its
 * resize limits and its teardown. AudioThread calls processBlock on a second thread so that
 * editors open and close while audio runs. The tests load, prepare, then create the editor, and
 * run the message loop between steps so that window and editor settle. Destroying the HostWindow
 * deletes the editor with it, since the window owns its content.
 */
#include <gtest/gtest.h>
#include "HostedPlugin.h"
#include "HostWindow.h"

#include <atomic>
#include <thread>

// The module's editor opened the way a host opens it: through JUCE's VST3 hosting, inside a window on
// a real (virtual) X display. Skipped when there is no display; the test script provides one.
namespace
{
    using hosted::haveDisplay;
    using hosted::HostWindow;

    // Plays a sung-like tone through the instance on its own thread until stopped.
    class AudioThread
    {
    public:
        // The thread starts in the initializer list; running and blocks are declared before it, so
        // they are already built when run begins.
        AudioThread (juce::AudioPluginInstance& instanceToPlay, int blockSize)
            : instance (instanceToPlay), thread ([this, blockSize] { run (blockSize); })
        {
        }

        // Stops the loop and waits for the block in progress to end, so the instance is not
        // processed after the test moves on.
        ~AudioThread()
        {
            running = false;
            thread.join();
        }

        int blocksProcessed() const { return blocks.load(); }

    private:
        void run (int blockSize)
        {
            juce::AudioBuffer<float> buffer (juce::jmax (1, instance.getTotalNumInputChannels()), blockSize);
            juce::MidiBuffer midi;
            double phase = 0.0;
            while (running)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    // A fixed 210 Hz tone with its octave, stepped as if at 44100 Hz whatever rate
                    // the instance was prepared at.
                    phase += juce::MathConstants<double>::twoPi * 210.0 / 44100.0;
                    const auto x = static_cast<float> (0.3 * std::sin (phase) + 0.15 * std::sin (2.0 * phase));
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        buffer.setSample (c, i, x);
                }
                instance.processBlock (buffer, midi);
                ++blocks;
                // Blocks are spaced by 2 ms, not in real time: 256 samples at 44100 Hz last about
                // 5.8 ms, so audio runs faster than a device would drive it.
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        }

        juce::AudioPluginInstance& instance;
        std::atomic<bool> running { true };
        std::atomic<int> blocks { 0 };
        std::thread thread;
    };
}

TEST (VST3Editor, OpensInAWindowAtItsDesignSizeAndResizesWithinItsLimits)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display (the test script runs this under xvfb-run)";

    auto plugin = hosted::load();
    ASSERT_NE (plugin.instance, nullptr);
    hosted::prepare (*plugin.instance, 44100.0, 256);
    ASSERT_TRUE (plugin.instance->hasEditor());

    auto* editor = plugin.instance->createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<HostWindow> (editor);
    hosted::pumpMessages (300);

    EXPECT_EQ (editor->getWidth(), 1240);
    EXPECT_EQ (editor->getHeight(), 760);
    EXPECT_TRUE (editor->isShowing());

    struct Case { int requestWidth, requestHeight, width, height; };
    // Requests below and above the limits come back as 930 x 570 and 2480 x 1520, three quarters
    // and twice the 1240 x 760 design size with its aspect kept; the design size is requested last
    // to restore it.
    const Case cases[] = { { 400, 300, 930, 570 }, { 5000, 4000, 2480, 1520 }, { 1240, 760, 1240, 760 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("request " + std::to_string (c.requestWidth) + " x " + std::to_string (c.requestHeight));
        editor->setSize (c.requestWidth, c.requestHeight);
        hosted::pumpMessages (200);
        EXPECT_NEAR (editor->getWidth(), c.width, 2);
        EXPECT_NEAR (editor->getHeight(), c.height, 2);
    }

    // JUCE's host-side window answers a resize with queued work that holds a plain pointer to the window:
    // let it run before the window goes.
    hosted::pumpMessages (300);
    window.reset();
    hosted::pumpMessages (50);
    // The window owned the editor, so once it is deleted the instance reports no active editor.
    EXPECT_EQ (plugin.instance->getActiveEditor(), nullptr);
}

TEST (VST3Editor, ClosedAndReopenedWhileAudioRunsThenInstanceDestroyedWithAndWithoutAnEditor)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display (the test script runs this under xvfb-run)";

    // Runs the same close-and-reopen sequence twice, differing only in how the instance is
    // destroyed at the end.
    for (const bool closeLongBefore : { false, true })
    {
        SCOPED_TRACE (closeLongBefore ? "editor closed long before the instance goes" : "instance goes right after its editor");
        auto plugin = hosted::load();
        ASSERT_NE (plugin.instance, nullptr);
        hosted::prepare (*plugin.instance, 44100.0, 256);

        std::unique_ptr<HostWindow> window;
        {
            AudioThread audio (*plugin.instance, 256);
            for (int round = 0; round < 6; ++round)
            {
                auto* editor = plugin.instance->createEditorIfNeeded();
                ASSERT_NE (editor, nullptr);
                window = std::make_unique<HostWindow> (editor);
                // Even rounds give the editor 250 ms to settle and 10 ms after closing; odd rounds
                // close it after 40 ms and do not run the message loop before the next open.
                hosted::pumpMessages (round % 2 == 0 ? 250 : 40);
                EXPECT_EQ (editor->getWidth(), 1240);
                window.reset();
                hosted::pumpMessages (round % 2 == 0 ? 10 : 0);
            }

            window = std::make_unique<HostWindow> (plugin.instance->createEditorIfNeeded());
            hosted::pumpMessages (200);
            // Shows the audio thread kept processing while editors came and went.
            EXPECT_GT (audio.blocksProcessed(), 20);
        }

        // Leaving the block stopped the audio thread, so the last editor is still open but no
        // longer receives audio.
        if (closeLongBefore)
        {
            window.reset();
            hosted::pumpMessages (300);
            plugin.instance.reset();
        }
        else
        {
            // The host closes the window and releases the instance in one go, with no message loop between.
            window.reset();
            plugin.instance.reset();
        }
        hosted::pumpMessages (100);
    }
}
