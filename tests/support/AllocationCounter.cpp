/*
 * Takes over malloc, its relatives and operator new and delete, counts the calls on a thread whose
 * counting flag is on, then forwards to glibc. AllocationScope turns the flag on and reports how
 * far the thread's running totals have moved since it opened. Sanitizer builds compile the stubs
 * at the end instead.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#if ! BM_SANITIZED

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);

namespace
{
// Per thread, so no locking is needed and other threads do not disturb a count; a scope must be
// read on the thread that opened it.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long releaseCalls = 0;

inline void note() noexcept
{
    if (counting) ++allocations;
}

inline void noteRelease() noexcept
{
    if (counting) ++releaseCalls;
}
}

extern "C" void* malloc (size_t n)
{
    note();
    return __libc_malloc (n);
}

extern "C" void* calloc (size_t a, size_t b)
{
    note();
    return __libc_calloc (a, b);
}

extern "C" void* realloc (void* p, size_t n)
{
    note();
    return __libc_realloc (p, n);
}

extern "C" void free (void* p)
{
    noteRelease();
    __libc_free (p);
}

void* operator new (size_t n)
{
    note();
    // Goes straight to glibc, because calling malloc would count this allocation twice. Zero bytes
    // become one, since operator new may not return null for them.
    if (void* p = __libc_malloc (n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc (n == 0 ? 1 : n);
}
void* operator new[] (size_t n, const std::nothrow_t& t) noexcept { return operator new (n, t); }
void operator delete (void* p) noexcept
{
    noteRelease();
    __libc_free (p);
}
void operator delete[] (void* p) noexcept { operator delete (p); }
void operator delete (void* p, size_t) noexcept { operator delete (p); }
void operator delete[] (void* p, size_t) noexcept { operator delete (p); }

namespace testsupport
{

// The totals are never reset: a scope opened at 7 that now sees 10 reports 3. Closing a scope
// stops counting for the whole thread, so scopes must not be nested.
AllocationScope::AllocationScope() : startCount (allocations), startReleases (releaseCalls) { counting = true; }
AllocationScope::~AllocationScope() { counting = false; }
long AllocationScope::count() const { return allocations - startCount; }
long AllocationScope::releases() const { return releaseCalls - startReleases; }
bool AllocationScope::available() { return true; }

}  // namespace testsupport

#else

namespace testsupport
{

AllocationScope::AllocationScope() : startCount (0), startReleases (0) {}
AllocationScope::~AllocationScope() = default;
long AllocationScope::count() const { return 0; }
long AllocationScope::releases() const { return 0; }
bool AllocationScope::available() { return false; }

}  // namespace testsupport

#endif
