/*
 * Drives ColourStage as a caller does: colourTargets turns mode, colour and gain reduction into a
 * drive and an asymmetry, colourBias derives the bias from these two, and process takes all three
 * with each sample. The stage itself keeps the path rate, the emphasis and its filter memory.
 * Steady sines measure level and distortion, while other tests demand bit-exact identity where
 * nothing should be coloured. The last tests feed NaN, infinities and extreme samples to check
 * that results stay finite and that clear removes what a NaN left behind.
 */
#include "ColourStage.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
using mirl::ColourStage;

constexpr double baseRate = 48000.0;
constexpr double pathRate = 2.0 * baseRate;
constexpr double pi = 3.141592653589793;
// Half a second is 48000 path samples and the measurement 19200. Both hold whole cycles of any
// multiple of 5 Hz, for example 8 cycles of 40 Hz in the measured part, which the projection in
// measure relies on.
constexpr int settleSamples = static_cast<int>(0.5 * pathRate);
constexpr int measureSamples = static_cast<int>(0.2 * pathRate);

// The mode is a plain int so that tests can also pass values outside the enumeration. Drive and
// asymmetry are not set here; they travel with each process call.
ColourStage makeStage(int mode, double rate = pathRate)
{
    ColourStage stage;
    stage.setPathRate(rate);
    stage.setEmphasis(mirl::colourEmphasisDb(static_cast<mirl::Mode>(mode)));
    return stage;
}

double sineAt(double frequencyHz, double amplitude, int n, double rate = pathRate)
{
    return amplitude * std::sin(2.0 * pi * frequencyHz * static_cast<double>(n) / rate);
}

// Gain in dB of the 5 Hz DC blocker at a frequency: what a linear stage leaves of a sine.
double dcBlockerDb(double frequencyHz, double rate)
{
    // At 40 Hz this comes to about -0.067 dB, more than thirty times the tolerance of the
    // low-level test, so the expected level has to include it.
    const double pole = std::exp(-2.0 * pi * 5.0 / rate);
    const std::complex<double> z = std::polar(1.0, -2.0 * pi * frequencyHz / rate);
    return 20.0 * std::log10(std::abs((1.0 - z) / (1.0 - pole * z)));
}

struct SteadySine
{
    double frequencyHz;
    double amplitude;
};

// Output of a stage held at the targets of one mode for a steady sine, over whole cycles after half a
// second of settling.
std::vector<double> steadyOutput(int mode, double colour, double gainDb, SteadySine sine)
{
    auto stage = makeStage(mode);
    const auto t = mirl::colourTargets(static_cast<mirl::Mode>(mode), colour, gainDb, 1.0);
    // The bias depends only on drive and asymmetry, which stay constant here, so computing it once
    // is enough.
    const double bias = mirl::colourBias(t.drive, t.asymmetry);
    std::vector<double> out;
    for (int n = 0; n < settleSamples + measureSamples; ++n)
    {
        const double y =
            stage.process(sineAt(sine.frequencyHz, sine.amplitude, n), t.drive, t.asymmetry, bias);
        if (n >= settleSamples)
            out.push_back(y);
    }
    return out;
}

struct Measurement
{
    double gainDb;
    double distortionDb; // everything but the fundamental (harmonics and offset), relative to the output
};

Measurement measure(int mode, double colour, double gainDb, SteadySine sine)
{
    const auto out = steadyOutput(mode, colour, gainDb, sine);
    double inPhase = 0.0;
    double quadrature = 0.0;
    double total = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        // The phase counts from the first sample fed to the stage, not from the first one kept, so
        // it runs in step with the input sine.
        const double phase =
            2.0 * pi * sine.frequencyHz * static_cast<double>(settleSamples + static_cast<int>(i)) / pathRate;
        inPhase += out[i] * std::sin(phase);
        quadrature += out[i] * std::cos(phase);
        total += out[i] * out[i];
    }
    const double samples = static_cast<double>(out.size());
    // Over whole cycles the sums of squares and products separate cleanly: a pure sine of
    // amplitude A gives inPhase = A*N/2, and this formula returns its energy A*A*N/2. With A = 0.5
    // and N = 19200 that is 2400, equal to inputEnergy, so the gain reads 0 dB. Using both sine
    // and cosine makes the result independent of any phase shift in the stage.
    const double fundamental = 2.0 * (inPhase * inPhase + quadrature * quadrature) / samples;
    const double inputEnergy = 0.5 * sine.amplitude * sine.amplitude * samples;
    // A residual lost in rounding can come out a hair below zero: it means no distortion at all.
    const double residual = std::max(total - fundamental, total * 1e-30);
    // The gain compares total energies, harmonics included. The clamp on the residual keeps the
    // logarithm finite and limits the distortion reading to -300 dB.
    return {10.0 * std::log10(total / inputEnergy), 10.0 * std::log10(residual / total)};
}
} // namespace

