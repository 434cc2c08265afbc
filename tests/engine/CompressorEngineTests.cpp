/*
 * Drives CompressorEngine with synthetic sines, noise, DC and silence, and checks the audio, the
 * block reports and the state getters against computed numbers or against a second engine's
 * output. Many checks rest on determinism: two engines given equal settings and samples must agree
 * bit for bit, so a result of -1 from firstDifference is the pass. The usual path is settings into
 * makeEngine, run to settle, handOver for a change, run again, then a look at a stretch past the
 * transients. A handed-over change waits for the next 32-sample tick, so several block lengths are
 * picked to end on or beside a multiple of 32. Audio is processed in place, so an input needed
 * later is kept in its own vector.
 */
#include "CleanModel.h"
#include "CompressorEngine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace mirl;
using namespace mirl::enginetest;

// 48 samples make one millisecond, which is the base of the sample counts below: 5 ms of lookahead
// is 240 samples, a 20 ms time constant is 960 and a 1 kHz cycle is 48.
constexpr double rate = 48000.0;

// Index of the first sample where two signals differ, or -1.
int firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // Only the length both signals share is compared, so a longer signal with an equal start still
    // counts as the same. The comparison is exact, and a NaN differs from everything, itself
    // included, so a NaN in either signal is reported as a difference.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return static_cast<int>(i);
    return -1;
}

// Runs the two halves of a signal through an engine with a settings change handed over in between.
std::vector<float> runWithChangeAfter(const Settings& before, const Settings& after,
                                      const std::vector<float>& input, int firstBlock)
{
    // The cut and the handover are made even when before and after are equal. A reference run can
    // thus take the very same route, and what differs between the two outputs comes from the
    // settings alone. firstBlock must not exceed the input's length, or the iterators run past its
    // end.
    auto engine = makeEngine(before);
    Channels head =
        stereo({input.begin(), input.begin() + firstBlock}, {input.begin(), input.begin() + firstBlock});
    Channels tail =
        stereo({input.begin() + firstBlock, input.end()}, {input.begin() + firstBlock, input.end()});
    run(*engine, head, firstBlock);
    engine->handOver(after);
    // The tail goes in as one block, so the engine itself has to find the tick start inside it at
    // which the new settings begin.
    run(*engine, tail, static_cast<int>(tail[0].size()));
    std::vector<float> out = head[0];
    out.insert(out.end(), tail[0].begin(), tail[0].end());
    return out;
}

// The first sample that differs between a run with a makeup change and one without marks where the
// change took hold. It has to be a multiple of 32 counted from the start of the stream, not from
// the start of the block that followed the handover.
TEST(CompressorEngine, ASettingsChangeTakesEffectAtTheNextTickStart)
{
    const Settings before = plainSettings(0);
    Settings after = before;
    after.makeupDb = 12.0f;
    const auto input = sine(0.25, 1000.0, 400);

    struct Case
    {
        const char* name;
        // The change is handed over after this many samples. After 10, the running tick still
        // covers samples 10 to 31 with the old settings, so 32 is the first to change; after 64 no
        // tick is under way and sample 64 itself changes; after 100 the tick begun at 96 lasts to
        // 127, which gives 128.
        int firstBlock;
        int expectedFirstChange;
    };
    const Case cases[] = {
        {"handed over 10 samples into a tick", 10, 32},
        {"handed over on a tick boundary", 64, 64},
        {"after a 100-sample block, cut 32+32+32+4", 100, 128},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto changed = runWithChangeAfter(before, after, input, c.firstBlock);
        const auto unchanged = runWithChangeAfter(before, before, input, c.firstBlock);
        EXPECT_EQ(firstDifference(changed, unchanged), c.expectedFirstChange);
    }
}

// Lookahead and hold are switched on because both carry state across block borders: 1 ms is 48
// samples and 3 ms is 144, longer than several of the block sizes tried.
TEST(CompressorEngine, OutputDoesNotDependOnHowTheHostCutsItsBlocks)
{
    Settings s;
    s.lookaheadMs = 1.0f;
    s.holdMs = 3.0f;
    const auto input = noise(0.8, 3000, 7);
    // 1 and 7 cut a tick into many pieces, 32 matches it, 100 ends inside one, and 3000 hands over
    // the whole signal at once.
    const int blockSizes[] = {1, 7, 32, 100, 3000};

    std::vector<float> reference;
    for (int blockSize : blockSizes)
    {
        SCOPED_TRACE(blockSize);
        auto engine = makeEngine(s);
        Channels audio = stereo(input, input);
        run(*engine, audio, blockSize);
        // The first size, one sample per block, becomes the reference, so the comparisons that can
        // fail are those of the later sizes.
        if (reference.empty())
            reference = audio[0];
        EXPECT_EQ(firstDifference(audio[0], reference), -1);
    }
}

// The two values whose change makes the engine rebuild its signal path. The equality lets a test
// watch for the rebuild from outside by comparing snapshots taken after each tick.
struct PathState
{
    int factor;
    int lookahead;
    bool operator==(const PathState& o) const { return factor == o.factor && lookahead == o.lookahead; }
};

PathState pathOf(const CompressorEngine& engine)
{
    return {engine.getActiveFactor(), engine.getActiveLookaheadSamples()};
}

struct PathCase
{
    const char* name;
    void (*change)(Settings&);
    // The state expected once the change has gone through, starting from 2x oversampling and no
    // lookahead.
    PathState rebuilt;
    // Lookahead plus the oversampler's own delay, which is 3 samples at 2x and 4 at 4x. The second
    // case therefore expects 240 + 3 = 243, and the first 0 + 4 = 4.
    int rebuiltLatency;
};

const PathCase pathCases[] = {
    {"quality 2x to 4x", [](Settings& s) { s.oversamplingFactor = 4; }, {4, 0}, 4},
    {"lookahead 0 to 5 ms", [](Settings& s) { s.lookaheadMs = 5.0f; }, {2, 240}, 243},
};

