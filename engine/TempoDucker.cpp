/*
 * Computes a gain per sample that dips in time with the beat, from a clock counted in quarter
 * notes. At each block beginBlock takes the host's tempo and position and keeps, bends or moves
 * that clock; next then reads the position, advances it and shapes it into a gain, while skip only
 * advances it. New dip timings wait as pending values until a beat, or are committed at once when
 * holding them back makes no sense. Where the shape would step, a short crossfade leads from the
 * last gain given out to the new one. prepare comes first, because it sets the sample rate and
 * fade length used as divisors.
 */
#include "TempoDucker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirl
{
namespace
{
constexpr double fallbackSampleRateHz = 44100.0;
constexpr double glideSeconds = 0.02;
constexpr double crossfadeSeconds = 0.004;
constexpr double slewToleranceSeconds = 0.001;
constexpr double dipSeconds = 0.006;
constexpr double maxDipFraction = 0.1;
constexpr double minRecoverySeconds = 0.02;
constexpr double shortestLengthFraction = 0.2;
constexpr double minBpm = 10.0;
constexpr double maxBpm = 1000.0;
constexpr double minBarQuarters = 0.125;
constexpr double maxBarQuarters = 64.0;
constexpr double defaultBarQuarters = 4.0;
constexpr int numRates = 4;
// Curve changes smaller than this are inaudible and need no crossfade.
constexpr double crossfadeThreshold = 0.0001;
// A tempo drift that moves the dip by at most this share is committed at the next beat, not mid-cycle.
constexpr double maxHeldDipDrift = 0.25;

// The slope is 0 at both ends, so pieces of the curve join without a corner.
double smoothstep(double u) noexcept
{
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

// A position so far out that its cycle count overflows counts as the beat rather than producing a NaN gain.
double cycleFraction(double position, double period) noexcept
{
    const double x = position / period;
    if (!std::isfinite(x))
        return 0.0;
    return x - std::floor(x);
}

// Also brings negative positions into the bar: -1 with a length of 4 gives 3. wrapLength must be
// above 0.
double wrapped(double position, double wrapLength) noexcept
{
    return position - std::floor(position / wrapLength) * wrapLength;
}

bool isPositiveFinite(double value) noexcept
{
    return value > 0.0 && std::isfinite(value);
}
} // namespace

void TempoDucker::prepare(double newSampleRate) noexcept
{
    sampleRate = isPositiveFinite(newSampleRate) ? newSampleRate : fallbackSampleRateHz;
    depth.setTime(glideSeconds, sampleRate);
    length.setTime(glideSeconds, sampleRate);
    const double crossfadeSamples =
        std::min(std::round(crossfadeSeconds * sampleRate), double(std::numeric_limits<std::int32_t>::max()));
    // Capped before the cast, which could not represent a larger value, and at least 1 because the
    // fade and the slew divide by it.
    crossfadeLength = std::max(1, static_cast<std::int32_t>(crossfadeSamples));
    slewTolerance = slewToleranceSeconds * sampleRate;
    // Quarter notes per sample: 120 bpm at 48000 Hz gives 1/24000, one beat every 24000 samples.
    nominalIncrement = bpm / (sampleRate * 60.0);
    updateRate();
    commitPendingTiming();
    reset();
}

// Clearing primed makes the next start immediate: until a sample has been produced or skipped, no
// crossfade starts and the host position is taken over without a slew.
void TempoDucker::reset() noexcept
{
    basePosition = 0;
    sampleCount = 0;
    increment = nominalIncrement;
    slewRemaining = 0;
    depth.snap();
    length.snap();
    crossfadeRemaining = 0;
    crossfadeStart = 1;
    crossfadeUp = true;
    lastGain = 1;
    primed = false;
    synced = false;
}

void TempoDucker::setParams(bool enabled, int rate, int shape, double depthFraction, double lengthFraction,
                            bool snap) noexcept
{
    const int newRate = std::clamp(rate, 0, numRates - 1);
    const int newShape = static_cast<int>(duck::shapeFromIndex(shape));
    // Switching off only sets the target to 0, so the ducking glides out unless snap is set.
    depth.setTarget(enabled && std::isfinite(depthFraction) ? std::clamp(depthFraction, 0.0, 1.0) : 0.0);
    if (std::isfinite(lengthFraction))
        length.setTarget(std::clamp(lengthFraction, shortestLengthFraction, 1.0));

    if (snap)
    {
        length.snap();
        depth.snap();
    }
    else if (depth.value() <= 0.0)
    {
        // At zero depth the shape is flat, so the length can jump unheard.
        length.snap();
    }

    if (newRate == rateIndex && newShape == shapeIndex)
    {
        if (depth.value() <= 0.0)
            commitPendingTiming();
        return;
    }

    // The old gain has to be taken before the rate and shape change; the crossfade needs both
    // gains at the same position.
    const double here = position();
    const double gainBefore = shapeGain(here);
    rateIndex = newRate;
    shapeIndex = newShape;
    updateRate();
    commitPendingTiming();
    startCrossfade(gainBefore, shapeGain(here));
}

void TempoDucker::beginBlock(const Transport* transport, int latencySamples) noexcept
{
    const double startPosition = position();
    const double gainBefore = shapeGain(startPosition);

    bool sync = false;
    if (transport != nullptr)
    {
        // An unusable tempo or bar length leaves the last good one in force.
        if (isPositiveFinite(transport->bpm))
            bpm = std::clamp(transport->bpm, minBpm, maxBpm);
        if (isPositiveFinite(transport->barLengthQuarters))
            barLength = std::clamp(transport->barLengthQuarters, minBarQuarters, maxBarQuarters);
        sync = transport->isPlaying && transport->hasPpqPosition && std::isfinite(transport->ppqPosition);
    }
    synced = sync;

    // A new tempo continues the clock from where it is, at the new speed.
    const double newIncrement = bpm / (sampleRate * 60.0);
    if (newIncrement != nominalIncrement)
    {
        nominalIncrement = newIncrement;
        basePosition = startPosition;
        sampleCount = 0;
        increment = newIncrement;
        slewRemaining = 0;
    }

    bool inStep = true;
    if (sync)
        inStep = followHost(*transport, latencySamples, startPosition);
    else
        wrapLength = hasBarStart ? barLength : 0.0;

    const double oldPeriod = period;
    updateRate();
    // Holds a small drift back so that the dip does not change shape midway. At one quarter per
    // cycle, going from 120 to 140 bpm moves the dip from 0.012 to 0.014 of the cycle, a share of
    // 0.17, and waits; 160 bpm gives 0.016, a share of 0.33, and is committed now.
    const bool holdTiming = depth.value() > 0.0 && inStep && primed && period == oldPeriod &&
                            std::abs(pendingAttack - attack) / attack <= maxHeldDipDrift;
    if (!holdTiming)
        commitPendingTiming();

    startCrossfade(gainBefore, shapeGain(position()));
}

// Returns true while the clock runs on without a jump, whether untouched or slewed, and false when
// it was set to a new position. beginBlock then commits the timing at once and fades over the
// step.
bool TempoDucker::followHost(const Transport& transport, int latencySamples, double startPosition) noexcept
{
    hasBarStart = transport.hasBarStart && std::isfinite(transport.ppqPositionOfLastBarStart);
    const double barReference = hasBarStart ? transport.ppqPositionOfLastBarStart : 0.0;
    const double wrap = hasBarStart ? barLength : 0.0;

    // The host position of the first sample that leaves the plug-in, measured from the bar start.
    double target = transport.ppqPosition - barReference - latencySamples * nominalIncrement;
    if (wrap > 0.0)
        target = wrapped(target, wrap);
    // In a bar of 4, going from 3.9 to 0.1 first gives -3.8, which the rounding below turns into
    // 0.2 forwards.
    double diff = target - startPosition;
    if (wrap > 0.0)
        diff -= std::round(diff / wrap) * wrap; // the shortest way round the bar
    wrapLength = wrap;

    const double pendingCorrection = slewRemaining > 0 ? slewRemaining * (increment - nominalIncrement) : 0.0;
    // What a running slew will still make up is not an error. Without subtracting it, each block
    // would restart the same correction.
    if (std::abs(diff - pendingCorrection) <= 0.5 * nominalIncrement)
        return true;

    // Small errors are spread over the fade length by changing the clock speed. At 48000 Hz, 24
    // samples behind over 192 samples means running 1/8 faster; the tolerance of 48 samples keeps
    // the change within a quarter.
    if (primed && std::abs(diff) <= slewTolerance * nominalIncrement)
    {
        basePosition = startPosition;
        sampleCount = 0;
        slewRemaining = crossfadeLength;
        increment = nominalIncrement + diff / crossfadeLength;
        return true;
    }

    basePosition = std::isfinite(target) ? target : 0.0;
    sampleCount = 0;
    increment = nominalIncrement;
    slewRemaining = 0;
    return false;
}

double TempoDucker::next() noexcept
{
    double pos = position();
    // A bar need not hold whole cycles: with a bar of 3 and a period of 2, the cycle is cut at its
    // middle and restarts, hence the crossfade.
    if (wrapLength > 0.0 && pos >= wrapLength)
    {
        const double gainBefore = shapeGain(pos);
        pos = wrapped(pos, wrapLength);
        basePosition = pos;
        sampleCount = 0;
        commitPendingTiming();
        startCrossfade(gainBefore, shapeGain(pos));
    }

    ++sampleCount;
    // Comes after the count, so the last slewed sample is still counted at the slewed speed.
    if (slewRemaining > 0 && --slewRemaining == 0)
        endSlew();

    // At the beat the shape is at its lowest point whatever the dip and recovery lengths, so new
    // timings can take over here without a step.
    const double cycle = std::floor(pos / period);
    if (cycle != lastCycle)
    {
        lastCycle = cycle;
        commitPendingTiming();
    }

    depth.step();
    length.step();

    double gain = shapeGain(pos);
    if (crossfadeRemaining > 0)
    {
        // Runs from 1 / crossfadeLength to exactly 1, so the last faded sample already equals the
        // shape.
        const double progress =
            std::clamp(double(crossfadeLength - crossfadeRemaining + 1) / crossfadeLength, 0.0, 1.0);
        const double weight = crossfadeStart + (1.0 - crossfadeStart) * smoothstep(progress);
        gain = crossfadeUp ? gain * weight : 1.0 - (1.0 - gain) * weight;
        --crossfadeRemaining;
    }

    lastGain = gain;
    primed = true;
    return gain;
}

void TempoDucker::skip(int numSamples) noexcept
{
    if (numSamples > 0 && slewRemaining > 0)
    {
        // Only the samples left in the slew count at its speed: skipping 100 with 30 left advances
        // 30 slewed and 70 nominal ones.
        const int step = std::min(numSamples, slewRemaining);
        sampleCount += step;
        numSamples -= step;
        slewRemaining -= step;
        if (slewRemaining == 0)
            endSlew();
    }
    if (numSamples > 0)
        sampleCount += numSamples;
    // A later crossfade starts from an unducked signal.
    lastGain = 1;
    primed = true;
}

double TempoDucker::shapeGain(double positionQuarters) const noexcept
{
    // Without depth the shape is flat: the common case of ducking off costs no cycle arithmetic per block.
    if (depth.value() == 0.0)
        return 1.0;
    // The cycle starts at the beat with the recovery, stays at full gain, and falls during the
    // last dip share, reaching bottom on the next beat. With a dip of 0.012 and a length of 0.5,
    // recovery ends at 0.494 and the fall begins at 0.988.
    const double frac = cycleFraction(positionQuarters, period);
    const auto shape = static_cast<Shape>(shapeIndex);
    const bool soft = shape == Shape::soft && attack < duck::softFallFraction;
    const double dip = soft ? duck::softFallFraction : attack;
    const double maxLength = 1.0 - dip;
    // The hold shape spends part of its recovery flat, so the whole is lengthened until the
    // remaining ramp still lasts minLength.
    const double shortestRecovery =
        shape == Shape::hold ? minLength / (1.0 - duck::holdFlatFraction) : minLength;
    // The upper bound wins for very short periods, so the recovery cannot run into the fall.
    const double recovery = std::min(maxLength, std::max(shortestRecovery, length.value() * maxLength));

    double rise = 1.0;
    if (frac < recovery)
        rise = duck::recoveryCurve(shape, recovery > 0.0 ? frac / recovery : 1.0);
    else if (frac >= 1.0 - dip)
        rise = duck::fallCurve((frac - (1.0 - dip)) / dip);
    return 1.0 - (1.0 - rise) * depth.value();
}

// Stays true until both the depth glide and any crossfade have run out, so the tail is not cut
// off.
bool TempoDucker::isActive() const noexcept
{
    return depth.target() > 0.0 || depth.value() > 0.0 || crossfadeRemaining != 0;
}

float TempoDucker::cyclePhase() const noexcept
{
    double pos = position();
    if (wrapLength > 0.0 && pos >= wrapLength)
        pos = wrapped(pos, wrapLength);
    const auto phase = static_cast<float>(cycleFraction(pos, period));
    // A fraction just under 1 can round up to 1 as a float; it is reported as the start of the
    // cycle.
    return phase < 1.0f ? phase : 0.0f;
}

// Each curve climbs from 0 at t = 0 to 1 at t = 1. Halfway, fast has reached 0.875, smooth 0.5 and
// late 0.125.
double duck::recoveryCurve(Shape shape, double t) noexcept
{
    switch (shape)
    {
        case Shape::fast:
            return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
        case Shape::late:
            return t * t * t;
        case Shape::hold:
            return t < holdFlatFraction ? 0.0 : smoothstep((t - holdFlatFraction) / (1.0 - holdFlatFraction));
        case Shape::smooth:
        case Shape::soft:
            break;
    }
    return smoothstep(t);
}

double duck::fallCurve(double t) noexcept
{
    return 1.0 - smoothstep(t);
}

double TempoDucker::periodForRate(int rate) const noexcept
{
    switch (rate)
    {
        case 0:
            return 0.5;
        case 1:
            return 1.0;
        case 2:
            return 2.0;
        default:
            return barLength > 0.0 ? barLength : defaultBarQuarters;
    }
}

// The period applies at once, the dip and shortest recovery only once committed. At 1000 bpm and
// half a quarter, a cycle lasts 0.03 s, so the dip would take 0.2 of it and is capped at 0.1.
void TempoDucker::updateRate() noexcept
{
    period = periodForRate(rateIndex);
    const double periodSeconds = 60.0 * period / bpm;
    pendingAttack =
        periodSeconds > 0.0 ? std::min(maxDipFraction, dipSeconds / periodSeconds) : maxDipFraction;
    pendingMinLength = minRecoverySeconds / periodSeconds;
}

void TempoDucker::commitPendingTiming() noexcept
{
    attack = pendingAttack;
    minLength = pendingMinLength;
}

// The step is judged between two shapes at one moment, but the fade starts from lastGain, which
// may itself be mid-fade. Rising from 0.4 to 0.8 starts at weight 0.5, and 0.8 * 0.5 is 0.4;
// falling from 0.9 to 0.2 weights the reduction, 0.1 / 0.8 = 0.125.
void TempoDucker::startCrossfade(double gainBefore, double gain) noexcept
{
    if (!primed || std::abs(gain - gainBefore) <= crossfadeThreshold)
        return;
    crossfadeUp = gain > lastGain;
    const double span = crossfadeUp ? gain : 1.0 - gain;
    const double from = crossfadeUp ? lastGain : 1.0 - lastGain;
    crossfadeStart = span > 0.0 ? std::clamp(from / span, 0.0, 1.0) : 1.0;
    crossfadeRemaining = crossfadeLength;
}

void TempoDucker::endSlew() noexcept
{
    // The distance covered at the slewed speed is fixed in basePosition before the increment
    // changes; otherwise those samples would be recounted at the nominal speed and the clock would
    // jump.
    basePosition += static_cast<double>(sampleCount) * increment;
    sampleCount = 0;
    increment = nominalIncrement;
    slewRemaining = 0;
}

} // namespace mirl
