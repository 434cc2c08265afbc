/*
 * Pins down three small building blocks of the engine: the construction values, byte layout and
 * equality of Settings, the order, capacity and counter arithmetic of KeyLevelRing, and the scope
 * of ScopedFlushToZero, tested on 64-bit x86 and ARM only. Every test makes its own object, so
 * none depends on another having run. The ring tests push and pop on a single thread, and one sets
 * the counters directly.
 */
#include "FloatMode.h"
#include "KeyLevelRing.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace
{
using mirl::KeyLevelRing;
using mirl::Settings;

TEST(Settings, ConstructionValuesAreTheDefaultsOfTheParameters)
{
    const Settings s;
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.thresholdDb, -18.0f);
    EXPECT_EQ(s.ratio, 4.0f);
    EXPECT_EQ(s.kneeDb, 6.0f);
    EXPECT_EQ(s.attackMs, 10.0f);
    EXPECT_EQ(s.releaseMs, 120.0f);
    EXPECT_EQ(s.makeupDb, 0.0f);
    EXPECT_EQ(s.mix, 1.0f);
    EXPECT_EQ(s.colour, 0.5f);
    EXPECT_EQ(s.scHpfHz, 20.0f);
    EXPECT_EQ(s.lookaheadMs, 0.0f);
    EXPECT_EQ(s.holdMs, 0.0f);
    EXPECT_EQ(s.rangeDb, 60.0f);
    EXPECT_EQ(s.oversamplingFactor, 2);
    EXPECT_FALSE(s.rmsDetector || s.autoRelease || s.autoMakeup || s.externalKey || s.bypass || s.duck);
    EXPECT_EQ(s.duckRate, 1);
    EXPECT_EQ(s.duckDepth, 1.0f);
    EXPECT_EQ(s.duckLength, 0.5f);
    EXPECT_EQ(s.duckShape, 0);
}

// Offsets are counted from rmsDetector, so members ahead of it may move, but reordering the
// switches, putting a member between them or making one wider than a byte fails here.
TEST(Settings, TheSixSwitchesAreConsecutiveBytes)
{
    EXPECT_EQ(offsetof(Settings, autoRelease), offsetof(Settings, rmsDetector) + 1);
    EXPECT_EQ(offsetof(Settings, autoMakeup), offsetof(Settings, rmsDetector) + 2);
    EXPECT_EQ(offsetof(Settings, externalKey), offsetof(Settings, rmsDetector) + 3);
    EXPECT_EQ(offsetof(Settings, bypass), offsetof(Settings, rmsDetector) + 4);
    EXPECT_EQ(offsetof(Settings, duck), offsetof(Settings, rmsDetector) + 5);
}

TEST(Settings, EqualityComparesEveryFieldExactly)
{
    struct Case
    {
        const char* name;
        void (*change)(Settings&);
    };
    // Every row moves one field away from its default. A field added to Settings needs a row of
    // its own, since nothing here finds the members by itself. The threshold row moves -18 by
    // about 0.000002, which a comparison with a tolerance would miss.
    const Case cases[] = {
        {"mode", [](Settings& s) { s.mode = 2; }},
        {"threshold by one ulp", [](Settings& s) { s.thresholdDb = std::nextafter(s.thresholdDb, 0.0f); }},
        {"ratio", [](Settings& s) { s.ratio = 8.0f; }},
        {"knee", [](Settings& s) { s.kneeDb = 0.0f; }},
        {"attack", [](Settings& s) { s.attackMs = 1.0f; }},
        {"release", [](Settings& s) { s.releaseMs = 50.0f; }},
        {"makeup", [](Settings& s) { s.makeupDb = 1.0f; }},
        {"mix", [](Settings& s) { s.mix = 0.5f; }},
        {"colour", [](Settings& s) { s.colour = 0.0f; }},
        {"schpf", [](Settings& s) { s.scHpfHz = 100.0f; }},
        {"lookahead", [](Settings& s) { s.lookaheadMs = 5.0f; }},
        {"hold", [](Settings& s) { s.holdMs = 5.0f; }},
        {"range", [](Settings& s) { s.rangeDb = 6.0f; }},
        {"oversampling", [](Settings& s) { s.oversamplingFactor = 4; }},
        {"rms", [](Settings& s) { s.rmsDetector = true; }},
        {"auto release", [](Settings& s) { s.autoRelease = true; }},
        {"auto makeup", [](Settings& s) { s.autoMakeup = true; }},
        {"external key", [](Settings& s) { s.externalKey = true; }},
        {"bypass", [](Settings& s) { s.bypass = true; }},
        {"duck", [](Settings& s) { s.duck = true; }},
        {"duck rate", [](Settings& s) { s.duckRate = 3; }},
        {"duck depth", [](Settings& s) { s.duckDepth = 0.5f; }},
        {"duck length", [](Settings& s) { s.duckLength = 0.2f; }},
        {"duck shape", [](Settings& s) { s.duckShape = 4; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Settings changed;
        c.change(changed);
        EXPECT_FALSE(changed == Settings{});
        EXPECT_TRUE(changed != Settings{});
        EXPECT_TRUE(changed == changed);
    }
    EXPECT_TRUE(Settings{} == Settings{});
}

// The copy holds the same value, yet the comparison must fail, as NaN is unequal to itself;
// comparing raw bytes could call the two equal.
TEST(Settings, ANaNFieldNeverComparesEqual)
{
    Settings s;
    s.duckDepth = std::numeric_limits<float>::quiet_NaN();
    const Settings copy = s;
    EXPECT_FALSE(s == copy);
}

TEST(KeyLevelRing, DeliversValuesInOrder)
{
    KeyLevelRing ring;
    EXPECT_TRUE(ring.push(-10.0f));
    EXPECT_TRUE(ring.push(-20.0f));
    EXPECT_EQ(ring.size(), 2u);
    float value = 0.0f;
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, -10.0f);
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, -20.0f);
    EXPECT_FALSE(ring.pop(value));
}