TEST(CompressorEngine, APathChangeFadesOutRebuildsOnceAndFadesBackIn)
{
    for (const auto& c : pathCases)
    {
        SCOPED_TRACE(c.name);
        Settings s = plainSettings(1, 2);
        s.thresholdDb = 0.0f;
        auto engine = makeEngine(s);
        Channels audio = stereo(sine(0.25, 1000.0, 9600), sine(0.25, 1000.0, 9600));
        // 9600 samples are 300 whole ticks, so the change handed over next takes effect at the
        // first sample of the fade block and the fade can be timed from there.
        run(*engine, audio, 32);
        const PathState original = pathOf(*engine);

        c.change(s);
        engine->handOver(s);
        Channels fade = stereo(sine(0.25, 1000.0, 48), sine(0.25, 1000.0, 48));
        run(*engine, fade, 48);
        // 48 samples are one time constant, so the fade stands at 1/e, about 0.368, while the old
        // path is still running.
        EXPECT_NEAR(engine->getPathFade(), std::exp(-1.0), 1e-6) << "1 ms fade time constant";
        EXPECT_EQ(pathOf(*engine), original);
        // 48 + 16 = 64 samples, which brings the stream back to a tick boundary. From here each
        // 32-sample block is exactly one tick, and the getters read after it describe that tick's
        // end.
        Channels align = stereo(sine(0.25, 1000.0, 16), sine(0.25, 1000.0, 16));
        run(*engine, align, 16);

        // Continue tick by tick; the path may only change at a tick that starts with the fade at 0.001.
        std::vector<double> fadeAtTickEnd;
        int rebuildTick = -1;
        int rebuilds = 0;
        PathState last = original;
        for (int tick = 0; tick < 100; ++tick)
        {
            Channels block = stereo(sine(0.25, 1000.0, 32), sine(0.25, 1000.0, 32));
            run(*engine, block, 32);
            // A rebuild is seen at the end of the tick in which it happened. Updating last makes a
            // second switch count again, so a path that flips back and forth fails the check for a
            // single rebuild.
            if (!(pathOf(*engine) == last))
            {
                ++rebuilds;
                rebuildTick = tick;
                last = pathOf(*engine);
            }
            fadeAtTickEnd.push_back(engine->getPathFade());
        }
        ASSERT_EQ(rebuilds, 1);
        EXPECT_EQ(last, c.rebuilt);
        EXPECT_EQ(engine->latencySamples(), c.rebuiltLatency);
        // Also keeps the two lookups below inside the vector, since they reach back to rebuildTick
        // - 2.
        ASSERT_GE(rebuildTick, 2);
        // The rebuild must come at the first tick start that finds the fade low enough: the tick
        // before ended at or below 0.001, and the one before that still above it. The fade needs
        // ln(1000) = 6.9 time constants, about 332 samples, and the next tick end after that is
        // sample 352.
        EXPECT_LE(fadeAtTickEnd[static_cast<std::size_t>(rebuildTick - 1)], 0.001);
        EXPECT_GT(fadeAtTickEnd[static_cast<std::size_t>(rebuildTick - 2)], 0.001);
        // The 64 samples before the loop count as well. With the fade low enough at sample 352,
        // rebuildTick is 9 and the time is (64 + 288) / 48 = 7.33 ms, inside the 1 ms tolerance.
        const double rebuildMs = (64.0 + 32.0 * rebuildTick) / rate * 1000.0;
        EXPECT_NEAR(rebuildMs, 7.0, 1.0);
        // Exact equality demands that the fade lands on 1 instead of only approaching it.
        EXPECT_EQ(engine->getPathFade(), 1.0);
    }
}

// The rebuild has to follow the settings in force when the fade ends, not the ones that started
// it. If the request is withdrawn in time, the old path must simply fade back in.
TEST(CompressorEngine, ChangingThePathBackBeforeTheFadeEndsCancelsTheRebuild)
{
    for (const auto& c : pathCases)
    {
        SCOPED_TRACE(c.name);
        const Settings original = plainSettings(1, 2);
        auto engine = makeEngine(original);
        const PathState before = pathOf(*engine);
        Settings changed = original;
        c.change(changed);

        engine->handOver(changed);
        // 128 samples are 2.67 time constants, so the fade is near 0.07: well under way, yet still
        // above the 0.001 at which the path would be rebuilt. The two checks below confirm that
        // the change back arrives inside this window.
        Channels first = stereo(sine(0.25, 1000.0, 128), sine(0.25, 1000.0, 128));
        run(*engine, first, 32);
        EXPECT_GT(engine->getPathFade(), 0.001);
        EXPECT_LT(engine->getPathFade(), 0.2);

        engine->handOver(original);
        for (int tick = 0; tick < 100; ++tick)
        {
            Channels block = stereo(sine(0.25, 1000.0, 32), sine(0.25, 1000.0, 32));
            run(*engine, block, 32);
            // Checked after each tick, because a rebuild followed by a second one back to the old
            // path would look right at the end.
            ASSERT_EQ(pathOf(*engine), before);
        }
        EXPECT_EQ(engine->getPathFade(), 1.0);
    }
}

// Silence is enough here, since the smoothed threshold moves with time and not with the signal.
// The jump is 20 dB, from -18 to -38.
TEST(CompressorEngine, AThresholdJumpGlidesWithA20msTimeConstantAndLandsExactly)
{
    Settings s = plainSettings(1);
    auto engine = makeEngine(s);
    Channels silence = stereo(std::vector<float>(64), std::vector<float>(64));
    run(*engine, silence, 64);

    s.thresholdDb = -38.0f;
    engine->handOver(s);
    Channels glide = stereo(std::vector<float>(960), std::vector<float>(960));
    run(*engine, glide, 960);
    // Share of the 20 dB covered so far. After one time constant it should be 1 - 1/e = 0.632,
    // which puts the threshold near -30.6 dB.
    const double travelled = (-18.0 - engine->getSmoothedThresholdDb()) / 20.0;
    EXPECT_NEAR(travelled, 1.0 - std::exp(-1.0), 0.005) << "after 20 ms";

    int samples = 960;
    // The sample limit ends the loop after one second should the glide never land, and the check
    // on the final value then fails instead of the test hanging.
    while (engine->getSmoothedThresholdDb() != -38.0 && samples < 48000)
    {
        // While the glide has not landed it must be at least 0.001 dB away, so the last step is a
        // snap from just inside that distance. 20 dB shrinks to 0.001 dB after ln(20000) = 9.9
        // time constants, about 198 ms.
        EXPECT_GE(std::abs(engine->getSmoothedThresholdDb() + 38.0), 0.001);
        Channels tick = stereo(std::vector<float>(32), std::vector<float>(32));
        run(*engine, tick, 32);
        samples += 32;
    }
    EXPECT_EQ(engine->getSmoothedThresholdDb(), -38.0);
    EXPECT_NEAR(samples / rate, 0.2, 0.01) << "lands about 200 ms after the jump";
}

// At -40 dB and 10:1 a full-scale sine would be reduced by about 40 * 0.9 = 36 dB, far past the 6
// dB range, so in each of the five modes the range decides the result.
TEST(CompressorEngine, RangeCapsTheStaticReduction)
{
    for (int mode = 0; mode < 5; ++mode)
    {
        SCOPED_TRACE(mode);
        Settings s = plainSettings(mode);
        s.thresholdDb = -40.0f;
        s.ratio = 10.0f;
        s.attackMs = 1.0f;
        s.releaseMs = 50.0f;
        s.rangeDb = 6.0f;
        auto engine = makeEngine(s);
        const auto input = sine(1.0, 2000.0, 96000);
        Channels audio = stereo(input, input);
        const auto reports = run(*engine, audio, 480);
        EXPECT_NEAR(reports.back().gainReductionDb, 6.0, 0.3);
        // Measured over the last half second of two, when attack and smoothing are long over. The
        // input peaks at 0 dB, so the output peak in dB is the reduction with its sign turned.
        EXPECT_NEAR(toDb(peakOf(audio[0], 72000, 96000)), -6.0, 0.5);
    }
}

