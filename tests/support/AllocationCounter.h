#pragma once
// Counts heap allocations made by the current thread while a scope is open.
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

    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

private:
    long startCount;
};

} // namespace testsupport
