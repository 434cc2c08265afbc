/*
 * Checks the gain curve, clock and parameter handling of a ducker that dips the signal once per
 * musical cycle. Most tests build a ducker through makeDucker, hand it a Transport with
 * beginBlock, advance it with next or skip, and compare its gain, position or crossfade count with
 * values worked out by hand. Positions are in quarter notes, so sample counts are converted with
 * quartersPerSample. Many tests loop over a table of named cases and build a new ducker for each
 * one, so no state passes between cases. The last tests feed in random, huge or unusable input and
 * check only that gain and phase stay in range.
 */
#include "TempoDucker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

using mirl::TempoDucker;
using mirl::Transport;

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// Indices for the rate argument of setParams. 0 and 3 are the ends of the usable range: the
// out-of-range test expects -2 to run as 0 and 6 to run as 3.
constexpr int rate1_8 = 0;
constexpr int rate1_4 = 1;
constexpr int rate1_1 = 3;
// Indices for the shape argument of setParams. 0 is also the fallback, for indices that are too
// high as well as too low.
constexpr int smooth = 0;
constexpr int fast = 1;
constexpr int late = 2;
constexpr int hold = 3;
constexpr int soft = 4;

// At 120 BPM and 48 kHz this is 120 / 2880000 = 1/24000, so a beat lasts 24000 samples. Many
// sample counts below rest on that figure.
double quartersPerSample(double bpm, double rateHz = sampleRateHz)
{
    return bpm / (rateHz * 60.0);
}

// The final true makes depth and length take effect at once. Tests that pass false to a later
// setParams call get the glide or the crossfade instead.
TempoDucker makeDucker(int rate, int shape, double depth, double length = 0.5, double rateHz = sampleRateHz)
{
    TempoDucker ducker;
    ducker.prepare(rateHz);
    ducker.setParams(true, rate, shape, depth, length, true);
    return ducker;
}

// Sets only tempo and bar length; the other fields keep Transport's defaults.
Transport stoppedAt(double bpm, double barQuarters = 4.0)
{
    Transport transport;
    transport.bpm = bpm;
    transport.barLengthQuarters = barQuarters;
    return transport;
}

// Gives no bar start, so tests that need the clock to follow bars use playingInBar or set the bar
// start themselves.
Transport playingAt(double ppq, double bpm = 120.0, double barQuarters = 4.0)
{
    Transport transport = stoppedAt(bpm, barQuarters);
    transport.isPlaying = true;
    transport.hasPpqPosition = true;
    transport.ppqPosition = ppq;
    return transport;
}

Transport playingInBar(double ppq, double bpm, double barQuarters)
{
    Transport transport = playingAt(ppq, bpm, barQuarters);
    transport.hasBarStart = true;
    // Rounds down to a bar line counted from 0: position 7.5 in bars of 3 gives floor(2.5) * 3 =
    // 6.
    transport.ppqPositionOfLastBarStart = std::floor(ppq / barQuarters) * barQuarters;
    return transport;
}

// Returns the gain of the last of numSamples samples.
double run(TempoDucker& ducker, int numSamples)
{
    // This is also the result for zero samples, which the slew test asks for in its first round.
    double gain = 1.0;
    for (int i = 0; i < numSamples; ++i)
        gain = ducker.next();
    return gain;
}

// A host that hands the ducker its transport in blocks of 512 samples, as the engine does.
struct Host
{
    // The fields may be changed between calls to play. The position carries over, so a new tempo
    // continues from where the last block ended.
    double bpm = 120.0;
    double barQuarters = 4.0;
    bool playing = true;
    double ppq = 0.0;

    // Returns the gain of every sample.
    std::vector<double> play(TempoDucker& ducker, int numBlocks)
    {
        constexpr int blockSize = 512;
        std::vector<double> gains;
        for (int block = 0; block < numBlocks; ++block)
        {
            Transport transport = playingInBar(ppq, bpm, barQuarters);
            // A stopped host still reports a moving position here, so a free-running case also
            // shows that the ducker does not follow it.
            transport.isPlaying = playing;
            ducker.beginBlock(&transport, 0);
            for (int i = 0; i < blockSize; ++i)
                gains.push_back(ducker.next());
            ppq += blockSize * quartersPerSample(bpm);
        }
        return gains;
    }
};

// Sample indices of the bottoms of the dips.
std::vector<int> dipSamples(const std::vector<double>& gains)
{
    std::vector<int> dips;
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
    // vector. The last sample has no right neighbour and is never counted.
    for (size_t i = 0; i + 1 < gains.size(); ++i)
    {
        // Strict on the left and not on the right, so a flat bottom counts once, at its first
        // sample: in 0.5, 0, 0, 0.5 only index 1 qualifies. Sample 0 counts as falling, so a dip
        // at the very start is found.
        const bool falling = i == 0 || gains[i] < gains[i - 1];
        if (falling && gains[i] <= gains[i + 1] && gains[i] < 0.01)
            dips.push_back(static_cast<int>(i));
    }
    return dips;
}
} // namespace

