// The real-time watch (see RealtimeWatch.h). Everything here runs inside the
// allocator and the lock functions of the whole process, so it never
// allocates or locks through them: its state is atomics, fixed tables and
// thread-local flags of the initial-exec kind (no allocation on first use),
// and what the stack unwinder calls while it works is not counted.

#undef _FORTIFY_SOURCE
#include "RealtimeWatch.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

// Functions that carry the C library's and the C++ runtime's own names stand in front of them:
// they look at the calling thread's flags, record the call through note() when the thread is
// inside and not busy, and pass it on. note() decides from the stack whether the call counts, adds
// to the total of its kind and files it in a fixed table of sites, which zarnet_rt_sites() copies
// out. The mutex lock does more, because it also has to tell contended and shared mutexes apart. A
// reset drops the code ranges as well, so they are registered after it.
#define ZRT_EXPORT extern "C" __attribute__ ((visibility ("default")))

// glibc's own names for its allocator. They need no dlsym lookup, so the allocator functions below
// can forward from the first allocation of the process on.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
__thread bool inside __attribute__ ((tls_model ("initial-exec"))) = false;
// While this is set, calls this thread makes through our entry points are forwarded uncounted.
// Without it, an allocation or lock made by backtrace() would enter note() again and recurse.
__thread bool busy __attribute__ ((tls_model ("initial-exec"))) = false;  // in our own bookkeeping

std::atomic<long> counts[zarnetRtKinds];

// Sites: claimed by a compare-and-swap on `key`, never given back until a reset.
constexpr int maxSites = 256;
// One site of one kind. `key` claims the slot, `ready` says that `site` has been filled in, and
// the running count stays in the atomic, because `site.count` is only set in the copies handed
// out.
struct Slot
{
    std::atomic<uintptr_t> key { 0 };  // site address, with the kind in the low bits' place
    std::atomic<bool> ready { false };
    std::atomic<long> count { 0 };
    ZarnetRtSite site;
};
Slot slots[maxSites];

// The code whose calls count.
constexpr int maxRanges = 4;
// Parallel arrays: entry i holds a range only when i is below rangeCount.
std::atomic<uintptr_t> rangeBegin[maxRanges], rangeEnd[maxRanges];
std::atomic<int> rangeCount { 0 };

// The mutexes the watched code locks inside processBlock.
constexpr int maxMutexes = 128;
// Kept and compared by address only; nothing here dereferences them.
std::atomic<const void*> mutexes[maxMutexes];
std::atomic<int> mutexCount { 0 };
std::atomic<bool> watching { false };

// True when the address lies in one of the registered half-open ranges. With a range from 0x1000
// to 0x2000, 0x1000 is inside and 0x2000 is not.
bool inWatchedCode (uintptr_t address)
{
    const int n = std::min (rangeCount.load (std::memory_order_acquire), maxRanges);
    for (int i = 0; i < n; ++i)
        if (address >= rangeBegin[i].load (std::memory_order_relaxed)
            && address < rangeEnd[i].load (std::memory_order_relaxed))
            return true;
    return false;
}

/** The calling stack (this function's frames left out). */
struct Stack
{
    // Room for the frames a site keeps plus a few more, because the first two are skipped before
    // the copy.
    void* frames[zarnetRtMaxFrames + 3];
    int count = 0;
    int first = 0;
};

/** Counts a call of `kind` made from `caller`; returns whether it was the
    watched code's (or `always`). Nothing here allocates or locks through our
    entry points (`busy` keeps the unwinder's own calls out). */
