#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "EditorTestSupport.h"
#include "MelodrosselungProcessor.h"
#include "NoteMasks.h"
#include "OutputMeter.h"
#include "PitchDisplay.h"
#include "ProcessorHarness.h"
#include "ScaleKeyboard.h"
#include "TuneMeter.h"

#include <atomic>
#include <thread>

// The four displays against a running engine: their timers on the message thread, processBlock on
// an audio thread of its own.
namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    // The four displays at their design sizes, as the editor makes them.
    struct Displays
    {
        explicit Displays (MelodrosselungProcessor& p)
            : tuneMeter (p), pitchDisplay (p), scaleKeyboard (p), outputMeter (p.outputLevel)
        {
            tuneMeter.setSize (240, 300);
            pitchDisplay.setSize (960, 300);
            scaleKeyboard.setSize (670, 76);
            outputMeter.setSize (12, 146);
        }

        void tick()
        {
            tuneMeter.timerCallback();
            pitchDisplay.timerCallback();
            scaleKeyboard.timerCallback();
            outputMeter.timerCallback();
        }

        void paintAll()
        {
            for (juce::Component* c : { (juce::Component*) &tuneMeter, (juce::Component*) &pitchDisplay,
                                        (juce::Component*) &scaleKeyboard, (juce::Component*) &outputMeter })
                displaytest::render (*c);
        }

        TuneMeter tuneMeter;
        PitchDisplay pitchDisplay;
        ScaleKeyboard scaleKeyboard;
        OutputMeter outputMeter;
    };

    // Runs processBlock over the signal on a thread of its own, optionally paced to real time.
    class AudioThread
    {
    public:
        AudioThread (MelodrosselungProcessor& p, std::vector<float> signalToPlay, bool realTime)
            : processor (p), signal (std::move (signalToPlay)),
              thread ([this, realTime] { run (realTime); })
        {
        }

        ~AudioThread() { join(); }

        void join()
        {
            if (thread.joinable())
                thread.join();
        }

        std::atomic<bool> finished { false };
        std::atomic<double> secondsPlayed { 0.0 };

    private:
        void run (bool realTime)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const auto blockTime = std::chrono::duration<double> (blockSize / rate);
            auto due = std::chrono::steady_clock::now();

            for (size_t start = 0; start + blockSize <= signal.size(); start += blockSize)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, signal.data() + start, blockSize);
                midi.clear();
                processor.processBlock (buffer, midi);
                secondsPlayed = (double) (start + blockSize) / rate;

                if (realTime)
                {
                    due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
                    std::this_thread::sleep_until (due);
                }
            }

            finished = true;
        }

        MelodrosselungProcessor& processor;
        std::vector<float> signal;
        std::thread thread;
    };

    int countMatching (const juce::Image& image, juce::Rectangle<int> area, bool (*match) (juce::Colour))
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += match (image.getPixelAt (x, y)) ? 1 : 0;
        return count;
    }

    bool isCorrectedLine (juce::Colour c) { return c.getRed() > 220 && c.getGreen() > 100 && c.getBlue() < 110; }
    bool isInputLine (juce::Colour c) { return c.getBlue() > 150 && c.getRed() > 110 && c.getRed() < 190 && c.getGreen() > 120; }

    // Every record of the ring is whole: voiced in both fields or in neither.
    int tornRecords (const PitchDisplay& display)
    {
        int torn = 0;
        for (int i = 0; i < PitchDisplay::historySize; ++i)
        {
            const auto& e = display.getHistoryEntry (i);
            torn += (e.pitch < 0.0f) != (e.correctedPitch < 0.0f) ? 1 : 0;
        }
        return torn;
    }
}

