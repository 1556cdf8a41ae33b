/*
 * Checks that AllocationGuard counts what the current thread allocates and locks, and nothing from
 * other threads. Each entry in a table of small workloads says whether it should allocate and
 * whether it allocates through malloc. Each workload runs under a fresh guard. The operator new
 * cases always run. The malloc cases run only where countsMalloc() is true, and are otherwise
 * skipped with the guard's reason. Other tests show that a second thread's allocations leave the
 * outer count unchanged, and that mutex locks count while an atomic increment does not.
 */
#include <gtest/gtest.h>

#include "AllocationGuard.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    // Keeps the optimiser from removing an allocation whose result is never used.
    void* volatile escape = nullptr;
}

namespace
{
    // allocates chooses the check: at least one counted allocation, or exactly none. throughMalloc
    // chooses which of the two tests runs the case.
    struct AllocationCase { const char* what; std::function<void()> work; bool allocates; bool throughMalloc; };

    std::vector<AllocationCase> allocationCases()
    {
        // Static, so the SysEx source bytes are allocated once, on the first call, before any
        // guard exists; only the message's own copy falls inside the guard.
        static std::vector<juce::uint8> sysExData (100, 0x22);

        // The note-on case is expected to make no allocation at all, while the 100-byte SysEx case
        // must allocate.
        return {
            { "operator new", [] { auto* p = new int (1); escape = p; delete p; }, true, false },
            { "std::malloc", [] { auto* p = std::malloc (64); escape = p; std::free (p); }, true, true },
            { "juce::HeapBlock", [] { juce::HeapBlock<float> block (256); escape = block.get(); }, true, true },
            { "juce::MidiMessage holding a SysEx", [] { juce::MidiMessage m = juce::MidiMessage::createSysExMessage (sysExData.data(), 100); }, true, true },
            { "juce::MidiMessage note-on", [] { juce::MidiMessage m = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100); }, false, false },
            { "arithmetic only", [] { volatile int x = 1; x = x + 1; }, false, false },
        };
    }

    // Runs only the cases whose throughMalloc matches the argument, each under its own guard.
    void expectCounts (bool throughMalloc)
    {
        for (const auto& c : allocationCases())
        {
            if (c.throughMalloc != throughMalloc)
                continue;

            SCOPED_TRACE (c.what);
            std::size_t counted = 0;
            {
                AllocationGuard guard;
                c.work();
                // Read while the guard is still alive; once it is destroyed the count is no longer
                // for this span.
                counted = guard.allocations();
            }
            // Allocating cases need only one counted allocation or more, so a workload that
            // allocates several times still passes.
            if (c.allocates)
                EXPECT_GE (counted, 1u);
            else
                EXPECT_EQ (counted, 0u);
        }
    }
}

TEST (AllocationGuard, CountsOperatorNew)
{
    expectCounts (false);
}

TEST (AllocationGuard, CountsMallocAndJuceAllocations)
{
    if (! AllocationGuard::countsMalloc())
        GTEST_SKIP() << AllocationGuard::whyMallocIsNotCounted();

    EXPECT_STREQ (AllocationGuard::whyMallocIsNotCounted(), "");
    expectCounts (true);
}

// The other thread allocates a 1000-int vector under its own guard. This thread's guard must show
// no change between starting the thread and joining it.
TEST (AllocationGuard, CountsOnlyTheGuardedThread)
{
    AllocationGuard guard;
    std::size_t before = 0;
    std::size_t otherThreadCount = 0;

    // The thread object is made before and joined after the measured span of this thread.
    std::thread other ([&otherThreadCount]
    {
        AllocationGuard inner;
        std::vector<int> v (1000, 1);
        otherThreadCount = inner.allocations();
    });
    // Sampled after the std::thread is built, so any allocation made by constructing the thread is
    // not part of the compared span.
    before = guard.allocations();
    other.join();

    EXPECT_GE (otherThreadCount, 1u);
    EXPECT_EQ (guard.allocations(), before);
}

TEST (AllocationGuard, CountsLocks)
{
    if (! AllocationGuard::countsMalloc())
        GTEST_SKIP() << AllocationGuard::whyMallocIsNotCounted();

    std::mutex mutex;
    juce::CriticalSection section;
    std::atomic<int> value { 0 };

    // Created after the mutex, CriticalSection and atomic, so their construction does not count.
    // Each lock taken adds exactly one, giving 1 and then 2.
    AllocationGuard guard;
    { std::lock_guard<std::mutex> lock (mutex); }
    EXPECT_EQ (guard.locks(), 1u);
    { const juce::ScopedLock lock (section); }
    EXPECT_EQ (guard.locks(), 2u);
    // The atomic increment must leave the lock count at 2.
    value.fetch_add (1);
    EXPECT_EQ (guard.locks(), 2u) << "an atomic operation is not a lock";
}
