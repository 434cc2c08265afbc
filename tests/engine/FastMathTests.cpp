/*
 * Measures the fast exp, log and tanh against the standard library. Over their working ranges they
 * are sampled on a dense grid and compared with long double results within a relative tolerance;
 * at the extremes and for non-finite input they must agree with the library exactly or return NaN.
 * The decibel conversions are checked at points with known answers.
 */
#include "FastMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The odd count puts a grid point exactly in the middle, so the symmetric ranges are also tested
// at x = 0.
constexpr int gridPoints = 200001;
// This is ln(10) / 20, which turns dB into the exponent of a gain: -120 dB becomes about -13.8 and
// +36 dB about 4.14.
constexpr double dbToNeper = 0.11512925464970229;

// The fast function works in double and the reference in long double, which is more precise on
// platforms where that type is wider. The small wrappers below give both sides plain function
// pointers with fixed signatures.
struct AccuracyCase
{
    std::string name;
    double (*fast)(double);
    long double (*exact)(long double);
    double lo;
    double hi;
    double relativeTolerance;
};

long double expExact(long double x)
{
    return std::exp(x);
}

long double logExact(long double x)
{
    return std::log(x);
}

long double tanhExact(long double x)
{
    return std::tanh(x);
}

double fastExp(double x)
{
    return mirl::fastmath::exp(x);
}

double fastLog(double x)
{
    return mirl::fastmath::log(x);
}

double fastTanh(double x)
{
    return mirl::fastmath::tanh(x);
}

// Largest relative error over an even grid from lo to hi (a geometric one over wide positive ranges), against
// long double.
double worstError(const AccuracyCase& c, bool geometric)
{
    double worst = 0.0;
    for (int n = 0; n < gridPoints; ++n)
    {
        const double t = static_cast<double>(n) / (gridPoints - 1);
        // The geometric grid spaces points evenly in the logarithm, so small values get as many
        // points as large ones. The cap at hi matters at the largest double, where rounding in exp
        // could otherwise give infinity.
        const double x =
            geometric ? std::min(c.hi, std::exp(std::log(c.lo) + (std::log(c.hi) - std::log(c.lo)) * t))
                      : c.lo + (c.hi - c.lo) * t;
        const long double exact = c.exact(x);
        const auto error = static_cast<double>(std::abs(static_cast<long double>(c.fast(x)) - exact));
        // Where the exact result is 0, as for tanh at 0, a relative error would divide by zero, so
        // the absolute error is used.
        const double scaled = exact == 0.0L ? error : error / static_cast<double>(std::abs(exact));
        if (!(scaled <= worst))
            worst = scaled; // a NaN error must show too
    }
    return worst;
}

TEST(FastMath, StaysWithinAFewUlpOverTheWholeRange)
{
    // 4.5e-16 is about 2 ulp, 6.7e-16 about 3.
    const AccuracyCase cases[] = {
        {"exp over its fast range", fastExp, expExact, -708.0, 708.0, 4.5e-16},
        {"exp of audio gains", fastExp, expExact, -120.0 * dbToNeper, 36.0 * dbToNeper, 4.5e-16},
        {"log from the smallest normal to the largest", fastLog, logExact, std::numeric_limits<double>::min(),
         std::numeric_limits<double>::max(), 6.7e-16},
        {"log near 1", fastLog, logExact, 0.9, 1.1, 6.7e-16},
        {"log of key levels", fastLog, logExact, 1e-6, 16.0, 6.7e-16},
        {"tanh over the saturator's range", fastTanh, tanhExact, -40.0, 40.0, 4.5e-16},
        {"tanh near 0", fastTanh, tanhExact, -0.01, 0.01, 4.5e-16},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The logarithmic grid needs a positive lower end. The range 0.9 to 1.1 is too narrow to
        // need it and stays linear, while 1e-6 to 16 uses it.
        const bool geometric = c.lo > 0.0 && c.hi > 100.0 * c.lo;
        EXPECT_LE(worstError(c, geometric), c.relativeTolerance);
    }
}

TEST(FastMath, MatchesTheLibraryAtTheExtremesAndForNonFiniteInputs)
{
    const double denormal = std::numeric_limits<double>::denorm_min() * 12345.0;
    // The finite arguments surround the limits of a double: -745.5 gives 0, -740 and -708.5 give
    // subnormal results, 709.5 is still finite and 710 overflows to infinity.
    for (const double x : {-inf, inf, -1e300, 1e300, -745.5, -740.0, -708.5, 709.5, 710.0})
    {
        SCOPED_TRACE("exp(" + std::to_string(x) + ")");
        EXPECT_EQ(mirl::fastmath::exp(x), std::exp(x));
    }
    for (const double x : {0.0, -0.0, denormal, inf, std::numeric_limits<double>::max()})
    {
        SCOPED_TRACE("log(" + std::to_string(x) + ")");
        EXPECT_EQ(mirl::fastmath::log(x), std::log(x));
    }
    // At 20 and beyond tanh rounds to exactly 1, and at 400 an intermediate e^(2x) would overflow.
    for (const double x : {-inf, inf, -1e300, 1e300, -400.0, 400.0, -20.0, 20.0})
    {
        SCOPED_TRACE("tanh(" + std::to_string(x) + ")");
        EXPECT_EQ(mirl::fastmath::tanh(x), std::tanh(x));
    }
    // NaN compares unequal to itself, so these cases cannot use EXPECT_EQ like the ones above.
    EXPECT_TRUE(std::isnan(mirl::fastmath::exp(nan)));
    EXPECT_TRUE(std::isnan(mirl::fastmath::log(nan)));
    EXPECT_TRUE(std::isnan(mirl::fastmath::log(-1.0)));
    EXPECT_TRUE(std::isnan(mirl::fastmath::log(-inf)));
    EXPECT_TRUE(std::isnan(mirl::fastmath::tanh(nan)));
    // The sign bit is tested because -0.0 == 0.0 would hide a lost sign.
    EXPECT_TRUE(std::signbit(mirl::fastmath::tanh(-0.0)));
}

TEST(FastMath, DecibelConversionsAreExactAtTheReferencePoints)
{
    EXPECT_EQ(mirl::fastmath::dbToGain(0.0), 1.0);
    EXPECT_EQ(mirl::fastmath::gainToDb(1.0), 0.0);
    EXPECT_NEAR(mirl::fastmath::gainToDb(0.5), -6.020599913279624, 1e-13);
    EXPECT_NEAR(mirl::fastmath::dbToGain(-6.020599913279624), 0.5, 1e-15);
    EXPECT_NEAR(mirl::fastmath::gainToDb(1e-6), -120.0, 1e-12);
    EXPECT_EQ(mirl::fastmath::dbToGain(-inf), 0.0);
    EXPECT_EQ(mirl::fastmath::gainToDb(0.0), -inf);
}

} // namespace