bool note (int kind, const char* function, const void* caller, const void* object = nullptr, bool always = false)
{
    busy = true;
    uintptr_t site = (uintptr_t) caller;
    Stack stack;
    bool counted = true;
    // The stack is walked only when there are ranges to compare it with. With none, every call
    // counts, its site is the caller and `stack.count` stays 0.
    if (rangeCount.load (std::memory_order_acquire) > 0)
    {
        stack.count = backtrace (stack.frames, zarnetRtMaxFrames + 3);
        // The minimum keeps `first` from passing `count` when the unwinder returns fewer than two
        // frames, so the frame count worked out below cannot go negative.
        stack.first = std::min (stack.count, 2);  // note() and the entry point
        counted = false;
        // Frames run from the innermost outwards, so the first match is the watched code nearest
        // to the call. If the plugin calls a library that allocates, the site is the plugin's call
        // into that library.
        for (int i = stack.first; i < stack.count && ! counted; ++i)
            if (inWatchedCode ((uintptr_t) stack.frames[i]))
            {
                site = (uintptr_t) stack.frames[i];
                counted = true;
            }
        // With `always`, a call without a watched frame still counts and keeps the caller as its
        // site.
        counted = counted || always;
    }
    if (! counted)
    {
        counts[zarnetRtElsewhere].fetch_add (1, std::memory_order_relaxed);
        busy = false;
        return false;
    }
    // The total is raised before a slot is looked for, so it stays right when all 256 slots are
    // taken and the site itself goes unrecorded.
    counts[kind].fetch_add (1, std::memory_order_relaxed);

    // Gives each kind at one address its own slot. With 9 kinds, site 4096 and kind 2 make 4096 *
    // 9 + 2 + 1 = 36867, and kind 3 makes 36868. The added 1 keeps address 0 with kind 0 from
    // giving 0, which marks a free slot.
    const uintptr_t key = site * zarnetRtKinds + (uintptr_t) kind + 1;
    // The search starts at the first slot each time and claims the first free one. Slots are not
    // freed between resets, so a known key is met before any free slot.
    for (auto& slot : slots)
    {
        uintptr_t expected = 0;
        if (slot.key.load (std::memory_order_acquire) == key)
        {
            slot.count.fetch_add (1, std::memory_order_relaxed);
            break;
        }
        // Fails both for a slot that holds another site, the usual case, and for one claimed since
        // the load above. Either way `expected` then holds the key that was found.
        if (! slot.key.compare_exchange_strong (expected, key))
        {
            if (expected == key)  // another thread took this slot for the same site
            {
                slot.count.fetch_add (1, std::memory_order_relaxed);
                break;
            }
            continue;
        }
        {
            // Only the thread that won the slot gets here, so the plain fields have a single
            // writer. Readers leave them alone until `ready` is set.
            auto& s = slot.site;
            s.kind = kind;
            s.site = (const void*) site;
            s.object = object;
            size_t i = 0;
            // Copies by hand, stopping one byte short of the 24 so that the terminator fits. The
            // longest names used here, such as pthread_cond_timedwait with 22 characters, are kept
            // whole.
            for (; function[i] != 0 && i + 1 < sizeof s.function; ++i)
                s.function[i] = function[i];
            s.function[i] = 0;
            // No stack was taken, so the caller serves as a stack of one frame; `first` is still 0
            // and frameCount becomes 1.
            if (stack.count == 0)
            {
                stack.frames[0] = (void*) caller;
                stack.count = 1;
            }
            // A full walk gives 19 frames; without the first two 17 remain, and the site keeps 16
            // of them.
            s.frameCount = std::min (stack.count - stack.first, (int) zarnetRtMaxFrames);
            for (int f = 0; f < s.frameCount; ++f)
                s.frames[f] = stack.frames[stack.first + f];
            slot.count.fetch_add (1, std::memory_order_relaxed);
            // The release pairs with the acquire in zarnet_rt_sites(): whoever sees `ready` also
            // sees the fields written above.
            slot.ready.store (true, std::memory_order_release);
            break;
        }
    }
    busy = false;
    return true;
}