// Compares the engine's level with a separately configured CleanModel, whose static curve must
// give the range's reduction at that level. At 10:1 each dB above the knee adds 0.9 dB, so 6 dB is
// reached about 6.67 dB over the threshold, near -33.3 dB.
TEST(CompressorEngine, RangeLevelIsWhereTheStaticReductionReachesTheRange)
{
    Settings s = plainSettings(0);
    s.thresholdDb = -40.0f;
    s.ratio = 10.0f;
    s.rangeDb = 6.0f;
    const auto engine = makeEngine(s);

    CleanModel model;
    model.prepare(rate);
    model.configure(ModelParams{-40.0, 10.0, 0.0, 10.0, 120.0, false});
    EXPECT_NEAR(model.staticGainDb(engine->getRangeLevelDb()), -6.0, 1e-5);
    // The level may err to one side alone: the reduction there must not exceed the range, not even
    // by rounding.
    EXPECT_GE(model.staticGainDb(engine->getRangeLevelDb()), -6.0);

    // At 20:1 the slope is 0.95, so 59.94 dB is reached about 63.1 dB above the threshold, near
    // +3.1 dB. A range 0.01 dB larger would move that level hardly at all, which shows that the 24
    // expected next comes from a rule of its own and not from the curve.
    s.thresholdDb = -60.0f;
    s.ratio = 20.0f;
    s.rangeDb = 59.94f;
    EXPECT_LT(makeEngine(s)->getRangeLevelDb(), 24.0);
    s.rangeDb = 59.95f;
    EXPECT_EQ(makeEngine(s)->getRangeLevelDb(), 24.0) << "59.95 dB and more is unlimited";
}

// The sine peaks near -50.5 dB, about 20 dB below the -30 dB threshold used with it, so nothing is
// compressed and makeup is what can change the level. A null sidechain means that none is
// connected.
std::vector<float> quietRun(const Settings& s, const Channels* sidechain)
{
    auto engine = makeEngine(s);
    const auto input = sine(0.003, 1000.0, 9600);
    Channels audio = stereo(input, input);
    run(*engine, audio, 256, sidechain);
    return audio[0];
}

// With the external key on, switching auto makeup on or off must not change a single sample. The
// ratio of two quiet runs then shows the makeup added with the internal key.
TEST(CompressorEngine, AutoMakeupIsIgnoredWithTheExternalKey)
{
    Settings s = plainSettings(1);
    s.thresholdDb = -30.0f;
    const Channels silentKey = stereo(std::vector<float>(9600), std::vector<float>(9600));

    Settings externalAuto = s;
    externalAuto.externalKey = true;
    externalAuto.autoMakeup = true;
    Settings externalManual = externalAuto;
    externalManual.autoMakeup = false;
    EXPECT_EQ(firstDifference(quietRun(externalAuto, &silentKey), quietRun(externalManual, &silentKey)), -1);

    // Without the external key it adds half the static reduction at 0 dBFS: 0.5 * 24 dB at BUS 4:1, -30 dB.
    Settings internalAuto = s;
    internalAuto.autoMakeup = true;
    // Both peaks come from the second half of equally long runs with the same input, so the
    // input's level and any start-up transient drop out of the ratio.
    const double gainDb =
        toDb(peakOf(quietRun(internalAuto, nullptr), 4800, 9600) / peakOf(quietRun(s, nullptr), 4800, 9600));
    EXPECT_NEAR(gainDb, 12.0, 0.01);
}

// Ducking, makeup, a low threshold, lookahead and oversampling are all set, so any stage that
// still touched the signal under bypass would break the exact match. The bypass must nevertheless
// keep the latency, or switching it would shift the audio in time.
TEST(CompressorEngine, BypassWithSettledFadesIsAPureDelayByTheReportedLatency)
{
    struct Case
    {
        const char* name;
        int oversampling;
        bool bypassFromStart;
        // 5 ms of lookahead gives 240 samples, and the oversampler adds 0 at 1x, 3 at 2x and 4 at
        // 4x. Bypass must not alter the reported figure.
        int expectedLatency;
    };
    const Case cases[] = {
        {"1x", 1, true, 240},
        {"2x", 2, true, 243},
        {"4x", 4, true, 244},
        {"1x, switched", 1, false, 240},
        {"2x, switched", 2, false, 243},
        {"4x, switched", 4, false, 244},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Settings s;
        s.mode = 3;
        s.oversamplingFactor = c.oversampling;
        s.thresholdDb = -40.0f;
        s.makeupDb = 6.0f;
        s.lookaheadMs = 5.0f;
        s.duck = true;
        s.bypass = c.bypassFromStart;
        auto engine = makeEngine(s);
        // The switched cases first run with processing on, then give the bypass half a second to
        // fade in. After that the output has to be as exact as with a bypass set from the start.
        if (!c.bypassFromStart)
        {
            Channels warmUp = stereo(noise(0.5, 4800, 3), noise(0.5, 4800, 4));
            run(*engine, warmUp, 100);
            s.bypass = true;
            engine->handOver(s);
            Channels settle = stereo(noise(0.5, 24000, 5), noise(0.5, 24000, 6));
            run(*engine, settle, 100);
        }

        // Different seeds for the two channels, so that swapped or mixed channels would fail too.
        const auto left = noise(0.5, 4800, 1);
        const auto right = noise(0.5, 4800, 2);
        Channels audio = stereo(left, right);
        run(*engine, audio, 100);
        const int delay = engine->latencySamples();
        EXPECT_EQ(delay, c.expectedLatency);
        // Starting at twice the latency keeps n - delay valid and skips the stretch in which the
        // delay lines still give out audio from before this block.
        for (int n = 2 * delay; n < 4800; ++n)
        {
            ASSERT_EQ(audio[0][static_cast<std::size_t>(n)], left[static_cast<std::size_t>(n - delay)]) << n;
            ASSERT_EQ(audio[1][static_cast<std::size_t>(n)], right[static_cast<std::size_t>(n - delay)]) << n;
        }
    }
}

