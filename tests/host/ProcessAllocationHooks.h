#pragma once

// Counts every heap allocation and release that the calling thread makes while
// it is marked, wherever the call comes from: this executable exports
// operator new and delete in all their forms and the C allocator's functions
// (malloc, calloc, realloc, free, posix_memalign, aligned_alloc, memalign,
// valloc, pvalloc), so a plug-in library that the process loads later binds
// to them too. Only glibc's own allocator is behind them. It can also make
// operator new fail on a thread, as when memory runs out.
//
// Nothing here allocates while a thread is marked: the records are fixed, and
// only one thread is marked at a time.

#include <cstddef>
#include <string>

namespace allocation
{
enum class Kind
{
    operatorNew,
    operatorNewArray,
    operatorNewAligned,
    operatorDelete,
    operatorDeleteArray,
    operatorDeleteAligned,
    malloc,
    calloc,
    realloc,
    free,
    posixMemalign,
    alignedAlloc,
    memalign,
    valloc,
    count
};

const char* name (Kind kind);

// Marks the calling thread for as long as it lives; not nested.
class ScopedCount
{
public:
    ScopedCount();
    ~ScopedCount();

    ScopedCount (const ScopedCount&) = delete;
    ScopedCount& operator= (const ScopedCount&) = delete;
};

// While it lives, every operator new on the calling thread throws
// std::bad_alloc (and the nothrow forms give null), as when memory runs out;
// the C allocator goes on as usual.
class ScopedRefusal
{
public:
    ScopedRefusal();
    ~ScopedRefusal();

    ScopedRefusal (const ScopedRefusal&) = delete;
    ScopedRefusal& operator= (const ScopedRefusal&) = delete;
};

// Calls made on marked threads since the last reset, of one kind or all.
std::size_t calls (Kind kind);
std::size_t totalCalls();

// Clears the counts and the recorded call stacks.
void reset();

// The counts since the last reset by kind, then each distinct call stack with
// its kind and number of calls, each frame as library(symbol+offset); the
// offsets of a library without exported symbols are for addr2line.
std::string describe();

// Whether a recorded call stack passes through the library that holds `address`.
bool anyCallFrom (const void* address);

// The unwinder loads a library of its own the first time it runs; this does
// that before any thread is marked.
void prepare();
} // namespace allocation