// A macro, because it has to expand in the entry point itself: in a helper, the return address
// would lead back into the entry point and not to its caller.
#define ZRT_CALLER __builtin_return_address (0)
// Expands to a bare `if` so that __func__ is the entry point's name. An `else` written after it
// would bind to this `if`.
#define ZRT_NOTE(kind)                                                                                                 \
    if (inside && ! busy) note (kind, __func__, ZRT_CALLER)

bool remembered (const void* m)
{
    const int n = std::min (mutexCount.load (std::memory_order_acquire), maxMutexes);
    for (int i = 0; i < n; ++i)
        if (mutexes[i].load (std::memory_order_relaxed) == m) return true;
    return false;
}

// Adds the mutex once. When the table is full further mutexes are left out: locks of them inside
// still count, but locks on other threads are not seen as shared.
void remember (const void* m)
{
    if (remembered (m)) return;
    const int at = mutexCount.load (std::memory_order_relaxed);
    if (at < maxMutexes)
    {
        // The address goes in before the count is raised with release order, so a thread that
        // reads the new count in remembered() also finds the address.
        mutexes[at].store (m, std::memory_order_relaxed);
        mutexCount.store (at + 1, std::memory_order_release);
    }
}

// The unwinder loads and sets itself up on its first use; that happens here,
// before any thread marks itself as inside processBlock.
__attribute__ ((constructor)) void primeUnwinder()
{
    // `busy` is already set here because the unwinder's own set-up may call the entry points
    // below.
    void* frames[4];
    busy = true;
    backtrace (frames, 4);
    busy = false;
}

// The next definition of a function after ours (the C library's), looked up
// once. dlsym neither allocates nor takes a lock of ours on success.
void* nextDefinition (std::atomic<void*>& cache, const char* name)
{
    // Threads that find the cache empty together each do the lookup and store the same pointer, so
    // no lock is needed.
    void* fn = cache.load (std::memory_order_acquire);
    if (fn == nullptr)
    {
        fn = dlsym (RTLD_NEXT, name);
        // Without the real function there is nothing to forward to, so the process stops here.
        if (fn == nullptr) abort();
        cache.store (fn, std::memory_order_release);
    }
    return fn;
}

// Declares call_name with the type of the function it stands for. The static atomic starts from a
// constant, so it needs no initialisation guard, which could itself lock. Two names can be looked
// up in one function because the variables carry the name.
#define ZRT_NEXT(name)                                                                                                 \
    static std::atomic<void*> real_##name { nullptr };                                                                 \
    const auto call_##name = reinterpret_cast<decltype (&::name)> (nextDefinition (real_##name, #name))

}  // namespace

//==============================================================================
ZRT_EXPORT void zarnet_rt_enter (void) { inside = true; }
// The mark is a flag and not a depth: one leave ends it, however many enters came before.
ZRT_EXPORT void zarnet_rt_leave (void) { inside = false; }
// Process-wide, unlike the inside mark. It affects only mutex locks on threads that are not
// inside.
ZRT_EXPORT void zarnet_rt_watch (int on) { watching.store (on != 0); }

ZRT_EXPORT void zarnet_rt_watch_code (const void* begin, const void* end)
{
    const int at = rangeCount.load();
    if (at >= maxRanges) return;
    // Both bounds are stored before the count rises, so inWatchedCode() does not read a range that
    // is half set. A fifth range is ignored.
    rangeBegin[at].store ((uintptr_t) begin);
    rangeEnd[at].store ((uintptr_t) end);
    rangeCount.store (at + 1);
}

// Leaves `watching` and the threads' inside marks as they are. With the ranges gone, every call
// inside counts until code is registered again.
ZRT_EXPORT void zarnet_rt_reset (void)
{
    for (auto& c : counts)
        c.store (0);
    for (auto& slot : slots)
    {
        // `ready` goes first, so readers skip the slot, and `key` last, because a zero key opens
        // the slot to a new claim.
        slot.ready.store (false);
        slot.count.store (0);
        slot.key.store (0);
    }
    mutexCount.store (0);
    rangeCount.store (0);
}

