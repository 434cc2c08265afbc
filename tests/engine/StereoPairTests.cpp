/*
 * Checks that processing two channels together as the lanes of a StereoPair gives what separate
 * single-channel processing gives. The colour stage and the oversampler run a pair instance beside
 * two scalar ones, all with the same settings and input, and compare after each sample. Since
 * those objects carry state, an early difference would persist, so the assertions stop at the
 * first. The tanh test has no state and compares chosen pairs of values instead.
 */
#include "ColourStage.h"
#include "FastMath.h"
#include "Oversampler.h"
#include "StereoPair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace
{
constexpr double baseRate = 48000.0;
constexpr int testSamples = 4000;
// The lanes run the same arithmetic as a channel of its own; this leaves room only for rounding.
constexpr double laneTolerance = 1e-12;

// Two unrelated loud noises, one per channel, so that the lanes cannot pass by mirroring each other.
struct TwoChannels
{
    std::mt19937 generator{7};
    std::uniform_real_distribution<double> noise{-1.5, 1.5};

    // The braces fix the order of the two draws, so lane 0 takes the first number and lane 1 the
    // second. Lane 1 is scaled to within 0.45 either way, which puts the two lanes at different
    // levels.
    mirl::StereoPair next() { return mirl::StereoPair{noise(generator), 0.3 * noise(generator)}; }
};

TEST(StereoPair, ColourStageLanesMatchAStagePerChannel)
{
    for (int mode = 1; mode <= 4; ++mode)
    {
        SCOPED_TRACE("mode " + std::to_string(mode));
        mirl::BasicColourStage<mirl::StereoPair> pair;
        mirl::ColourStage single[2];
        pair.setPathRate(2.0 * baseRate);
        pair.setEmphasis(mirl::colourEmphasisDb(static_cast<mirl::Mode>(mode)));
        for (auto& stage : single)
        {
            stage.setPathRate(2.0 * baseRate);
            stage.setEmphasis(mirl::colourEmphasisDb(static_cast<mirl::Mode>(mode)));
        }
        const auto t = mirl::colourTargets(static_cast<mirl::Mode>(mode), 1.0, -12.0, 2.0);
        // Worked out once and shared by the pair and both single stages, so a difference in the
        // output can only come from the processing.
        const auto point = mirl::saturatorPoint(t.drive, t.asymmetry, mirl::colourBias(t.drive, t.asymmetry));

        // Created anew for each mode, which restarts the fixed seed: every mode sees the same
        // noise.
        TwoChannels input;
        for (int n = 0; n < testSamples; ++n)
        {
            const auto x = input.next();
            const auto y = pair.process(x, point);
            // Each single stage must be fed exactly once per sample, as the pair is, or their
            // states would drift apart.
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(y[c], single[c].process(x[c], point), laneTolerance) << "sample " << n;
        }
    }
}

TEST(StereoPair, OversamplerLanesMatchAnOversamplerPerChannel)
{
    for (const int factor : {2, 4})
    {
        SCOPED_TRACE("factor " + std::to_string(factor));
        mirl::BasicOversampler<mirl::StereoPair> pair;
        mirl::Oversampler single[2];
        pair.setCoefficients(baseRate);
        pair.setFactor(factor);
        for (auto& oversampler : single)
        {
            oversampler.setCoefficients(baseRate);
            oversampler.setFactor(factor);
        }

        TwoChannels input;
        for (int n = 0; n < testSamples; ++n)
        {
            const auto x = input.next();
            mirl::StereoPair up[4];
            pair.up(x, up);
            // Takes all the pair's up-sampled values back down, while the loop below does the same
            // for one channel at a time with its own oversampler.
            const auto y = pair.down(up);
            for (int c = 0; c < 2; ++c)
            {
                double singleUp[4];
                single[c].up(x[c], singleUp);
                // Entries beyond the factor are not compared, as nothing has filled them in
                // singleUp.
                for (int k = 0; k < factor; ++k)
                    ASSERT_NEAR(up[k][c], singleUp[k], laneTolerance) << "sample " << n;
                ASSERT_NEAR(y[c], single[c].down(singleUp), laneTolerance) << "sample " << n;
            }
        }
    }
}

// A lane beyond the table, or not a number, must not change what the other lane gets.
TEST(StereoPair, TanhLanesMatchTheSingleTanhAlsoWhenOneLeavesTheTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The awkward value is in the first lane in some pairs and in the second in others, so that
    // either one can disturb its neighbour.
    const double pairs[][2] = {{0.3, -2.7}, {-0.0, 19.99}, {0.5, 25.0}, {-40.0, -0.01}, {nan, 1.2}};
    for (const auto& lanes : pairs)
    {
        SCOPED_TRACE(std::to_string(lanes[0]) + ", " + std::to_string(lanes[1]));
        const auto y = mirl::fastmath::tanh(mirl::StereoPair{lanes[0], lanes[1]});
        for (int c = 0; c < 2; ++c)
        {
            const double expected = mirl::fastmath::tanh(lanes[c]);
            // NaN needs its own branch because it compares false with everything, and the
            // tolerance check would fail even when both results are NaN.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(y[c]));
            else
            {
                EXPECT_NEAR(y[c], expected, laneTolerance);
                // The tolerance cannot tell -0.0 from 0.0, so the sign bit is compared separately;
                // the -0.0 input depends on this.
                EXPECT_EQ(std::signbit(y[c]), std::signbit(expected));
            }
        }
    }
}

} // namespace