// Stereo with the same signal on both sides is the reference: a lone channel must get the very
// gain that two equal ones get.
TEST(CompressorEngine, MonoProcessesChannelZeroAndReportsItTwice)
{
    const auto input = sine(0.8, 500.0, 4800);
    auto monoEngine = makeEngine(Settings{});
    Channels mono = {input};
    const auto monoReports = run(*monoEngine, mono, 480);

    auto stereoEngine = makeEngine(Settings{});
    Channels both = stereo(input, input);
    run(*stereoEngine, both, 480);
    EXPECT_EQ(firstDifference(mono[0], both[0]), -1);
    // Proves that the engine changed the signal at all; otherwise the match above would also hold
    // for a mere pass-through.
    EXPECT_NE(firstDifference(mono[0], input), -1);

    for (const auto& report : monoReports)
    {
        EXPECT_EQ(report.channelInputPeakDb[1], report.channelInputPeakDb[0]);
        EXPECT_EQ(report.channelOutputPeakDb[1], report.channelOutputPeakDb[0]);
        EXPECT_EQ(report.inputPeakDb, report.channelInputPeakDb[0]);
    }
}

// A layout that turns from mono to stereo: the right channel starts from what a silent right channel would
// have left in its filters, whatever lay in memory before.
TEST(CompressorEngine, MonoThenStereoMatchesStereoWithASilentRightChannelFirst)
{
    // Each case pairs a mode with an oversampling factor, so the state that has to be carried over
    // differs from case to case. Colour is set to its full 1.0 so that the colour stage's filters
    // take part.
    struct Case
    {
        const char* name;
        int mode;
        int oversampling;
    };
    const Case cases[] = {{"BUS 1x", 1, 1}, {"FET 2x", 2, 2}, {"OPTO 4x", 3, 4}, {"VARI-MU 2x", 4, 2}};
    const auto left = noise(0.9, 4800, 3);
    const auto right = noise(0.9, 4800, 4);
    const std::vector<float> silence(left.size(), 0.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Settings s;
        s.mode = c.mode;
        s.oversamplingFactor = c.oversampling;
        s.colour = 1.0f;

        // Loud stereo work right before leaves its traces in whatever memory the mono call reuses.
        auto previous = makeEngine(s);
        Channels loud = stereo(right, right);
        run(*previous, loud, 480);

        // One engine gets a mono call and then a stereo one without being prepared again, so the
        // right channel's state at the switch is whatever the mono call left behind.
        auto engine = makeEngine(s);
        Channels mono = {left};
        run(*engine, mono, 480);
        Channels both = stereo(left, right);
        run(*engine, both, 480);

        // The reference runs the same two stretches in stereo throughout, with silence on the
        // right during the first. Bit equality on both channels afterwards shows that mono keeps
        // the right channel's state as silence would.
        auto reference = makeEngine(s);
        Channels silentRight = stereo(left, silence);
        run(*reference, silentRight, 480);
        Channels referenceBoth = stereo(left, right);
        run(*reference, referenceBoth, 480);

        EXPECT_EQ(firstDifference(mono[0], silentRight[0]), -1);
        EXPECT_EQ(firstDifference(both[0], referenceBoth[0]), -1);
        EXPECT_EQ(firstDifference(both[1], referenceBoth[1]), -1);
    }
}

// The extra channels come back bit for bit and without any delay, and they must not influence the
// first two, whose output has to match that of a plain stereo run.
TEST(CompressorEngine, ChannelsBeyondTheFirstTwoPassUntouched)
{
    const auto input = sine(0.8, 500.0, 4800);
    const auto extraA = noise(0.5, 4800, 11);
    const auto extraB = noise(0.5, 4800, 12);
    auto engine = makeEngine(Settings{});
    Channels four = {input, input, extraA, extraB};
    run(*engine, four, 480);
    EXPECT_EQ(firstDifference(four[2], extraA), -1);
    EXPECT_EQ(firstDifference(four[3], extraB), -1);

    auto stereoEngine = makeEngine(Settings{});
    Channels both = stereo(input, input);
    run(*stereoEngine, both, 480);
    EXPECT_EQ(firstDifference(four[0], both[0]), -1);
    EXPECT_EQ(firstDifference(four[1], both[1]), -1);
}

TEST(CompressorEngine, TheExternalKeyWithoutSidechainChannelsListensToTheMainInput)
{
    Settings internal = plainSettings(1);
    internal.thresholdDb = -30.0f;
    Settings external = internal;
    external.externalKey = true;
    const auto input = sine(0.5, 1000.0, 4800);

    // Calls process directly, because the cases need combinations of sidechain pointer and channel
    // count, such as a valid pointer with a count of 0.
    const auto runWith = [&](const Settings& s, const float* const* side, int numSide)
    {
        auto engine = makeEngine(s);
        Channels audio = stereo(input, input);
        float* channels[] = {audio[0].data(), audio[1].data()};
        engine->process(channels, 2, 4800, side, numSide);
        return audio[0];
    };
    const std::vector<float> silence(4800);
    const float* silentKey[] = {silence.data()};

    // The three runs below must equal this one: external key with no sidechain, external key with
    // a pointer but no channels, and internal key with a sidechain connected. The count decides
    // whether a sidechain exists, and the setting whether it is heard.
    const auto reference = runWith(internal, nullptr, 0);
    EXPECT_EQ(firstDifference(runWith(external, nullptr, 0), reference), -1);
    EXPECT_EQ(firstDifference(runWith(external, silentKey, 0), reference), -1);
    EXPECT_EQ(firstDifference(runWith(internal, silentKey, 1), reference), -1);
    EXPECT_NEAR(toDb(peakOf(runWith(external, silentKey, 1), 2400, 4800)), toDb(0.5), 0.01)
        << "a silent sidechain leaves the main signal uncompressed";
}

// The reference gets the same signal with zeros written in place of the bad samples. A reset of
// the engine would lose its envelope and filter state and show up as a difference after the bad
// sample.
TEST(CompressorEngine, ANonFiniteInputSampleIsProcessedAsSilenceWithoutAReset)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto input = sine(0.5, 1000.0, 9600);
    auto repaired = input;
    input[3001] = nan;
    input[5002] = inf;
    input[5003] = -inf;
    for (std::size_t i : {3001u, 5002u, 5003u})
        repaired[i] = 0.0f;

    auto engine = makeEngine(Settings{});
    Channels audio = stereo(input, input);
    const auto reports = run(*engine, audio, 512);
    auto reference = makeEngine(Settings{});
    Channels expected = stereo(repaired, repaired);
    const auto expectedReports = run(*reference, expected, 512);

    EXPECT_EQ(firstDifference(audio[0], expected[0]), -1);
    // The meters must see the repaired samples as well, or an infinity would appear as the block's
    // input peak.
    for (std::size_t b = 0; b < reports.size(); ++b)
        EXPECT_EQ(reports[b].inputPeakDb, expectedReports[b].inputPeakDb);
}