TEST (DisplayThreading, SungPhraseThroughTheEngineWhileTheTimersRun)
{
    MelodrosselungProcessor processor;
    harness::prepare (processor, rate, 2, blockSize);
    Displays displays (processor);

    // C major: A3 sung 35 cents sharp, H3 30 cents flat, then a long E4 40 cents sharp.
    AudioThread audio (processor, displaytest::sungPhrase (rate, { { 57.35, 0.6 }, { 58.7, 0.5 }, { 64.4, 1.1 } }), true);

    while (! audio.finished)
        displaytest::runMessageLoop (50);

    audio.join();
    displaytest::runMessageLoop (150);   // a few more ticks on the last block's values

    // The pitch display holds both lines of the phrase.
    int voiced = 0, corrected = 0;
    for (int i = 0; i < PitchDisplay::historySize; ++i)
    {
        const auto& e = displays.pitchDisplay.getHistoryEntry (i);
        voiced += e.pitch >= 0.0f ? 1 : 0;
        corrected += e.correctedPitch >= 0.0f && std::abs (e.correctedPitch - e.pitch) > 0.2f ? 1 : 0;
    }
    EXPECT_GT (voiced, 150) << "records of the 2.2 s phrase, one per 10 ms";
    EXPECT_GT (corrected, 50) << "corrected records that moved away from the input";
    EXPECT_EQ (tornRecords (displays.pitchDisplay), 0);

    const auto pitchImage = displaytest::render (displays.pitchDisplay);
    displaytest::savePng (pitchImage, "live-pitch-display");
    const juce::Rectangle<int> plot (54, 32, 892, 256);
    EXPECT_GT (countMatching (pitchImage, plot, isCorrectedLine), 200) << "the corrected line";
    EXPECT_GT (countMatching (pitchImage, plot, isInputLine), 200) << "the input line";
    EXPECT_FALSE (displays.pitchDisplay.hasVoicedInput() == false);

    // The tune meter names the target of the last note, live.
    EXPECT_TRUE (displays.tuneMeter.isLive());
    EXPECT_EQ (displays.tuneMeter.getNoteText(), "E4");
    EXPECT_TRUE (displays.tuneMeter.getStatusText().startsWith ("Eingang ")) << displays.tuneMeter.getStatusText();
    displaytest::savePng (displaytest::render (displays.tuneMeter), "live-tune-meter");

    // The output meter shows a level; the keyboard knows the current target note.
    EXPECT_GT (displays.outputMeter.getLevel(), 0.01f);
    EXPECT_GT (displays.outputMeter.getPeak(), 0.05f);
    const auto meterImage = displaytest::render (displays.outputMeter);
    EXPECT_GT (displaytest::countPixelsNot (meterImage, { 4, 60, 4, 80 }, juce::Colour (0xff061430), 20), 100) << "a bar";
    EXPECT_EQ ((displays.scaleKeyboard.getLastState() >> 12) & 0xff, 64 + 1);
    displaytest::savePng (displaytest::render (displays.scaleKeyboard), "live-scale-keyboard");
}

TEST (DisplayThreading, FramesReadWhileTheProducerWrites)
{
    // A producer that publishes numbered records as fast as it can, the way the engine does.
    MelodrosselungProcessor processor;
    PitchDisplay display (processor);
    display.setSize (960, 300);
    constexpr int total = 60000;
    std::atomic<bool> done { false };

    std::thread producer ([&]
    {
        for (int n = 0; n < total; ++n)
        {
            const auto scope = processor.pitchFifo.write (1);
            if (scope.blockSize1 > 0)
                processor.pitchFrames[scope.startIndex1] = { (float) n, (float) n + 0.5f };
            if (n % 64 == 0)
                std::this_thread::yield();
        }
        done = true;
    });

    const auto check = [&display]
    {
        float previous = -1.0f;
        for (int i = 0; i < PitchDisplay::historySize; ++i)
        {
            const auto& e = display.getHistoryEntry (i);
            if (e.pitch < 0.0f)
            {
                ASSERT_LT (previous, 0.0f) << "unwritten slots only before the first record";
                continue;
            }
            ASSERT_EQ (e.correctedPitch, e.pitch + 0.5f) << "a torn record at entry " << i;
            ASSERT_GT (e.pitch, previous) << "records out of order at entry " << i;
            previous = e.pitch;
        }
    };

    int ticks = 0;
    while (! done)
    {
        display.timerCallback();
        if (++ticks % 16 == 0)
            displaytest::render (display);
        check();
        if (testing::Test::HasFatalFailure())
            break;
    }

    producer.join();
    display.timerCallback();
    check();
    EXPECT_EQ (processor.pitchFifo.getNumReady(), 0);
    EXPECT_GT (ticks, 1);
}