TEST(ColourStage, CleanModeAndOutOfRangeModesNeverSaturate)
{
    for (const int mode : {0, -1, 5})
        for (const double colour : {0.0, 0.5, 1.0})
            for (const double gainDb : {0.0, -30.0})
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", colour " << colour << ", gain " << gainDb);
                // Strong reduction and a drive scale of 8 would push a saturating mode hard, so
                // zero targets here show that the mode alone decides.
                const auto t = mirl::colourTargets(static_cast<mirl::Mode>(mode), colour, gainDb, 8.0);
                EXPECT_EQ(t.drive, 0.0);
                EXPECT_EQ(t.asymmetry, 0.0);
                auto stage = makeStage(mode);
                for (int n = 0; n < 4800; ++n)
                {
                    const double x = sineAt(50.0, 0.9, n);
                    // Equality is exact: not even the DC blocker may act, which would already
                    // shift a 50 Hz sine measurably.
                    ASSERT_EQ(stage.process(x, t.drive, t.asymmetry, mirl::colourBias(t.drive, t.asymmetry)),
                              x);
                }
            }
}

TEST(ColourStage, TargetsAtRestAndUnderReduction)
{
    struct Case
    {
        const char* name;
        int mode;
        double colour;
        double gainDb;
        double drive;
        double asymmetry;
    };
    // The FET drive grows by 0.068 for each dB of reduction: 0.39 at rest, 0.39 + 0.68 = 1.07 at
    // 10 dB and 0.39 + 1.36 = 1.75 at 20 dB, where it stops, so 40 dB gives 1.75 as well. In BUS,
    // halving the colour leaves the drive alone and divides the asymmetry by ten. OPTO moves both
    // values, the asymmetry falling as the drive rises.
    const Case cases[] = {
        {"BUS at colour 1", 1, 1.0, 0.0, 0.25, 0.35733},
        {"BUS ignores reduction", 1, 1.0, -20.0, 0.25, 0.35733},
        {"BUS at colour 0.5", 1, 0.5, 0.0, 0.25, 0.035733},
        {"FET at rest", 2, 0.5, 0.0, 0.39, 0.025},
        {"FET under 10 dB", 2, 0.5, -10.0, 1.07, 0.025},
        {"FET stops growing at 20 dB", 2, 0.5, -40.0, 1.75, 0.025},
        {"OPTO at rest", 3, 0.5, 0.0, 0.5, 0.063},
        {"OPTO under 6 dB", 3, 0.5, -6.0, 2.44005, 0.012910},
        {"VARI-MU at rest", 4, 0.5, 0.0, 0.2, 0.02},
        {"VARI-MU stops growing at 20 dB", 4, 1.0, -25.0, 4.4, 0.02},
        {"positive gain counts as no reduction", 2, 0.5, 3.0, 0.39, 0.025},
        {"colour just below the threshold", 3, 0.0019, -10.0, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto t = mirl::colourTargets(static_cast<mirl::Mode>(c.mode), c.colour, c.gainDb, 1.0);
        EXPECT_NEAR(t.drive, c.drive, 1e-4);
        EXPECT_NEAR(t.asymmetry, c.asymmetry, 1e-4);
    }
}

TEST(ColourStage, EmphasisOnlyInFetAndVariMu)
{
    struct Case
    {
        int mode;
        double emphasisDb;
    };
    const Case cases[] = {{0, 0.0}, {1, 0.0}, {2, 4.0}, {3, 0.0}, {4, 6.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(mirl::colourEmphasisDb(static_cast<mirl::Mode>(c.mode)), c.emphasisDb);
        // On a fresh stage the switch follows the emphasis amount; after a change of mode it can
        // stay on at 0 dB.
        EXPECT_EQ(makeStage(c.mode).isEmphasisOn(), c.emphasisDb > 0.0);
    }
}

TEST(ColourStage, LowLevelSinePassesAtUnityInEveryMode)
{
    for (const int mode : {1, 2, 3, 4})
        for (const double colour : {0.5, 1.0})
            for (const double gainDb : {0.0, -12.0})
                for (const double frequencyHz : {40.0, 1000.0, 15000.0})
                {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << ", colour " << colour << ", gain "
                                                    << gainDb << ", " << frequencyHz << " Hz");
                    // An amplitude of 1e-4 is -80 dB, where the saturating curve is practically a
                    // straight line. Drive and emphasis must therefore cancel out, at low, middle
                    // and high frequencies alike, and leave just the DC blocker's gain.
                    const auto m = measure(mode, colour, gainDb, {frequencyHz, 1e-4});
                    EXPECT_NEAR(m.gainDb, dcBlockerDb(frequencyHz, pathRate), 0.002);
                    EXPECT_LT(m.distortionDb, -70.0);
                }
}

TEST(ColourStage, LoudSineGrowsHarmonics)
{
    for (const int mode : {1, 2, 3, 4})
    {
        SCOPED_TRACE(mode);
        // The 12 dB of reduction is the same in both measurements, so the difference between them
        // comes from the colour alone.
        const double full = measure(mode, 1.0, -12.0, {100.0, 0.5}).distortionDb;
        const double little = measure(mode, 0.1, -12.0, {100.0, 0.5}).distortionDb;
        EXPECT_GT(full, -40.0);
        EXPECT_GT(full, little + 10.0) << "more colour, more harmonics";
    }
}

TEST(ColourStage, ColourZeroIsAnExactIdentityOnceTheDriveHasDecayed)
{
    // One smoothing step per base-rate sample with a 10 ms time constant. The highest starting
    // drive is OPTO's 0.5, which needs ln(500), about 6.2 time constants or 62 ms, to fall below
    // 0.001, well inside the 200 ms run.
    const double coef10ms = 1.0 - std::exp(-1.0 / (0.01 * baseRate));
    for (const int mode : {1, 2, 3, 4})
    {
        SCOPED_TRACE(mode);
        auto stage = makeStage(mode);
        const auto start = mirl::colourTargets(static_cast<mirl::Mode>(mode), 0.5, 0.0, 1.0);
        double drive = start.drive;
        double asymmetry = start.asymmetry;
        const auto target = mirl::colourTargets(static_cast<mirl::Mode>(mode), 0.0, 0.0, 1.0);
        bool coloured = false;
        int identical = 0;
        for (int n = 0; n < static_cast<int>(0.2 * baseRate); ++n)
        {
            drive += coef10ms * (target.drive - drive);
            asymmetry += coef10ms * (target.asymmetry - asymmetry);
            const double bias = mirl::colourBias(drive, asymmetry);
            // The path runs at twice the base rate, so two samples share one smoothed drive,
            // asymmetry and bias.
            for (int k = 0; k < 2; ++k)
            {
                const double x = sineAt(60.0, 0.9, 2 * n + k);
                const double y = stage.process(x, drive, asymmetry, bias);
                // Between 0.001 and 0.01 nothing is checked: there the stage may or may not still
                // alter a sample.
                if (drive >= 0.01 && y != x)
                    coloured = true;
                if (drive < 0.001)
                {
                    ASSERT_EQ(y, x) << "sample " << n;
                    ++identical;
                }
            }
        }
        // The two checks keep the test from passing emptily: colour must have been heard at first,
        // and the identity must have been reached.
        EXPECT_TRUE(coloured);
        EXPECT_GT(identical, 0);
    }
}

TEST(ColourStage, EmphasisStaysOnWithIdentityFiltersAfterLeavingFet)
{
    // Loud FET work fills the 4 dB emphasis filters before the change of mode, so the switch
    // happens with signal in their memory.
    auto switched = makeStage(2);
    const auto fet = mirl::colourTargets(static_cast<mirl::Mode>(2), 1.0, -6.0, 1.0);
    for (int n = 0; n < 9600; ++n)
        (void)switched.process(sineAt(80.0, 0.9, n), fet.drive, fet.asymmetry,
                               mirl::colourBias(fet.drive, fet.asymmetry));

    switched.setEmphasis(mirl::colourEmphasisDb(static_cast<mirl::Mode>(1)));
    // The filters stay in the path at 0 dB instead of being cut out, so what they hold can run out
    // without a jump.
    EXPECT_TRUE(switched.isEmphasisOn());
    EXPECT_EQ(switched.getEmphasisDb(), 0.0);

    // The 0 dB filters must sound like no filters at all once what they held has died away.
    auto plain = makeStage(1);
    const auto bus = mirl::colourTargets(static_cast<mirl::Mode>(1), 1.0, -6.0, 1.0);
    const double bias = mirl::colourBias(bus.drive, bus.asymmetry);
    // Two seconds are about 63 time constants of the 5 Hz DC blocker, so the different histories
    // of the two stages have vanished. What remains is the rounding of the extra filters, hence a
    // small bound and not equality.
    const int settle = static_cast<int>(2.0 * pathRate);
    double largestDifference = 0.0;
    for (int n = 0; n < settle + 4800; ++n)
    {
        const double x = sineAt(80.0, 0.9, n);
        const double a = switched.process(x, bus.drive, bus.asymmetry, bias);
        const double b = plain.process(x, bus.drive, bus.asymmetry, bias);
        if (n >= settle)
            largestDifference = std::max(largestDifference, std::abs(a - b));
    }
    EXPECT_LT(largestDifference, 1e-9);
}

TEST(ColourStage, ClearRecoversFromANonFiniteSample)
{
    // The engine zeroes non-finite input before the stage and clears it after a non-finite output;
    // while the saturator runs, its filters carry a NaN on.
    const auto t = mirl::colourTargets(static_cast<mirl::Mode>(4), 0.5, -6.0, 1.0);
    const double bias = mirl::colourBias(t.drive, t.asymmetry);
    auto stage = makeStage(4);
    (void)stage.process(std::numeric_limits<double>::quiet_NaN(), t.drive, t.asymmetry, bias);
    // The input is already back to zero here, so this NaN comes from the stage's own memory.
    EXPECT_TRUE(std::isnan(stage.process(0.0, t.drive, t.asymmetry, bias)));

    // Clearing drops the signal memory but keeps the rate and the emphasis: the stage then matches
    // a newly configured VARI-MU stage bit for bit.
    stage.clear();
    auto fresh = makeStage(4);
    for (int n = 0; n < 256; ++n)
    {
        const double x = sineAt(200.0, 0.7, n);
        ASSERT_EQ(stage.process(x, t.drive, t.asymmetry, bias), fresh.process(x, t.drive, t.asymmetry, bias));
    }
}

TEST(ColourStage, TargetsStayFiniteForAnyGainAndDriveScale)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int mode : {0, 1, 2, 3, 4})
        for (const double colour : {0.0, 0.002, 0.5, 1.0, 7.0, -1.0, inf, nan})
            for (const double gainDb : {0.0, -6.0, -200.0, 12.0, -inf, inf, nan})
                for (const double driveScale : {0.25, 1.0, 8.0, 0.0, 1e9, inf, nan})
                {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << ", colour " << colour << ", gain "
                                                    << gainDb << ", scale " << driveScale);
                    const auto t =
                        mirl::colourTargets(static_cast<mirl::Mode>(mode), colour, gainDb, driveScale);
                    // The bias is computed from these two values, so the asymmetry must stay
                    // within 0 up to but not including 1. The comparisons also fail on NaN.
                    ASSERT_TRUE(std::isfinite(t.drive));
                    ASSERT_GE(t.asymmetry, 0.0);
                    ASSERT_LT(t.asymmetry, 1.0);
                    ASSERT_TRUE(std::isfinite(mirl::colourBias(t.drive, t.asymmetry)));
                }
}