// The engine takes any Settings record; a NaN threshold makes the model produce NaN gains.
TEST(CompressorEngine, ANaNProducedInsideTheEngineSilencesTheSubBlockAndResets)
{
    Settings s = plainSettings(1);
    s.thresholdDb = -30.0f;
    s.attackMs = 1.0f;
    s.releaseMs = 50.0f;
    auto engine = makeEngine(s);
    const auto carrier = [](int n) { return sine(0.1, 1000.0, n); };

    Channels settle = stereo(carrier(48000), carrier(48000));
    run(*engine, settle, 480);
    Channels partTick = stereo(carrier(16), carrier(16));
    // 48000 samples are 1500 whole ticks, so 16 more stop halfway through one. The broken settings
    // are then handed over mid-tick and have to wait for sample 16 of the next block.
    run(*engine, partTick, 16);
    const double settledPeak = peakOf(settle[0], 40000, 48000);
    EXPECT_NEAR(toDb(settledPeak / 0.1), -9.0, 0.3);

    Settings broken = s;
    broken.thresholdDb = std::numeric_limits<float>::quiet_NaN();
    engine->handOver(broken);
    // 16 samples finish the running tick, three full ticks follow, and the last 16 begin another.
    // The block thus ends halfway through a tick again, which the recovery check depends on.
    Channels silenced = stereo(carrier(128), carrier(128));
    const auto report = run(*engine, silenced, 128).front();
    EXPECT_GT(peakOf(silenced[0], 0, 16), 0.0) << "the rest of the running tick is unaffected";
    EXPECT_EQ(peakOf(silenced[0], 16, 128), 0.0);
    EXPECT_EQ(peakOf(silenced[1], 16, 128), 0.0);
    EXPECT_TRUE(std::isfinite(report.outputPeakDb));
    EXPECT_TRUE(std::isfinite(report.gainReductionDb));

    // The good settings wait for the next tick start too, so the first 16 samples stay silent. A
    // reset that restarted the tick count would apply them at once and give sound there.
    engine->handOver(s);
    Channels recovered = stereo(carrier(4800), carrier(4800));
    run(*engine, recovered, 4800);
    EXPECT_EQ(peakOf(recovered[0], 0, 16), 0.0) << "the reset kept the tick position";
    // Settled output is 9 dB below 0.1, about 0.035. A peak above 0.06 so soon after the reset
    // shows that the old reduction was dropped and the 1 ms attack has to build it up again.
    EXPECT_GT(peakOf(recovered[0], 16, 64), 0.06) << "the reduction restarts from 0 dB after the reset";
    EXPECT_NEAR(toDb(peakOf(recovered[0], 4000, 4800) / 0.1), -9.0, 0.5);
}

// With attack and release at 0 the gain has no slope of its own, so the length of the reduced
// stretch is that of the lookahead window alone.
TEST(CompressorEngine, LookaheadHoldsASingleSamplePeakForTheWholeWindow)
{
    Settings s = plainSettings(2);
    s.thresholdDb = -30.0f;
    s.attackMs = 0.0f;
    s.releaseMs = 0.0f;
    s.lookaheadMs = 5.0f;
    auto engine = makeEngine(s);
    const int lookahead = engine->getActiveLookaheadSamples();
    ASSERT_EQ(lookahead, 240);

    constexpr int peakAt = 2000;
    // The steady 0.01 is -40 dB, 10 dB below the threshold, and passes unreduced; the single
    // sample at 1.0 lies 30 dB above it. No sample is 0, so the division that recovers the gain
    // below is valid.
    std::vector<float> input(4000, 0.01f);
    input[peakAt] = 1.0f;
    Channels audio = stereo(input, input);
    run(*engine, audio, 256);

    std::vector<int> reduced;
    for (int n = lookahead; n < 4000; ++n)
    {
        // The output at n is the input from n - lookahead, so dividing the two leaves the gain
        // applied at n. The loop starts at lookahead to keep that index from going negative.
        const double gain =
            audio[0][static_cast<std::size_t>(n)] / input[static_cast<std::size_t>(n - lookahead)];
        if (gain < 0.2)
            reduced.push_back(n);
        if (n >= peakAt && n <= peakAt + lookahead)
        {
            // 30 dB above the threshold at 4:1 gives 30 * 0.75 = 22.5 dB, a gain of about 0.075.
            // The limit of 0.2 used above lies clearly between that and the unreduced 1.
            EXPECT_NEAR(gain, std::pow(10.0, -22.5 / 20.0), 1e-6) << n;
        }
    }
    // The window counts both of its ends: samples 2000 to 2240 are 240 + 1.
    ASSERT_EQ(reduced.size(), 241u);
    EXPECT_EQ(reduced.front(), peakAt);
    EXPECT_EQ(reduced.back(), peakAt + lookahead) << "the last held sample is the peak leaving the output";
}

// The reported reduction is the compressor's alone. It has to be exactly equal in the two engines,
// though one of them also ducks and adds 10 dB.
TEST(CompressorEngine, GainReductionIgnoresDuckingAndMakeup)
{
    Settings plain = plainSettings(1);
    plain.thresholdDb = -30.0f;
    Settings dressed = plain;
    dressed.makeupDb = 10.0f;
    dressed.duck = true;
    dressed.duckRate = 0;

    const auto input = sine(0.5, 1000.0, 24000);
    auto a = makeEngine(plain);
    auto b = makeEngine(dressed);
    Channels audioA = stereo(input, input);
    Channels audioB = stereo(input, input);
    const auto reportsA = run(*a, audioA, 512);
    const auto reportsB = run(*b, audioB, 512);
    for (std::size_t i = 0; i < reportsA.size(); ++i)
        EXPECT_EQ(reportsA[i].gainReductionDb, reportsB[i].gainReductionDb) << i;
    // Guards against an empty success: the compressor must really be working, and makeup and
    // ducking must really have changed the output.
    EXPECT_GT(reportsA.back().gainReductionDb, 5.0f);
    EXPECT_NE(reportsA.back().outputPeakDb, reportsB.back().outputPeakDb);
}

