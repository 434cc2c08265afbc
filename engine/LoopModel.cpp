#include "LoopModel.h"

#include "EnvelopeMath.h"

#include <algorithm>
#include <cmath>

namespace mirl
{
namespace
{

constexpr double minReleaseSeconds = 1e-5;
constexpr double silentGainDb = -1e-9;

// The bus model's auto release has its own fixed times, independent of the release setting.
constexpr double busAutoReleaseSeconds = 0.3525;
constexpr double busAutoFastSeconds = 0.0428;
constexpr double busAutoSlowSeconds = 0.619;

// The vari-mu follower times, as multiples of the release setting.
constexpr double variMuFastFactor = 0.4545;
constexpr double variMuSlowFactor = 0.909;
constexpr double variMuAutoSlowFactor = 1.818;
constexpr double variMuSecondSlowFactor = 4.545;
constexpr double variMuSecondSlowMaxSeconds = 4.0;

} // namespace

LoopModel::LoopModel(Mode newVariant) : variant(newVariant == Mode::VariMu ? Mode::VariMu : Mode::Bus) {}

void LoopModel::reset()
{
    gain = 0.0;
    follower = 0.0;
    secondFollower = 0.0;
}

void LoopModel::configure(const ModelParams& newParams)
{
    params = newParams;
    curve =
        LoopCurve::fromCurve(modes::effectiveCurve(variant, params.thresholdDb, params.ratio, params.kneeDb));

    const double attackSeconds = 0.001 * params.attackMs;
    attackStep =
        curve.stepFor(curve.attackKeep(2.0 * std::sqrt(curve.loopGain + 1.0) * attackSeconds, sampleRate));

    const double releaseSeconds = 0.001 * params.releaseMs;
    const double samplePeriod = 1.0 / sampleRate;
    feedbackReleaseStep = curve.stepFor(std::exp(-1.0 / (releaseSeconds * sampleRate)));
    releaseCoef = std::exp(-samplePeriod / std::max(minReleaseSeconds, releaseSeconds));

    double fastSeconds = 0.0;
    double slowSeconds = 0.0;
    double secondFastSeconds = 0.0;
    double secondSlowSeconds = 0.0;
    if (variant == Mode::Bus)
    {
        dualRelease = params.autoRelease;
        useFollower = params.autoRelease;
        useSecondFollower = false;
        if (params.autoRelease)
        {
            releaseCoef = std::exp(-samplePeriod / busAutoReleaseSeconds);
            fastSeconds = busAutoFastSeconds;
            slowSeconds = busAutoSlowSeconds;
        }
    }
    else
    {
        dualRelease = true;
        fastSeconds = variMuFastFactor * releaseSeconds;
        useFollower = fastSeconds > 0.0;
        useSecondFollower = params.autoRelease && fastSeconds > 0.0;
        slowSeconds = (params.autoRelease ? variMuAutoSlowFactor : variMuSlowFactor) * releaseSeconds;
        secondFastSeconds = fastSeconds;
        secondSlowSeconds = std::min(variMuSecondSlowMaxSeconds, variMuSecondSlowFactor * releaseSeconds);
    }

    fastRate = useFollower ? samplePeriod / fastSeconds : 0.0;
    slowRate = useFollower ? samplePeriod / slowSeconds : 0.0;
    secondFastRate = useSecondFollower ? samplePeriod / secondFastSeconds : 0.0;
    secondSlowRate = useSecondFollower ? samplePeriod / secondSlowSeconds : 0.0;
    if (!useFollower)
        follower = 0.0;
    if (!useSecondFollower)
        secondFollower = 0.0;
}

void LoopModel::process(const double* levelDb, double* gainDb, int count) noexcept
{
    if (!dualRelease)
        run<false, false, false>(levelDb, gainDb, count);
    else if (useSecondFollower)
        run<true, true, true>(levelDb, gainDb, count);
    else if (useFollower)
        run<true, true, false>(levelDb, gainDb, count);
    else
        run<true, false, false>(levelDb, gainDb, count);
}

// The release form and the followers in use fixed at compile time, so that the per-sample loop carries only
// what this configuration needs.
template <bool Dual, bool First, bool Second>
void LoopModel::run(const double* levelDb, double* gainDb, int count) noexcept
{
    // The state and settings live in locals during the loop: stores through gainDb could otherwise alias
    // them and force a reload every sample.
    const LoopCurve loop = curve;
    const LoopCurve::Step attack = attackStep;
    const LoopCurve::Step feedbackRelease = feedbackReleaseStep;
    constexpr bool dual = Dual;
    constexpr bool first = First;
    constexpr bool second = Second;
    const double release = releaseCoef;
    const double fast = fastRate;
    const double slow = slowRate;
    const double secondFast = secondFastRate;
    const double secondSlow = secondSlowRate;
    const double releaseBeyondFast = release - (first ? fast : 0.0) - (second ? secondFast : 0.0);
    const double slowKeep = 1.0 - slow;
    const double secondSlowKeep = 1.0 - secondSlow;
    double previous = gain;
    double held = follower;
    double secondHeld = secondFollower;
    // The targets do not depend on the gain, so they are worked out for the whole block first.
    double targetDb[controlTickSamples];
    loop.staticGainsDb(levelDb, targetDb, count);

    for (int i = 0; i < count; ++i)
    {
        const double level = envelope::keyLevelOrSilence(levelDb[i]);
        const double target = targetDb[i];
        double g;
        if (target < previous)
        {
            g = loop.feedbackStep(previous, attack, level);
            const double reduction = -g;
            if (first)
                held += (reduction - held) * slow;
            if (second)
                secondHeld += (reduction - secondHeld) * secondSlow;
        }
        else if (dual)
        {
            // The extra terms pull the reduction toward the followers: a short burst above low followers
            // recovers quickly, while after long compression the followers hold the release back.
            // release r - fast (r - held) and held + slow (r - held), grouped so that each new value waits on
            // one product and one sum of its own previous value.
            const double reduction = -previous;
            double released = releaseBeyondFast * reduction;
            if (first)
            {
                released += fast * held;
                held = held * slowKeep + slow * reduction;
            }
            if (second)
            {
                released += secondFast * secondHeld;
                secondHeld = secondHeld * secondSlowKeep + secondSlow * reduction;
            }
            g = std::min(-std::max(released, 0.0), target);
        }
        else
        {
            g = loop.feedbackStep(previous, feedbackRelease, level);
        }
        if (g > silentGainDb)
            g = 0.0;
        previous = g;
        gainDb[i] = g;
    }

    gain = previous;
    follower = held;
    secondFollower = secondHeld;
}

Handover LoopModel::exportState() const
{
    return {-gain, std::min(std::max(follower, secondFollower), -gain)};
}

void LoopModel::importState(const Handover& handover)
{
    gain = -handover.reductionDb;
    const double held = std::max(0.0, std::min(handover.heldReductionDb, handover.reductionDb));
    follower = useFollower ? held : 0.0;
    secondFollower = useSecondFollower ? held : 0.0;
}

} // namespace mirl
