#pragma once

#include <cstddef>

// Counts heap allocations and lock acquisitions made on the current thread while a guard is alive.
// The test binary replaces the global operator new, so every C++ allocation on a guarded thread is
// counted; with glibc (outside sanitizer builds) malloc, calloc, realloc and the pthread mutex and
// read-write lock calls are counted as well.
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    std::size_t allocations() const;
    std::size_t locks() const;

    // False in sanitizer builds, whose runtime owns malloc: there only operator new is counted.
    static bool countsMalloc();

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

private:
    std::size_t startCount;
    std::size_t startLocks;
    bool wasActive;
};