TEST(CompressorEngine, LookaheadLinesAndLatencyFollowTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        float lookaheadMs;
        int oversampling;
        // 20 ms of samples plus 2, whatever lookahead is asked for: 1920 + 2 at 96 kHz, 960 + 2 at
        // 48 kHz and 882 + 2 at 44.1 kHz.
        int lineLength;
        // The request is held between 0 and 20 ms: 30 ms at 44.1 kHz gives 882 samples, the same
        // as 20 ms would, and -3 ms gives 0.
        int lookahead;
        // Lookahead plus the oversampler's delay. At 96 kHz a setting of 4x adds 3 samples, as 2x
        // does at 48 kHz, where 4x at 44.1 kHz adds 4.
        int latency;
    };
    const Case cases[] = {
        {96000.0, 20.0f, 4, 1922, 1920, 1923}, {48000.0, 5.0f, 2, 962, 240, 243},
        {44100.0, 0.0f, 1, 884, 0, 0},         {44100.0, 30.0f, 4, 884, 882, 886},
        {48000.0, -3.0f, 2, 962, 0, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        SCOPED_TRACE(c.lookaheadMs);
        Settings s;
        s.lookaheadMs = c.lookaheadMs;
        s.oversamplingFactor = c.oversampling;
        const auto engine = makeEngine(s, c.sampleRate);
        EXPECT_EQ(engine->getLookaheadLineLength(), c.lineLength);
        EXPECT_EQ(engine->getActiveLookaheadSamples(), c.lookahead);
        EXPECT_EQ(engine->latencySamples(), c.latency);
    }
}

// Runs the signal in blocks of 100, handing over a transport made for each block's first sample, or none.
std::vector<float> runOnTimeline(int mode, const std::vector<float>& input,
                                 const std::function<bool(int, Transport&)>& transportAt)
{
    auto engine = makeEngine(plainSettings(mode));
    Channels audio = stereo(input, input);
    float* channels[] = {audio[0].data(), audio[1].data()};
    for (int pos = 0; pos < (int)input.size(); pos += 100)
    {
        Transport t;
        // The callback fills the transport and returns whether to hand it over. With false the
        // engine runs without ever hearing of a host position.
        if (transportAt(pos, t))
            engine->setTransport(t);
        float* block[] = {channels[0] + pos, channels[1] + pos};
        engine->process(block, 2, std::min(100, (int)input.size() - pos), nullptr, 0);
    }
    return audio[0];
}

// Compares each transport with a run that has none. Only playing from a sample position may shift
// the grids; a position while stopped, or playing with nothing but a musical position, must leave
// the output as it was.
TEST(CompressorEngine, TheGridsFollowTheTimelineOnlyWhileTheHostPlaysFromAPosition)
{
    const auto input = noise(0.8, 24000, 3);
    struct Case
    {
        const char* name;
        std::function<bool(int, Transport&)> transportAt;
        bool sameAsWithoutTransport;
    };
    const Case cases[] = {
        {"stopped at a position",
         [](int pos, Transport& t)
         {
             t.hasTimeInSamples = true;
             // 12345 is 385 * 32 + 25, so a grid tied to this position would lie off the one
             // counted from the stream's start, and the output could show it.
             t.timeInSamples = 12345 + pos;
             return true;
         },
         true},
        {"playing without a sample position",
         [](int pos, Transport& t)
         {
             t.isPlaying = true;
             t.hasPpqPosition = true;
             // 24000 samples to the quarter note is 120 BPM at 48 kHz.
             t.ppqPosition = (12345 + pos) / 24000.0;
             return true;
         },
         true},
        {"playing from the timeline's start",
         [](int pos, Transport& t)
         {
             t.isPlaying = true;
             t.hasTimeInSamples = true;
             // Here the timeline's grid and the free-running one start at the same sample, so
             // following the timeline changes nothing.
             t.timeInSamples = pos;
             return true;
         },
         true},
        {"playing from elsewhere",
         [](int pos, Transport& t)
         {
             t.isPlaying = true;
             t.hasTimeInSamples = true;
             t.timeInSamples = 12345 + pos;
             return true;
         },
         false},
    };
    for (const int mode : {0, 3})
    {
        const auto reference = runOnTimeline(mode, input, [](int, Transport&) { return false; });
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (mode == 0 ? " in CLEAN" : " in OPTO"));
            const auto out = runOnTimeline(mode, input, c.transportAt);
            EXPECT_EQ(firstDifference(out, reference) == -1, c.sameAsWithoutTransport);
        }
    }
}

// Digital silence in must come out as silence, not as a floor of the colour stage's bias, its filters or
// the oversampler: below -140 dBFS from the start, and once a tail of loud audio has had 2 s to decay.
TEST(CompressorEngine, SilenceInStaysBelowMinus140DbfsInEveryModeAndSetting)
{
    // The fixed seed makes all 200 settings, 40 rounds of five modes, the same on each run, so a
    // failure can be repeated from the round and mode in its trace.
    Random random(29);
    const double limit = std::pow(10.0, -140.0 / 20.0);
    for (int round = 0; round < 40; ++round)
        for (int mode = 0; mode < 5; ++mode)
        {
            Settings s = randomSettings(random);
            s.mode = mode;
            // Bypass would let the silence through without testing the stages in question.
            s.bypass = false;
            SCOPED_TRACE("round " + std::to_string(round) + ", mode " + std::to_string(mode));

            // Starts on the default settings and hands over the random ones, so any glides and
            // path rebuilds they cause also happen during the silence and must stay inaudible.
            auto fromStart = makeEngine(Settings{});
            fromStart->handOver(s);
            Channels silence = stereo(std::vector<float>(48000), std::vector<float>(48000));
            run(*fromStart, silence, 512);
            EXPECT_LT(std::max(peakOf(silence[0], 0, 48000), peakOf(silence[1], 0, 48000)), limit);

            auto afterAudio = makeEngine(s);
            const auto loud = noise(0.9, 24000, (std::uint32_t)round + 1);
            std::vector<float> left(loud), right(loud);
            // resize fills the added three seconds with zeros. The check begins two seconds into
            // them and covers the last one.
            left.resize(24000 + 3 * 48000);
            right.resize(24000 + 3 * 48000);
            Channels tail = stereo(left, right);
            run(*afterAudio, tail, 512);
            const auto from = (std::size_t)(24000 + 2 * 48000);
            EXPECT_LT(std::max(peakOf(tail[0], from, tail[0].size()), peakOf(tail[1], from, tail[1].size())),
                      limit);
        }
}

