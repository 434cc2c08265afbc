#pragma once

#include "OnePole.h"
#include "Transport.h"

#include <cstdint>

namespace mirl
{
namespace duck
{
// The recovery shapes, in the order of their parameter steps: SMOOTH, FAST, LATE, HOLD, SOFT.
enum class Shape
{
    smooth,
    fast,
    late,
    hold,
    soft
};
inline constexpr int shapeCount = 5;

// The shape a parameter step asks for; a step outside the five named shapes is SMOOTH.
[[nodiscard]] constexpr Shape shapeFromIndex(int index) noexcept
{
    return index >= 0 && index < shapeCount ? static_cast<Shape>(index) : Shape::smooth;
}

// HOLD stays at the bottom for this part of its recovery before it rises.
inline constexpr double holdFlatFraction = 0.4;
// SOFT never starts its fall into the next duck later than this part of the cycle early.
inline constexpr double softFallFraction = 0.125;

// How far the gain has recovered at the part t (0..1) of its recovery: 0 is the full duck, 1 none.
[[nodiscard]] double recoveryCurve(Shape shape, double t) noexcept;
// The fall into the next duck at the part t (0..1) of the fall: 1 is no duck, 0 the full duck.
[[nodiscard]] double fallCurve(double t) noexcept;
} // namespace duck

// A gain between 1 - depth and 1 that dips on every beat of the chosen note value and recovers along one
// of five curves. It follows the host's musical position while the transport plays and runs on its own
// clock otherwise; every discontinuity is hidden by a short crossfade from the last gain.
class TempoDucker
{
public:
    void prepare(double sampleRate) noexcept;
    // depthFraction 0..1, lengthFraction 0.2..1 of the cycle; snap jumps the glides to their targets.
    void setParams(bool enabled, int rate, int shape, double depthFraction, double lengthFraction,
                   bool snap) noexcept;
    // latencySamples: the plug-in's total latency, so the dips land on the beat at the output.
    void beginBlock(const Transport* transport, int latencySamples) noexcept;
    double next() noexcept;
    // The curve at a position in quarter notes, with the depth, length and timing in force.
    [[nodiscard]] double shapeGain(double positionQuarters) const noexcept;
    void reset() noexcept;
    [[nodiscard]] bool isActive() const noexcept;
    // Advances the clock while the ducker is silent, so it re-enters on the right beat.
    void skip(int numSamples) noexcept;
    [[nodiscard]] float cyclePhase() const noexcept;
    [[nodiscard]] bool isSynced() const noexcept { return synced; }

    // Musical position of the next sample in quarter notes.
    [[nodiscard]] double position() const noexcept
    {
        return static_cast<double>(sampleCount) * increment + basePosition;
    }
    [[nodiscard]] double periodQuarters() const noexcept { return period; }
    [[nodiscard]] double barLengthQuarters() const noexcept { return barLength; }
    [[nodiscard]] double attackFraction() const noexcept { return attack; }
    [[nodiscard]] double minLengthFraction() const noexcept { return minLength; }
    [[nodiscard]] double currentDepth() const noexcept { return depth.value(); }
    [[nodiscard]] double currentLength() const noexcept { return length.value(); }
    [[nodiscard]] int crossfadeSamplesRemaining() const noexcept { return crossfadeRemaining; }

private:
    using Shape = duck::Shape;

    [[nodiscard]] double periodForRate(int rate) const noexcept;
    // Keeps, slews or jumps the clock to the host position; false when it had to jump.
    bool followHost(const Transport& transport, int latencySamples, double startPosition) noexcept;
    void endSlew() noexcept;
    // Period and dip timing of the current rate at the current tempo, into the pending values.
    void updateRate() noexcept;
    void commitPendingTiming() noexcept;
    // Hides a curve change by fading from the last output gain; gainBefore is the curve before the change.
    void startCrossfade(double gainBefore, double gain) noexcept;

    double sampleRate = 44100;
    double bpm = 120;
    double barLength = 4;
    double nominalIncrement = 120.0 / (44100.0 * 60.0);
    double increment = 120.0 / (44100.0 * 60.0);
    double basePosition = 0;
    std::int64_t sampleCount = 0;
    std::int32_t slewRemaining = 0;
    double slewTolerance = 44.1;
    double wrapLength = 0;
    bool hasBarStart = false;
    bool synced = false;
    std::int32_t rateIndex = 1;
    std::int32_t shapeIndex = 0;
    double period = 1;
    double attack = 0.012;
    double minLength = 0.04;
    double pendingAttack = 0.012;
    double pendingMinLength = 0.04;
    double lastCycle = 0;
    // Depth 0..1 and recovery length 0.2..1 of the cycle, gliding toward what was asked for.
    OnePole depth{0.0};
    OnePole length{0.5};
    std::int32_t crossfadeLength = 192;
    std::int32_t crossfadeRemaining = 0;
    double crossfadeStart = 1;
    bool crossfadeUp = true;
    double lastGain = 1;
    bool primed = false;
};

} // namespace mirl
