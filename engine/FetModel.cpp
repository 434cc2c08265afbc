#include "FetModel.h"

#include "BlockMath.h"
#include "EnvelopeMath.h"

#include <algorithm>
#include <cmath>

namespace mirl
{
namespace
{

// The loop's attack time constant is four times the effective attack.
constexpr double attackTauPerEffectiveAttack = 4.0;
constexpr double minReleaseSeconds = 1e-5;
constexpr double silentGainDb = -1e-9;
// The excess of silentGainDb: a smaller one is no reduction.
constexpr double silentExcess = 1e-9 * 2.302585092994046 / 20.0;
// The cell gain 1 + excess is never below 1; any floor under it will do.
constexpr double minCellGain = 0.5;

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
    gainExcess = 0.0;
    follower = 0.0;
}

void FetModel::configure(const ModelParams& newParams)
{
    const bool autoReleaseToggled = newParams.autoRelease != params.autoRelease;
    params = newParams;
    curve = LoopCurve::fromCurve(
        modes::effectiveCurve(Mode::Fet, params.thresholdDb, params.ratio, params.kneeDb));

    const double tau =
        attackTauPerEffectiveAttack * modes::effectiveAttackSeconds(Mode::Fet, params.attackMs);
    attackStep = curve.stepFor(curve.attackKeep(tau, sampleRate));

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
    if (count <= 0)
        return;
    if (useFollower)
        run<true>(levelDb, gainDb, count);
    else
        run<false>(levelDb, gainDb, count);
}

namespace
{
// The gain a release reaches: the released excess back in dB, no lower than the target.
[[nodiscard]] double releasedGainDb(double releasedDb, double targetDb) noexcept
{
    const double g = std::min(releasedDb, targetDb);
    return g > silentGainDb ? 0.0 : g;
}
} // namespace

// Whether the follower runs fixed at compile time, so that the per-sample loop carries only what it needs.
// A release runs in the excess domain alone: its gain in dB is only needed by an attack that follows it, so
// the logarithm stays out of the chain from one sample to the next and the gains of all releases of the
// block are converted at once at its end.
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
    const double releaseBeyondFast = follow ? release - fast : release;
    const double slowKeep = 1.0 - slow;
    double previous = gain;
    double excess = gainExcess;
    double held = follower;

    // The targets do not depend on the gain, so they and their excesses are worked out for the whole block.
    double targetDb[controlTickSamples];
    loop.staticGainsDb(levelDb, targetDb, count);
    double targetReductionDb[controlTickSamples];
    for (int i = 0; i < count; ++i)
        targetReductionDb[i] = -targetDb[i];
    double targetCellGain[controlTickSamples];
    blockmath::dbToGain(targetReductionDb, targetCellGain, count);

    // 1 + the released excess of each release, 1 elsewhere.
    double releasedCellGain[controlTickSamples];
    bool released[controlTickSamples];
    bool releasing = false;
    for (int i = 0; i < count; ++i)
    {
        const double target = targetDb[i];
        const double targetExcess = targetCellGain[i] - 1.0;
        // After a release the gain is known by its excess, which falls as the gain in dB rises.
        if (releasing ? targetExcess > excess : target < previous)
        {
            if (releasing)
                previous = releasedGainDb(-envelope::reductionDbFromExcess(releasedCellGain[i - 1] - 1.0),
                                          targetDb[i - 1]);
            double g = loop.feedbackStep(previous, attack, envelope::keyLevelOrSilence(levelDb[i]));
            const double attackExcess = envelope::excessFromReductionDb(-g);
            if (follow)
                held += (attackExcess - held) * slow;
            excess = attackExcess;
            if (g > silentGainDb)
            {
                g = 0.0;
                excess = 0.0;
            }
            previous = g;
            gainDb[i] = g;
            releasedCellGain[i] = 1.0;
            released[i] = false;
            releasing = false;
        }
        else
        {
            // release x - fast (x - held) and held + slow (x - held), grouped so that each new value waits
            // on one product and one sum of its own previous value.
            double r = releaseBeyondFast * excess;
            if (follow)
            {
                r += fast * held;
                held = held * slowKeep + slow * excess;
            }
            r = std::max(r, 0.0);
            releasedCellGain[i] = 1.0 + r;
            excess = std::max(r, targetExcess);
            if (excess < silentExcess)
                excess = 0.0;
            released[i] = true;
            releasing = true;
        }
    }

    double releasedReductionDb[controlTickSamples];
    blockmath::gainToDb(releasedCellGain, releasedReductionDb, count, minCellGain, 0.0);
    for (int i = 0; i < count; ++i)
        if (released[i])
            gainDb[i] = releasedGainDb(-releasedReductionDb[i], targetDb[i]);

    gain = gainDb[count - 1];
    gainExcess = excess;
    follower = held;
}

Handover FetModel::exportState() const
{
    return {-gain, std::min(envelope::reductionDbFromExcess(follower), -gain)};
}

void FetModel::importState(const Handover& handover)
{
    gain = -handover.reductionDb;
    gainExcess = envelope::excessFromReductionDb(handover.reductionDb);
    const double held = std::max(0.0, std::min(envelope::excessFromReductionDb(handover.heldReductionDb),
                                               envelope::excessFromReductionDb(handover.reductionDb)));
    follower = useFollower ? held : 0.0;
}

} // namespace mirl