// Two engines get the same treatment except that one is also given a block of length 0. Settings
// and transport are handed over just before it, so an empty block that used up either would make
// the two differ afterwards.
TEST(CompressorEngine, AnEmptyBlockReportsSilenceAndChangesNothing)
{
    Settings s;
    s.duck = true;
    Transport playing;
    playing.isPlaying = true;
    playing.hasPpqPosition = true;
    playing.ppqPosition = 0.25;

    auto a = makeEngine(s);
    auto b = makeEngine(s);
    Channels warmUp = stereo(sine(0.5, 1000.0, 1000), sine(0.5, 1000.0, 1000));
    Channels warmUpCopy = warmUp;
    // 1000 samples are 31 ticks and 8 samples, so the empty block falls inside a tick and must not
    // move the tick position.
    run(*a, warmUp, 1000);
    run(*b, warmUpCopy, 1000);

    Settings changed = s;
    changed.thresholdDb = -40.0f;
    a->handOver(changed);
    b->handOver(changed);
    a->setTransport(playing);
    b->setTransport(playing);

    float left[1] = {0.5f};
    float right[1] = {0.5f};
    float* channels[] = {left, right};
    // The buffers hold 0.5, but with a count of 0 no sample may be read into the meters, so each
    // peak is the -100 dB floor.
    const BlockReport empty = a->process(channels, 2, 0, nullptr, 0);
    EXPECT_EQ(left[0], 0.5f);
    for (float db :
         {empty.inputPeakDb, empty.outputPeakDb, empty.channelInputPeakDb[0], empty.channelInputPeakDb[1],
          empty.channelOutputPeakDb[0], empty.channelOutputPeakDb[1], empty.keyPeakDb})
        EXPECT_EQ(db, -100.0f);
    EXPECT_EQ(empty.gainReductionDb, 0.0f);

    Channels audioA = stereo(sine(0.5, 1000.0, 2000), sine(0.5, 1000.0, 2000));
    Channels audioB = audioA;
    const auto reportA = run(*a, audioA, 2000).front();
    const auto reportB = run(*b, audioB, 2000).front();
    EXPECT_EQ(firstDifference(audioA[0], audioB[0]), -1);
    EXPECT_EQ(reportA.gainReductionDb, reportB.gainReductionDb);
    EXPECT_TRUE(reportA.duckSynced) << "the transport stays valid for the next block";
}

// One value covers 480 samples at this rate. The ring is declared before the engine and so
// outlives it, since the engine is given only a pointer to it.
TEST(CompressorEngine, FeedsTheKeyHistoryOneValuePer10msAndDropsWhenFull)
{
    KeyLevelRing ring;
    auto engine = std::make_unique<CompressorEngine>();
    engine->setKeyHistoryOut(&ring);
    engine->prepare(ProcessSpec{rate, 4096, 2});

    Channels loud = stereo(sine(0.5, 1000.0, 4800), sine(0.25, 1000.0, 4800));
    run(*engine, loud, 100);
    // 4800 / 480 = 10 values. The left channel has twice the right one's amplitude, and each value
    // has to be the level of the louder.
    ASSERT_EQ(ring.size(), 10u);
    float value = 0.0f;
    while (ring.pop(value))
    {
        EXPECT_NEAR(value, toDb(0.5), 1e-4);
    }

    Channels silence = stereo(std::vector<float>(144000), std::vector<float>(144000));
    // 333 does not divide 480, so the 10 ms periods run across block borders. 144000 / 480 = 300
    // values, of which the last 44 find no room.
    run(*engine, silence, 333);
    EXPECT_EQ(ring.size(), 256u) << "300 values offered, the ring holds 256";

    // Taking one value frees one slot. The stream stands at 148800 samples, exactly 310 periods,
    // so the next 480 samples give one more value, which fills the slot.
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, -100.0f);
    Channels more = stereo(sine(0.5, 1000.0, 480), sine(0.5, 1000.0, 480));
    run(*engine, more, 480);
    std::vector<float> drained;
    while (ring.pop(value))
        drained.push_back(value);
    ASSERT_EQ(drained.size(), 256u);
    // The order shows what was lost: 255 old silent values come first and the new loud one is
    // last. A full ring therefore keeps its contents and refuses the newcomer rather than
    // overwriting the oldest.
    EXPECT_EQ(drained[254], -100.0f);
    EXPECT_NEAR(drained[255], toDb(0.5), 1e-4);
}

// One engine goes through the modes in turn while the tone keeps playing, so each mode has to take
// over the reduction that the one before it left.
TEST(CompressorEngine, SwitchingModeContinuesTheReductionInProgress)
{
    Settings s = plainSettings(1);
    s.thresholdDb = -40.0f;
    s.ratio = 10.0f;
    auto engine = makeEngine(s);
    const auto input = sine(0.5, 1000.0, 48000);
    Channels settle = stereo(input, input);
    run(*engine, settle, 480);
    // Taken once, from the first mode's settled output; each later mode is measured against this
    // same peak.
    const double before = peakOf(settle[0], 46000, 48000);

    for (int mode : {2, 3, 4, 0})
    {
        SCOPED_TRACE(mode);
        s.mode = mode;
        engine->handOver(s);
        Channels next = stereo(sine(0.5, 1000.0, 96), sine(0.5, 1000.0, 96));
        run(*engine, next, 96);
        // The tone lies about 34 dB above the threshold, so at 10:1 the reduction is near 30 dB.
        // Starting again from 0 dB would raise the output by about that much within these three
        // ticks, far past the 3 dB allowed.
        EXPECT_LT(toDb(peakOf(next[0], 0, 96) / before), 3.0) << "no jump back toward 0 dB of reduction";
    }
}

// Makeup and mix glide toward a new value with a 20 ms time constant: 63 % of the way after 20 ms, 86 % after
// 40 ms. A steady DC input below the threshold makes the output the glide itself.
TEST(CompressorEngine, MakeupAndMixGlideWithA20msTimeConstant)
{
    struct Case
    {
        const char* name;
        float makeupBeforeDb, makeupAfterDb, mixBefore, mixAfter;
    };
    const Case cases[] = {{"makeup 0 to +12 dB", 0.0f, 12.0f, 1.0f, 1.0f},
                          {"mix 100 % to 0 % with +12 dB makeup", 12.0f, 12.0f, 1.0f, 0.0f}};
    constexpr double level = 0.1;
    constexpr int glideSamples = 960; // 20 ms
    // Output gain for a makeup and mix: the dry share stays at unity.
    const auto outputGain = [](double makeupDb, double mix)
    { return 1.0 + mix * (std::pow(10.0, makeupDb / 20.0) - 1.0); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Settings s = plainSettings(0);
        s.thresholdDb = 0.0f;
        s.makeupDb = c.makeupBeforeDb;
        s.mix = c.mixBefore;
        auto engine = makeEngine(s);
        Channels settle = stereo(std::vector<float>(3200, static_cast<float>(level)),
                                 std::vector<float>(3200, static_cast<float>(level)));
        run(*engine, settle, 320);

        s.makeupDb = c.makeupAfterDb;
        s.mix = c.mixAfter;
        engine->handOver(s);
        Channels glide = stereo(std::vector<float>(7200, static_cast<float>(level)),
                                std::vector<float>(7200, static_cast<float>(level)));
        run(*engine, glide, 480);

        const double from = outputGain(c.makeupBeforeDb, c.mixBefore);
        const double to = outputGain(c.makeupAfterDb, c.mixAfter);
        // Share of the way from the old output gain to the new, in linear gain. A glide in dB
        // would fail: 63 % of 12 dB is 7.6 dB, a gain of 2.4, which is only 47 % of the way from 1
        // to 3.98.
        const auto shareAt = [&](int n)
        { return (glide[0][static_cast<std::size_t>(n)] / level - from) / (to - from); };
        // Sample 959 is the 960th after the change, so one full time constant has passed there.
        EXPECT_NEAR(shareAt(glideSamples - 1), 1.0 - std::exp(-1.0), 0.002);
        EXPECT_NEAR(shareAt(2 * glideSamples - 1), 1.0 - std::exp(-2.0), 0.002);
        // 7200 samples are 7.5 time constants, which leaves about 0.06 % of the way.
        EXPECT_NEAR(shareAt(7199), 1.0 - std::exp(-7.5), 1e-4);
    }
}

