#pragma once
// The real-time watch: a small shared library linked into the plugin host
// tests ahead of the C and C++ runtimes, so that it stands in for their
// allocator, lock, wait, sleep and blocking system-call entry points for the
// whole process, the plugins it loads included. It forwards every call and
// counts the ones a thread makes while it has marked itself as inside
// processBlock (zarnet_rt_enter / zarnet_rt_leave).
//
// Whose calls: processBlock as a host calls it runs the host's own glue as
// well as the plugin. Given the address range of the plugin's binary
// (zarnet_rt_watch_code), only calls with a frame of that binary on the stack
// count; the host's own are counted apart (zarnetRtElsewhere).
//
// Mutexes: a lock inside processBlock could block only if other code takes
// the same mutex too. While watching for that (zarnet_rt_watch) a lock, on
// any thread outside processBlock, of a mutex the plugin has taken inside it
// counts as shared; a lock inside that finds its mutex held counts as
// contended. Locks of a mutex only processBlock ever takes cannot block:
// they are counted (zarnetRtLock) but are no fault.
//
// Calls are kept by site (the innermost frame in the watched code, or the
// caller when no code is given) with a count and the stack of the first.

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum ZarnetRtKind
    {
        zarnetRtAllocation,  // malloc, calloc, realloc, aligned allocation, operator new
        zarnetRtFree,        // free, operator delete
        zarnetRtLock,        // a mutex lock inside processBlock (no fault by itself, see above)
        zarnetRtContended,   // a mutex lock inside processBlock that found the mutex held
        zarnetRtShared,      // a mutex processBlock takes, taken elsewhere too
        zarnetRtWait,        // condition variables, semaphores, joins, read/write locks
        zarnetRtSleep,       // nanosleep, clock_nanosleep, usleep, sleep
        zarnetRtSystemCall,  // file and socket I/O, poll/select, mapping memory
        zarnetRtElsewhere,   // any of the above inside processBlock, by code not watched
        zarnetRtKinds
    };

    enum
    {
        zarnetRtMaxFrames = 16
    };

    typedef struct ZarnetRtSite
    {
        int kind;
        const void* site;    // the innermost return address in the watched code (or the caller)
        const void* object;  // the mutex, for locks
        long count;
        char function[24];  // the entry point that was called
        int frameCount;
        const void* frames[zarnetRtMaxFrames];  // the stack of the first call
    } ZarnetRtSite;

    /** Marks the calling thread as inside (or no longer inside) processBlock. */
    void zarnet_rt_enter (void);
    void zarnet_rt_leave (void);

    /** Turns watching for shared mutexes on or off. */
    void zarnet_rt_watch (int on);

    /** Counts only calls with a frame in [begin, end) on the stack (up to four
    ranges; none: every call counts). */
    void zarnet_rt_watch_code (const void* begin, const void* end);

    /** Forgets every count, site, remembered mutex and range of code. */
    void zarnet_rt_reset (void);

    /** How many calls of a kind there were since the last reset. */
    long zarnet_rt_count (int kind);

    /** Copies up to `max` sites; returns how many there are. */
    int zarnet_rt_sites (ZarnetRtSite* out, int max);

#ifdef __cplusplus
}
#endif
