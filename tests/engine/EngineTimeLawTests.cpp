#include "CompressorEngine.h"
#include "EngineTestSupport.h"
#include "ModeCurves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// The time laws of every mode, measured on the signal as a data sheet is checked: a steady programme held
// at a level, the key stepped up or down, and the time read off the gain the output shows. The expected
// times come from the documented laws of each model, worked out here in continuous time.
namespace
{
using namespace mirl;
using namespace mirl::enginetest;

constexpr double rate = 48000.0;
// The optical cell's stages run for seconds; a lower rate measures them as well, in less time.
constexpr double optoRate = 12000.0;
constexpr double programme = 0.1; // a steady main input, so that output / input is the gain itself
constexpr double thresholdDb = -24.0;
constexpr double overDb = 12.0; // the key above the effective threshold: 9 dB of reduction at 4:1
constexpr double fallFraction = 0.36787944117144233; // the reduction has fallen by 63 %
constexpr double riseFraction = 1.0 - fallFraction;
// The Clean model holds its target for the rest of the 2.5 ms chunk it falls in; steps land on chunk starts.
constexpr double cleanChunkSeconds = 0.0025;

// One stretch of the key: its level in dB over the effective threshold, or silence.
struct Stretch
{
    double seconds = 0.0;
    bool silent = false;
    double overDb = 0.0;
};

Settings lawSettings(Mode mode, double attackMs, double releaseMs, bool autoRelease)
{
    Settings s = plainSettings(static_cast<int>(mode));
    s.thresholdDb = static_cast<float>(thresholdDb);
    s.ratio = 4.0f;
    s.attackMs = static_cast<float>(attackMs);
    s.releaseMs = static_cast<float>(releaseMs);
    s.autoRelease = autoRelease;
    s.externalKey = true;
    return s;
}

// The reduction in dB the output shows at every sample, at the rate it ran at.
struct Trace
{
    double rate = 0.0;
    std::vector<double> reductionDb;

    [[nodiscard]] std::size_t sampleAt(double seconds) const
    {
        return static_cast<std::size_t>(std::lround(seconds * rate));
    }
    [[nodiscard]] double at(double seconds) const { return reductionDb[sampleAt(seconds)]; }
    // The last reduction before the key changes at `seconds`.
    [[nodiscard]] double before(double seconds) const { return reductionDb[sampleAt(seconds) - 1]; }

    // Seconds from `stepSeconds` until the reduction falls to `fraction` of what it was just before.
    [[nodiscard]] double secondsToFall(double stepSeconds, double fraction) const
    {
        const auto from = sampleAt(stepSeconds);
        const double mark = reductionDb[from - 1] * fraction;
        for (std::size_t i = from; i < reductionDb.size(); ++i)
            if (reductionDb[i] <= mark)
                return static_cast<double>(i - from + 1) / rate;
        return 1e9;
    }

    // Seconds from `stepSeconds` until the reduction rises to `fraction` of `finalDb`.
    [[nodiscard]] double secondsToRise(double stepSeconds, double finalDb, double fraction) const
    {
        for (std::size_t i = sampleAt(stepSeconds); i < reductionDb.size(); ++i)
            if (reductionDb[i] >= finalDb * fraction)
                return static_cast<double>(i - sampleAt(stepSeconds) + 1) / rate;
        return 1e9;
    }
};

// A steady programme through the engine, keyed by stretches of a constant key level: a constant key signal,
// so that the detector reads its level at every sample. Runs in 10 ms blocks.
Trace reductionTrace(const Settings& s, const std::vector<Stretch>& stretches, double sampleRate = rate)
{
    const auto curve = modes::effectiveCurve(modeFromIndex(s.mode), s.thresholdDb, s.ratio, s.kneeDb);
    auto engine = makeEngine(s, sampleRate);
    Trace trace{sampleRate, {}};
    const auto blockSize = static_cast<std::size_t>(std::lround(sampleRate / 100.0));
    Channels audio(2, std::vector<float>(blockSize));
    Channels key(2, std::vector<float>(blockSize));
    for (const auto& stretch : stretches)
    {
        const auto keyLevel =
            stretch.silent ? 0.0f
                           : static_cast<float>(std::pow(10.0, (curve.thresholdDb + stretch.overDb) / 20.0));
        const auto blocks = std::lround(stretch.seconds * 100.0);
        for (long block = 0; block < blocks; ++block)
        {
            for (auto& channel : audio)
                std::fill(channel.begin(), channel.end(), static_cast<float>(programme));
            for (auto& channel : key)
                std::fill(channel.begin(), channel.end(), keyLevel);
            run(*engine, audio, static_cast<int>(blockSize), &key);
            for (float sample : audio[0])
                trace.reductionDb.push_back(-toDb(static_cast<double>(sample) / programme));
        }
    }
    return trace;
}

// A release that decays toward zero at 1/releaseSeconds and is pulled toward a follower at 1/fastSeconds,
// while the follower chases it at 1/slowSeconds:
//   e' = -e / releaseSeconds - (e - f) / fastSeconds,   f' = (e - f) / slowSeconds.
// This is the programme-dependent release of the Clean, Bus, Fet and Vari-Mu models (in dB of reduction,
// or in the linear excess 10^(dB/20) - 1 for Fet). Solved exactly by its two eigenmodes.
struct FollowedRelease
{
    double releaseSeconds, fastSeconds, slowSeconds;

