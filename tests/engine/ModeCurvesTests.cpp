/*
 * Pins down how each compressor mode reshapes the user's threshold, ratio, knee and attack. Tables
 * of settings and expected results go through the curve and attack functions, and a ratio sweep
 * looks for jumps that single points would miss. The last test ties the mode table to those
 * functions by building a model from each row and measuring its static gain against the effective
 * curve.
 */
#include "EnvelopeModel.h"
#include "ModeCurves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mirl
{
namespace
{

TEST(ModeCurves, EffectiveCurvePerMode)
{
    struct Case
    {
        const char* name;
        Mode mode;
        double thresholdDb, ratio, kneeDb;
        modes::Curve expected;
    };
    // Bus shifts the threshold by -4 dB at 2:1 and -2 dB at 4:1, with knee factors 2 and 1.
    // Interpolation runs on the logarithm of the ratio, so sqrt(8), halfway between them, gives -3
    // dB and 1.5 x 6 = 9 dB. Outside the nodes the end values hold while the ratio itself passes
    // through. Scaled knees stop at 36 dB: Opto's 30 x 5/3 = 50 becomes 36.
    const Case cases[] = {
        {"bus at a ratio node", Mode::Bus, -18.0, 4.0, 6.0, {-20.0, 4.0, 6.0}},
        {"bus at its gentlest node", Mode::Bus, -18.0, 2.0, 6.0, {-22.0, 2.0, 12.0}},
        {"bus below its first node", Mode::Bus, -18.0, 1.2, 6.0, {-22.0, 1.2, 12.0}},
        {"bus between nodes, log-ratio midpoint",
         Mode::Bus,
         -18.0,
         std::sqrt(8.0),
         6.0,
         {-21.0, std::sqrt(8.0), 9.0}},
        {"bus above its last node", Mode::Bus, -18.0, 50.0, 6.0, {-18.0, 50.0, 2.5}},
        {"bus knee capped", Mode::Bus, -18.0, 2.0, 60.0, {-22.0, 2.0, 36.0}},
        {"fet above its last node", Mode::Fet, -18.0, 30.0, 6.0, {-12.0, 30.0, 0.8}},
        {"fet at its first node", Mode::Fet, -18.0, 4.0, 6.0, {-18.0, 4.0, 2.5}},
        {"fet between nodes, log-ratio midpoint",
         Mode::Fet,
         -18.0,
         std::sqrt(32.0),
         6.0,
         {-16.0, std::sqrt(32.0), 2.25}},
        {"opto knee capped", Mode::Opto, -18.0, 4.0, 30.0, {-18.0, 4.0, 36.0}},
        {"opto knee scaled", Mode::Opto, -18.0, 4.0, 3.0, {-18.0, 4.0, 5.0}},
        {"vari-mu knee scaled", Mode::VariMu, -18.0, 4.0, 6.0, {-18.0, 4.0, 24.0}},
        {"vari-mu knee capped", Mode::VariMu, -30.0, 8.0, 12.0, {-30.0, 8.0, 36.0}},
        {"clean is not capped", Mode::Clean, -18.0, 4.0, 60.0, {-18.0, 4.0, 60.0}},
        {"unknown mode behaves as clean", static_cast<Mode>(7), -18.0, 4.0, 60.0, {-18.0, 4.0, 60.0}},
        {"negative mode behaves as clean", static_cast<Mode>(-1), -18.0, 30.0, 6.0, {-18.0, 30.0, 6.0}},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const modes::Curve curve = modes::effectiveCurve(c.mode, c.thresholdDb, c.ratio, c.kneeDb);
        EXPECT_NEAR(curve.thresholdDb, c.expected.thresholdDb, 1e-9);
        EXPECT_DOUBLE_EQ(curve.ratio, c.expected.ratio);
        EXPECT_NEAR(curve.kneeDb, c.expected.kneeDb, 1e-9);
    }
}

TEST(ModeCurves, ThresholdOffsetRisesSteadilyWithRatio)
{
    for (const Mode mode : {Mode::Bus, Mode::Fet})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        double previousDb = modes::effectiveCurve(mode, -18.0, 1.0, 6.0).thresholdDb;
        // Steps are multiplicative because the offset is interpolated over log ratio. Fet's climb
        // of 4 dB from 4:1 to 8:1 is then about 0.28 dB a step, under the 0.5 dB limit that would
        // expose a jump at a node.
        for (double ratio = 1.05; ratio <= 40.0; ratio *= 1.05)
        {
            const double thresholdDb = modes::effectiveCurve(mode, -18.0, ratio, 6.0).thresholdDb;
            // Equality must pass, since the offset is flat beyond the end nodes.
            EXPECT_GE(thresholdDb, previousDb - 1e-12) << "ratio " << ratio;
            EXPECT_LT(thresholdDb - previousDb, 0.5) << "ratio " << ratio;
            previousDb = thresholdDb;
        }
    }
}

TEST(ModeCurves, ModeNamesAndTheClampOfUnnamedModes)
{
    const char* names[] = {"CLEAN", "BUS", "FET", "OPTO", "VARI-MU"};
    // The name array has five entries in enum order, so a new mode needs its name added here or
    // this loop reads past the end.
    for (int index = 0; index < modeCount; ++index)
        EXPECT_STREQ(modes::modeName(modeFromIndex(index)), names[index]);
    for (int index : {-1, 5, 7, 1000})
    {
        EXPECT_EQ(modeFromIndex(index), Mode::Clean) << index;
        // The cast bypasses modeFromIndex, so modeName's own fallback is exercised.
        EXPECT_STREQ(modes::modeName(static_cast<Mode>(index)), "CLEAN") << index;
    }
}

TEST(ModeCurves, EffectiveAttackIsTheSettingReshapedByOptoAndFet)
{
    struct Case
    {
        Mode mode;
        double attackMs, seconds;
    };
    // Opto takes the geometric mean of the setting and 10 ms: 40 ms gives sqrt(40 x 10) = 20 ms.
    // Fet raises the setting's ratio to 0.02 ms to the power 0.6, so 20 ms becomes about 1.26 ms.
    const Case cases[] = {
        {Mode::Clean, 30.0, 0.030},  {Mode::Bus, 30.0, 0.030},
        {Mode::VariMu, 30.0, 0.030}, {Mode::Opto, 10.0, 0.010},
        {Mode::Opto, 40.0, 0.020},   {Mode::Opto, 2.5, 0.005},
        {Mode::Fet, 0.02, 0.00002},  {Mode::Fet, 20.0, 0.00002 * std::pow(1000.0, 0.6)},
    };
    // The tolerance is relative because the expected times run from 20 microseconds to 30 ms.
    for (const auto& c : cases)
        EXPECT_NEAR(modes::effectiveAttackSeconds(c.mode, c.attackMs), c.seconds, c.seconds * 1e-12)
            << static_cast<int>(c.mode) << " at " << c.attackMs << " ms";
}

} // namespace
} // namespace mirl