TEST(KeyLevelRing, AFullRingKeepsItsBacklogAndDropsNewValues)
{
    KeyLevelRing ring;
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(ring.push(static_cast<float>(i)));
    EXPECT_FALSE(ring.push(1000.0f));
    EXPECT_EQ(ring.size(), 256u);

    float value = -1.0f;
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 0.0f);
    // The pop frees one place, which 256 takes. Reading 1 to 256 without a gap then shows that the
    // refused 1000 overwrote nothing.
    EXPECT_TRUE(ring.push(256.0f));
    for (int i = 1; i <= 256; ++i)
    {
        ASSERT_TRUE(ring.pop(value));
        EXPECT_EQ(value, static_cast<float>(i));
    }
}

TEST(KeyLevelRing, CountersWrapAroundTheirRange)
{
    KeyLevelRing ring;
    // Equal counters mean an empty ring, whatever value they stand at. From two below 2^32, four
    // pushes take a 32-bit write counter through zero to 2, and 2 - 0xFFFFFFFE is still 4 in
    // unsigned arithmetic.
    ring.write = 0xFFFFFFFEu;
    ring.read = 0xFFFFFFFEu;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ring.push(static_cast<float>(i)));
    EXPECT_EQ(ring.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        float value = -1.0f;
        ASSERT_TRUE(ring.pop(value));
        EXPECT_EQ(value, static_cast<float>(i));
    }
    EXPECT_EQ(ring.size(), 0u);
}

TEST(KeyLevelRing, DiscardingTheBacklogStartsFromThePresent)
{
    KeyLevelRing ring;
    // The ring is full after 256 pushes, so the last 44 are refused and their results are ignored
    // here.
    for (int i = 0; i < 300; ++i)
        ring.push(static_cast<float>(i));
    ring.discardBacklog();
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_TRUE(ring.push(7.0f));
    float value = 0.0f;
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 7.0f);
}

#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
// The volatile reads make the product happen at run time, under the mode then in force; with plain
// floats the compiler could work it out beforehand or move it out of the guard's scope.
float multiply(float a, float b)
{
    volatile float x = a;
    volatile float y = b;
    return x * y;
}

TEST(ScopedFlushToZero, FlushesDenormalsWhileItLivesAndRestoresTheModeAfterwards)
{
    const float tiny = std::numeric_limits<float>::min();
    // The smallest normal float times 0.25 is subnormal, about 2.9e-39. It must survive here, or
    // the zero under the guard would prove nothing.
    ASSERT_NE(multiply(tiny, 0.25f), 0.0f);
    {
        const mirl::ScopedFlushToZero guard;
        EXPECT_EQ(multiply(tiny, 0.25f), 0.0f);
    }
    EXPECT_NE(multiply(tiny, 0.25f), 0.0f);
}
#endif

} // namespace