TEST (DisplayThreading, AllDisplaysReadAndTheKeyboardWritesWhileTheEngineRuns)
{
    MelodrosselungProcessor processor;
    harness::prepare (processor, rate, 2, blockSize);
    Displays displays (processor);
    std::atomic<bool> stop { false };

    // Audio: a voice, with chords held and released on the MIDI input.
    std::thread audio ([&]
    {
        const auto voice = displaytest::sungPhrase (rate, { { 60.3, 0.5 }, { 62.6, 0.5 }, { 67.2, 0.5 } });
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop; ++block)
        {
            const auto start = (size_t) (block * blockSize) % (voice.size() - blockSize);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, voice.data() + start, blockSize);
            midi.clear();
            if (block % 40 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, 0.8f), 0);
            if (block % 40 == 20)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            processor.processBlock (buffer, midi);
        }
    });

    // Message thread: every display ticks and paints; the keyboard flips switches and the MIDI mode changes.
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    for (int round = 0; juce::Time::getMillisecondCounter() < until; ++round)
    {
        displays.tick();
        displays.paintAll();

        if (round % 5 == 0)
            displays.scaleKeyboard.toggleNote (round % 12);
        if (round % 17 == 0)
            harness::setParameter (processor, "midi", (float) (round % 3));

        ASSERT_EQ (tornRecords (displays.pitchDisplay), 0);
        ASSERT_TRUE (std::isfinite (displays.tuneMeter.getShownCents()));
        ASSERT_TRUE (std::isfinite (displays.outputMeter.getLevel()));
        ASSERT_TRUE (std::isfinite (displays.pitchDisplay.getViewCentre()));
    }

    stop = true;
    audio.join();
    EXPECT_TRUE (displays.pitchDisplay.hasVoicedInput());
}

TEST (PitchQueue, FloodWithNoDisplayThenOneOpens)
{
    MelodrosselungProcessor processor;
    harness::prepare (processor, rate, 2, blockSize);

    // 15 s of singing with nobody reading: about 1500 records, of which the queue keeps the first 1023.
    const auto voice = displaytest::sungPhrase (rate, { { 60.3, 5.0 }, { 72.4, 6.0 }, { 69.4, 4.0 } });
    harness::render (processor, voice, 2, blockSize);
    ASSERT_EQ (processor.pitchFifo.getNumReady(), MelodrosselungProcessor::pitchQueueSize - 1);

    // The records that wait, in queue order, looked at without taking them.
    std::vector<PitchFrame> waiting;
    {
        int s1, n1, s2, n2;
        processor.pitchFifo.prepareToRead (processor.pitchFifo.getNumReady(), s1, n1, s2, n2);
        waiting.insert (waiting.end(), processor.pitchFrames + s1, processor.pitchFrames + s1 + n1);
        waiting.insert (waiting.end(), processor.pitchFrames + s2, processor.pitchFrames + s2 + n2);
    }

    // A display opened now starts from them: its ring holds the newest 600.
    Displays displays (processor);
    displays.tick();
    EXPECT_EQ (processor.pitchFifo.getNumReady(), 0);

    for (int i = 0; i < PitchDisplay::historySize; ++i)
    {
        const auto& expected = waiting[waiting.size() - PitchDisplay::historySize + (size_t) i];
        const auto& entry = displays.pitchDisplay.getHistoryEntry (i);
        ASSERT_EQ (entry.pitch, expected.pitch) << "entry " << i;
        ASSERT_EQ (entry.correctedPitch, expected.correctedPitch) << "entry " << i;
    }

    // The view has started to glide toward the singing (C5 at the end of the waiting records).
    EXPECT_GT (displays.pitchDisplay.getViewCentre(), 64.0f);

    // The queue flows again: one more second arrives whole on the next tick.
    const auto writeIndexBefore = displays.pitchDisplay.getWriteIndex();
    harness::render (processor, std::vector<float> (voice.end() - (int) rate, voice.end()), 2, blockSize);
    const auto arrived = processor.pitchFifo.getNumReady();
    EXPECT_NEAR (arrived, 100, 2);
    displays.tick();
    EXPECT_EQ (displays.pitchDisplay.getWriteIndex(), (writeIndexBefore + arrived) % PitchDisplay::historySize);

    displays.paintAll();
    const auto image = displaytest::render (displays.pitchDisplay);
    displaytest::savePng (image, "pitch-display-after-flood");
    EXPECT_GT (countMatching (image, { 54, 32, 892, 256 }, isCorrectedLine), 200);
}

