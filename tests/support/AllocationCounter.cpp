/*
 * Replaces the global operator new and operator delete so that every allocation goes through one
 * of two allocators, each of which raises a thread-local count while at least one
 * ScopedAllocationCounter is alive on that thread. A counter reads how far the count has grown
 * since it was made. Nested counters share that count, and deletes are never counted. Aligned
 * blocks go back through freeAligned, and plain blocks through std::free.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
 #include <malloc.h>
#endif

namespace
{
// This count is never reset; each counter reports the difference from its own starting value.
thread_local std::size_t allocations = 0;
// This is the number of live counters on this thread; counting is on while it is above 0.
thread_local int openCounters = 0;

void* allocate (std::size_t size)
{
    if (openCounters > 0)
        ++allocations;

    // A zero-byte request becomes 1 byte, so malloc never returns null for a successful
    // allocation.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (openCounters > 0)
        ++allocations;

    const auto a = static_cast<std::size_t> (alignment);
    // aligned_alloc needs a size that is a multiple of the alignment: with a size of 20 and an
    // alignment of 16, (20 + 15) / 16 * 16 gives 32.
    const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;

   #if defined(_WIN32)
    // Windows' C runtime has no aligned_alloc; its aligned blocks need their own free.
    void* p = _aligned_malloc (rounded, a);
   #else
    void* p = std::aligned_alloc (a, rounded);
   #endif

    if (p != nullptr)
        return p;

    throw std::bad_alloc();
}

void freeAligned (void* p) noexcept
{
   #if defined(_WIN32)
    _aligned_free (p);
   #else
    std::free (p);
   #endif
}
} // namespace

ScopedAllocationCounter::ScopedAllocationCounter() : startCount (allocations) { ++openCounters; }
ScopedAllocationCounter::~ScopedAllocationCounter() { --openCounters; }
std::size_t ScopedAllocationCounter::count() const { return allocations - startCount; }

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The bad_alloc thrown by allocate becomes nullptr, as the nothrow forms require.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t al) { return allocateAligned (size, al); }
void* operator new[] (std::size_t size, std::align_val_t al) { return allocateAligned (size, al); }

// Plain new comes from malloc in allocate, so plain delete frees with std::free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
// Aligned blocks must be freed by the call that matches the platform's aligned allocator.
void operator delete (void* p, std::align_val_t) noexcept { freeAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { freeAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { freeAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { freeAligned (p); }
