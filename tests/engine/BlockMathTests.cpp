/*
 * Checks the array functions of mirl::blockmath against reference values computed one element at a
 * time. The accuracy tests pass a long grid through one call, compare with long double library
 * results and keep the worst error for a single bound at the end. Short arrays of edge values
 * cover floors, signed zeros, infinities and NaN. The loop gain has no library counterpart, so
 * loopCurveDb restates its curve region by region as the reference.
 */
#include "BlockMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A grid from lo to hi, in blocks of a length that is no multiple of any vector width.
std::vector<double> grid(double lo, double hi, int points)
{
    // There must be at least 2 points, because the step divides by points - 1; the first point is
    // lo and the last is hi.
    std::vector<double> x(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i)
        x[static_cast<std::size_t>(i)] = lo + (hi - lo) * i / (points - 1);
    return x;
}

// The rounding of db / 20 * ln 10 alone is up to 2e-14 of the gain at -700 dB (and the reference's own, where
// long double is no wider than double, as under valgrind, about as much again).
TEST(BlockMath, DbToGainMatchesTheLibraryToAFewPartsIn1e14)
{
    const auto db = grid(-700.0, 40.0, 100003);
    std::vector<double> gain(db.size());
    mirl::blockmath::dbToGain(db.data(), gain.data(), static_cast<int>(db.size()));
    double worst = 0.0;
    for (std::size_t i = 0; i < db.size(); ++i)
    {
        const long double exact = std::pow(10.0L, static_cast<long double>(db[i]) / 20.0L);
        worst = std::max(worst, static_cast<double>(std::abs((gain[i] - exact) / exact)));
    }
    EXPECT_LT(worst, 5e-14);
}

TEST(BlockMath, GainToDbMatchesTheLibraryAndHoldsItsFloor)
{
    // The step is about 6.4e-4, so only the first point, 1e-7, lies below the 1e-6 floor; the
    // second is already far above it.
    const auto gain = grid(1e-7, 64.0, 100003);
    std::vector<double> db(gain.size());
    mirl::blockmath::gainToDb(gain.data(), db.data(), static_cast<int>(gain.size()), 1e-6, -120.0);
    double worst = 0.0;
    for (std::size_t i = 0; i < gain.size(); ++i)
    {
        if (gain[i] <= 1e-6)
        {
            ASSERT_EQ(db[i], -120.0) << gain[i];
            continue;
        }
        const long double exact = 20.0L * std::log10(static_cast<long double>(gain[i]));
        // The error is absolute, since the dB value passes through zero at gain 1, where a
        // relative error would blow up.
        worst = std::max(worst, static_cast<double>(std::abs(db[i] - exact)));
    }
    EXPECT_LT(worst, 2e-13); // dB
}

TEST(BlockMath, EdgesOfTheRanges)
{
    struct Case
    {
        const char* name;
        double db;
        double expected;
    };
    // At -1e6 dB the exponent is held at -708, whose exp is still a normal double, so the gain
    // stays tiny but above zero.
    const Case cases[] = {
        {"0 dB", 0.0, 1.0}, {"-20 dB", -20.0, 0.1}, {"far below", -1e6, std::exp(-708.0)}, {"NaN", nan, nan}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        double gain = 0.0;
        mirl::blockmath::dbToGain(&c.db, &gain, 1);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(gain));
        else
            EXPECT_NEAR(gain, c.expected, c.expected * 1e-14);
    }

    // The floor is inclusive: exactly 1e-6 gives -120 dB just as zero does, and no logarithm of
    // zero reaches the output.
    const double silence[] = {0.0, 1e-6, 1e-300};
    double db[3] = {};
    mirl::blockmath::gainToDb(silence, db, 3, 1e-6, -120.0);
    for (const double d : db)
        EXPECT_EQ(d, -120.0);
}

