/*
 * Exercises the gain-reduction models behind the five modes through their common EnvelopeModel
 * interface. A model is configured, prepared for a sample rate, then fed key levels in dB block by
 * block; it answers with gains in dB, where 0 means no reduction and negative values mean
 * reduction. The helpers build such a model and run a level sequence through it, and the tests
 * hold the result against the static curve, a held peak, or the state another model handed over. A
 * model keeps its state between runs, so several tests play a loud stretch and then silence into
 * the same object.
 */
#include "CleanModel.h"
#include "EnvelopeModel.h"
#include "FetModel.h"
#include "LoopModel.h"
#include "ModeCurves.h"
#include "OptoModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mirl
{
namespace
{

constexpr double testRate = 48000.0;
// At 48 kHz one tick spans about 0.67 ms. The helper run keeps this sample count at other rates
// too, so at 8 kHz a tick lasts 4 ms.
constexpr int tickSamples = 32;
// Stands for a key that has stopped, and is the level that non-finite key values must be
// equivalent to.
constexpr double silenceDb = -120.0;
// The loops over modes visit just what is listed here. A mode missing from makeModel's switch
// would fall to its default and be tested as a CleanModel without any error.
constexpr Mode allModes[] = {Mode::Clean, Mode::Bus, Mode::Fet, Mode::Opto, Mode::VariMu};

std::string modeName(Mode mode)
{
    switch (mode)
    {
        case Mode::Bus:
            return "bus";
        case Mode::Fet:
            return "fet";
        case Mode::Opto:
            return "opto";
        case Mode::VariMu:
            return "vari-mu";
        case Mode::Clean:
        default:
            return "clean";
    }
}

// Bus and VariMu share one class and differ in the mode passed to its constructor, while the other
// modes have a class of their own.
std::unique_ptr<EnvelopeModel> makeModel(Mode mode)
{
    switch (mode)
    {
        case Mode::Bus:
            return std::make_unique<LoopModel>(mirl::Mode::Bus);
        case Mode::Fet:
            return std::make_unique<FetModel>();
        case Mode::Opto:
            return std::make_unique<OptoModel>();
        case Mode::VariMu:
            return std::make_unique<LoopModel>(mirl::Mode::VariMu);
        case Mode::Clean:
        default:
            return std::make_unique<CleanModel>();
    }
}

// Configures before preparing, so the settings are already in place when the sample rate arrives.
// Tests that change a setting later call configure again without prepare, which keeps the running
// state.
std::unique_ptr<EnvelopeModel> preparedModel(Mode mode, const ModelParams& params,
                                             double sampleRate = testRate)
{
    auto model = makeModel(mode);
    model->configure(params);
    model->prepare(sampleRate);
    return model;
}

// Feeds key levels in 32-sample control ticks, ticking the model at the start of each, as the engine does.
std::vector<double> run(EnvelopeModel& model, const std::vector<double>& levelsDb)
{
    std::vector<double> gainsDb(levelsDb.size());
    for (std::size_t start = 0; start < levelsDb.size(); start += tickSamples)
    {
        // The last block is shorter when the sequence is not a multiple of 32: 100 samples go in
        // as 32, 32, 32 and 4. Without the limit, process would read and write past both vectors.
        const int count = static_cast<int>(std::min<std::size_t>(tickSamples, levelsDb.size() - start));
        // The tick phase restarts with every call of run. Two runs in a row behave like one long
        // run just when the first has a whole number of ticks.
        model.tick();
        model.process(levelsDb.data() + start, gainsDb.data() + start, count);
    }
    return gainsDb;
}

// The sample count is truncated, so a fraction of a sample is dropped. The rate matters for the
// length alone; it has to match the one the model was prepared with for the seconds to be true.
std::vector<double> steady(double levelDb, double seconds, double sampleRate = testRate)
{
    return std::vector<double>(static_cast<std::size_t>(seconds * sampleRate), levelDb);
}

// Gain in dB after a steady key level has been held for the given time.
double settledGainDb(EnvelopeModel& model, double levelDb, double seconds)
{
    // The model keeps the state it reached, so a caller can go on with silence to measure the
    // release. The time must cover at least one sample, since back needs a non-empty vector.
    return run(model, steady(levelDb, seconds)).back();
}

// The key level at which the model's static curve gives the wanted reduction.
double levelForReductionDb(const EnvelopeModel& model, double reductionDb)
{
    // Bisection over 144 dB, which relies on the reduction not shrinking as the level rises. Sixty
    // halvings bring the interval below the resolution of a double. A reduction the curve does not
    // reach by +24 dB makes the search end at +24.
    double lo = -120.0;
    double hi = 24.0;
    for (int i = 0; i < 60; ++i)
    {
        const double mid = (lo + hi) / 2.0;
        (-model.staticGainDb(mid) > reductionDb ? hi : lo) = mid;
    }
    // The lower bound is the side where the reduction does not exceed the wanted value.
    return lo;
}

// Time until the reduction first falls below a level, in seconds, or infinity.
double secondsUntilBelow(const std::vector<double>& gainsDb, double reductionDb)
{
    // The index is turned into time with testRate, so the gains must come from a model running at
    // 48 kHz. Infinity marks a release that did not get there within the run.
    for (std::size_t i = 0; i < gainsDb.size(); ++i)
        if (-gainsDb[i] < reductionDb)
            return static_cast<double>(i) / testRate;
    return std::numeric_limits<double>::infinity();
}

// With a hard knee and 4:1, a key 12 dB over the threshold leaves 12 / 4 = 3 dB over it at the
// output, so the reduction is 9 dB. Several tests expect this -9.
ModelParams hardKneeParams(bool autoRelease = false)
{
    ModelParams params;
    params.thresholdDb = -18.0;
    params.ratio = 4.0;
    params.kneeDb = 0.0;
    params.autoRelease = autoRelease;
    return params;
}

TEST(EnvelopeModels, SteadyKeyTwelveDbOverSettlesAtMinusNine)
{
    for (const Mode mode : allModes)
    {
        for (const bool autoRelease : {false, true})
        {
            SCOPED_TRACE(modeName(mode) + (autoRelease ? ", auto release" : ""));
            const ModelParams params = hardKneeParams(autoRelease);
            auto model = preparedModel(mode, params);
            // The threshold is taken from effectiveCurve and not from the parameters, so that 12
            // dB over means the same for a mode whose curve sits elsewhere.
            const double levelDb =
                modes::effectiveCurve(mode, params.thresholdDb, params.ratio, params.kneeDb).thresholdDb +
                12.0;

            // Checking the static curve first tells a wrong curve apart from a wrong time
            // response, which the settled gain below depends on as well.
            EXPECT_NEAR(model->staticGainDb(levelDb), -9.0, 1e-6);
            // The opto cell's slow follower takes seconds to catch up.
            EXPECT_NEAR(settledGainDb(*model, levelDb, 10.0), -9.0, 0.01);
        }
    }
}

TEST(EnvelopeModels, LoopStaticCurveIsContinuousAtBothKneeEdges)
{
    struct Case
    {
        const char* name;
        Mode mode;
        double ratio, kneeDb;
    };
    const Case cases[] = {
        {"bus 4:1, 6 dB", Mode::Bus, 4.0, 6.0},
        {"bus 2:1, 24 dB", Mode::Bus, 2.0, 24.0},
        {"bus 10:1, 1 dB", Mode::Bus, 10.0, 1.0},
        {"vari-mu 4:1, 6 dB", Mode::VariMu, 4.0, 6.0},
        {"vari-mu 100:1, 60 dB", Mode::VariMu, 100.0, 60.0},
        {"fet 8:1, 12 dB", Mode::Fet, 8.0, 12.0},
        {"opto 3:1, 6 dB", Mode::Opto, 3.0, 6.0},
    };
    // Probing this close to both sides of an edge makes a jump visible: the slope alone can change
    // the gain by no more than 2e-9 dB between the two points, well under the 1e-8 allowed.
    constexpr double epsilonDb = 1e-9;

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelParams params;
        params.ratio = c.ratio;
        params.kneeDb = c.kneeDb;
        auto model = preparedModel(c.mode, params);

        // A loop gain k = ratio - 1 with a knee of width w at the output spans T - w/2 .. T + (k + 1) w/2
        // at the input.
        const modes::Curve curve = modes::effectiveCurve(c.mode, params.thresholdDb, c.ratio, c.kneeDb);
        const double k = c.ratio - 1.0;
        // Solves the span in the comment above for w/2. The input span is (k + 2) w/2, which has
        // to equal the knee width. At 4:1 with an effective knee of 6 dB, k is 3 and w/2 is 1.2,
        // so the knee runs from T - 1.2 to T + 4.8.
        const double halfWidthDb = curve.kneeDb / (k / 2.0 + 1.0) / 2.0;
        const double lowerEdgeDb = curve.thresholdDb - halfWidthDb;
        const double upperEdgeDb = curve.thresholdDb + (k + 1.0) * halfWidthDb;

        EXPECT_NEAR(model->staticGainDb(lowerEdgeDb - epsilonDb),
                    model->staticGainDb(lowerEdgeDb + epsilonDb), 1e-8);
        EXPECT_NEAR(model->staticGainDb(upperEdgeDb - epsilonDb),
                    model->staticGainDb(upperEdgeDb + epsilonDb), 1e-8);
        // Below the knee the gain must be exactly 0, not just close to it, so a quiet key passes
        // unchanged.
        EXPECT_EQ(model->staticGainDb(lowerEdgeDb - epsilonDb), 0.0);
        // In the same example the reduction at the upper edge is 3 * 1.2 = 3.6 dB. The output is
        // then T + 4.8 - 3.6 = T + 1.2, the upper edge of the knee seen at the output.
        EXPECT_NEAR(model->staticGainDb(upperEdgeDb), -k * halfWidthDb, 1e-9);

        // No step anywhere: the curve never falls faster than the ratio's slope.
        double previousDb = model->staticGainDb(-60.0);
        for (double levelDb = -60.0 + 0.01; levelDb <= 24.0; levelDb += 0.01)
        {
            const double gainDb = model->staticGainDb(levelDb);
            // Above the knee the gain falls by 1 - 1/ratio dB per dB, which equals k / (k + 1). At
            // 4:1 a step of 0.01 dB may lower it by 0.0075 dB at most, and the small extra term
            // absorbs rounding.
            ASSERT_LE(previousDb - gainDb, 0.01 * k / (k + 1.0) + 1e-9) << "at " << levelDb << " dB";
            // The gain must not rise with the level either, which is what levelForReductionDb
            // counts on.
            ASSERT_LE(gainDb, previousDb + 1e-12) << "at " << levelDb << " dB";
            previousDb = gainDb;
        }
    }
}

TEST(EnvelopeModels, CleanNeverReleasesBelowTheHeldChunkPeak)
{
    struct Case
    {
        const char* name;
        double sampleRate, attackMs, releaseMs;
        bool autoRelease;
    };
    const Case cases[] = {
        {"fast release", 48000.0, 0.02, 5.0, false},
        {"fast auto release", 48000.0, 0.02, 5.0, true},
        {"slow attack", 44100.0, 30.0, 5.0, false},
        {"default times at 96 kHz", 96000.0, 10.0, 120.0, false},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelParams params;
        params.attackMs = c.attackMs;
        params.releaseMs = c.releaseMs;
        params.autoRelease = c.autoRelease;
        auto model = preparedModel(Mode::Clean, params, c.sampleRate);

        // The fixed seed repeats the same level sequence for each case. Levels stay constant for 1
        // to 200 samples, so some steps fall inside a chunk and some segments cross into the next
        // one.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> level(-40.0, 0.0);
        std::vector<double> levelsDb;
        while (levelsDb.size() < static_cast<std::size_t>(c.sampleRate))
            levelsDb.insert(levelsDb.end(), 1 + random() % 200, level(random));
        const std::vector<double> gainsDb = run(*model, levelsDb);

        // A chunk is 2.5 ms rounded to whole samples: 120 at 48 kHz, 110 at 44.1 kHz and 240 at 96
        // kHz. The loop below rebuilds the chunk peaks on its own from the static curve, counting
        // chunks from the first sample fed.
        const auto chunkLength = static_cast<std::size_t>(std::lround(c.sampleRate * 0.0025));
        double chunkPeak = 0.0;
        double previousChunkPeak = 0.0;
        int floorHits = 0;
        for (std::size_t i = 0; i < levelsDb.size(); ++i)
        {
            if (i % chunkLength == 0)
            {
                previousChunkPeak = i > 0 ? chunkPeak : 0.0;
                chunkPeak = 0.0;
            }
            chunkPeak = std::max(chunkPeak, -model->staticGainDb(levelsDb[i]));
            // The floor is the larger peak of the running chunk and the one before it. A peak
            // therefore holds to the end of the chunk after its own.
            const double heldDb = std::max(chunkPeak, previousChunkPeak);

            const double reductionDb = -gainsDb[i];
            // Just the samples where the reduction shrinks are checked. During a slow attack the
            // reduction may still lie below the held peak, and that is allowed as long as it is
            // not falling.
            if (i > 0 && reductionDb < -gainsDb[i - 1])
            {
                ASSERT_GE(reductionDb, heldDb - 1e-12) << "sample " << i;
                floorHits += reductionDb == heldDb ? 1 : 0;
            }
        }
        // Without this, a release that stops too early would pass the floor check. The 120 ms case
        // is left out of the requirement because its release is slow compared with the 2.5 ms
        // chunks.
        if (c.releaseMs < 10.0)
        {
            EXPECT_GT(floorHits, 0) << "the release never reached the held peak";
        }
    }
}

TEST(EnvelopeModels, CleanHoldsABurstForOneOrTwoChunks)
{
    ModelParams params = hardKneeParams();
    params.attackMs = 0.02;
    params.releaseMs = 5.0;
    auto model = preparedModel(Mode::Clean, params);

    // The burst is 144 samples long and so ends 24 samples into the second 120-sample chunk.
    // Holding to the end of the third chunk makes 360 - 144 = 216 samples, or 4.5 ms, which lies
    // between the two limits.
    std::vector<double> levelsDb = steady(-6.0, 0.003);
    const std::size_t burstEnd = levelsDb.size();
    const std::vector<double> tail = steady(silenceDb, 0.02);
    levelsDb.insert(levelsDb.end(), tail.begin(), tail.end());
    const std::vector<double> gainsDb = run(*model, levelsDb);

    ASSERT_NEAR(gainsDb[burstEnd - 1], -9.0, 1e-9);
    std::size_t held = 0;
    // Exact comparison is intended: during the hold the gain has to repeat bit for bit, and the
    // first change marks the start of the release.
    while (gainsDb[burstEnd + held] == gainsDb[burstEnd - 1])
        ++held;
    const double heldMs = 1000.0 * static_cast<double>(held) / testRate;
    EXPECT_GE(heldMs, 2.5);
    EXPECT_LE(heldMs, 5.0);
}

TEST(EnvelopeModels, BusAutoReleaseRecoversFasterFromAShortBurst)
{
    struct Case
    {
        const char* name;
        bool autoRelease;
    };
    const Case cases[] = {{"auto release", true}, {"set release", false}};

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelParams params = hardKneeParams(c.autoRelease);
        params.attackMs = 1.0;
        const double levelDb =
            modes::effectiveCurve(Mode::Bus, params.thresholdDb, params.ratio, params.kneeDb).thresholdDb +
            12.0;

        // Each call builds a fresh model, so the burst and the long compression do not influence
        // one another. Both must reach about 9 dB first, otherwise the two release times would
        // start from different depths.
        const auto releaseAfter = [&](double compressedSeconds)
        {
            auto model = preparedModel(Mode::Bus, params);
            EXPECT_NEAR(settledGainDb(*model, levelDb, compressedSeconds), -9.0, 0.05);
            return secondsUntilBelow(run(*model, steady(silenceDb, 10.0)), 3.0);
        };
        const double afterBurst = releaseAfter(0.05);
        const double afterLongCompression = releaseAfter(5.0);

        // An infinite time would make the comparison for auto release succeed trivially, because
        // any finite number is less than half of infinity.
        ASSERT_TRUE(std::isfinite(afterLongCompression));
        if (c.autoRelease)
        {
            EXPECT_LT(afterBurst, 0.5 * afterLongCompression);
        }
        else
        {
            // With a set release the history must not matter, so the two times may differ by one
            // sample at most.
            EXPECT_NEAR(afterBurst, afterLongCompression, 1.0 / testRate);
        }
    }
}