TEST(TempoDucker, DipTimingFollowsTempoRateAndShape)
{
    struct Case
    {
        const char* name;
        double bpm;
        int rate;
        int shape;
        double length;
        double periodQuarters;
        double attackFraction;
        double minLengthFraction;
        double recoveryFraction; // where the gain is back at 1
        double dipStartFraction; // where it starts falling towards the next beat
    };
    // Attack is 6 ms and the minimum length 20 ms, as fractions of the cycle. A 120 BPM beat lasts
    // 500 ms, giving 0.012 and 0.04, and recovery ends at 0.5 * (1 - 0.012) = 0.494. SOFT starts
    // falling at 0.875, so it recovers by 0.5 * 0.875 = 0.4375. At 1000 BPM a beat is 60 ms: 0.2 *
    // 0.9 = 0.18 is below the minimum of 1/3, so the minimum wins.
    const Case cases[] = {
        {"120 BPM 1/4 SMOOTH", 120.0, rate1_4, smooth, 0.5, 1.0, 0.012, 0.04, 0.494, 0.988},
        {"30 BPM 1/1 SOFT", 30.0, rate1_1, soft, 0.5, 4.0, 0.006 / 8.0, 0.02 / 8.0, 0.4375, 0.875},
        {"1000 BPM 1/4 at the 20 ms minimum", 1000.0, rate1_4, smooth, 0.2, 1.0, 0.1, 0.02 / 0.06,
         0.02 / 0.06, 0.9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempoDucker ducker = makeDucker(c.rate, c.shape, 1.0, c.length);
        const Transport transport = stoppedAt(c.bpm);
        ducker.beginBlock(&transport, 0);

        EXPECT_DOUBLE_EQ(ducker.periodQuarters(), c.periodQuarters);
        EXPECT_NEAR(ducker.attackFraction(), c.attackFraction, 1e-12);
        EXPECT_NEAR(ducker.minLengthFraction(), c.minLengthFraction, 1e-12);
        // shapeGain takes a position in quarter notes, so the fractions are scaled by the period:
        // 0.4375 of a 1/1 cycle is 1.75 quarter notes.
        const double period = c.periodQuarters;
        // Probing just before and just after each corner pins it to within 0.0001 of a cycle. The
        // plateau must be exactly 1, not merely close to it.
        constexpr double nearby = 1e-4;
        EXPECT_LT(ducker.shapeGain((c.recoveryFraction - nearby) * period), 1.0);
        EXPECT_EQ(ducker.shapeGain((c.recoveryFraction + nearby) * period), 1.0);
        EXPECT_EQ(ducker.shapeGain((c.dipStartFraction - nearby) * period), 1.0);
        EXPECT_LT(ducker.shapeGain((c.dipStartFraction + nearby) * period), 1.0);
    }
}

TEST(TempoDucker, ShapesHaveTheirCurves)
{
    // 120 BPM "1/4", length 50 %: the recovery takes 0.494 of the cycle, "SOFT" 0.4375 and a 0.125 dip.
    struct Case
    {
        const char* name;
        int shape;
        double cycleFraction;
        double expectedGain;
    };
    constexpr double recovery = 0.494;
    // SMOOTH follows x * x * (3 - 2x), so a quarter of the way up gives 0.0625 * 2.5 = 0.15625.
    // FAST at one half is 1 - 0.5^3 and LATE is 0.5^3. For SOFT at 0.9 the dip has covered (0.9 -
    // 0.875) / 0.125 = 0.2 of its fall, leaving 1 - 0.104 = 0.896.
    const Case cases[] = {
        {"SMOOTH halfway up", smooth, 0.5 * recovery, 0.5},
        {"SMOOTH quarter way up", smooth, 0.25 * recovery, 0.15625},
        {"SMOOTH halfway down the dip", smooth, 1.0 - 0.006, 0.5},
        {"FAST halfway up", fast, 0.5 * recovery, 0.875},
        {"LATE halfway up", late, 0.5 * recovery, 0.125},
        {"HOLD still at the bottom", hold, 0.3 * recovery, 0.0},
        {"HOLD halfway up", hold, 0.7 * recovery, 0.5},
        {"SOFT halfway up", soft, 0.5 * 0.4375, 0.5},
        {"SOFT halfway down its long dip", soft, 1.0 - 0.0625, 0.5},
        {"SOFT already falling", soft, 0.9, 1.0 - 0.2 * 0.2 * (3.0 - 0.4)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No beginBlock follows, so the expected fractions also require a ducker that has seen no
        // host to run at 120 BPM.
        const TempoDucker ducker = makeDucker(rate1_4, c.shape, 1.0);
        EXPECT_NEAR(ducker.shapeGain(c.cycleFraction), c.expectedGain, 1e-9);
        EXPECT_NEAR(ducker.shapeGain(c.cycleFraction + 7.0), c.expectedGain, 1e-9) << "every cycle alike";
    }
}

TEST(TempoDucker, FullDepthReachesSilenceOnEveryBeatAndZeroDepthNeverDucks)
{
    // Half a second per beat at 120 BPM, which is 24000 samples.
    const int samplesPerBeat = static_cast<int>(sampleRateHz / 2.0);
    for (const int shape : {smooth, fast, late, hold, soft})
    {
        SCOPED_TRACE(shape);
        TempoDucker full = makeDucker(rate1_4, shape, 1.0);
        TempoDucker none = makeDucker(rate1_4, shape, 0.0);
        // The upper bound is included, so five beats are checked, from sample 0 to sample 96000.
        for (int i = 0; i <= 4 * samplesPerBeat; ++i)
        {
            const double fullGain = full.next();
            const double noGain = none.next();
            if (i % samplesPerBeat == 0)
            {
                // Compared exactly, so a rounding residue in the position that left a tiny gain on
                // a later beat would fail.
                ASSERT_EQ(fullGain, 0.0) << "beat at sample " << i;
            }
            ASSERT_EQ(noGain, 1.0) << "sample " << i;
        }
    }
}

TEST(TempoDucker, HostPositionIsKeptSlewedOrJumpedTo)
{
    const double step = quartersPerSample(120.0);
    const double quartersPerMs = 120.0 / 60.0 / 1000.0;
    enum class Follow
    {
        kept,
        slewed,
        jumped
    };
    struct Case
    {
        const char* name;
        double aheadQuarters;
        Follow follow;
    };
    // In samples, 0.3 ms is 14.4 and 2 ms is 96. The cases lie on either side of the two limits:
    // under about half a sample nothing moves, a small gap is slewed, and a larger one is jumped.
    const Case cases[] = {
        {"0.4 samples ahead is kept", 0.4 * step, Follow::kept},
        {"0.3 ms ahead is slewed", 0.3 * quartersPerMs, Follow::slewed},
        {"0.3 ms behind is slewed", -0.3 * quartersPerMs, Follow::slewed},
        {"2 ms ahead jumps", 2.0 * quartersPerMs, Follow::jumped},
        {"2 ms behind jumps", -2.0 * quartersPerMs, Follow::jumped},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // How much of the host's lead the clock has taken up after a number of samples.
        auto correction = [&](int samples)
        {
            switch (c.follow)
            {
                case Follow::kept:
                    return 0.0;
                case Follow::slewed:
                    // The gap closes linearly over 192 samples, 4 ms at 48 kHz: half of it is gone
                    // after 96 samples, and min holds it at the full amount from then on.
                    return c.aheadQuarters * std::min(1.0, samples / 192.0);
                case Follow::jumped:
                    break;
            }
            return c.aheadQuarters;
        };
        TempoDucker ducker = makeDucker(rate1_4, smooth, 1.0);
        const Transport first = playingAt(0.0);
        // The first playing block jumps to the host's position, which gives the second block a
        // known clock to differ from.
        ducker.beginBlock(&first, 0);
        run(ducker, 512);

        const double clock = 512 * step;
        const Transport second = playingAt(clock + c.aheadQuarters);
        ducker.beginBlock(&second, 0);
        EXPECT_TRUE(ducker.isSynced());
        int done = 0;
        // 0 checks the position right after beginBlock, 96 the middle of a slew, 192 its end, and
        // 512 that nothing more is added afterwards.
        for (const int until : {0, 96, 192, 512})
        {
            run(ducker, until - done);
            done = until;
            EXPECT_NEAR(ducker.position(), clock + done * step + correction(done), 1e-12) << "after " << done;
        }

        const double expected = ducker.position();
        // The host has moved on by the same 512 samples and kept its lead, so this block must not
        // move the clock in any of the cases.
        const Transport third = playingAt(clock + c.aheadQuarters + 512 * step);
        ducker.beginBlock(&third, 0);
        EXPECT_NEAR(ducker.position(), expected, 1e-12) << "in step with the host afterwards";
    }
}

TEST(TempoDucker, FirstPlayingBlockJumpsEvenWhenClose)
{
    TempoDucker ducker = makeDucker(rate1_4, smooth, 1.0);
    // 0.3 ms is 0.0006 quarter notes, a gap that is slewed once the ducker is following. With no
    // earlier playing block there is nothing to slew from.
    const double host = 0.3 * 120.0 / 60.0 / 1000.0;
    const Transport transport = playingAt(host);
    ducker.beginBlock(&transport, 0);
    EXPECT_DOUBLE_EQ(ducker.position(), host);
}

TEST(TempoDucker, LatencyShiftsTheClockBehindTheHost)
{
    TempoDucker ducker = makeDucker(rate1_4, smooth, 1.0);
    const Transport transport = playingAt(10.0);
    ducker.beginBlock(&transport, 480);
    // 480 samples are 10 ms, or 0.02 quarter notes, so the clock is set to 9.98.
    EXPECT_DOUBLE_EQ(ducker.position(), 10.0 - 480 * quartersPerSample(120.0));
}

TEST(TempoDucker, BarRateFollowsTheTimeSignature)
{
    struct Case
    {
        const char* name;
        double barQuarters;
    };
    const Case cases[] = {{"4/4", 4.0}, {"6/8", 3.0}, {"7/8", 3.5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempoDucker ducker = makeDucker(rate1_1, smooth, 1.0);
        const double step = quartersPerSample(120.0);
        Host host{120.0, c.barQuarters};
        // 3.2 bars reach past the third bar line but not the fourth, so the dips fall at 0, 1, 2
        // and 3 bars. Cutting off the fraction of a block loses far less than the spare 0.2 bar.
        const std::vector<double> gains =
            host.play(ducker, static_cast<int>(3.2 * c.barQuarters / (512 * step)));

        const std::vector<int> dips = dipSamples(gains);
        ASSERT_EQ(dips.size(), 4u);
        EXPECT_EQ(dips[0], 0);
        // A bar line may fall between two samples, so the spacing is allowed to be off by one
        // sample.
        for (size_t i = 1; i < dips.size(); ++i)
            EXPECT_NEAR((dips[i] - dips[i - 1]) * step, c.barQuarters, step);
        EXPECT_LT(ducker.position(), c.barQuarters) << "the clock wraps at the bar";
    }
}

TEST(TempoDucker, RateOrShapeChangeWhileSoundingCrossfadesFromTheLastGain)
{
    struct Case
    {
        const char* name;
        double depth;
        int newRate;
        int newShape;
        int expectedCrossfade;
    };
    // 192 samples are 4 ms at 48 kHz. At depth 0 the gain is 1 on the old curve and on the new
    // one, so no crossfade is expected.
    const Case cases[] = {
        {"rate 1/4 to 1/1", 1.0, rate1_1, smooth, 192},
        {"rate 1/4 to 1/8", 0.8, rate1_8, smooth, 192},
        {"shape SMOOTH to LATE", 1.0, rate1_4, late, 192},
        {"silent ducker has nothing to hide", 0.0, rate1_1, late, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempoDucker ducker = makeDucker(rate1_4, smooth, c.depth);
        const double before = run(ducker, 6000); // a quarter of the way into the beat, halfway up
        ducker.setParams(true, c.newRate, c.newShape, c.depth, 0.5, false);
        EXPECT_EQ(ducker.crossfadeSamplesRemaining(), c.expectedCrossfade);
        if (c.expectedCrossfade == 0)
            continue;

        // Guards the next check: if the new curve happened to have the old gain here, a missing
        // crossfade would go unnoticed.
        EXPECT_GT(std::abs(ducker.shapeGain(ducker.position()) - before), 0.1) << "the curves differ here";
        EXPECT_NEAR(ducker.next(), before, 0.001) << "no step in the output";
        // The check above has already taken one sample, so 190 more leave 1 of the 192.
        run(ducker, c.expectedCrossfade - 2);
        EXPECT_EQ(ducker.crossfadeSamplesRemaining(), 1);
        // Read before next, because next returns the gain for the current position and then moves
        // on.
        const double curve = ducker.shapeGain(ducker.position());
        EXPECT_NEAR(ducker.next(), curve, 1e-12) << "on the new curve once the crossfade ends";
        EXPECT_EQ(ducker.crossfadeSamplesRemaining(), 0);
    }
}

TEST(TempoDucker, OutOfRangeRateAndShapeIndicesRunAsNamedOnes)
{
    struct Case
    {
        const char* name;
        int rate;
        int shape;
        int runsAsRate;
        int runsAsShape;
    };
    // The two indices are treated differently: a rate goes to the nearest end of its range, while
    // a shape falls back to SMOOTH even when it is too high.
    const Case cases[] = {
        {"rate 6 runs as 1/1", 6, smooth, rate1_1, smooth},
        {"rate -2 runs as 1/8", -2, smooth, rate1_8, smooth},
        {"shape 7 runs as SMOOTH", rate1_4, 7, rate1_4, smooth},
        {"shape -1 runs as SMOOTH", rate1_4, -1, rate1_4, smooth},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempoDucker odd = makeDucker(c.rate, c.shape, 1.0);
        TempoDucker named = makeDucker(c.runsAsRate, c.runsAsShape, 1.0);
        // Bars of 3 quarter notes tell a bar-long cycle from a fixed one of 4, which bars of 4
        // could not.
        const Transport sixEight = stoppedAt(120.0, 3.0);
        odd.beginBlock(&sixEight, 0);
        named.beginBlock(&sixEight, 0);
        EXPECT_EQ(odd.periodQuarters(), named.periodQuarters());
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ(odd.next(), named.next()) << "sample " << i;
    }
}

TEST(TempoDucker, TempoChangeContinuesFromTheSamePosition)
{
    TempoDucker ducker = makeDucker(rate1_4, smooth, 1.0);
    // 14400 samples are 0.6 of a beat, between the end of recovery at 0.494 and the start of the
    // dip at 0.988. The gain is 1 at either tempo, so no crossfade is needed.
    run(ducker, 14400); // on the plateau between the dips
    const double before = ducker.position();
    const Transport slower = stoppedAt(60.0);
    ducker.beginBlock(&slower, 0);
    EXPECT_DOUBLE_EQ(ducker.position(), before);
    EXPECT_EQ(ducker.crossfadeSamplesRemaining(), 0) << "nothing to hide";
    run(ducker, 1000);
    EXPECT_NEAR(ducker.position(), before + 1000 * quartersPerSample(60.0), 1e-12);
    // At 60 BPM a beat lasts a second, so the 6 ms attack is 0.006 of it.
    EXPECT_DOUBLE_EQ(ducker.attackFraction(), 0.006) << "a large change takes effect at once";
}

TEST(TempoDucker, SmallTempoDriftWhileSoundingWaitsForTheNextDip)
{
    // 120 to 126 BPM moves the dip by 5 %: the cycle that is sounding keeps its shape.
    struct Case
    {
        const char* name;
        int rate;
        bool playing;
        double attackBefore;
        double attackAfter;
    };
    // A 120 BPM bar lasts 2 s, so 6 ms is 0.003 of it. The attack is fixed in time, so its share
    // of the cycle grows with the tempo: 0.012 * 126 / 120 = 0.0126.
    const Case cases[] = {
        {"free-running 1/4, at the next beat", rate1_4, false, 0.012, 0.012 * 1.05},
        {"bar-synced 1/1, at the bar line", rate1_1, true, 0.003, 0.003 * 1.05},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempoDucker ducker = makeDucker(c.rate, smooth, 1.0);
        Host host;
        host.playing = c.playing;
        // Four blocks are 2048 samples, about 0.085 quarter notes, so the tempo changes while the
        // gain is still recovering.
        host.play(ducker, 4);
        host.bpm = 126.0;
        host.play(ducker, 1);
        EXPECT_NEAR(ducker.attackFraction(), c.attackBefore, 1e-12);

        const double blockQuarters = 512 * quartersPerSample(126.0);
        // The added block rounds up so that the cycle end is crossed. For the 1/4 case, 0.892
        // quarter notes remain at 0.0224 a block, or 39.8 blocks, so 40 are played.
        host.play(ducker,
                  static_cast<int>((ducker.periodQuarters() - ducker.position()) / blockQuarters) + 1);
        EXPECT_NEAR(ducker.attackFraction(), c.attackAfter, 1e-12);
    }
}

TEST(TempoDucker, SkipKeepsTheMusicalPosition)
{
    struct Case
    {
        const char* name;
        double hostAheadQuarters; // starts a slew when non-zero
        int samples;
    };
    // 0.0005 quarter notes are 12 samples, small enough to slew over 192 samples: 100 stops inside
    // the slew and 1000 runs past it. 80000 samples add 3.33 quarter notes to about 1.02, which
    // crosses the bar line at 4.
    const Case cases[] = {
        {"free-running", 0.0, 5000},
        {"inside a slew", 0.0005, 100},
        {"across the end of a slew", 0.0005, 1000},
        {"across a bar wrap", 0.0, 80000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempoDucker ducker = makeDucker(rate1_4, smooth, 1.0);
        const Transport first = playingInBar(1.0, 120.0, 4.0);
        ducker.beginBlock(&first, 0);
        run(ducker, 512);
        const Transport second =
            playingInBar(1.0 + 512 * quartersPerSample(120.0) + c.hostAheadQuarters, 120.0, 4.0);
        ducker.beginBlock(&second, 0);

        // Copied after beginBlock, so both duckers start with the same clock and any pending slew.
        // One then steps through the samples while the other skips them.
        TempoDucker skipped = ducker;
        run(ducker, c.samples);
        skipped.skip(c.samples);
        // next wraps the clock at the bar, but skip is allowed to leave it beyond the bar line, so
        // only the skipped position is reduced.
        EXPECT_NEAR(std::fmod(skipped.position(), 4.0), ducker.position(), 1e-9);
        EXPECT_NEAR(skipped.cyclePhase(), ducker.cyclePhase(), 1e-6);
        EXPECT_NEAR(skipped.next(), ducker.next(), 1e-6) << "re-enters on the same curve";
    }
}

TEST(TempoDucker, DepthAndLengthGlideWhileSounding)
{
    TempoDucker ducker = makeDucker(rate1_4, smooth, 1.0, 0.5);
    ducker.setParams(true, rate1_4, smooth, 0.0, 1.0, false);
    // 20 ms are 960 samples. By then 1/e of the distance is left: depth is about 0.368 and length
    // about 1 - 0.184 = 0.816.
    run(ducker, static_cast<int>(0.02 * sampleRateHz)); // one time constant
    EXPECT_NEAR(ducker.currentDepth(), std::exp(-1.0), 0.001);
    EXPECT_NEAR(ducker.currentLength(), 1.0 - 0.5 * std::exp(-1.0), 0.001);
    EXPECT_TRUE(ducker.isActive()) << "still fading out";
    run(ducker, static_cast<int>(0.5 * sampleRateHz));
    // A pure exponential would still be near 5e-12 after 26 time constants, so the exact zero
    // requires the glide to land on its target. isActive can turn false only then.
    EXPECT_EQ(ducker.currentDepth(), 0.0);
    EXPECT_FALSE(ducker.isActive());
}

TEST(TempoDucker, UnusableDepthAndLengthAreHandled)
{
    struct Case
    {
        const char* name;
        bool enabled;
        double depth;
        double length;
        double expectedDepth;
        double expectedLength;
    };
    const Case cases[] = {
        {"NaN depth asks for none", true, notANumber, 0.6, 0.0, 0.6},
        {"infinite depth asks for none", true, infinity, 0.6, 0.0, 0.6},
        {"depth above 100 %", true, 2.0, 0.6, 1.0, 0.6},
        {"negative depth", true, -0.5, 0.6, 0.0, 0.6},
        {"switched off", false, 0.9, 0.6, 0.0, 0.6},
        {"NaN length keeps the last", true, 0.9, notANumber, 0.9, 0.3},
        {"infinite length keeps the last", true, 0.9, -infinity, 0.9, 0.3},
        {"length below 20 %", true, 0.9, 0.1, 0.9, 0.2},
        {"length above 100 %", true, 0.9, 5.0, 0.9, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts from depth 0.7 and length 0.3, so a kept value can be told from a default: an
        // unusable length leaves 0.3, while an unusable depth gives 0 and not 0.7.
        TempoDucker ducker = makeDucker(rate1_4, smooth, 0.7, 0.3);
        ducker.setParams(c.enabled, rate1_4, smooth, c.depth, c.length, true);
        EXPECT_EQ(ducker.currentDepth(), c.expectedDepth);
        EXPECT_EQ(ducker.currentLength(), c.expectedLength);
        EXPECT_EQ(ducker.isActive(), c.expectedDepth > 0.0);
        // The first sample lies on the beat, where the curve is 0, so the gain is 1 minus the
        // depth.
        const double gain = ducker.next();
        EXPECT_TRUE(std::isfinite(gain));
        EXPECT_DOUBLE_EQ(gain, 1.0 - c.expectedDepth);
    }
}

TEST(TempoDucker, UnusableSampleRatesRunAt44100)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        double effectiveRate;
    };
    const Case cases[] = {
        {"48 kHz", 48000.0, 48000.0}, {"zero", 0.0, 44100.0},          {"negative", -48000.0, 44100.0},
        {"NaN", notANumber, 44100.0}, {"infinite", infinity, 44100.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempoDucker ducker = makeDucker(rate1_4, smooth, 1.0, 0.5, c.sampleRate);
        // 480 samples at 48 kHz and 441 at 44.1 kHz, so a wrong effective rate shows up in the
        // position.
        const int tenMs = static_cast<int>(std::lround(0.01 * c.effectiveRate));
        run(ducker, tenMs);
        EXPECT_NEAR(ducker.position(), 0.02, 1e-12) << "120 BPM is 0.02 quarter notes per 10 ms";
        // Leaves the gain partway through its recovery, so the change of rate below has a step to
        // hide. The crossfade is then 192 samples at 48 kHz, or 176.4 rounded to 176 at 44.1 kHz.
        run(ducker, 6000);
        ducker.setParams(true, rate1_1, smooth, 1.0, 0.5, false);
        EXPECT_EQ(ducker.crossfadeSamplesRemaining(), std::lround(0.004 * c.effectiveRate))
            << "4 ms crossfade";
    }
}

TEST(TempoDucker, UnusableHostValuesAreIgnored)
{
    // Before each case the host played bars of 3 quarter notes at 120 BPM from quarter note 1 for 10 ms.
    constexpr double clock = 1.02;
    const double step = quartersPerSample(120.0);
    auto withBarStart = [](Transport transport, double barStart)
    {
        transport.hasBarStart = true;
        transport.ppqPositionOfLastBarStart = barStart;
        return transport;
    };
    // Only the tempo is unusable here. Position and bar length match the ducker's state, so a
    // shift in either would come from the bad tempo.
    auto withBpm = [](double bpm)
    {
        Transport transport = playingAt(clock, bpm, 3.0);
        transport.hasBarStart = true;
        return transport;
    };
    auto withBar = [](double barQuarters)
    {
        Transport transport = playingAt(clock, 120.0, barQuarters);
        transport.hasBarStart = true;
        return transport;
    };
    struct Case
    {
        const char* name;
        Transport transport;
        bool synced;
        double position;
        double barQuarters;
    };
    // With the bar start at -max, the distance from it is max + max, which overflows to infinity.
    const double max = std::numeric_limits<double>::max();
    // 5.5 lies beyond a bar of 3, so ending up at 5.5 shows that the position was not measured
    // from a bar line. When the position itself is unusable, the clock stays where it is and runs
    // on without the host.
    const Case cases[] = {
        {"NaN tempo", withBpm(notANumber), true, clock, 3.0},
        {"infinite tempo", withBpm(infinity), true, clock, 3.0},
        {"negative tempo", withBpm(-120.0), true, clock, 3.0},
        {"absent tempo", withBpm(0.0), true, clock, 3.0},
        {"NaN bar length", withBar(notANumber), true, clock, 3.0},
        {"infinite bar length", withBar(infinity), true, clock, 3.0},
        {"absent bar length", withBar(0.0), true, clock, 3.0},
        {"NaN position stops following", withBarStart(playingAt(notANumber, 120.0, 3.0), 0.0), false, clock,
         3.0},
        {"infinite position stops following", withBarStart(playingAt(-infinity, 120.0, 3.0), 0.0), false,
         clock, 3.0},
        {"NaN bar start counts as none", withBarStart(playingAt(5.5, 120.0, 3.0), notANumber), true, 5.5,
         3.0},
        {"overflowing target sets the clock to 0", withBarStart(playingAt(max, 120.0, 3.0), -max), true, 0.0,
         3.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempoDucker ducker = makeDucker(rate1_4, smooth, 1.0);
        const Transport first = playingInBar(1.0, 120.0, 3.0);
        ducker.beginBlock(&first, 0);
        run(ducker, 480);
        ASSERT_NEAR(ducker.position(), clock, 1e-12);

        ducker.beginBlock(&c.transport, 0);
        EXPECT_EQ(ducker.isSynced(), c.synced);
        EXPECT_NEAR(ducker.position(), c.position, 1e-12);
        EXPECT_EQ(ducker.barLengthQuarters(), c.barQuarters);
        run(ducker, 480);
        EXPECT_NEAR(ducker.position(), c.position + 480 * step, 1e-12) << "still at 120 BPM";
    }
}

TEST(TempoDucker, HostPositionTooLargeToCountCyclesGivesTheBeat)
{
    // At "1/8" the cycle count of a position near the largest double overflows to infinity.
    TempoDucker ducker = makeDucker(rate1_8, smooth, 0.75);
    // No bar start is given, so the position is not reduced to a bar. Dividing the largest double
    // by the 0.5 quarter notes of a 1/8 cycle overflows.
    const Transport transport = playingAt(std::numeric_limits<double>::max());
    ducker.beginBlock(&transport, 0);
    // A step of 1/24000 is lost when added to so large a position, so each sample gives the gain
    // of the beat, 1 - 0.75.
    for (int i = 0; i < 100; ++i)
    {
        const double gain = ducker.next();
        ASSERT_TRUE(std::isfinite(gain));
        ASSERT_DOUBLE_EQ(gain, 0.25);
    }
    EXPECT_EQ(ducker.cyclePhase(), 0.0f);
}

TEST(TempoDucker, OutputStaysFiniteAndInRangeForAnyHost)
{
    // A host that mostly plays along, drifts, relocates, changes tempo, metre and latency, and now and
    // then hands over garbage.
    const double max = std::numeric_limits<double>::max();
    const double oddValues[] = {notANumber, infinity, -infinity, 0.0,   -1.0, max, -max,
                                1e300,      -1e300,   1e-310,    0.125, 64.0, 1e6};
    // The fixed seed makes a failure repeatable with the same toolchain. The distributions and the
    // order in which arguments are evaluated may differ between compilers, and so may the
    // sequence.
    std::mt19937 random(20240611u);
    auto uniform = [&](double lo, double hi)
    { return std::uniform_real_distribution<double>(lo, hi)(random); };
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto chance = [&](double p) { return uniform(0.0, 1.0) < p; };
    auto odd = [&]
    { return oddValues[std::uniform_int_distribution<size_t>(0, std::size(oddValues) - 1)(random)]; };
    auto sometimesOdd = [&](double value) { return chance(0.05) ? odd() : value; };

    // The last three rates are absurd, but must still not produce an unusable gain.
    for (const double rateHz : {8000.0, 44100.0, 96000.0, 384000.0, 1e-300, 5e-324, 1e12})
    {
        SCOPED_TRACE(rateHz);
        TempoDucker ducker;
        ducker.prepare(rateHz);
        double bpm = 120.0;
        double barQuarters = 4.0;
        double ppq = 0.0;
        int latency = 0;
        for (int block = 0; block < 1000; ++block)
        {
            if (chance(0.05))
                ducker.setParams(chance(0.9), integer(-3, 9), integer(-3, 9), sometimesOdd(uniform(0.0, 1.2)),
                                 sometimesOdd(uniform(0.0, 1.2)), chance(0.1));
            if (chance(0.01))
                ducker.reset();
            if (chance(0.05))
                bpm = uniform(5.0, 1200.0);
            if (chance(0.05))
                barQuarters = integer(1, 20) * 0.5;
            if (chance(0.05))
                latency = integer(0, 5000);
            // Half of these moves are small enough to look like drift, the others relocate by up
            // to 100 quarter notes.
            if (chance(0.1))
                ppq += chance(0.5) ? uniform(-0.002, 0.002) : uniform(-100.0, 100.0);

            // Odd values go only into this block's transport; bpm and barQuarters keep their
            // usable values, so the next block can recover.
            Transport transport = playingAt(sometimesOdd(ppq), sometimesOdd(bpm), sometimesOdd(barQuarters));
            transport.isPlaying = chance(0.9);
            transport.hasBarStart = chance(0.8);
            transport.ppqPositionOfLastBarStart = sometimesOdd(std::floor(ppq / barQuarters) * barQuarters);
            ducker.beginBlock(chance(0.9) ? &transport : nullptr, latency);

            const int numSamples = integer(1, 2048);
            // At a rate of 5e-324 this overflows to infinity after the first block, so later
            // blocks report an infinite position.
            ppq += numSamples * bpm / (rateHz * 60.0);
            if (ducker.isActive())
            {
                for (int i = 0; i < numSamples; ++i)
                {
                    // The range check also catches NaN, since both comparisons are false for it.
                    const double gain = ducker.next();
                    ASSERT_TRUE(gain >= 0.0 && gain <= 1.0) << "gain " << gain << " in block " << block;
                }
            }
            else
            {
                ducker.skip(numSamples);
            }
            // The phase is a float, so a double just below 1 could round up to 1.0f; the strict
            // upper bound guards against that.
            const float phase = ducker.cyclePhase();
            ASSERT_TRUE(phase >= 0.0f && phase < 1.0f) << "phase " << phase << " in block " << block;
            const double probe = chance(0.5) ? odd() : uniform(-1e6, 1e6);
            const double curve = ducker.shapeGain(probe);
            ASSERT_TRUE(curve >= 0.0 && curve <= 1.0) << "curve " << curve << " at " << probe;
        }
    }
}

TEST(TempoDucker, RunsForDaysWithoutLeavingRange)
{
    TempoDucker ducker = makeDucker(rate1_8, hold, 1.0, 0.2, 384000.0);
    const Transport fastTempo = stoppedAt(1000.0);
    ducker.beginBlock(&fastTempo, 0);
    // Starting with a 64-bit 3 keeps the whole product in 64 bits: it is about 9.95e10, far beyond
    // an int.
    constexpr std::int64_t threeDays = std::int64_t{3} * 24 * 3600 * 384000;
    constexpr int chunk = std::numeric_limits<int>::max();
    std::int64_t skipped = 0;
    // 46 chunks of the largest int fit, so skip is tested at its limit. The sum is formed in 64
    // bits because skipped is.
    for (; skipped + chunk <= threeDays; skipped += chunk)
        ducker.skip(chunk);
    // With no bar start to wrap at, the position grows to about 4.29 million quarter notes and
    // must still be within 0.001.
    EXPECT_NEAR(ducker.position(), static_cast<double>(skipped) * quartersPerSample(1000.0, 384000.0), 1e-3);
    // A 1/8 cycle at 1000 BPM lasts 30 ms, or 11520 samples here, so this covers more than eight
    // cycles at the far position.
    for (int i = 0; i < 100000; ++i)
    {
        const double gain = ducker.next();
        ASSERT_TRUE(gain >= 0.0 && gain <= 1.0) << "gain " << gain;
    }
    const float phase = ducker.cyclePhase();
    EXPECT_TRUE(phase >= 0.0f && phase < 1.0f);
}
