/*
 * Replaces the C library's allocation and pthread lock functions in the test binary with versions
 * that note the call and then pass it on to the real function. A note is taken only while
 * countAllocationsHere is set on the calling thread; it raises the heap or lock counter and stores
 * the caller's address in a small table. audioThreadCallsDuring empties that table, runs the work
 * and takes the difference of the counters. describeCallSites and locksFrom then turn the stored
 * addresses into library names, which is too costly to do inside the calls themselves.
 */
#include "RealtimeCounter.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace mirl::test
{
std::atomic<long> heapCallCount{0};
std::atomic<long> lockCallCount{0};

namespace
{
// The two arrays run in parallel: one slot holds a caller's address and whether it was taking a
// lock. Fixed storage lets a call be recorded without allocating.
constexpr int maxCallSites = 64;
std::atomic<void*> callSites[maxCallSites];
std::atomic<bool> callSiteLocks[maxCallSites];
std::atomic<int> callSiteCount{0};

int recordedCallSites()
{
    // The count keeps rising once the table is full, so 70 noted calls give 64 readable slots.
    return std::min(callSiteCount.load(), maxCallSites);
}

// The file the code at `site` was loaded from, or "" when unknown.
std::string libraryOf(void* site)
{
    Dl_info info{};
    return dladdr(site, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}
} // namespace

// Allocation-free and lock-free itself, as it runs inside malloc and the lock functions.
inline void noteCall(std::atomic<long>& counter, void* caller) noexcept
{
    if (!countAllocationsHere)
        return;
    counter.fetch_add(1, std::memory_order_relaxed);
    // The atomic increment gives concurrent callers different slots; calls past the table's end
    // still raise the counter above.
    const int slot = callSiteCount.fetch_add(1, std::memory_order_relaxed);
    if (slot < maxCallSites)
    {
        callSites[slot].store(caller, std::memory_order_relaxed);
        callSiteLocks[slot].store(&counter == &lockCallCount, std::memory_order_relaxed);
    }
}

int locksFrom(const std::string& libraryName)
{
    // String building and dladdr may allocate or lock, and with the flag on those calls would add
    // themselves to the table being read. The caller's setting is put back at the end.
    const bool flag = countAllocationsHere;
    countAllocationsHere = false;
    int count = 0;
    for (int i = 0; i < recordedCallSites(); ++i)
        if (callSiteLocks[i].load() && libraryOf(callSites[i].load()).find(libraryName) != std::string::npos)
            ++count;
    countAllocationsHere = flag;
    return count;
}

void clearCallSites()
{
    // Resetting the index is enough, as readers stop at it and later calls overwrite the old
    // slots. The heap and lock counters run on, since callers compare before and after.
    callSiteCount = 0;
}

std::string describeCallSites()
{
    const bool flag = countAllocationsHere;
    countAllocationsHere = false;
    std::string text;
    for (int i = 0; i < recordedCallSites(); ++i)
    {
        Dl_info info{};
        void* const site = callSites[i].load();
        char line[512];
        if (dladdr(site, &info) != 0)
            std::snprintf(
                line, sizeof line, "%s %s+0x%zx (after %s)\n", callSiteLocks[i].load() ? "lock" : "heap",
                info.dli_fname != nullptr ? info.dli_fname : "?",
                static_cast<std::size_t>(static_cast<char*>(site) - static_cast<char*>(info.dli_fbase)),
                info.dli_sname != nullptr ? info.dli_sname : "?");
        else
            std::snprintf(line, sizeof line, "%p\n", site);
        text += line;
    }
    countAllocationsHere = flag;
    return text;
}
} // namespace mirl::test

#if !MIRL_BUILT_WITH_SANITIZERS

extern "C"
{
    // glibc's own entry points reach the allocator directly. Finding malloc through dlsym could
    // recurse, because dlsym may itself allocate.
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* p, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace
{
using mirl::test::heapCallCount;
using mirl::test::lockCallCount;
using mirl::test::noteCall;

using MutexFunction = int (*)(pthread_mutex_t*);
using RwlockFunction = int (*)(pthread_rwlock_t*);
using SpinFunction = int (*)(pthread_spinlock_t*);

// The C library's own function, looked up on first use; no guarded static, whose guard could lock.
template <typename Function> Function next(std::atomic<Function>& slot, const char* name) noexcept
{
    Function f = slot.load(std::memory_order_acquire);
    if (f == nullptr)
    {
        // RTLD_NEXT skips this binary's definition, which would otherwise call itself without end.
        // Threads racing here look up the same name and store the same pointer, so the repeat does
        // no harm.
        f = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

std::atomic<MutexFunction> realMutexLock{nullptr};
std::atomic<MutexFunction> realMutexTrylock{nullptr};
std::atomic<RwlockFunction> realRdlock{nullptr};
std::atomic<RwlockFunction> realWrlock{nullptr};
std::atomic<SpinFunction> realSpinLock{nullptr};
} // namespace

extern "C"
{
    void* malloc(std::size_t size)
    {
        // The return address has to be taken in the replacement itself, where level 0 is the code
        // that called malloc.
        noteCall(heapCallCount, __builtin_return_address(0));
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        noteCall(heapCallCount, __builtin_return_address(0));
        return __libc_calloc(count, size);
    }

    void* realloc(void* p, std::size_t size)
    {
        noteCall(heapCallCount, __builtin_return_address(0));
        return __libc_realloc(p, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        noteCall(heapCallCount, __builtin_return_address(0));
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        noteCall(heapCallCount, __builtin_return_address(0));
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        noteCall(heapCallCount, __builtin_return_address(0));
        void* const p = __libc_memalign(alignment, size);
        // Failure is reported by the return value, and the caller's pointer is left as it was.
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        noteCall(lockCallCount, __builtin_return_address(0));
        return next(realMutexLock, "pthread_mutex_lock")(mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        // Noted before the attempt, so a try that finds the mutex busy counts too.
        noteCall(lockCallCount, __builtin_return_address(0));
        return next(realMutexTrylock, "pthread_mutex_trylock")(mutex);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        noteCall(lockCallCount, __builtin_return_address(0));
        return next(realRdlock, "pthread_rwlock_rdlock")(lock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        noteCall(lockCallCount, __builtin_return_address(0));
        return next(realWrlock, "pthread_rwlock_wrlock")(lock);
    }

    int pthread_spin_lock(pthread_spinlock_t* lock)
    {
        noteCall(lockCallCount, __builtin_return_address(0));
        return next(realSpinLock, "pthread_spin_lock")(lock);
    }
}
#endif