TEST (DisplayThreading, WholeEditorWhileAPhraseIsCorrected)
{
    // The picture of the whole editor with its displays live: taken while the last note is still sung.
    EditorUnderTest e;
    harness::prepare (e.processor, rate, 2, blockSize);
    AudioThread audio (e.processor, displaytest::sungPhrase (rate, { { 57.35, 0.55 }, { 59.7, 0.55 }, { 62.35, 0.55 },
                                                                     { 64.4, 0.55 }, { 62.3, 0.55 }, { 60.4, 0.8 } }), true);
    juce::Image image;

    while (! audio.finished)
    {
        displaytest::runMessageLoop (20);
        if (image.isNull() && audio.secondsPlayed > 3.3)
            image = renderEditor (*e.editor);
    }
    audio.join();

    ASSERT_TRUE (image.isValid()) << "the phrase ended before the picture was taken";
    saveRender (image, "editor-live");

    const auto warm = [] (juce::Colour c) { return c.getRed() > 220 && c.getGreen() > 100 && c.getBlue() < 110; };
    const auto count = [&image] (juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& match)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += match (image.getPixelAt (x, y)) ? 1 : 0;
        return n;
    };

    // Design coordinates (scale 1.0): the pitch plot, the tune meter's name, the keyboard, the meter's bar.
    EXPECT_GT (count ({ 264 + 54, 112 + 32, 892, 256 }, warm), 300) << "the corrected line";
    EXPECT_GT (count ({ 16 + 10, 112 + 26, 220, 86 }, warm), 200) << "the target note's name, live";
    EXPECT_GT (count ({ 540, 452, 670, 76 }, [] (juce::Colour c) { return nearColour (c, juce::Colour (0xffffcf3f), 6); }), 500)
        << "the current target note's key";
    EXPECT_GT (count ({ 1201, 600, 6, 120 }, [] (juce::Colour c) { return c.getBlue() > 150 || c.getRed() > 150; }), 60)
        << "the output level bar";
}

TEST (PitchQueue, FloodThenTheWholeEditorOpens)
{
    // As a host does it: the engine runs for a while with the window closed, then the window opens.
    auto processor = std::make_unique<MelodrosselungProcessor>();
    harness::prepare (*processor, rate, 2, blockSize);
    harness::render (*processor, displaytest::sungPhrase (rate, { { 62.3, 6.0 }, { 65.4, 6.0 } }), 2, blockSize);
    ASSERT_EQ (processor->pitchFifo.getNumReady(), MelodrosselungProcessor::pitchQueueSize - 1);

    auto editor = std::make_unique<MelodrosselungEditor> (*processor);
    displaytest::runMessageLoop (200);
    EXPECT_EQ (processor->pitchFifo.getNumReady(), 0) << "the editor's pitch display drained the queue";

    const auto image = renderEditor (*editor);
    saveRender (image, "editor-after-flood");
    int warm = 0;
    for (int y = 112 + 32; y < 112 + 288; ++y)
        for (int x = 264 + 54; x < 264 + 946; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            warm += c.getRed() > 220 && c.getGreen() > 100 && c.getBlue() < 110 ? 1 : 0;
        }
    EXPECT_GT (warm, 300) << "the waiting records drawn as the corrected line";

    editor.reset();
    processor.reset();
}
