#include "FetModel.h"

#include "EnvelopeMath.h"

#include <algorithm>
#include <cmath>

namespace mirl
{
namespace
{

// The attack time constant at the shortest setting, growing with the 0.6th power of the setting.
constexpr double shortestAttackMs = 0.02;
constexpr double shortestAttackTauSeconds = 4.0 * shortestAttackMs * 0.001;
constexpr double attackExponent = 0.6;
constexpr double minReleaseSeconds = 1e-5;
constexpr double silentGainDb = -1e-9;

struct ReleaseShape
{
    double releaseFactor;
    double fastFactor;
    double slowFactor;
    double slowMaxSeconds;
};

constexpr ReleaseShape autoReleaseShape{1.4, 1.4, 8.0, 0.4};
constexpr ReleaseShape fixedReleaseShape{1.05, 2.1, 7.0, 0.35};

} // namespace

void FetModel::reset()
{
    gain = 0.0;
    follower = 0.0;
}

void FetModel::configure(const ModelParams& newParams)
{
    const bool autoReleaseToggled = newParams.autoRelease != params.autoRelease;
    params = newParams;
    curve = LoopCurve::fromCurve(
        modes::effectiveCurve(Mode::Fet, params.thresholdDb, params.ratio, params.kneeDb));

    const double tau =
        shortestAttackTauSeconds * std::pow(params.attackMs / shortestAttackMs, attackExponent);
    attackStep = curve.stepFor(curve.attackCoef(tau, sampleRate));

    const ReleaseShape& shape = params.autoRelease ? autoReleaseShape : fixedReleaseShape;
    const double releaseSeconds = 0.001 * params.releaseMs;
    const double samplePeriod = 1.0 / sampleRate;
    releaseCoef = std::exp(-samplePeriod / std::max(minReleaseSeconds, shape.releaseFactor * releaseSeconds));

    const double fastSeconds = shape.fastFactor * releaseSeconds;
    useFollower = fastSeconds > 0.0;
    if (useFollower)
    {
        fastRate = samplePeriod / fastSeconds;
        slowRate = samplePeriod / std::min(shape.slowMaxSeconds, shape.slowFactor * releaseSeconds);
    }
    else
    {
        fastRate = 0.0;
        slowRate = 0.0;
        follower = 0.0;
    }

    // A follower left over from the other release character must not hold more than the reduction now
    // in progress.
    if (autoReleaseToggled)
    {
        const double present = envelope::excessFromReductionDb(-gain);
        follower = useFollower ? std::max(0.0, std::min(std::max(follower, 0.0), present)) : 0.0;
    }
}

void FetModel::process(const double* levelDb, double* gainDb, int count) noexcept
{
    if (useFollower)
        run<true>(levelDb, gainDb, count);
    else
        run<false>(levelDb, gainDb, count);
}

// Whether the follower runs fixed at compile time, so that the per-sample loop carries only what it needs.
template <bool Follow> void FetModel::run(const double* levelDb, double* gainDb, int count) noexcept
{
    // The state and settings live in locals during the loop: stores through gainDb could otherwise alias
    // them and force a reload every sample.
    const LoopCurve loop = curve;
    const LoopCurve::Step attack = attackStep;
    constexpr bool follow = Follow;
    const double release = releaseCoef;
    const double fast = fastRate;
    const double slow = slowRate;
    double previous = gain;
    double held = follower;
    double releasedGainDb = lastReleasedGainDb;
    double releasedExcess = lastReleasedExcess;

    for (int i = 0; i < count; ++i)
    {
        const double level = envelope::keyLevelOrSilence(levelDb[i]);
        const double target = loop.staticGainDb(level);
        double g;
        if (target < previous)
        {
            g = loop.feedbackStep(previous, attack, level);
            if (follow)
                held += (envelope::excessFromReductionDb(-g) - held) * slow;
        }
        else
        {
            // Reusing the excess behind the last released gain keeps exp and log out of the chain from one
            // sample to the next; the pair agrees to the last bit of the gain, so it is valid whenever
            // the gain is that one.
            const double excess =
                previous == releasedGainDb ? releasedExcess : envelope::excessFromReductionDb(-previous);
            double released = release * excess;
            if (follow)
            {
                released -= fast * (excess - held);
                held += slow * (excess - held);
            }
            releasedExcess = std::max(released, 0.0);
            releasedGainDb = -envelope::reductionDbFromExcess(releasedExcess);
            g = std::min(releasedGainDb, target);
        }
        if (g > silentGainDb)
            g = 0.0;
        previous = g;
        gainDb[i] = g;
    }

    gain = previous;
    follower = held;
    lastReleasedGainDb = releasedGainDb;
    lastReleasedExcess = releasedExcess;
}

Handover FetModel::exportState() const
{
    return {-gain, std::min(envelope::reductionDbFromExcess(follower), -gain)};
}

void FetModel::importState(const Handover& handover)
{
    gain = -handover.reductionDb;
    const double held = std::max(0.0, std::min(envelope::excessFromReductionDb(handover.heldReductionDb),
                                               envelope::excessFromReductionDb(handover.reductionDb)));
    follower = useFollower ? held : 0.0;
}

} // namespace mirl
