/*
 * Replaces the global operator new and delete so that allocations on a thread that has raised its
 * flag add to one shared counter. The new forms go through malloc or aligned_alloc, and the delete
 * forms hand the pointer to free. With the flag down an allocation takes the same path but is not
 * counted. In a ThreadSanitizer build the replacements drop out, so the counter stays at zero.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace mirl::test
{
thread_local bool countAllocationsHere = false;
std::atomic<long> allocationCount{0};
} // namespace mirl::test

// ThreadSanitizer's runtime defines the global operator new and delete itself: a build with it keeps the
// counters but leaves the counting to the builds that can replace the operators.
#if defined(__SANITIZE_THREAD__)
#define MIRL_REPLACES_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Tested in a nested #if, because a preprocessor without __has_feature could not parse it in a
// joint condition.
#define MIRL_REPLACES_OPERATOR_NEW 0
#endif
#endif
#ifndef MIRL_REPLACES_OPERATOR_NEW
#define MIRL_REPLACES_OPERATOR_NEW 1
#endif

#if MIRL_REPLACES_OPERATOR_NEW
namespace
{
void* allocate(std::size_t size)
{
    // Counted before the attempt, so a failed allocation counts too. Relaxed order is enough, as
    // the counter guards no other data.
    if (mirl::test::countAllocationsHere)
        mirl::test::allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing forms would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (mirl::test::countAllocationsHere)
        mirl::test::allocationCount.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc may require: 100 bytes
    // at alignment 64 become 128.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}
} // namespace

// The sized forms are declared by <new> only where the compiler enables sized deallocation.
#ifndef __cpp_sized_deallocation
void operator delete(void* p, std::size_t) noexcept;
void operator delete[](void* p, std::size_t) noexcept;
void operator delete(void* p, std::size_t, std::align_val_t) noexcept;
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept;
#endif

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
// The nothrow forms pass a null on to the caller instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}
// free accepts memory from both malloc and aligned_alloc, so the size and alignment arguments of
// the forms below can go unused.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
#endif
