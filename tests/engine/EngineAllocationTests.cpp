/*
 * Drives a CompressorEngine with random settings, transport, audio and block sizes, and requires a
 * heap allocation count of zero. The first test shows that the counter registers allocations,
 * since a counter stuck at zero would let the second pass vacuously. Construction and prepare()
 * stay outside the counted region, so they may allocate.
 */
#include "AllocationCounter.h"
#include "CompressorEngine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace mirl;
using namespace mirl::enginetest;

TEST(CompressorEngineAllocation, TheCountingAllocatorSeesAllocations)
{
    std::vector<double>* probe = nullptr;
    // At least two: the vector object itself and its buffer of 16 doubles.
    EXPECT_GE(mirl::test::allocationsDuring([&] { probe = new std::vector<double>(16); }), 2);
    delete probe;
}

TEST(CompressorEngineAllocation, ProcessNeverAllocates)
{
    constexpr int maximumBlockSize = 4096;
    Random random(2024);
    KeyLevelRing ring;
    // Sized for the largest block up front, so refilling the first n samples never grows a vector
    // while counting.
    Channels audio(2, std::vector<float>(maximumBlockSize));
    Channels side(2, std::vector<float>(maximumBlockSize));

    for (double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        auto engine = std::make_unique<CompressorEngine>();
        engine->setKeyHistoryOut(&ring);
        engine->handOver(randomSettings(random));
        engine->prepare(ProcessSpec{rate, maximumBlockSize, 2});

        // Everything in the lambda is counted, so the random helpers and the ring must not
        // allocate either.
        const long allocations = mirl::test::allocationsDuring(
            [&]
            {
                for (int call = 0; call < 2000; ++call)
                {
                    if (random.chance(0.3))
                        engine->handOver(randomSettings(random));
                    if (random.chance(0.8))
                        engine->setTransport(randomTransport(random));
                    const int n =
                        random.chance(0.125) ? random.integer(0, maximumBlockSize) : random.integer(0, 256);
                    for (auto* buffer : {&audio, &side})
                        for (auto& channel : *buffer)
                            for (int i = 0; i < n; ++i)
                                channel[static_cast<std::size_t>(i)] = randomSample(random);
                    float* channels[] = {audio[0].data(), audio[1].data()};
                    const float* sidechain[] = {side[0].data(), side[1].data()};
                    // Pointer and sidechain channel count are drawn independently, so null can
                    // arrive with a count of 2.
                    engine->process(channels, random.integer(1, 2), n,
                                    random.chance(0.5) ? sidechain : nullptr, random.integer(0, 2));
                    // About 20 resets in 2000 calls.
                    if (random.chance(0.01))
                        engine->reset();
                    float drained = 0.0f;
                    while (ring.pop(drained))
                    {
                    }
                }
            });
        EXPECT_EQ(allocations, 0);
    }
}

} // namespace