// Each mode's row is found at its own value, and the model it makes applies the mode's own curve: 12 dB
// above the effective threshold at 4:1 and a hard knee, every mode settles 9 dB down.
TEST(ModeTable, EachRowIsItsModesAndMakesAModelOfItsCurve)
{
    for (int index = 0; index < mirl::modeCount; ++index)
    {
        const auto mode = mirl::modeFromIndex(index);
        const auto& row = mirl::modes::row(mode);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.mode, mode);
        auto model = row.makeModel();
        model->prepare(48000.0);
        // The model gets the raw -18 dB and must apply the mode's offset itself. Bus moves it to
        // -20 dB, so the probe is at -8 dB; without the offset the gain would be -7.5 dB, not -9.
        model->configure({-18.0, 4.0, 0.0, 10.0, 120.0, false});
        const auto curve = mirl::modes::effectiveCurve(mode, -18.0, 4.0, 0.0);
        EXPECT_NEAR(model->staticGainDb(curve.thresholdDb + 12.0), -9.0, 1e-6);
    }
    // Comparing addresses requires row() to return a reference to Clean's own entry, not an equal
    // copy.
    EXPECT_EQ(&mirl::modes::row(static_cast<mirl::Mode>(7)), &mirl::modes::row(mirl::Mode::Clean));
}
