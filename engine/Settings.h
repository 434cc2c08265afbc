#pragma once

#include <cstdint>
#include <tuple>

namespace mirl
{
namespace limits
{
// The longest lookahead and hold the engine runs; the parameters end there too.
inline constexpr float maxLookaheadMs = 20.0f;
inline constexpr float maxHoldMs = 500.0f;
// The ends where a control reads "Off": a range from here up limits nothing, a sidechain high-pass from here
// down filters nothing.
inline constexpr float rangeUnlimitedDb = 59.95f;
inline constexpr float scHpfOffHz = 20.5f;
} // namespace limits

// Everything the user sets, as the engine reads it. Percentages are already fractions here.
struct Settings
{
    std::int32_t mode = 1;
    float thresholdDb = -18.0f;
    float ratio = 4.0f;
    float kneeDb = 6.0f;
    float attackMs = 10.0f;
    float releaseMs = 120.0f;
    float makeupDb = 0.0f;
    float mix = 1.0f;
    float colour = 0.5f;
    float scHpfHz = 20.0f;
    float lookaheadMs = 0.0f;
    float holdMs = 0.0f;
    float rangeDb = 60.0f;
    std::int32_t oversamplingFactor = 2;
    bool rmsDetector = false;
    bool autoRelease = false;
    bool autoMakeup = false;
    bool externalKey = false;
    bool bypass = false;
    bool duck = false;
    std::int32_t duckRate = 1;
    float duckDepth = 1.0f;
    float duckLength = 0.5f;
    std::int32_t duckShape = 0;

    // Every field, in order. A parameter's field missing here would go unseen by the comparison; the
    // parameter table's tests check that every field a parameter feeds is here.
    [[nodiscard]] auto fields() const noexcept
    {
        return std::tie(mode, thresholdDb, ratio, kneeDb, attackMs, releaseMs, makeupDb, mix, colour, scHpfHz,
                        lookaheadMs, holdMs, rangeDb, oversamplingFactor, rmsDetector, autoRelease,
                        autoMakeup, externalKey, bypass, duck, duckRate, duckDepth, duckLength, duckShape);
    }

    // Exact field-by-field comparison: a NaN field never compares equal, so it is always handed over.
    [[nodiscard]] bool operator==(const Settings& other) const noexcept { return fields() == other.fields(); }

    [[nodiscard]] bool operator!=(const Settings& other) const noexcept { return !(*this == other); }
};

struct ProcessSpec
{
    double sampleRate = 44100.0;
    std::int32_t maximumBlockSize = 0;
    std::int32_t numChannels = 2;
};

// Meter values of one processed block; levels in dBFS with a floor of -100, reduction in positive dB.
struct BlockReport
{
    float inputPeakDb = -100.0f;
    float outputPeakDb = -100.0f;
    float gainReductionDb = 0.0f;
    float channelInputPeakDb[2] = {-100.0f, -100.0f};
    float channelOutputPeakDb[2] = {-100.0f, -100.0f};
    float keyPeakDb = -100.0f;
    float duckPhase = 0.0f;
    bool duckSynced = false;
    bool duckActive = false;
};

} // namespace mirl
