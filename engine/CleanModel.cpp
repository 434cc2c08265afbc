/*
 * Turns key levels in dB into gains in dB, sample by sample. Each level passes the static curve to
 * become a positive reduction target; the largest target of the running and previous chunks is
 * held, an attack or release step moves the envelope toward it, and the envelope leaves negated.
 * This state lasts between calls, so a block may be split anywhere. configure needs the sample
 * rate set and keeps the envelope, so settings can change mid-signal.
 */
#include "CleanModel.h"

#include "EnvelopeMath.h"

#include <algorithm>
#include <cmath>

namespace mirl
{
namespace
{

constexpr double chunkSeconds = 0.0025;
constexpr double minAttackSeconds = 1e-7;
constexpr double minReleaseSeconds = 1e-5;
constexpr float minSoftKneeDb = 0.01f;
constexpr double silentReductionDb = 1e-9;

} // namespace

void CleanModel::reset()
{
    chunkPosition = 0;
    follower = 0.0;
    envelope = 0.0;
    chunkPeak = 0.0;
    previousChunkPeak = 0.0;
}

void CleanModel::configure(const ModelParams& newParams)
{
    params = newParams;
    chunkLength = std::max(1, static_cast<int>(sampleRate * chunkSeconds + 0.5));
    thresholdDb = static_cast<float>(params.thresholdDb);
    // Zero or negative: ratio 4 gives 1/4 - 1 = -0.75, so 10 dB over the threshold yields -7.5 dB.
    slope = 1.0f / std::max(1.0f, static_cast<float>(params.ratio)) - 1.0f;
    kneeDb = std::max(0.0f, static_cast<float>(params.kneeDb));
    // The floor keeps the division finite; an attack of 0 ms then reaches its target in
    // practically one sample.
    attackCoef = 1.0 - std::exp(-1.0 / (std::max(minAttackSeconds, 0.001 * params.attackMs) * sampleRate));

    const double releaseSeconds = 0.001 * params.releaseMs;
    const double samplePeriod = 1.0 / sampleRate;
    releaseCoef = std::exp(-samplePeriod / std::max(minReleaseSeconds, releaseSeconds));

    autoFollow = params.autoRelease && releaseSeconds / 2.0 > 0.0;
    if (autoFollow)
    {
        fastRate = samplePeriod / (releaseSeconds / 2.0);
        slowRate = samplePeriod / (2.0 * releaseSeconds);
    }
    else
    {
        fastRate = 0.0;
        slowRate = 0.0;
        follower = 0.0;
    }
}

inline float CleanModel::staticCurve(double levelDb) const noexcept
{
    const float x = static_cast<float>(levelDb) - thresholdDb;
    // The parabola meets both straight parts: with a 6 dB knee and slope -0.75 it gives 0 at x =
    // -3 and -2.25 at x = 3, the same as slope * x.
    if (kneeDb > minSoftKneeDb && kneeDb >= 2.0f * std::abs(x))
    {
        const float intoKnee = x + kneeDb / 2.0f;
        return slope * (intoKnee * intoKnee) / (2.0f * kneeDb);
    }
    if (x > 0.0f)
        return slope * x;
    return 0.0f;
}

void CleanModel::process(const double* levelDb, double* gainDb, int count) noexcept
{
    // The state lives in locals during the loop: stores through gainDb could otherwise alias it and force a
    // reload every sample.
    const double attack = attackCoef;
    const double release = releaseCoef;
    const double fast = fastRate;
    const double slow = slowRate;
    const bool follow = autoFollow;
    const int length = chunkLength;
    int position = chunkPosition;
    double peak = chunkPeak;
    double previousPeak = previousChunkPeak;
    double reduction = envelope;
    double held = follower;

    for (int i = 0; i < count; ++i)
    {
        const double target = -static_cast<double>(staticCurve(envelope::keyLevelOrSilence(levelDb[i])));
        if (target > peak)
            peak = target;
        const double heldTarget = std::max(peak, previousPeak);
        // Rolls over after heldTarget is taken, so a chunk's last sample still counts. At 48 kHz a
        // chunk is 120 samples and a peak holds for 121 to 240. The >= also catches a position
        // left beyond a chunk that configure has shortened.
        if (++position >= length)
        {
            previousPeak = peak;
            peak = 0.0;
            position = 0;
        }

        if (heldTarget > reduction)
        {
            reduction += (heldTarget - reduction) * attack;
            if (follow)
                held += (reduction - held) * slow;
        }
        else
        {
            // The extra term pulls the reduction toward the follower: a short burst above a low follower
            // recovers quickly, while after sustained compression the follower holds the release back.
            double released = release * reduction;
            if (follow)
            {
                // With the follower at 0 the reduction falls about three times as fast as with the
                // follower level with it, where this term vanishes.
                released -= fast * (reduction - held);
                held += slow * (reduction - held);
            }
            reduction = std::max(released, 0.0);
            if (heldTarget > reduction)
                reduction = heldTarget;
        }
        // Ends the exponential tail, which would otherwise approach 0 without landing on it.
        if (reduction < silentReductionDb)
            reduction = 0.0;
        gainDb[i] = -reduction;
    }

    chunkPosition = position;
    chunkPeak = peak;
    previousChunkPeak = previousPeak;
    envelope = reduction;
    follower = held;
}

double CleanModel::staticGainDb(double levelDb) const
{
    return staticCurve(levelDb);
}

void CleanModel::alignToTimeline(std::int64_t timelineSample) noexcept
{
    const auto position = static_cast<int>(timelineSample % chunkLength);
    // The remainder takes the sign of the timeline position: -1 with a chunk of 120 becomes 119.
    chunkPosition = position < 0 ? position + chunkLength : position;
}

Handover CleanModel::exportState() const
{
    return {envelope, std::min(follower, envelope)};
}

void CleanModel::importState(const Handover& handover)
{
    envelope = handover.reductionDb;
    // The held peaks came from the earlier curve, so the hold starts empty and only the reduction
    // carries over.
    chunkPosition = 0;
    chunkPeak = 0.0;
    previousChunkPeak = 0.0;
    follower = autoFollow ? std::max(0.0, std::min(handover.heldReductionDb, handover.reductionDb)) : 0.0;
}

} // namespace mirl
