#include "MessageLoop.h"

#include <juce_events/juce_events.h>

namespace juce
{
    // The framework's own step of its message loop (the one runDispatchLoopUntil repeats): dispatches one
    // waiting message and returns true, or returns false at once when none waits.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

void runMessageLoopFor (int milliseconds)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    while (juce::Time::getMillisecondCounterHiRes() < end);
}
