/*
 * Counts heap allocations and lock acquisitions made on the current thread while an
 * AllocationGuard is alive. It replaces the global operator new and delete and, in glibc builds
 * without sanitizers, malloc, calloc, realloc and three pthread lock functions. Each replacement
 * bumps a thread-local counter only while the thread's counting flag is set, then hands the call
 * to the real allocator or lock. A guard records the counters when it is built and reports the
 * growth since then, so guards can nest. Work done on other threads is never counted.
 */
#include "AllocationGuard.h"

#include <cstdlib>
#include <new>

#ifdef _WIN32
 #include <malloc.h>
#endif

// JUCE's containers and juce::MidiMessage allocate with std::malloc rather than operator new, so the
// C allocation functions are counted too. They hand the work to glibc's own entry points, which keeps
// free() the library's. Sanitizer builds keep their runtime's malloc (operator new is still counted).
#if defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer) || __has_feature (memory_sanitizer)
  #define ALLOCATION_GUARD_SANITIZED 1
 #endif
#endif
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 // GCC signals sanitizers through predefined macros instead of __has_feature, so both checks set
 // the same flag.
 #define ALLOCATION_GUARD_SANITIZED 1
#endif
#if defined (ALLOCATION_GUARD_SANITIZED)
 // whyMallocIsNotCounted also returns this reason.
 #define ALLOCATION_GUARD_BLIND_SPOT "the sanitizer runtime owns malloc and the lock functions"
#elif ! defined (__GLIBC__)
 #define ALLOCATION_GUARD_BLIND_SPOT "malloc and the lock functions are replaced only with glibc"
 #pragma message ("AllocationGuard counts operator new only here: " ALLOCATION_GUARD_BLIND_SPOT)
#else
 #define ALLOCATION_GUARD_COUNTS_MALLOC 1
extern "C"
{
    // These are glibc's own entry points. Calling them keeps the malloc replacement below from
    // counting itself or calling itself.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
}
#endif

namespace
{
    // Each thread has its own flag and counters, so a guard on one thread sees only that thread's
    // work.
    thread_local bool counting = false;
    thread_local std::size_t allocationCount = 0;
    thread_local std::size_t lockCount = 0;

    void* allocate (std::size_t size)
    {
        if (counting)
            ++allocationCount;

       #ifdef ALLOCATION_GUARD_COUNTS_MALLOC
        // A zero-size request becomes one byte, so that operator new still returns a distinct
        // non-null pointer. Failure throws bad_alloc, as operator new must.
        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
       #else
        if (auto* p = std::malloc (size == 0 ? 1 : size))
       #endif
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (counting)
            ++allocationCount;

        const auto align = static_cast<std::size_t> (alignment);
        // aligned_alloc needs a size that is a multiple of the alignment. For example, 40 bytes at
        // an alignment of 32 become 64. A zero request asks for one alignment unit.
        const auto rounded = (size + align - 1) / align * align;

       #ifdef _WIN32
        if (auto* p = _aligned_malloc (rounded == 0 ? align : rounded, align))
       #else
        if (auto* p = std::aligned_alloc (align, rounded == 0 ? align : rounded))
       #endif
            return p;

        throw std::bad_alloc();
    }

    // The Windows C library has no aligned_alloc; its aligned blocks go back through their own function.
    void freeAligned (void* p) noexcept
    {
       #ifdef _WIN32
        _aligned_free (p);
       #else
        std::free (p);
       #endif
    }
}

// wasActive keeps the outer state, so that the end of a nested guard does not switch counting off
// for the guard around it.
AllocationGuard::AllocationGuard() : startCount (allocationCount), startLocks (lockCount), wasActive (counting)
{
    counting = true;
}

AllocationGuard::~AllocationGuard()
{
    counting = wasActive;
}

bool AllocationGuard::countsMalloc()
{
   #ifdef ALLOCATION_GUARD_COUNTS_MALLOC
    return true;
   #else
    return false;
   #endif
}

const char* AllocationGuard::whyMallocIsNotCounted()
{
   #ifdef ALLOCATION_GUARD_BLIND_SPOT
    return "only operator new is counted: " ALLOCATION_GUARD_BLIND_SPOT;
   #else
    return "";
   #endif
}

// The difference is measured on the thread where the guard was built.
std::size_t AllocationGuard::allocations() const
{
    return allocationCount - startCount;
}

std::size_t AllocationGuard::locks() const
{
    return lockCount - startLocks;
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the bad_alloc into a null pointer.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

// allocate takes memory from malloc, so std::free releases it. free is not replaced, so releases
// are never counted.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
// Aligned blocks must go through freeAligned, because on Windows blocks from _aligned_malloc
// cannot be passed to free.
void operator delete (void* p, std::align_val_t) noexcept { freeAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { freeAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { freeAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { freeAligned (p); }

#ifdef ALLOCATION_GUARD_COUNTS_MALLOC
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        if (counting)
            ++allocationCount;
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        if (counting)
            ++allocationCount;
        return __libc_calloc (count, size);
    }

    // Every realloc call is counted, including shrinking calls and calls with a null pointer.
    void* realloc (void* p, std::size_t size) noexcept
    {
        if (counting)
            ++allocationCount;
        return __libc_realloc (p, size);
    }
}
#endif

#ifdef ALLOCATION_GUARD_COUNTS_MALLOC
// Mutex and read-write lock acquisitions (std::mutex, juce::CriticalSection, juce::ReadWriteLock ...)
// are counted the same way; the calls go on to the C library's own functions.
#include <dlfcn.h>
#include <pthread.h>

namespace
{
    template <typename Function>
    Function nextDefinition (const char* name)
    {
        // RTLD_NEXT finds the next definition of the name after this one, the C library's, so the
        // wrappers can call through without calling themselves.
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }
}

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
    {
        // The function-local static is resolved once, on the first call, and C++ makes that
        // initialization thread-safe.
        static const auto next = nextDefinition<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
        if (counting)
            ++lockCount;
        return next (mutex);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* lock) noexcept
    {
        static const auto next = nextDefinition<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
        if (counting)
            ++lockCount;
        return next (lock);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* lock) noexcept
    {
        static const auto next = nextDefinition<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
        if (counting)
            ++lockCount;
        return next (lock);
    }
}
#endif