TEST(BlockMath, TanhStaysWithin3e14OfTheExactValueAlsoNearZero)
{
    const auto x = grid(-25.0, 25.0, 200003);
    std::vector<double> t(x.size());
    mirl::blockmath::tanh(x.data(), t.data(), static_cast<int>(x.size()));
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const long double exact = std::tanh(static_cast<long double>(x[i]));
        // The odd point count puts index 100001 exactly on zero, where a relative error would
        // divide by zero.
        if (exact != 0.0L)
            worst = std::max(worst, static_cast<double>(std::abs((t[i] - exact) / exact)));
    }
    EXPECT_LT(worst, 3e-14);

    const double edges[] = {0.0, -0.0, 1e-300, -1e-12, 40.0, -1e300, nan};
    double out[7] = {};
    mirl::blockmath::tanh(edges, out, 7);
    EXPECT_EQ(out[0], 0.0);
    // Negative zero compares equal to zero, so only the sign bit shows that the sign was kept.
    EXPECT_TRUE(std::signbit(out[1]));
    EXPECT_NEAR(out[2], 1e-300, 1e-315);
    EXPECT_NEAR(out[3], -1e-12, 1e-27);
    EXPECT_EQ(out[4], 1.0);
    EXPECT_EQ(out[5], -1.0);
    EXPECT_TRUE(std::isnan(out[6]));
}

TEST(BlockMath, AtanhStaysWithin2e14OfTheExactValue)
{
    const auto x = grid(-0.99, 0.99, 100003);
    std::vector<double> y(x.size());
    mirl::blockmath::atanh(x.data(), y.data(), static_cast<int>(x.size()));
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        worst =
            std::max(worst, static_cast<double>(std::abs(y[i] - std::atanh(static_cast<long double>(x[i])))));
    EXPECT_LT(worst, 2e-14);
    const double zero = 0.0;
    // Starts away from the expected result, so an output that was not written fails the check.
    double atZero = 1.0;
    mirl::blockmath::atanh(&zero, &atZero, 1);
    EXPECT_EQ(atZero, 0.0);
}

// The static curve of a compressor that sees its own output, region by region as it is defined.
double loopCurveDb(double thresholdDb, double k, double kneeWidth, double levelDb)
{
    // Inside the knee, u is the positive root of q*u*u + u = s, written so that small s loses no
    // digits. The pieces meet: with k = 3 and a width of 2.4, h is 1.2, the knee ends at over =
    // 4.8, u is 2.4 there and both formulas give -3.6 dB. With width 0 one of the two early
    // returns is taken, so the division by kneeWidth is not reached. A level that is not finite
    // counts as no reduction.
    const double h = kneeWidth / 2.0;
    const double over = levelDb - thresholdDb;
    if (!std::isfinite(levelDb) || over <= -h)
        return 0.0;
    if (over >= (k + 1.0) * h)
        return -k * over / (k + 1.0);
    const double s = over + h;
    const double q = k / (2.0 * kneeWidth);
    const double u = 2.0 * s / (std::sqrt(4.0 * q * s + 1.0) + 1.0);
    return -q * u * u;
}

TEST(BlockMath, LoopStaticGainFollowsEachRegionOfTheCurve)
{
    struct Case
    {
        const char* name;
        double thresholdDb;
        double loopGain;
        double kneeWidth;
    };
    const Case cases[] = {
        {"soft knee", -18.0, 3.0, 2.4},
        {"wide knee", -20.0, 1.0, 16.0},
        {"hard knee", -12.0, 99.0, 0.0},
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto levels = grid(-60.0, 24.0, 10007);
    levels.insert(levels.end(), {nan, inf, -inf, -120.0});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> gain(levels.size());
        mirl::blockmath::loopStaticGain(c.thresholdDb, c.loopGain, c.kneeWidth, levels.data(), gain.data(),
                                        static_cast<int>(levels.size()));
        for (std::size_t i = 0; i < levels.size(); ++i)
            ASSERT_NEAR(gain[i], loopCurveDb(c.thresholdDb, c.loopGain, c.kneeWidth, levels[i]), 1e-12)
                << levels[i];
    }
}

} // namespace
