#pragma once

#include "AllocationCounter.h"
#include "Sanitized.h"

#include <atomic>
#include <string>

namespace mirl::test
{
// The test binary's malloc family and pthread lock calls (RealtimeCounter.cpp) count the calls made on a
// thread while it asks for it, like the allocation counter's operator new; a bundle the binary loads binds
// to them too, so framework and plug-in code are both seen. Off in sanitizer builds, whose runtimes own
// these functions.
inline constexpr bool countsLibraryCalls = !builtWithSanitizers;

extern std::atomic<long> heapCallCount;
extern std::atomic<long> lockCallCount;

struct AudioThreadCalls
{
    long heap = 0;  // malloc, calloc, realloc and the aligned forms, operator new included
    long locks = 0; // pthread mutex, rwlock and spin lock acquisitions, tried ones included
};

void clearCallSites();

// What `work` calls on this thread.
template <typename Work> AudioThreadCalls audioThreadCallsDuring(Work&& work)
{
    const long heapBefore = heapCallCount.load();
    const long locksBefore = lockCallCount.load();
    clearCallSites();
    countAllocationsHere = true;
    work();
    countAllocationsHere = false;
    return {heapCallCount.load() - heapBefore, lockCallCount.load() - locksBefore};
}

// Where the first calls of the last audioThreadCallsDuring came from: the library, the offset in it and the
// nearest exported symbol of each caller, one per line.
std::string describeCallSites();
// How many of the lock acquisitions of the last audioThreadCallsDuring a library made itself (the caller's
// file name contains `libraryName`).
int locksFrom(const std::string& libraryName);
} // namespace mirl::test
