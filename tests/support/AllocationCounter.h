#pragma once
// Counts heap allocations (and releases) made by the current thread while a
// scope is open.
// malloc/calloc/realloc and every operator new are interposed, so allocations
// from JUCE, the standard library and our own code are all seen.

namespace testsupport
{

class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    long count() const;
    /** Calls to free() and operator delete, even with a null pointer: a real-time
        checker (lv2lint) counts every call into the allocator. */
    long releases() const;

    /** False in sanitizer builds, whose runtimes own malloc: there the
        realtime sanitizer checks the audio path instead. */
    static bool available();

    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

private:
    long startCount;
    long startReleases;
};

}  // namespace testsupport