TEST(ColourStage, StaysFiniteForExtremeFiniteInput)
{
    const std::vector<double> extremes = mirl::enginetest::extremeFiniteSamples();
    for (const double sampleRate : {8000.0, 44100.0, 96000.0, 192000.0, 384000.0})
        for (const int factor : {1, 2, 4})
            for (const int mode : {0, 1, 2, 3, 4})
                for (const double colour : {0.002, 0.5, 1.0})
                {
                    SCOPED_TRACE(testing::Message() << sampleRate << " Hz, " << factor << "x, mode " << mode
                                                    << ", colour " << colour);
                    auto stage = makeStage(mode, sampleRate * factor);
                    const auto t = mirl::colourTargets(static_cast<mirl::Mode>(mode), colour, -40.0, 8.0);
                    const double bias = mirl::colourBias(t.drive, t.asymmetry);
                    for (size_t i = 0; i < 512; ++i)
                    {
                        // Walks the list three entries at a time with one extra step after every
                        // five samples (0, 3, 6, 9, 12, 16), so different extremes follow each
                        // other and the filters see large jumps.
                        const double x = extremes[(i * 3 + i / 5) % extremes.size()];
                        ASSERT_TRUE(std::isfinite(stage.process(x, t.drive, t.asymmetry, bias)));
                    }
                }
}