// A kind out of range gives 0.
ZRT_EXPORT long zarnet_rt_count (int kind) { return kind >= 0 && kind < zarnetRtKinds ? counts[kind].load() : 0; }

// The result can be larger than `max`: with 10 sites and a `max` of 4, four are copied and 10 is
// returned, so a caller must limit its loop over `out`. A `max` of 0 writes nothing and just gives
// the number.
ZRT_EXPORT int zarnet_rt_sites (ZarnetRtSite* out, int max)
{
    int n = 0;
    for (auto& slot : slots)
        if (slot.ready.load (std::memory_order_acquire))
        {
            if (n < max)
            {
                out[n] = slot.site;
                out[n].count = slot.count.load();
            }
            ++n;
        }
    return n;
}

//==============================================================================
// The allocator.

ZRT_EXPORT void* malloc (size_t n)
{
    ZRT_NOTE (zarnetRtAllocation);
    return __libc_malloc (n);
}

ZRT_EXPORT void* calloc (size_t a, size_t b)
{
    ZRT_NOTE (zarnetRtAllocation);
    return __libc_calloc (a, b);
}

ZRT_EXPORT void* realloc (void* p, size_t n)
{
    ZRT_NOTE (zarnetRtAllocation);
    return __libc_realloc (p, n);
}

