#pragma once

#include <cstddef>

// Counts heap allocations and lock acquisitions made on the current thread while a guard is alive.
// The test binary replaces the global operator new, so every C++ allocation on a guarded thread is
// counted everywhere. Only with glibc, outside sanitizer builds, are malloc, calloc, realloc and the
// pthread mutex and read-write lock calls counted as well; elsewhere an allocation through malloc (as
// JUCE's containers make) or a lock goes unseen, and countsMalloc() says so.
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    std::size_t allocations() const;
    std::size_t locks() const;

    // False where only operator new is counted: in sanitizer builds, whose runtime owns malloc and
    // the lock functions, and with any C library other than glibc.
    static bool countsMalloc();

    // Why malloc and locks are not counted in this build; empty where they are.
    static const char* whyMallocIsNotCounted();

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

private:
    std::size_t startCount;
    std::size_t startLocks;
    bool wasActive;
};
