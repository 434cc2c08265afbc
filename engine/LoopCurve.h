#pragma once

#include "BlockMath.h"
#include "ModeCurves.h"

#include <algorithm>
#include <cmath>

namespace mirl
{

// The gain computer of a compressor that sees its own output, shared by the feedback models and the opto
// model. A loop gain k gives the feed-forward ratio k + 1 above the knee; the quadratic knee is centred
// on the threshold with kneeWidth measured at the output.
struct LoopCurve
{
    double thresholdDb = 0.0;
    double loopGain = 0.0;
    double kneeWidth = 0.0;

    [[nodiscard]] static LoopCurve fromCurve(const modes::Curve& curve) noexcept
    {
        constexpr double maxRatio = 100.0;
        constexpr double hardKneeDb = 1e-6;

        LoopCurve loop;
        loop.thresholdDb = curve.thresholdDb;
        if (curve.ratio < 1.0)
            loop.loopGain = 0.0;
        else if (curve.ratio > maxRatio)
            loop.loopGain = maxRatio - 1.0;
        else
            loop.loopGain = curve.ratio - 1.0;
        loop.kneeWidth = curve.kneeDb <= hardKneeDb ? 0.0 : curve.kneeDb / (loop.loopGain / 2.0 + 1.0);
        return loop;
    }

    // The keep factor for feedbackStep that puts the pole of the closed loop at exp(-(k + 1) / (tau * rate)),
    // so the loop attacks with the time constant tau / (k + 1) whatever the ratio.
    [[nodiscard]] double attackKeep(double tauSeconds, double sampleRate) const noexcept
    {
        constexpr double minAttackSeconds = 1e-7;
        const double k = loopGain;
        const double l = std::exp(-(k + 1.0) / (std::max(minAttackSeconds, tauSeconds) * sampleRate));
        return 1.0 - (1.0 - l) / (l * k + 1.0);
    }

    // Steady-state gain in dB for a key level.
    [[nodiscard]] double staticGainDb(double levelDb) const noexcept
    {
        const double k = loopGain;
        const double h = kneeWidth / 2.0;
        const double over = levelDb - thresholdDb;
        if (k <= 0.0 || over <= -h)
            return 0.0;
        if (over >= (k + 1.0) * h)
            return -k * over / (k + 1.0);
        const double s = over + h;
        const double q = k / (2.0 * kneeWidth);
        const double u = 2.0 * s / (std::sqrt(4.0 * q * s + 1.0) + 1.0);
        return -q * u * u;
    }

    // staticGainDb over a block of levels at once; a non-finite level counts as silence.
    void staticGainsDb(const double* levelDb, double* gainDb, int count) const noexcept
    {
        if (loopGain <= 0.0)
            std::fill_n(gainDb, count, 0.0);
        else
            blockmath::loopStaticGain(thresholdDb, loopGain, kneeWidth, levelDb, gainDb, count);
    }

    // The terms of feedbackStep that depend on its keep factor only, worked out once per configuration so
    // that the per-sample step, on which each gain waits for the one before, needs no division.
    struct Step
    {
        double keep = 0.0;
        double a = 0.0;
        double inverseAPlusOne = 1.0;
        double q = 0.0;
        double inverseFourQ = 0.0;
    };

    [[nodiscard]] Step stepFor(double keep) const noexcept
    {
        Step step;
        step.keep = keep;
        step.a = loopGain * (1.0 - keep);
        step.inverseAPlusOne = 1.0 / (step.a + 1.0);
        step.q = kneeWidth > 0.0 ? step.a / (2.0 * kneeWidth) : 0.0;
        step.inverseFourQ = step.q > 0.0 ? 1.0 / (4.0 * step.q) : 0.0;
        return step;
    }

    // One sample of g = keep * previousGainDb + (1 - keep) * G(levelDb + g), solved for g, where G is the
    // static curve applied to the output level.
    [[nodiscard]] double feedbackStep(double previousGainDb, double keep, double levelDb) const noexcept
    {
        return feedbackStep(previousGainDb, stepFor(keep), levelDb);
    }

    [[nodiscard]] double feedbackStep(double previousGainDb, const Step& step, double levelDb) const noexcept
    {
        const double a = step.a;
        const double held = step.keep * previousGainDb;
        const double h = kneeWidth / 2.0;
        const double over = levelDb - thresholdDb;
        if (a <= 0.0 || over + held <= -h)
            return held;
        if (over + held >= h * (a + 1.0))
            return (held - a * over) * step.inverseAPlusOne;
        // q u^2 with u = 2s / (sqrt(4 q s + 1) + 1) = (sqrt(4 q s + 1) - 1) / (2 q): no division waits in the
        // chain from one gain to the next. Where the root is near 1 the difference loses digits, but only of
        // a term already that much smaller than s.
        const double s = h + over + held;
        const double rise = std::sqrt(4.0 * step.q * s + 1.0) - 1.0;
        return held - rise * rise * step.inverseFourQ;
    }
};

} // namespace mirl