ZRT_EXPORT void* reallocarray (void* p, size_t a, size_t b)
{
    ZRT_NOTE (zarnetRtAllocation);
    size_t n = 0;
    // A product that does not fit in size_t, such as 2^33 * 2^32 with 64 bits, fails before the
    // allocator is reached, and the old block stays valid.
    if (__builtin_mul_overflow (a, b, &n))
    {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc (p, n);
}

ZRT_EXPORT void* memalign (size_t align, size_t n)
{
    ZRT_NOTE (zarnetRtAllocation);
    return __libc_memalign (align, n);
}

ZRT_EXPORT void* aligned_alloc (size_t align, size_t n)
{
    ZRT_NOTE (zarnetRtAllocation);
    return __libc_memalign (align, n);
}

ZRT_EXPORT int posix_memalign (void** out, size_t align, size_t n)
{
    ZRT_NOTE (zarnetRtAllocation);
    // The alignment must be a power of two no smaller than a pointer. 24 fails, since 24 & 23 is
    // 16; 32 passes, since 32 & 31 is 0. Errors are returned, and `out` is then not written.
    if (align < sizeof (void*) || (align & (align - 1)) != 0) return EINVAL;
    void* p = __libc_memalign (align, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

ZRT_EXPORT void free (void* p)
{
    // Freeing null does no work, so it is not counted.
    if (p != nullptr) ZRT_NOTE (zarnetRtFree);
    __libc_free (p);
}

namespace
{
// Shared by the unaligned forms of operator new. It calls __libc_malloc and not malloc, so one
// `new` counts once, and takes the caller from the operator, whose return address is the one of
// interest. Null is returned on failure, and the operators decide whether to throw.
void* allocate (size_t n, const void* caller)
{
    if (inside && ! busy) note (zarnetRtAllocation, "operator new", caller);
    // operator new must give a non-null pointer for zero bytes too, so one byte is asked for.
    return __libc_malloc (n == 0 ? 1 : n);
}

void* allocateAligned (size_t n, std::align_val_t a, const void* caller)
{
    if (inside && ! busy) note (zarnetRtAllocation, "operator new", caller);
    return __libc_memalign ((size_t) a, n == 0 ? 1 : n);
}

// One release serves every form of delete, because glibc's free takes blocks from memalign as well
// as from malloc. That is why the size and alignment arguments of the operators go unused.
void release (void* p, const void* caller)
{
    if (inside && ! busy && p != nullptr) note (zarnetRtFree, "operator delete", caller);
    __libc_free (p);
}
}  // namespace

__attribute__ ((visibility ("default"))) void* operator new (size_t n)
{
    if (void* p = allocate (n, ZRT_CALLER)) return p;
    throw std::bad_alloc();
}
__attribute__ ((visibility ("default"))) void* operator new[] (size_t n)
{
    if (void* p = allocate (n, ZRT_CALLER)) return p;
    throw std::bad_alloc();
}
__attribute__ ((visibility ("default"))) void* operator new (size_t n, const std::nothrow_t&) noexcept
{
    return allocate (n, ZRT_CALLER);
}
__attribute__ ((visibility ("default"))) void* operator new[] (size_t n, const std::nothrow_t&) noexcept
{
    return allocate (n, ZRT_CALLER);
}
__attribute__ ((visibility ("default"))) void* operator new (size_t n, std::align_val_t a)
{
    if (void* p = allocateAligned (n, a, ZRT_CALLER)) return p;
    throw std::bad_alloc();
}
__attribute__ ((visibility ("default"))) void* operator new[] (size_t n, std::align_val_t a)
{
    if (void* p = allocateAligned (n, a, ZRT_CALLER)) return p;
    throw std::bad_alloc();
}
__attribute__ ((visibility ("default"))) void* operator new (size_t n, std::align_val_t a,
                                                             const std::nothrow_t&) noexcept
{
    return allocateAligned (n, a, ZRT_CALLER);
}
__attribute__ ((visibility ("default"))) void* operator new[] (size_t n, std::align_val_t a,
                                                               const std::nothrow_t&) noexcept
{
    return allocateAligned (n, a, ZRT_CALLER);
}

__attribute__ ((visibility ("default"))) void operator delete (void* p) noexcept { release (p, ZRT_CALLER); }
__attribute__ ((visibility ("default"))) void operator delete[] (void* p) noexcept { release (p, ZRT_CALLER); }
__attribute__ ((visibility ("default"))) void operator delete (void* p, size_t) noexcept { release (p, ZRT_CALLER); }
__attribute__ ((visibility ("default"))) void operator delete[] (void* p, size_t) noexcept { release (p, ZRT_CALLER); }
__attribute__ ((visibility ("default"))) void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p, ZRT_CALLER);
}
__attribute__ ((visibility ("default"))) void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p, ZRT_CALLER);
}
__attribute__ ((visibility ("default"))) void operator delete (void* p, std::align_val_t) noexcept
{
    release (p, ZRT_CALLER);
}
__attribute__ ((visibility ("default"))) void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p, ZRT_CALLER);
}
__attribute__ ((visibility ("default"))) void operator delete (void* p, size_t, std::align_val_t) noexcept
{
    release (p, ZRT_CALLER);
}
__attribute__ ((visibility ("default"))) void operator delete[] (void* p, size_t, std::align_val_t) noexcept
{
    release (p, ZRT_CALLER);
}

//==============================================================================
// Locks and waits.

ZRT_EXPORT int pthread_mutex_lock (pthread_mutex_t* m)
{
    ZRT_NEXT (pthread_mutex_lock);
    // A lock taken by the unwinder during note() goes straight through, before the inside and
    // shared checks.
    if (busy) return call_pthread_mutex_lock (m);
    if (inside)
    {
        // Only a lock from the watched code goes on to be remembered and tried. The host's own
        // locks inside are counted as elsewhere and then simply taken below.
        if (note (zarnetRtLock, __func__, ZRT_CALLER, m))
        {
            remember (m);
            ZRT_NEXT (pthread_mutex_trylock);
            // Trying first shows whether the mutex is held. Success already owns it, so the
            // function must return then; locking again would block on a normal mutex.
            const int tried = call_pthread_mutex_trylock (m);
            // Results other than EBUSY go back unchanged. EOWNERDEAD from a robust mutex, for one,
            // means that the lock was obtained.
            if (tried != EBUSY) return tried;
            note (zarnetRtContended, __func__, ZRT_CALLER, m);
        }
    }
    else if (watching.load (std::memory_order_relaxed) && remembered (m))
    {
        // Another thread's lock of the plugin's mutex counts whoever's code
        // takes it.
        note (zarnetRtShared, __func__, ZRT_CALLER, m, true);
    }
    // Reached with the mutex not yet taken: after a contended try, for a host lock inside, or on a
    // thread outside.
    return call_pthread_mutex_lock (m);
}