TEST(EnvelopeModels, OptoReturnsToExactlyZeroDb)
{
    // The slow follower needs minutes of silence to fall under the snap, so this runs at a low rate.
    constexpr double lowRate = 8000.0;
    for (const bool autoRelease : {false, true})
    {
        SCOPED_TRACE(autoRelease ? "auto release" : "set release");
        const ModelParams params = hardKneeParams(autoRelease);
        OptoModel model;
        model.configure(params);
        model.prepare(lowRate);

        run(model, steady(params.thresholdDb + 12.0, 2.0, lowRate));
        ASSERT_GT(model.exportState().reductionDb, 8.0);
        ASSERT_FALSE(model.atRest());

        // Silence is fed one second at a time until the model reports rest, with 600 s as the
        // limit that keeps a follower that does not settle from hanging the test.
        int silentSeconds = 0;
        while (!model.atRest() && silentSeconds < 600)
        {
            run(model, steady(silenceDb, 1.0, lowRate));
            ++silentSeconds;
        }
        ASSERT_TRUE(model.atRest()) << "followers still moving after 600 s";
        EXPECT_GT(silentSeconds, 10);

        // Rest must also last: another second of silence has to give exact zeros, with no small
        // remainder left in the exported state.
        const std::vector<double> gainsDb = run(model, steady(silenceDb, 1.0, lowRate));
        EXPECT_TRUE(std::all_of(gainsDb.begin(), gainsDb.end(), [](double g) { return g == 0.0; }));
        EXPECT_EQ(model.exportState().reductionDb, 0.0);
        EXPECT_EQ(model.exportState().heldReductionDb, 0.0);
    }
}

