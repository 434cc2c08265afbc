#include "OptoModel.h"

#include "BlockMath.h"
#include "EnvelopeMath.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace mirl
{
namespace
{

// The release at the default 120 ms setting, likewise.
constexpr double referenceReleaseMs = 120.0;
constexpr double fastReleaseSeconds = 0.048;
constexpr double mediumReleaseSeconds = 0.96;
constexpr double mediumAttackFactor = 4.0;
// The cell cannot follow faster than this.
constexpr double minCellSeconds = 0.03;
constexpr double slowAttackSeconds = 2.0;
constexpr double slowReleaseSeconds = 15.0;
constexpr double minMediumReleaseSeconds = 1e-7;

constexpr double autoSlowWeight = 0.08;
constexpr double autoMemoryDepth = 4.0;
constexpr double fixedSlowWeight = 0.05;
constexpr double fixedMemoryDepth = 1.5;
// The slow weight glides over 100 ms, stepped once per 32-sample control tick.
constexpr double weightGlideSeconds = 0.1;

// The cell's reduction is limited to 40 dB.
constexpr double deepestGainDb = -40.0;
constexpr double silentExcess = 1e-10;
// The cell's gain 1 + excess is never below 1; any floor under it will do.
constexpr double minCellGain = 0.5;

} // namespace

void OptoModel::reset()
{
    fastFollower = 0.0;
    mediumFollower = 0.0;
    slowFollower = 0.0;
    weightSlow.snap();
    weightFast = 1.0 - weightMedium - weightSlow.value();
    updateMediumRelease();
}

void OptoModel::configure(const ModelParams& newParams)
{
    params = newParams;
    curve = LoopCurve::fromCurve(
        modes::effectiveCurve(Mode::Opto, params.thresholdDb, params.ratio, params.kneeDb));

    const double attackSeconds = modes::effectiveAttackSeconds(Mode::Opto, params.attackMs);
    const double releaseScale = std::sqrt(params.releaseMs / referenceReleaseMs);

    fastAttackRate = 1.0 / (sampleRate * attackSeconds);
    fastAttackFullStep = fastAttackStep(1.0);
    fastReleaseCoef = onePoleStep(std::max(fastReleaseSeconds * releaseScale, minCellSeconds), sampleRate);
    mediumAttackCoef = onePoleStep(std::max(mediumAttackFactor * attackSeconds, minCellSeconds), sampleRate);
    mediumReleaseBase = mediumReleaseSeconds * releaseScale;
    slowAttackCoef = onePoleStep(slowAttackSeconds, sampleRate);
    slowReleaseCoef = onePoleStep(slowReleaseSeconds, sampleRate);
    weightSlow.setTarget(params.autoRelease ? autoSlowWeight : fixedSlowWeight);
    memoryDepth = params.autoRelease ? autoMemoryDepth : fixedMemoryDepth;
    weightSlow.setTime(weightGlideSeconds, sampleRate / controlTickSamples);

    tick();
}

void OptoModel::tick()
{
    stepWeights();
    updateMediumRelease();
}

void OptoModel::stepWeights() noexcept
{
    weightFast = 1.0 - weightMedium - weightSlow.step();
}

void OptoModel::updateMediumRelease() noexcept
{
    const double memory = slowFollower;
    const double releaseSeconds = mediumReleaseBase * (1.0 + memoryDepth * memory / (memory + 1.0));
    mediumReleaseCoef = onePoleStep(std::max(minMediumReleaseSeconds, releaseSeconds), sampleRate);
}

double OptoModel::fastAttackStep(double excess) const noexcept
{
    return 1.0 - fastmath::exp(-fastAttackRate * (1.0 + std::min(excess, 1.0)));
}

void OptoModel::process(const double* levelDb, double* gainDb, int count) noexcept
{
    // The followers live in locals during the loop: stores through gainDb could otherwise alias them and
    // force a reload every sample.
    double fast = fastFollower;
    double medium = mediumFollower;
    double slow = slowFollower;

    // The static curve does not depend on the followers, so its conversion to the excess domain and the
    // conversion of the result back to dB run over the whole block at once; only the followers recur.
    double reductionDb[controlTickSamples];
    curve.staticGainsDb(levelDb, reductionDb, count);
    for (int i = 0; i < count; ++i)
        reductionDb[i] = -std::max(std::min(reductionDb[i], 0.0), deepestGainDb);
    double cellGain[controlTickSamples];
    blockmath::dbToGain(reductionDb, cellGain, count);

    for (int i = 0; i < count; ++i)
    {
        const double excess = cellGain[i] - 1.0;

        // The fast attack speeds up with the size of the step, up to a step of 1 in excess (6 dB).
        const double fastStep =
            excess > fast ? (excess >= 1.0 ? fastAttackFullStep : fastAttackStep(excess)) : fastReleaseCoef;
        fast += fastStep * (excess - fast);
        medium += (excess > medium ? mediumAttackCoef : mediumReleaseCoef) * (excess - medium);
        slow += (excess > slow ? slowAttackCoef : slowReleaseCoef) * (excess - slow);

        double total = weightedExcess(fast, medium, slow);
        if (excess <= 0.0 && total < silentExcess)
        {
            fast = 0.0;
            medium = 0.0;
            slow = 0.0;
            total = 0.0;
        }
        cellGain[i] = 1.0 + total;
    }
    blockmath::gainToDb(cellGain, reductionDb, count, minCellGain, 0.0);
    for (int i = 0; i < count; ++i)
        gainDb[i] = -reductionDb[i];

    fastFollower = fast;
    mediumFollower = medium;
    slowFollower = slow;
}

double OptoModel::staticGainDb(double levelDb) const
{
    return std::max(deepestGainDb, curve.staticGainDb(levelDb));
}

Handover OptoModel::exportState() const
{
    const double total = weightedExcess(fastFollower, mediumFollower, slowFollower);
    const double held = mediumFollower * weightMedium + slowFollower * weightSlow.value();
    const double reductionDb = envelope::reductionDbFromExcess(total);
    return {reductionDb, (total > 0.0 ? held / total : 0.0) * reductionDb};
}

void OptoModel::importState(const Handover& handover)
{
    fastFollower = envelope::excessFromReductionDb(handover.reductionDb) / weightFast;
    mediumFollower = 0.0;
    slowFollower = 0.0;
    tick();
}

} // namespace mirl