ZRT_EXPORT int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    ZRT_NEXT (pthread_rwlock_rdlock);
    // Counted whether or not the lock is free, unlike a mutex, which is tried first to find
    // contention.
    ZRT_NOTE (zarnetRtWait);
    return call_pthread_rwlock_rdlock (l);
}

ZRT_EXPORT int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    ZRT_NEXT (pthread_rwlock_wrlock);
    ZRT_NOTE (zarnetRtWait);
    return call_pthread_rwlock_wrlock (l);
}

ZRT_EXPORT int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    ZRT_NEXT (pthread_cond_wait);
    // Noted before the real wait, so a wait that never returns is still on record.
    ZRT_NOTE (zarnetRtWait);
    return call_pthread_cond_wait (c, m);
}

ZRT_EXPORT int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    ZRT_NEXT (pthread_cond_timedwait);
    ZRT_NOTE (zarnetRtWait);
    return call_pthread_cond_timedwait (c, m, t);
}

ZRT_EXPORT int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t)
{
    ZRT_NEXT (pthread_cond_clockwait);
    ZRT_NOTE (zarnetRtWait);
    return call_pthread_cond_clockwait (c, m, clock, t);
}

ZRT_EXPORT int sem_wait (sem_t* s)
{
    ZRT_NEXT (sem_wait);
    ZRT_NOTE (zarnetRtWait);
    return call_sem_wait (s);
}

ZRT_EXPORT int sem_timedwait (sem_t* s, const struct timespec* t)
{
    ZRT_NEXT (sem_timedwait);
    ZRT_NOTE (zarnetRtWait);
    return call_sem_timedwait (s, t);
}

ZRT_EXPORT int pthread_join (pthread_t t, void** result)
{
    ZRT_NEXT (pthread_join);
    ZRT_NOTE (zarnetRtWait);
    return call_pthread_join (t, result);
}

//==============================================================================
// Sleeps.

ZRT_EXPORT int nanosleep (const struct timespec* t, struct timespec* left)
{
    ZRT_NEXT (nanosleep);
    // Counted whatever the duration, a zero sleep included.
    ZRT_NOTE (zarnetRtSleep);
    return call_nanosleep (t, left);
}

ZRT_EXPORT int clock_nanosleep (clockid_t c, int flags, const struct timespec* t, struct timespec* left)
{
    ZRT_NEXT (clock_nanosleep);
    ZRT_NOTE (zarnetRtSleep);
    return call_clock_nanosleep (c, flags, t, left);
}

ZRT_EXPORT int usleep (useconds_t us)
{
    ZRT_NEXT (usleep);
    ZRT_NOTE (zarnetRtSleep);
    return call_usleep (us);
}

ZRT_EXPORT unsigned int sleep (unsigned int s)
{
    ZRT_NEXT (sleep);
    ZRT_NOTE (zarnetRtSleep);
    return call_sleep (s);
}

//==============================================================================
// System calls that wait on files, sockets, pipes or the memory map.

#define ZRT_FORWARD(ret, name, params, args)                                                                           \
    ZRT_EXPORT ret name params                                                                                         \
    {                                                                                                                  \
        ZRT_NEXT (name);                                                                                               \
        ZRT_NOTE (zarnetRtSystemCall);                                                                                 \
        return call_##name args;                                                                                       \
    }

