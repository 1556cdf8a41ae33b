#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"
#include "MessageLoop.h"

#include <atomic>
#include <thread>

// Audio runs on its own thread, as in a host, while editors open and close on the message thread and
// their timers fire. Run in the sanitizer builds, this catches use after free, leaks and data races.
TEST (EditorLifecycle, OpenAndCloseManyTimesWhileAudioRuns)
{
    MelodrosselungProcessor processor;
    harness::prepare (processor, 48000.0, 2, 256);

    const auto voice = fixtures::vowel (48000.0, [] (double t) { return 220.0 * std::pow (2.0, std::sin (t * 6.0) / 12.0); },
                                        48000, fixtures::Vowel::a, 0.5f);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        size_t position = 0;
        while (running.load())
        {
            for (int i = 0; i < 256; ++i, position = (position + 1) % voice.size())
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, voice[position]);
            midi.clear();
            if (blocks % 50 == 10)
                midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);
            if (blocks % 50 == 40)
                midi.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
            processor.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    setPlainValue (processor, "midi", 1.0f);
    for (int round = 0; round < 20; ++round)
    {
        auto editor = std::make_unique<MelodrosselungEditor> (processor);
        editor->setSize (round % 2 == 0 ? 930 : 2480, round % 2 == 0 ? 570 : 1520);
        // Let the editor's and the displays' timers run for a while.
        runMessageLoopFor (round % 3 == 0 ? 120 : 15);
        if (round % 4 == 0)
            renderEditor (*editor);
        editor.reset();
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}

// The wrapper deletes the editor before the processor; a processor that is never prepared, or whose
// editor outlives many parameter changes, must still tear down cleanly.
TEST (EditorLifecycle, EditorOfAnUnpreparedProcessorAndProgramChangesWhileOpen)
{
    for (int program = 0; program < 11; ++program)
    {
        MelodrosselungProcessor processor;
        auto editor = std::make_unique<MelodrosselungEditor> (processor);
        processor.setCurrentProgram (program);
        runMessageLoopFor (5);
        editor->timerCallback();
        EXPECT_EQ (editor->getKnob (0).slider.getValue(), plainValue (processor, "retune"));
        editor.reset();
    }
}
