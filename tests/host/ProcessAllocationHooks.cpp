/*
 * Puts the process's heap entry points in front of glibc's own allocator and records each call
 * made on a marked thread before passing it to the matching __libc_ function. Every hook goes
 * through note, which bumps a per-kind atomic count and groups the caller's backtrace into a fixed
 * table of sixteen records, counting the calls it cannot place there separately. The operator new
 * forms go through allocateOrThrow or allocateAlignedOrThrow, which also obey the per-thread
 * refusal flag, and the operator delete forms go through release. reset clears the tallies, and
 * describe and anyCallFrom read them afterwards. prepare is meant to run before any thread is
 * marked.
 */
#include "ProcessAllocationHooks.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>

// glibc's allocator under its own names, which nothing else binds to.
extern "C"
{
// These reach glibc directly; calling malloc or free from inside the hooks would run them through
// note again.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
}

namespace allocation
{
namespace
{
// Once this many distinct stacks are stored, calls from any further stack only raise unrecorded.
constexpr int maxRecords = 16;
// backtrace keeps at most this many return addresses, so stacks that differ only deeper than this
// share one record.
constexpr int maxFrames = 40;

// Each distinct call stack once, with the number of calls that took it.
struct Record
{
    Kind kind;
    // Size of the first call only; later calls on the same stack just raise calls.
    std::size_t size;
    std::size_t calls;
    // Number of valid entries in stack.
    int frames;
    void* stack[maxFrames];
};

// Indexed by (int) Kind, so Kind::count gives the length.
std::atomic<std::size_t> counts[(int) Kind::count];
int distinct = 0;
std::size_t unrecorded = 0;
Record records[maxRecords];

// Static TLS of the executable: reading it never allocates.
thread_local bool marked = false;
// Set while note runs, so an allocation made by backtrace itself returns at once instead of
// recursing.
thread_local bool inside = false;
// Only the operator new helpers read this; the C functions ignore it.
thread_local bool refusing = false;

void note (Kind kind, std::size_t size) noexcept
{
    if (! marked || inside)
        return;

    inside = true;
    counts[(int) kind].fetch_add (1);

    void* stack[maxFrames];
    // Frame 0 is always a return address inside note, so comparisons and describe start at frame
    // 1.
    const int frames = backtrace (stack, maxFrames);
    bool found = false;

    // Only the marked thread writes the records.
    for (int i = 0; i < distinct && ! found; ++i)
    {
        auto& r = records[i];

        // Two malloc(24) calls from the same call site match here and leave one record with calls
        // 2 and size 24.
        if (r.kind == kind && r.frames == frames && std::equal (stack + 1, stack + frames, r.stack + 1))
        {
            ++r.calls;
            found = true;
        }
    }

    if (! found && distinct < maxRecords)
    {
        auto& r = records[distinct++];
        // The {} zeroes the whole stack array before the captured frames are copied over it.
        r = { kind, size, 1, frames, {} };
        std::copy (stack, stack + frames, r.stack);
    }
    else if (! found)
    {
        ++unrecorded;
    }

    inside = false;
}

void* allocateOrThrow (Kind kind, std::size_t size)
{
    note (kind, size);

    if (refusing)
        throw std::bad_alloc();

    // A request of 0 bytes becomes 1, so a null result from glibc always means failure and turns
    // into bad_alloc.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (Kind kind, std::size_t size, std::align_val_t alignment)
{
    note (kind, size);

    if (refusing)
        throw std::bad_alloc();

    // The alignment enum is passed to memalign as a plain byte count.
    if (void* p = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void release (Kind kind, void* p) noexcept
{
    if (p == nullptr)
        return;

    // Releasing null is not counted, just as free skips counting null below.
    note (kind, 0);
    __libc_free (p);
}

// Gives "?" when dladdr cannot place the address; otherwise file(symbol+0xoffset), or
// file(+0xoffset) from the library's load base when no symbol is found. For example, an address
// 0x40 past its symbol's start prints as "+0x40".
std::string frameText (void* address)
{
    Dl_info info {};

    if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return "?";

    std::ostringstream out;
    out << info.dli_fname;

    if (info.dli_sname != nullptr)
    {
        int status = 0;
        char* demangled = abi::__cxa_demangle (info.dli_sname, nullptr, nullptr, &status);
        out << "(" << (status == 0 ? demangled : info.dli_sname) << "+0x" << std::hex
            << ((const char*) address - (const char*) info.dli_saddr) << ")";
        // __cxa_demangle returns a malloc'd buffer or null, and freeing null does nothing.
        std::free (demangled);
    }
    else
    {
        out << "(+0x" << std::hex << ((const char*) address - (const char*) info.dli_fbase) << ")";
    }

    return out.str();
}
} // namespace

const char* name (Kind kind)
{
    static const char* const names[] = { "operator new", "operator new[]", "aligned operator new",
                                         "operator delete", "operator delete[]", "aligned operator delete",
                                         "malloc", "calloc", "realloc", "free", "posix_memalign",
                                         "aligned_alloc", "memalign", "valloc" };
    // Keeps the table the same length as Kind, so each value has a name.
    static_assert (std::size (names) == (size_t) Kind::count);
    return names[(int) kind];
}

// The flag is set, not counted, so a nested ScopedCount would end marking when the inner one is
// destroyed.
ScopedCount::ScopedCount() { marked = true; }
ScopedCount::~ScopedCount() { marked = false; }

ScopedRefusal::ScopedRefusal() { refusing = true; }
ScopedRefusal::~ScopedRefusal() { refusing = false; }

std::size_t calls (Kind kind) { return counts[(int) kind].load(); }

std::size_t totalCalls()
{
    std::size_t total = 0;

    for (const auto& c : counts)
        total += c.load();

    return total;
}

void reset()
{
    for (auto& c : counts)
        c.store (0);

    // Old records stay in the array but are ignored, since every reader stops at distinct.
    distinct = 0;
    unrecorded = 0;
}

std::string describe()
{
    std::ostringstream out;

    for (int k = 0; k < (int) Kind::count; ++k)
        if (counts[k].load() > 0)
            out << (out.tellp() > 0 ? ", " : "") << name ((Kind) k) << " " << counts[k].load();

    out << "\n";

    for (int i = 0; i < distinct; ++i)
    {
        const auto& r = records[i];
        out << r.calls << " x " << name (r.kind) << " (" << r.size << " bytes the first time)\n";

        // Frame 0 is note() itself.
        for (int f = 1; f < r.frames; ++f)
            out << "    " << frameText (r.stack[f]) << "\n";
    }

    if (unrecorded > 0)
        out << unrecorded << " more calls from other call stacks\n";

    return out.str();
}

bool anyCallFrom (const void* address)
{
    Dl_info target {};

    // An address that dladdr cannot place matches nothing.
    if (dladdr (address, &target) == 0)
        return false;

    for (int i = 0; i < distinct; ++i)
    {
        for (int f = 0; f < records[i].frames; ++f)
        {
            Dl_info info {};

            // Frames are matched by load base, so any frame in the same loaded object counts,
            // whatever its symbol.
            if (dladdr (records[i].stack[f], &info) != 0 && info.dli_fbase == target.dli_fbase)
                return true;
        }
    }

    return false;
}

void prepare()
{
    void* frames[4];
    // The first backtrace may load the unwinder's library and allocate; doing it here, before
    // marking, keeps that out of the counts.
    backtrace (frames, 4);
}
} // namespace allocation

using allocation::Kind;

// The C allocator. glibc's own functions call these too.
extern "C"
{
void* malloc (std::size_t size)
{
    allocation::note (Kind::malloc, size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    // The counted size is the product; the call itself gets both arguments.
    allocation::note (Kind::calloc, count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    allocation::note (Kind::realloc, size);
    return __libc_realloc (p, size);
}

void* reallocarray (void* p, std::size_t count, std::size_t size)
{
    std::size_t bytes = 0;

    // On overflow nothing is counted; otherwise the call is counted once, as realloc, through the
    // hook above.
    if (__builtin_mul_overflow (count, size, &bytes))
    {
        errno = ENOMEM;
        return nullptr;
    }

    return realloc (p, bytes);
}

void free (void* p)
{
    // Null is still handed to glibc but is not counted.
    if (p != nullptr)
        allocation::note (Kind::free, 0);

    __libc_free (p);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    // Counted before the checks, so a call rejected with EINVAL is counted too. An alignment of 24
    // passes the pointer-size test on 64-bit but fails the power-of-two test, because 24 & 23 is
    // 16.
    allocation::note (Kind::posixMemalign, size);

    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;

    void* p = __libc_memalign (alignment, size);

    if (p == nullptr)
        return ENOMEM;

    *result = p;
    // On failure *result is left as the caller had it.
    return 0;
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    allocation::note (Kind::alignedAlloc, size);
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    allocation::note (Kind::memalign, size);
    return __libc_memalign (alignment, size);
}

void* valloc (std::size_t size)
{
    allocation::note (Kind::valloc, size);
    return __libc_valloc (size);
}

// Counted with valloc: both give whole pages.
void* pvalloc (std::size_t size)
{
    // Its calls land under Kind::valloc, so name() has no separate pvalloc entry.
    allocation::note (Kind::valloc, size);
    return __libc_pvalloc (size);
}
}

// Every form of operator new and delete.
void* operator new (std::size_t size) { return allocation::allocateOrThrow (Kind::operatorNew, size); }
void* operator new[] (std::size_t size) { return allocation::allocateOrThrow (Kind::operatorNewArray, size); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // Catching bad_alloc here is what makes ScopedRefusal give null through the nothrow forms.
    try { return allocation::allocateOrThrow (Kind::operatorNew, size); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocation::allocateOrThrow (Kind::operatorNewArray, size); } catch (...) { return nullptr; }
}

void* operator new (std::size_t size, std::align_val_t a) { return allocation::allocateAlignedOrThrow (Kind::operatorNewAligned, size, a); }
// Array and scalar aligned forms share one kind.
void* operator new[] (std::size_t size, std::align_val_t a) { return allocation::allocateAlignedOrThrow (Kind::operatorNewAligned, size, a); }

void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocation::allocateAlignedOrThrow (Kind::operatorNewAligned, size, a); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocation::allocateAlignedOrThrow (Kind::operatorNewAligned, size, a); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { allocation::release (Kind::operatorDelete, p); }
void operator delete[] (void* p) noexcept { allocation::release (Kind::operatorDeleteArray, p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { allocation::release (Kind::operatorDelete, p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { allocation::release (Kind::operatorDeleteArray, p); }
// The size and nothrow arguments are ignored; only the pointer matters to glibc.
void operator delete (void* p, std::size_t) noexcept { allocation::release (Kind::operatorDelete, p); }
void operator delete[] (void* p, std::size_t) noexcept { allocation::release (Kind::operatorDeleteArray, p); }
// Aligned blocks come from __libc_memalign, and release frees them with __libc_free like any other
// block.
void operator delete (void* p, std::align_val_t) noexcept { allocation::release (Kind::operatorDeleteAligned, p); }
void operator delete[] (void* p, std::align_val_t) noexcept { allocation::release (Kind::operatorDeleteAligned, p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { allocation::release (Kind::operatorDeleteAligned, p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { allocation::release (Kind::operatorDeleteAligned, p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { allocation::release (Kind::operatorDeleteAligned, p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { allocation::release (Kind::operatorDeleteAligned, p); }