// Each line makes a complete entry point, and the parameters must match the system header for the
// forwarded call to compile. The real call comes last, so no bookkeeping runs after it that could
// change the errno its caller reads.
ZRT_FORWARD (ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
ZRT_FORWARD (ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
ZRT_FORWARD (ssize_t, pread, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
ZRT_FORWARD (ssize_t, pwrite, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
ZRT_FORWARD (ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
ZRT_FORWARD (ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
ZRT_FORWARD (ssize_t, recv, (int fd, void* b, size_t n, int f), (fd, b, n, f))
ZRT_FORWARD (ssize_t, recvfrom, (int fd, void* b, size_t n, int f, struct sockaddr* a, socklen_t* l),
             (fd, b, n, f, a, l))
ZRT_FORWARD (ssize_t, recvmsg, (int fd, struct msghdr* m, int f), (fd, m, f))
ZRT_FORWARD (ssize_t, send, (int fd, const void* b, size_t n, int f), (fd, b, n, f))
ZRT_FORWARD (ssize_t, sendto, (int fd, const void* b, size_t n, int f, const struct sockaddr* a, socklen_t l),
             (fd, b, n, f, a, l))
ZRT_FORWARD (ssize_t, sendmsg, (int fd, const struct msghdr* m, int f), (fd, m, f))
ZRT_FORWARD (int, connect, (int fd, const struct sockaddr* a, socklen_t l), (fd, a, l))
ZRT_FORWARD (int, accept, (int fd, struct sockaddr* a, socklen_t* l), (fd, a, l))
ZRT_FORWARD (int, poll, (struct pollfd * f, nfds_t n, int t), (f, n, t))
ZRT_FORWARD (int, ppoll, (struct pollfd * f, nfds_t n, const struct timespec* t, const sigset_t* s), (f, n, t, s))
ZRT_FORWARD (int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
ZRT_FORWARD (int, pselect, (int n, fd_set* r, fd_set* w, fd_set* e, const struct timespec* t, const sigset_t* s),
             (n, r, w, e, t, s))
ZRT_FORWARD (int, epoll_wait, (int fd, struct epoll_event* e, int n, int t), (fd, e, n, t))
ZRT_FORWARD (int, fsync, (int fd), (fd))
ZRT_FORWARD (int, fdatasync, (int fd), (fd))
ZRT_FORWARD (void*, mmap, (void* at, size_t n, int prot, int flags, int fd, off_t off), (at, n, prot, flags, fd, off))
ZRT_FORWARD (int, munmap, (void* at, size_t n), (at, n))
ZRT_FORWARD (FILE*, fopen, (const char* path, const char* mode), (path, mode))
ZRT_FORWARD (size_t, fread, (void* b, size_t size, size_t n, FILE* f), (b, size, n, f))
ZRT_FORWARD (size_t, fwrite, (const void* b, size_t size, size_t n, FILE* f), (b, size, n, f))
ZRT_FORWARD (int, fflush, (FILE * f), (f))

ZRT_EXPORT int open (const char* path, int flags, ...)
{
    ZRT_NEXT (open);
    ZRT_NOTE (zarnetRtSystemCall);
    mode_t mode = 0;
    // The mode argument exists only with these flags, and reading it otherwise is undefined.
    // O_TMPFILE contains the bits of O_DIRECTORY, so all of its bits are compared; a plain
    // non-zero test would take an O_DIRECTORY open for one with a mode.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list args;
        va_start (args, flags);
        mode = (mode_t) va_arg (args, int);
        va_end (args);
    }
    // Without those flags the mode is 0 and the system ignores it.
    return call_open (path, flags, mode);
}

ZRT_EXPORT int openat (int dir, const char* path, int flags, ...)
{
    ZRT_NEXT (openat);
    ZRT_NOTE (zarnetRtSystemCall);
    mode_t mode = 0;
    // The same rule as in open(): the mode is read only when the flags say that it was passed.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list args;
        va_start (args, flags);
        mode = (mode_t) va_arg (args, int);
        va_end (args);
    }
    return call_openat (dir, path, flags, mode);
}
