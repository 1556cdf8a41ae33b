#pragma once

#include <cstddef>

// Counts heap allocations made on the current thread while a guard is alive. The test binary
// replaces the global operator new, so every C++ allocation on a guarded thread is counted; with
// glibc (outside sanitizer builds) malloc, calloc and realloc are counted as well.
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    std::size_t allocations() const;

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

private:
    std::size_t startCount;
    bool wasActive;
};
