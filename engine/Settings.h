#pragma once

#include <cstdint>

namespace mirl
{
namespace limits
{
// The longest lookahead and hold the engine runs; the parameters end there too.
inline constexpr float maxLookaheadMs = 20.0f;
inline constexpr float maxHoldMs = 500.0f;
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
    std::int32_t oversampling = 2;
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

    // Exact field-by-field comparison: a NaN field never compares equal, so it is always handed over.
    [[nodiscard]] bool operator==(const Settings& other) const noexcept
    {
        return mode == other.mode && thresholdDb == other.thresholdDb && ratio == other.ratio &&
               kneeDb == other.kneeDb && attackMs == other.attackMs && releaseMs == other.releaseMs &&
               makeupDb == other.makeupDb && mix == other.mix && colour == other.colour &&
               scHpfHz == other.scHpfHz && lookaheadMs == other.lookaheadMs && holdMs == other.holdMs &&
               rangeDb == other.rangeDb && oversampling == other.oversampling &&
               rmsDetector == other.rmsDetector && autoRelease == other.autoRelease &&
               autoMakeup == other.autoMakeup && externalKey == other.externalKey && bypass == other.bypass &&
               duck == other.duck && duckRate == other.duckRate && duckDepth == other.duckDepth &&
               duckLength == other.duckLength && duckShape == other.duckShape;
    }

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
