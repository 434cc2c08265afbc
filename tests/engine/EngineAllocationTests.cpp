#include "CompressorEngine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// Every global allocation of the test binary goes through these; they count only while a test asks them to.
namespace
{
std::atomic<bool> countAllocations{false};
std::atomic<long> allocationCount{0};

void* allocate(std::size_t size)
{
    if (countAllocations.load(std::memory_order_relaxed))
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (countAllocations.load(std::memory_order_relaxed))
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}
} // namespace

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

namespace
{
using namespace mirl;
using namespace mirl::enginetest;

TEST(CompressorEngineAllocation, TheCountingAllocatorSeesAllocations)
{
    countAllocations = true;
    auto* probe = new std::vector<double>(16);
    countAllocations = false;
    delete probe;
    EXPECT_GE(allocationCount.exchange(0), 2);
}

TEST(CompressorEngineAllocation, ProcessNeverAllocates)
{
    constexpr int maximumBlockSize = 4096;
    Random random(2024);
    KeyLevelRing ring;
    Channels audio(2, std::vector<float>(maximumBlockSize));
    Channels side(2, std::vector<float>(maximumBlockSize));

    for (double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        auto engine = std::make_unique<CompressorEngine>();
        engine->setKeyHistoryOut(&ring);
        engine->handOver(randomSettings(random));
        engine->prepare(ProcessSpec{rate, maximumBlockSize, 2});

        allocationCount = 0;
        countAllocations = true;
        for (int call = 0; call < 2000; ++call)
        {
            if (random.chance(0.3))
                engine->handOver(randomSettings(random));
            if (random.chance(0.8))
                engine->setTransport(randomTransport(random));
            const int n = random.chance(0.125) ? random.integer(0, maximumBlockSize) : random.integer(0, 256);
            for (auto* buffer : {&audio, &side})
                for (auto& channel : *buffer)
                    for (int i = 0; i < n; ++i)
                        channel[static_cast<std::size_t>(i)] = randomSample(random);
            float* channels[] = {audio[0].data(), audio[1].data()};
            const float* sidechain[] = {side[0].data(), side[1].data()};
            engine->process(channels, random.integer(1, 2), n, random.chance(0.5) ? sidechain : nullptr,
                            random.integer(0, 2));
            if (random.chance(0.01))
                engine->reset();
            float drained = 0.0f;
            while (ring.pop(drained))
            {
            }
        }
        countAllocations = false;
        EXPECT_EQ(allocationCount.load(), 0);
    }
}

} // namespace