    [[nodiscard]] double valueAt(double e0, double f0, double t) const
    {
        const double a = -(1.0 / releaseSeconds + 1.0 / fastSeconds), b = 1.0 / fastSeconds;
        const double c = 1.0 / slowSeconds, d = -1.0 / slowSeconds;
        const double mean = (a + d) / 2.0;
        const double spread = std::sqrt((a - d) * (a - d) / 4.0 + b * c);
        const double l1 = mean + spread, l2 = mean - spread;
        // e(t) = p exp(l1 t) + q exp(l2 t), with e(0) = e0 and e'(0) = a e0 + b f0.
        const double slope = a * e0 + b * f0;
        const double p = (slope - l2 * e0) / (l1 - l2);
        const double q = e0 - p;
        return p * std::exp(l1 * t) + q * std::exp(l2 * t);
    }

    // Seconds until toDb(value) falls to `fraction` of its start; `linear` says the state is the linear
    // excess rather than dB.
    [[nodiscard]] double secondsToFall(double e0, double f0, double fraction, bool linear) const
    {
        const auto db = [linear](double v) { return linear ? 20.0 * std::log10(1.0 + v) : v; };
        const double mark = db(e0) * fraction;
        double t = 0.0;
        for (; t < 100.0 && db(valueAt(e0, f0, t)) > mark; t += 1e-5)
        {
        }
        return t;
    }
};

double reductionAfterSteadyKey()
{
    return overDb * 3.0 / 4.0;
}

double excess(double reductionDb)
{
    return std::pow(10.0, reductionDb / 20.0) - 1.0;
}

struct ModeCase
{
    const char* name;
    Mode mode;
};

TEST(CompressorEngineTimeLaws, CleanAttackReachesSixtyThreePercentInTheSetTime)
{
    for (double attackMs : {1.0, 10.0, 50.0})
    {
        SCOPED_TRACE(attackMs);
        const auto trace = reductionTrace(lawSettings(Mode::Clean, attackMs, 120.0, false),
                                          {{0.1, true}, {0.3, false, overDb}});
        const double seconds = trace.secondsToRise(0.1, reductionAfterSteadyKey(), riseFraction);
        EXPECT_NEAR(seconds, attackMs * 0.001, 1.5 / rate + attackMs * 0.001 * 0.01);
    }
}

TEST(CompressorEngineTimeLaws, CleanReleaseFallsSixtyThreePercentInTheSetTimeAfterItsChunk)
{
    for (double releaseMs : {50.0, 300.0, 1500.0})
    {
        SCOPED_TRACE(releaseMs);
        const auto trace = reductionTrace(lawSettings(Mode::Clean, 1.0, releaseMs, false),
                                          {{0.2, false, overDb}, {0.002 * releaseMs, true}});
        EXPECT_NEAR(trace.before(0.2), reductionAfterSteadyKey(), 0.01);
        const double seconds = trace.secondsToFall(0.2, fallFraction);
        EXPECT_NEAR(seconds, cleanChunkSeconds + releaseMs * 0.001, 1.5 / rate + releaseMs * 0.001 * 0.005);
    }
}

// The follower of the auto release sits where the programme has held the reduction: after a short burst it
// is still low and pulls the release along, after a long stretch it has caught up and holds the release
// back. The follower has chased the reduction at its slow rate for the length of the burst.
struct AutoReleaseCase
{
    const char* name;
    Mode mode;
    double releaseMs;
    FollowedRelease law;
    bool linear;
    double leadSeconds; // before the release proper starts: the Clean chunk hold
};

std::vector<AutoReleaseCase> programmeDependentCases()
{
    const double r = 0.2;
    return {
        {"CLEAN with auto release", Mode::Clean, 200.0, {r, r / 2.0, 2.0 * r}, false, cleanChunkSeconds},
        {"BUS with auto release", Mode::Bus, 200.0, {0.3525, 0.0428, 0.619}, false, 0.0},
        {"VARI-MU", Mode::VariMu, 200.0, {r, 0.4545 * r, 0.909 * r}, false, 0.0},
        {"FET", Mode::Fet, 200.0, {1.05 * r, 2.1 * r, std::min(0.35, 7.0 * r)}, true, 0.0},
    };
}

TEST(CompressorEngineTimeLaws, AutoAndProgrammeDependentReleasesFollowHowLongTheReductionWasHeld)
{
    for (const auto& c : programmeDependentCases())
    {
        const bool autoRelease = c.mode == Mode::Clean || c.mode == Mode::Bus;
        for (double heldSeconds : {0.02, 4.0})
        {
            SCOPED_TRACE(std::string(c.name) + ", held " + std::to_string(heldSeconds) + " s");
            const double start = reductionAfterSteadyKey();
            const double e0 = c.linear ? excess(start) : start;
            const double f0 = e0 * (1.0 - std::exp(-heldSeconds / c.law.slowSeconds));
            const double expected = c.leadSeconds + c.law.secondsToFall(e0, f0, fallFraction, c.linear);

            const double step = 0.1 + heldSeconds;
            const auto trace = reductionTrace(
                lawSettings(c.mode, 0.02, c.releaseMs, autoRelease),
                {{0.1, true}, {heldSeconds, false, overDb}, {std::ceil(expected) + 0.5, true}});
            ASSERT_NEAR(trace.before(step), start, 0.05);
            EXPECT_NEAR(trace.secondsToFall(step, fallFraction), expected, 0.5e-3 + expected * 0.03);
        }
    }
}

TEST(CompressorEngineTimeLaws, WithoutAutoReleaseCleanAndBusReleaseAtTheSetTimeWhateverTheProgramme)
{
    const ModeCase cases[] = {{"CLEAN", Mode::Clean}, {"BUS", Mode::Bus}};
    for (const auto& c : cases)
    {
        const double lead = c.mode == Mode::Clean ? cleanChunkSeconds : 0.0;
        for (double heldSeconds : {0.02, 4.0})
        {
            SCOPED_TRACE(std::string(c.name) + ", held " + std::to_string(heldSeconds) + " s");
            const auto trace = reductionTrace(lawSettings(c.mode, 0.02, 200.0, false),
                                              {{0.1, true}, {heldSeconds, false, overDb}, {0.5, true}});
            const double seconds = trace.secondsToFall(0.1 + heldSeconds, fallFraction);
            // The Bus loop releases through its own output: its key takes about 1 ms to fall under the
            // threshold, while the gain follows the target.
            EXPECT_NEAR(seconds, lead + 0.2, 1.5e-3 + 0.2 * 0.005);
        }
    }
}

// The feedback models settle at a rate set by the loop: per sample the gain closes by the factor
// l = exp(-(k + 1) / (tau * rate)), k = ratio - 1, so the attack's time constant is tau / (k + 1).
TEST(CompressorEngineTimeLaws, FeedbackAttacksSettleAtTheirLoopTimeConstant)
{
    struct Case
    {
        const char* name;
        Mode mode;
        double attackMs;
        double expectedSeconds;
    };
    const double k = 3.0;
    const Case cases[] = {
        {"BUS", Mode::Bus, 10.0, 2.0 * std::sqrt(k + 1.0) * 0.010 / (k + 1.0)},
        {"BUS", Mode::Bus, 40.0, 2.0 * std::sqrt(k + 1.0) * 0.040 / (k + 1.0)},
        {"VARI-MU", Mode::VariMu, 25.0, 2.0 * std::sqrt(k + 1.0) * 0.025 / (k + 1.0)},
        {"FET", Mode::Fet, 20.0, 4.0 * 0.02e-3 * std::pow(20.0 / 0.02, 0.6) / (k + 1.0)},
        {"FET", Mode::Fet, 200.0, 4.0 * 0.02e-3 * std::pow(200.0 / 0.02, 0.6) / (k + 1.0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.attackMs) + " ms");
        const auto trace = reductionTrace(lawSettings(c.mode, c.attackMs, 500.0, false),
                                          {{0.1, true}, {0.2, false, overDb}});
        const double seconds = trace.secondsToRise(0.1, reductionAfterSteadyKey(), riseFraction);
        EXPECT_NEAR(seconds, c.expectedSeconds, 1.5 / rate + c.expectedSeconds * 0.02);
    }
}

// The optical cell's three followers at their documented weights: once the fast and medium ones have let go
// (the medium one, stretched by the memory, within some 20 s), what remains is the slow follower's share,
// which fades with its own 15 s time constant; while the reduction builds, the slow share comes in with its
// 2 s time constant.
TEST(CompressorEngineTimeLaws, OptoSlowStageBuildsInTwoSecondsAndLetsGoInFifteen)
{
    for (bool autoRelease : {false, true})
    {
        SCOPED_TRACE(autoRelease ? "auto release" : "set release");
        const double slowWeight = autoRelease ? 0.08 : 0.05;
        const auto trace = reductionTrace(lawSettings(Mode::Opto, 10.0, 120.0, autoRelease),
                                          {{0.5, true}, {20.0, false, overDb}, {30.5, true}}, optoRate);
        const double x = excess(reductionAfterSteadyKey());
        const auto excessAt = [&](double seconds) { return excess(trace.at(seconds)); };

        // Building: the gap to the settled excess is the slow share still missing, w x exp(-t / 2).
        const double gap1 = x - excessAt(0.5 + 1.5), gap2 = x - excessAt(0.5 + 4.5);
        EXPECT_NEAR(3.0 / std::log(gap1 / gap2), 2.0, 0.1);
        EXPECT_NEAR(gap1, slowWeight * x * std::exp(-1.5 / 2.0), 0.03 * gap1);

        // Letting go: w x exp(-t / 15) once the others are spent.
        const double t0 = 20.5;
        const double late1 = excessAt(t0 + 20.0), late2 = excessAt(t0 + 30.0);
        EXPECT_NEAR(10.0 / std::log(late1 / late2), 15.0, 0.5);
        EXPECT_NEAR(late1, slowWeight * x * std::exp(-20.0 / 15.0), 0.03 * late1);
    }
}

// The medium follower releases in 0.96 sqrt(release / 120 ms) seconds, stretched by the memory of the slow
// follower m as 1 + depth m / (m + 1): the longer the programme was compressed, the slower it lets go.
TEST(CompressorEngineTimeLaws, OptoMediumStageReleasesSlowerTheLongerTheProgrammeWasCompressed)
{
    struct Case
    {
        double releaseMs;
        double heldSeconds;
        bool autoRelease;
    };
    const Case cases[] = {
        {120.0, 0.3, false}, {120.0, 20.0, false}, {480.0, 20.0, false}, {120.0, 20.0, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("release " + std::to_string(c.releaseMs) + " ms, held " + std::to_string(c.heldSeconds) +
                     " s" + (c.autoRelease ? ", auto release" : ""));
        const double slowWeight = c.autoRelease ? 0.08 : 0.05;
        const double depth = c.autoRelease ? 4.0 : 1.5;
        const auto trace =
            reductionTrace(lawSettings(Mode::Opto, 10.0, c.releaseMs, c.autoRelease),
                           {{0.5, true}, {c.heldSeconds, false, overDb}, {4.5, true}}, optoRate);
        const double x = excess(reductionAfterSteadyKey());
        const double step = 0.5 + c.heldSeconds;
        const double slowStart = x * (1.0 - std::exp(-c.heldSeconds / 2.0));
        const auto mediumSeconds = [&](double after)
        {
            const double m = slowStart * std::exp(-after / 15.0);
            return 0.96 * std::sqrt(c.releaseMs / 120.0) * (1.0 + depth * m / (m + 1.0));
        };
        // The memory fades with the slow follower: take it halfway through the stretch measured.
        const double t1 = 0.6;
        const double expected = mediumSeconds(t1 + mediumSeconds(t1) / 2.0);

        // The medium share, once the fast follower is spent: the excess less the slow share.
        const auto medium = [&](double after)
        { return excess(trace.at(step + after)) - slowWeight * slowStart * std::exp(-after / 15.0); };
        const double t2 = t1 + expected;
        EXPECT_NEAR((t2 - t1) / std::log(medium(t1) / medium(t2)), expected, 0.04 * expected);
    }
}

} // namespace
