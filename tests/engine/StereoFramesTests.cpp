/*
 * Holds the frame loops to plain reference loops written out in the tests, one frame and one
 * channel at a time. Each test fills its buffers from a fixed seed, calls the function under test
 * and counts the values that differ, mostly bit for bit. Lengths run from 0 to 11, so that the
 * four-frame steps and the frames left over after them are both exercised. Peaks are passed in and
 * out: a call may raise the value it finds but does not start it again from zero.
 */
#include "StereoFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Compares the stored bytes, so 0.0 and -0.0 count as different although == calls them equal, and
// a NaN matches another with the same bits.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every length around the four-frame steps, with non-finite samples scattered in: the same pairs, lines and
// peaks as one frame at a time.
TEST(StereoFrames, ReadMatchesOneFrameAtATime)
{
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    // Eleven frames are two full steps of four and the longest remainder, three. A count of 0 must
    // leave the peak as it was.
    for (int count = 0; count <= 11; ++count)
    {
        SCOPED_TRACE(count);
        std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            // The odd samples sit at fixed places, so growing counts move them between the two
            // paths: index 2 is in the remainder at count 3 and in a full step from count 4 on.
            // Index 5 likewise changes over at count 8.
            left[static_cast<size_t>(i)] = i == 2 ? nan : dist(generator);
            right[static_cast<size_t>(i)] = i == 5 ? -inf : dist(generator);
        }
        std::vector<double> lineLeft(static_cast<size_t>(count)), lineRight(static_cast<size_t>(count));
        std::vector<mirl::StereoPair> path(static_cast<size_t>(count));
        // The left lane starts above zero to show that an earlier peak is kept when the new
        // samples are quieter.
        mirl::StereoPair peak{0.25, 0.0};
        mirl::frames::read(left.data(), right.data(), count, lineLeft.data(), lineRight.data(), path.data(),
                           peak);

        double expectedPeak[2] = {0.25, 0.0};
        int mismatches = 0;
        for (int i = 0; i < count; ++i)
        {
            const float in[2] = {left[static_cast<size_t>(i)], right[static_cast<size_t>(i)]};
            const double* lines[2] = {lineLeft.data(), lineRight.data()};
            for (int c = 0; c < 2; ++c)
            {
                // A sample that is not finite becomes plain 0.0 in its own channel only; the other
                // channel of that frame keeps its value.
                const double x = std::isfinite(in[c]) ? static_cast<double>(in[c]) : 0.0;
                expectedPeak[c] = std::max(expectedPeak[c], std::abs(x));
                mismatches += !sameBits(path[static_cast<size_t>(i)][c], x);
                mismatches += !sameBits(lines[c][i], x);
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(peak[0], expectedPeak[0]);
        EXPECT_EQ(peak[1], expectedPeak[1]);
    }
}

// Scaled by the gain and the duck, written as floats with their peaks; it stops at the first frame beyond the
// limit or not finite, and says which.
TEST(StereoFrames, WriteMatchesOneFrameAtATimeAndStopsAtTheLimit)
{
    std::mt19937 generator(12);
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    // Just below the largest float, so a value within the limit stays finite when it is narrowed.
    constexpr double limit = 3.0e38;
    for (const bool ducking : {false, true})
        for (int count = 0; count <= 11; ++count)
            for (const int beyond : {-1, 0, 3, 6})
            {
                SCOPED_TRACE(std::to_string(count) + " frames, beyond at " + std::to_string(beyond) +
                             (ducking ? ", ducking" : ""));
                const auto n = static_cast<size_t>(count);
                std::vector<mirl::StereoPair> path(n);
                std::vector<double> gain(n), duck(n);
                for (size_t i = 0; i < n; ++i)
                {
                    path[i] = mirl::StereoPair{dist(generator), dist(generator)};
                    gain[i] = dist(generator);
                    duck[i] = dist(generator);
                }
                // Only the right lane is spoiled, so one bad channel must be enough to stop the
                // whole frame. Frame 3 is the last of the first step of four, and frame 6 is in
                // the second step or the remainder, depending on the count.
                if (beyond >= 0 && beyond < count)
                    path[static_cast<size_t>(beyond)][1] = beyond == 3 ? std::nan("") : 1.0e300;
                std::vector<float> left(n, -7.0f), right(n, -7.0f);
                mirl::StereoPair peak{0.5, 0.0};
                // No valid call can report -1, so a call that left this unset would fail the check
                // even for zero frames.
                int done = -1;
                const bool all =
                    mirl::frames::write(path.data(), gain.data(), ducking ? duck.data() : nullptr, count,
                                        limit, left.data(), right.data(), peak, done);

                // A bad frame at or past the end is never placed, so the run completes. With
                // beyond at 3, a count of 5 returns false and a count of 3 returns true, yet both
                // report 3 frames done.
                const int stop = beyond >= 0 && beyond < count ? beyond : count;
                EXPECT_EQ(all, stop == count);
                EXPECT_EQ(done, stop);
                double expectedPeak[2] = {0.5, 0.0};
                int mismatches = 0;
                // The stopping frame is left out of the expected peak, so even its good left
                // sample must not have raised the one returned.
                for (int i = 0; i < stop; ++i)
                {
                    const auto at = static_cast<size_t>(i);
                    const float* out[2] = {left.data(), right.data()};
                    for (int c = 0; c < 2; ++c)
                    {
                        // Gain first and duck second: the peaks are compared exactly, and another
                        // order of multiplication could round differently.
                        double y = path[at][c] * gain[at];
                        if (ducking)
                            y = y * duck[at];
                        // The peak is taken from the double, before it is rounded to the float
                        // that gets written.
                        expectedPeak[c] = std::max(expectedPeak[c], std::abs(y));
                        mismatches += out[c][i] != static_cast<float>(y);
                    }
                }
                EXPECT_EQ(mismatches, 0);
                EXPECT_EQ(peak[0], expectedPeak[0]);
                EXPECT_EQ(peak[1], expectedPeak[1]);
            }
}

TEST(StereoFrames, MixGainedMatchesOneFrameAtATime)
{
    std::mt19937 generator(13);
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    for (int count = 0; count <= 11; ++count)
    {
        SCOPED_TRACE(count);
        const auto n = static_cast<size_t>(count);
        std::vector<mirl::StereoPair> path(n);
        std::vector<double> gain(n), mix(n), makeup(n);
        for (size_t i = 0; i < n; ++i)
        {
            path[i] = mirl::StereoPair{dist(generator), dist(generator)};
            gain[i] = dist(generator);
            mix[i] = dist(generator);
            makeup[i] = dist(generator);
        }
        // mixGained overwrites the path in place, so the reference needs its own copy of the
        // input.
        const auto input = path;
        mirl::frames::mixGained(path.data(), gain.data(), mix.data(), makeup.data(), count);
        int mismatches = 0;
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const double x = input[i][c];
                // A mix of 0 returns the dry sample and 1 the fully gained one. With x = 1, gain
                // 0.5, makeup 1 and mix 0.5 the result is 1 + 0.5 * (0.5 - 1) = 0.75. The bits are
                // compared, so regrouping these terms in the function can fail the test.
                mismatches += !sameBits(path[i][c], x + mix[i] * (x * gain[i] * makeup[i] - x));
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(StereoFrames, LoudestMatchesOneFrameAtATime)
{
    constexpr float inputLimit = 64.0f;
    // Lower than inputLimit, so it decides the result for loud samples: 70 is first held to 64 and
    // then to this cap.
    constexpr double levelCap = 15.848931925;
    std::mt19937 generator(14);
    std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
    const float odd[] = {nan, inf, -inf, -0.0f, 1.0e-40f, 70.0f};
    for (int count = 0; count <= 11; ++count)
    {
        SCOPED_TRACE(count);
        const auto n = static_cast<size_t>(count);
        std::vector<float> left(n), right(n);
        for (size_t i = 0; i < n; ++i)
        {
            left[i] = i % 3 == 1 ? odd[i % 6] : dist(generator);
            // The right noise stays within 10 either way, below the cap, while the left reaches
            // 100.
            right[i] = i % 4 == 2 ? odd[(i + 3) % 6] : dist(generator) * 0.1f;
        }
        // Levels cannot be negative, so a frame that was never written shows up as a mismatch.
        std::vector<double> level(n, -1.0);
        mirl::frames::loudest(left.data(), right.data(), count, inputLimit, levelCap, level.data());
        int mismatches = 0;
        for (size_t i = 0; i < n; ++i)
        {
            float loudest = 0.0f;
            // A sample that is not finite counts as silence: infinity gives 0, not the input
            // limit.
            for (const float x : {left[i], right[i]})
                loudest = std::max(loudest, std::isfinite(x) ? std::min(std::abs(x), inputLimit) : 0.0f);
            mismatches += !sameBits(level[i], std::min(static_cast<double>(loudest), levelCap));
        }
        EXPECT_EQ(mismatches, 0);
    }
}
} // namespace