TEST(EnvelopeModels, ModeSwitchContinuesTheReductionInProgress)
{
    struct Case
    {
        Mode from, to;
    };
    // Five modes give 20 ordered pairs. With both release settings and both key levels that makes
    // 80 handovers.
    std::vector<Case> cases;
    for (const Mode from : allModes)
        for (const Mode to : allModes)
            if (from != to)
                cases.push_back({from, to});

    for (const Case& c : cases)
    {
        for (const bool autoRelease : {false, true})
        {
            ModelParams params;
            params.autoRelease = autoRelease;
            auto from = preparedModel(c.from, params);
            // The level is searched on the outgoing model's own curve, since the same key level
            // can give different reductions in different modes.
            const double levelDb = levelForReductionDb(*from, 10.0);
            run(*from, steady(levelDb, 3.0));
            // The state is exported once and then imported into two fresh models, so both key
            // levels start from the same handover.
            const Handover handover = from->exportState();

            for (const double keyAfterDb : {levelDb, silenceDb})
            {
                SCOPED_TRACE(modeName(c.from) + " to " + modeName(c.to) +
                             (autoRelease ? ", auto release" : "") +
                             (keyAfterDb == silenceDb ? ", key stops" : ", key goes on"));
                ASSERT_NEAR(handover.reductionDb, 10.0, 0.2);
                EXPECT_GE(handover.heldReductionDb, 0.0);
                EXPECT_LE(handover.heldReductionDb, handover.reductionDb);

                // The incoming model has been idle with its own state, as in the engine.
                auto to = preparedModel(c.to, params);
                to->configure(params);
                to->importState(handover);
                double gainDb = 0.0;
                // A single sample is processed without a tick before it, so the gain has to come
                // straight from the imported state. It may move by 0.5 dB at most, whether the key
                // goes on or stops.
                to->process(&keyAfterDb, &gainDb, 1);
                EXPECT_NEAR(gainDb, -handover.reductionDb, 0.5);
            }
        }
    }
}