// Every path (each factor, with and without colour) blends the same way: a settled mix passes the share
// (1 - mix) of the dry signal and the share mix of the wet one, and makeup scales only the wet one, after the
// colour stage. So mix 0 returns the input bit for bit however hard the key compresses.
TEST(CompressorEngine, MixBlendsTheUntouchedDrySignalWithTheMadeUpWetOneInEveryPath)
{
    constexpr int length = 4800;
    // Each render uses a fresh engine on the same two signals, so the results for one path can be
    // compared sample by sample.
    const auto render = [&](int mode, int factor, float colour, float mix, float makeupDb)
    {
        Settings s = plainSettings(mode, factor);
        s.thresholdDb = -30.0f;
        s.ratio = 8.0f;
        s.colour = colour;
        s.mix = mix;
        s.makeupDb = makeupDb;
        auto engine = makeEngine(s);
        Channels audio = stereo(noise(0.5, length, 7), sine(0.4, 220.0, length));
        run(*engine, audio, 256);
        return audio;
    };
    const Channels input = stereo(noise(0.5, length, 7), sine(0.4, 220.0, length));
    const double makeupGain = std::pow(10.0, 6.0 / 20.0);

    for (const int mode : {0, 2, 3})
        for (const int factor : {1, 2, 4})
            for (const float colour : {0.0f, 0.6f})
            {
                SCOPED_TRACE(std::string(modes::modeName(modeFromIndex(mode))) + " " +
                             std::to_string(factor) + "x colour " + std::to_string(colour));
                // Rendered with 6 dB of makeup on purpose: at mix 0 it must have no effect.
                const Channels dry = render(mode, factor, colour, 0.0f, 6.0f);
                const Channels wet = render(mode, factor, colour, 1.0f, 0.0f);
                const Channels madeUp = render(mode, factor, colour, 1.0f, 6.0f);
                const Channels blend = render(mode, factor, colour, 0.3f, 6.0f);
                // At 2x and 4x the oversampler delays the output by a few samples, so a direct
                // match with the input can be asked for at 1x alone.
                if (factor == 1)
                {
                    EXPECT_EQ(firstDifference(dry[0], input[0]), -1);
                    EXPECT_EQ(firstDifference(dry[1], input[1]), -1);
                }
                for (std::size_t c = 0; c < 2; ++c)
                    for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i)
                    {
                        // Holds with colour on as well, because makeup comes after the colour
                        // stage: driving that stage 6 dB harder would change the shape and not
                        // just the size. The tolerance leaves room for float rounding.
                        ASSERT_NEAR(madeUp[c][i], makeupGain * wet[c][i], 3e-7)
                            << "channel " << c << " at " << i;
                        // Compared with the rendered dry signal and not with the input, so that
                        // both parts carry the same delay. It also fails if dry and wet are out of
                        // step by even one sample.
                        ASSERT_NEAR(blend[c][i], 0.7 * dry[c][i] + 0.3 * madeUp[c][i], 3e-7)
                            << "channel " << c << " at " << i;
                    }
            }
}

// The optical cell's reduction is limited to 40 dB however far the key lies above the threshold.
TEST(CompressorEngine, OptoReductionStopsAt40dB)
{
    // By ratio alone, 60 dB above the threshold at 100:1 would ask for 60 * 0.99 = 59.4 dB, so it
    // is the limit that sets the result.
    Settings s = plainSettings(3);
    s.thresholdDb = -60.0f;
    s.ratio = 100.0f;
    auto engine = makeEngine(s);
    Channels loud = stereo(std::vector<float>(96000, 1.0f), std::vector<float>(96000, 1.0f));
    const auto reports = run(*engine, loud, 480);

    double deepest = 0.0;
    for (const auto& report : reports)
        deepest = std::max(deepest, static_cast<double>(report.gainReductionDb));
    EXPECT_LE(deepest, 40.0 + 1e-4);
    // Shows that the limit is really reached, which the upper bound alone would not.
    EXPECT_GT(reports.back().gainReductionDb, 39.5);
    // The input is a steady 0 dBFS, so the last output sample in dB must be the reported reduction
    // with its sign turned. This ties the meter to the gain actually applied.
    EXPECT_NEAR(toDb(loud[0].back()), -reports.back().gainReductionDb, 0.01);
}

// Each channel's meters see that channel alone, whichever of the two is louder.
TEST(CompressorEngine, EachChannelMetersItsOwnInputAndOutput)
{
    struct Case
    {
        const char* name;
        double left, right;
    };
    const Case cases[] = {
        {"right only", 0.0, 0.5}, {"left only", 0.25, 0.0}, {"both, right louder", 0.125, 0.5}};
    // The floor of 1e-5 is -100 dB, the value the engine reports for silence, and keeps the
    // logarithm away from 0.
    const auto db = [](double peak) { return 20.0 * std::log10(std::max(peak, 1e-5)); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Settings s = plainSettings(0);
        // At a threshold of 0 dB these levels pass uncompressed, so the output meters should show
        // the input less 6 dB: 0.5 reads -6.02 going in and -12.02 coming out.
        s.thresholdDb = 0.0f;
        s.makeupDb = -6.0f;
        auto engine = makeEngine(s);
        Channels audio = stereo(sine(c.left, 1000.0, 4800), sine(c.right, 1000.0, 4800));
        const auto reports = run(*engine, audio, 4800);
        const auto& report = reports.back();
        const double makeup = std::pow(10.0, -6.0 / 20.0);

        EXPECT_NEAR(report.channelInputPeakDb[0], db(c.left), 0.01);
        EXPECT_NEAR(report.channelInputPeakDb[1], db(c.right), 0.01);
        EXPECT_NEAR(report.channelOutputPeakDb[0], db(c.left * makeup), 0.01);
        EXPECT_NEAR(report.channelOutputPeakDb[1], db(c.right * makeup), 0.01);
        // The combined meter follows the louder channel, not the sum or the mean.
        EXPECT_NEAR(report.outputPeakDb, db(std::max(c.left, c.right) * makeup), 0.01);
    }
}

} // namespace
