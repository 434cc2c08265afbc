#pragma once

#include <atomic>

namespace mirl::test
{
// The test binary's global operator new and delete (AllocationCounter.cpp) count allocations made on a
// thread while it asks for it; other threads (JUCE's timer and message queue) allocate on their own
// schedule and are no concern of a real-time check.
extern thread_local bool countAllocationsHere;
extern std::atomic<long> allocationCount;

// Allocations made by `work` on this thread.
template <typename Work> long allocationsDuring(Work&& work)
{
    const long before = allocationCount.load();
    countAllocationsHere = true;
    work();
    countAllocationsHere = false;
    return allocationCount.load() - before;
}
} // namespace mirl::test