TEST(EnvelopeModels, NonFiniteKeyLevelCountsAsSilence)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const Mode mode : allModes)
    {
        SCOPED_TRACE(modeName(mode));
        std::vector<double> withNonFinite = steady(-6.0, 0.1);
        std::vector<double> withSilence = withNonFinite;
        // Because 97 leaves remainder 1 when divided by 3, the replaced samples cycle through
        // +inf, -inf and NaN, starting with +inf at sample 1000.
        for (std::size_t i = 1000; i < withNonFinite.size(); i += 97)
        {
            withNonFinite[i] = i % 3 == 0 ? nan : i % 3 == 1 ? inf : -inf;
            withSilence[i] = silenceDb;
        }
        auto a = preparedModel(mode, ModelParams{});
        auto b = preparedModel(mode, ModelParams{});
        // The vectors must match exactly. Positive infinity counts as silence and not as a very
        // loud key, and a NaN gain would fail here because it is unequal to itself.
        EXPECT_EQ(run(*a, withNonFinite), run(*b, withSilence));
    }
}

TEST(EnvelopeModels, GainStaysFiniteForAnyKeyLevelAndSetting)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 1000 dB is far beyond the detector's +24 dB cap; the FET's linear-domain release overflows beyond
    // about 6000 dB of reduction, so larger finite levels are outside what the models handle.
    const double levelsDb[] = {-1e300, silenceDb, -18.0, 0.0,  24.0,  1000.0,
                               nan,    inf,       -inf,  24.0, -30.0, silenceDb};
    const double sampleRates[] = {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};

    std::vector<double> sequence;
    for (int pass = 0; pass < 2; ++pass)
        for (const double levelDb : levelsDb)
        {
            // Each level is held for 32 samples and followed by all twelve levels one sample
            // apiece. These 44 samples do not line up with the 32-sample ticks, so jumps fall at
            // varying places within a tick.
            sequence.insert(sequence.end(), tickSamples, levelDb);
            for (const double other : levelsDb)
                sequence.push_back(other);
        }

    for (const Mode mode : allModes)
        for (const double sampleRate : sampleRates)
            for (const double ratio : {0.5, 1.0, 100.0, 1000.0})
                for (const double kneeDb : {0.0, 60.0})
                    for (const double attackMs : {0.02, 250.0})
                        for (const double releaseMs : {5.0, 2500.0})
                            for (const bool autoRelease : {false, true})
                            {
                                ModelParams params;
                                params.ratio = ratio;
                                params.kneeDb = kneeDb;
                                params.attackMs = attackMs;
                                params.releaseMs = releaseMs;
                                params.autoRelease = autoRelease;
                                auto model = preparedModel(mode, params, sampleRate);

                                std::vector<double> gainsDb = run(*model, sequence);
                                // Auto release is switched on the running model without prepare,
                                // so the second pass starts from whatever extreme state the first
                                // one left.
                                params.autoRelease = !autoRelease;
                                model->configure(params);
                                const std::vector<double> afterToggle = run(*model, sequence);
                                gainsDb.insert(gainsDb.end(), afterToggle.begin(), afterToggle.end());

                                const auto bad =
                                    std::find_if(gainsDb.begin(), gainsDb.end(),
                                                 [](double g) { return !std::isfinite(g) || g > 0.0; });
                                // The message dereferences the iterator, which is valid because
                                // GoogleTest evaluates the streamed text just when the assertion
                                // fails, and then an offending sample exists.
                                ASSERT_EQ(bad, gainsDb.end())
                                    << modeName(mode) << " at " << sampleRate << " Hz, ratio " << ratio
                                    << ", knee " << kneeDb << ", attack " << attackMs << ", release "
                                    << releaseMs << (autoRelease ? ", auto release" : "") << ": " << *bad
                                    << " dB at sample " << (bad - gainsDb.begin());
                                const Handover handover = model->exportState();
                                ASSERT_TRUE(std::isfinite(handover.reductionDb) &&
                                            std::isfinite(handover.heldReductionDb));
                            }
}

} // namespace
} // namespace mirl
