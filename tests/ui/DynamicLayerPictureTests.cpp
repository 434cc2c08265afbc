/*
 * Checks the moving parts of the panel picture, first as plain geometry and then as pixels of a
 * rendered editor. A picture test sets parameters, builds an editor on the shared processor, lets
 * feed bring the meters to rest where it needs them, and takes a Shot. It then samples single
 * points given in design units, which Shot::at turns into pixels for the scale under test. Colours
 * are judged by thresholds rather than exact values, because thin lines blend with what lies
 * behind them.
 */
#include "CompPanel.h"
#include "PanelTestSupport.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Skin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using mirl::test::brightness;
namespace colours = mirl::skin::colours;

TEST(DynamicLayerGeometry, NeedleBarsSlideCapAndMeterMargin)
{
    struct Case
    {
        const char* name;
        float got, expected;
    };
    // The needle moves 4.6 degrees per dB and stops at both ends. The bar spreads 66 dB over 156
    // units, so 0 dB is 156 * 60 / 66 = 141.82 long. The cap moves evenly from 1:1 to 2:1, then by
    // the logarithm of the ratio from 2:1 to 4:1: 3:1 lies log2(1.5) = 0.585 of the way through
    // those 16.8 units. The margin is 4 * 1072 / width + 3, held at 16: 300 pixels would give
    // 17.3, and a width of 0 also ends at the limit.
    const Case cases[] = {
        {"needle at 0 dB", mirl::needleAngleDegrees(0.0f), 46.0f},
        {"needle at 10 dB", mirl::needleAngleDegrees(10.0f), 0.0f},
        {"needle at 20 dB", mirl::needleAngleDegrees(20.0f), -46.0f},
        {"needle beyond the scale", mirl::needleAngleDegrees(35.0f), -46.0f},
        {"needle below 0 dB", mirl::needleAngleDegrees(-3.0f), 46.0f},
        {"bar at -60 dB", mirl::levelBarLength(-60.0f), 0.0f},
        {"bar at 0 dB", 88.0f + mirl::levelBarLength(0.0f), 229.818182f},
        {"bar at +6 dB", mirl::levelBarLength(6.0f), 156.0f},
        {"bar beyond +6 dB", mirl::levelBarLength(12.0f), 156.0f},
        {"cap at 1:1", mirl::slideCapX(1.0f), 500.0f},
        {"cap at 1.5:1", mirl::slideCapX(1.5f), 502.0f},
        {"cap at 2:1", mirl::slideCapX(2.0f), 504.0f},
        {"cap at 3:1", mirl::slideCapX(3.0f), 504.0f + 16.8f * std::log(1.5f) / std::log(2.0f)},
        {"cap at 4:1", mirl::slideCapX(4.0f), 520.8f},
        {"cap at 50:1", mirl::slideCapX(50.0f), 571.2f},
        {"cap at 100:1", mirl::slideCapX(100.0f), 588.0f},
        {"cap beyond 100:1", mirl::slideCapX(400.0f), 588.0f},
        {"meter margin at 1072 pixels", mirl::meterOnlyMargin(1072.0f), 7.0f},
        {"meter margin at 2144 pixels", mirl::meterOnlyMargin(2144.0f), 5.0f},
        {"meter margin at 330 pixels", mirl::meterOnlyMargin(330.0f), 4.0f * 1072.0f / 330.0f + 3.0f},
        {"meter margin at 300 pixels", mirl::meterOnlyMargin(300.0f), 16.0f},
        {"meter margin at 0 pixels", mirl::meterOnlyMargin(0.0f), 16.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.got, c.expected, 1e-4f);
    }
}

// An editor on a real processor, fed from its telemetry and drawn as the window shows it.
class DynamicLayerPicture : public testing::TestWithParam<float>
{
protected:
    // Takes the value in the parameter's own units; the host interface works with 0 to 1, hence
    // the conversion. The id must be one the processor has.
    void set(const char* id, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Blocks with this gain reduction and level until the meters have settled on them.
    static void feed(MirlProcessor& p, MirlEditor& editor, float reductionDb, float levelDb)
    {
        auto& telemetry = p.getTelemetry();
        // Ninety steps of a thirtieth of a second make three seconds of meter time.
        for (int i = 0; i < 90; ++i)
        {
            // The peaks are written again on each pass because a feed takes them out of the
            // telemetry. The block counter goes up after them, so the step that follows sees a new
            // block with its values in place.
            telemetry.meterPeaksDb[2] = reductionDb;
            for (const int slot : {3, 4, 5, 6})
                telemetry.meterPeaksDb[(size_t)slot] = levelDb;
            telemetry.blockCounter.fetch_add(1);
            editor.feedPanel(1.0f / 30.0f);
        }
    }

    struct Shot
    {
        juce::Image image;
        float s;
        [[nodiscard]] juce::Colour at(juce::Point<float> design) const
        {
            // Adding (20, -14) moves a design point into the editor's own coordinates. The half
            // pixel makes rounding pick the pixel that contains the point: y 231.1 at scale 1 is
            // 217.1 from the top, 216.6 after the subtraction, and so row 217.
            return image.getPixelAt(juce::roundToInt((design.x + 20.0f) * s - 0.5f),
                                    juce::roundToInt((design.y - 14.0f) * s - 0.5f));
        }
    };

    Shot shoot(MirlEditor& editor) const
    {
        const float scale = GetParam();
        // The editor is rendered at the scale itself, not enlarged afterwards, and the scale
        // travels with the image so that at() can use it.
        return {editor.createComponentSnapshot(editor.getLocalBounds(), true, scale), scale};
    }

    // A fixture member, so it outlives the editors that the tests create as locals.
    MirlProcessor processor;
};

// Warm accent colour, also where thin lines blend into the dark glass.
bool isOrange(juce::Colour c)
{
    // Asking for red well above blue as well keeps white and grey out, however bright they are.
    return c.getRed() > 0x90 && c.getRed() > c.getBlue() + 0x50;
}

// The face of a lit button: bright and warm.
bool isLitFace(juce::Colour c)
{
    return brightness(c) > 0xe0 && c.getRed() > c.getBlue() + 0x30;
}

bool isViolet(juce::Colour c)
{
    return c.getBlue() > 0x90 && c.getBlue() > c.getRed() + 0x10 && c.getBlue() > c.getGreen() + 0x20;
}

TEST_P(DynamicLayerPicture, TenDecibelsOfReductionStandTheNeedleUpright)
{
    MirlEditor editor(processor);
    feed(processor, editor, 10.0f, -12.0f);
    // Stops the test here if the needle has not settled, since the pixel checks below would then
    // say nothing about its angle.
    ASSERT_NEAR(editor.getPanel().grSlow, 10.0f, 0.01f);
    const auto shot = shoot(editor);
    // At 10 dB the needle stands at 0 degrees, so x stays 170 at each height. The dark points five
    // units to either side rule out a tilted or a thick needle.
    for (const float y : {95.0f, 130.0f, 160.0f, 185.0f})
    {
        SCOPED_TRACE(y);
        EXPECT_TRUE(isOrange(shot.at({170.0f, y}))) << shot.at({170.0f, y}).toString();
        EXPECT_LT(brightness(shot.at({165.0f, y})), 0x30);
        EXPECT_LT(brightness(shot.at({175.0f, y})), 0x30);
    }
    // The tip ends at (170, 83), over the white 10 dB mark that runs from y 86 up to 79.
    EXPECT_TRUE(isOrange(shot.at({170.0f, 84.5f})));
    // Above the tip, but still on the mark, so the white must show uncovered.
    const auto mark = shot.at({170.0f, 81.0f});
    EXPECT_GT(brightness(mark), 0x80);
    EXPECT_FALSE(isOrange(mark)) << mark.toString();
}

TEST_P(DynamicLayerPicture, BypassLightsItsButtonAndDimsTheMeterScreen)
{
    const juce::Point<float> bypassFace{944.0f, 250.0f}, autoGainFace{852.0f, 250.0f};
    // At -12 dB a bar that starts at x 88 is 156 * 48 / 66 = 113 units long and ends near 201, so
    // x 120 lies well inside it.
    const juce::Point<float> inBar{120.0f, 231.1f};
    // On the needle at rest (+46 degrees), 60 units from the pivot.
    const auto restingNeedle = mirl::skin::pointAtAngle({170.0f, 208.0f}, 60.0f, 46.0f);

    MirlEditor active(processor);
    feed(processor, active, 0.0f, -12.0f);
    // The picture must be taken before bypass is set, because an open editor follows the
    // parameter.
    const auto on = shoot(active);

    set("bypass", 1.0f);
    MirlEditor bypassed(processor);
    feed(processor, bypassed, 0.0f, -12.0f);
    const auto off = shoot(bypassed);

    EXPECT_LT(brightness(on.at(bypassFace)), 0x50);
    EXPECT_TRUE(isLitFace(off.at(bypassFace))) << off.at(bypassFace).toString();
    // Exactly equal, not just similar: dimming the meter screen must leave the other buttons
    // alone.
    EXPECT_EQ(on.at(autoGainFace), off.at(autoGainFace));

    EXPECT_GT(brightness(on.at(inBar)), 0xe0);
    // Two bounds, because the bar has to be dimmed yet still visible.
    EXPECT_LT(brightness(off.at(inBar)), 0x80);
    EXPECT_GT(brightness(off.at(inBar)), 0x40);
    EXPECT_TRUE(isOrange(on.at(restingNeedle)));
    EXPECT_LT(brightness(off.at(restingNeedle)), brightness(on.at(restingNeedle)) * 3 / 4);
}

TEST_P(DynamicLayerPicture, TheReleaseRingStepsBackForAutoRelease)
{
    // The last dot of each ring stays unlit at these settings: dark on the metal unless dimmed.
    const auto lastDot = [](float centreX) {
        return mirl::skin::pointAtAngle({centreX, 184.0f}, 23.1f + 6.5f, 135.0f);
    };
    set("release", 120.0f);
    set("mode", 2.0f);
    set("autorelease", 1.0f);
    // Mode 2 runs the set release time even with auto release on, which makes it the undimmed
    // reference.
    MirlEditor fet(processor);
    const auto timed = shoot(fet);
    ASSERT_EQ(fet.getPanel().params[3].text, "120 ms");

    set("mode", 1.0f);
    MirlEditor bus(processor);
    const auto automatic = shoot(bus);
    ASSERT_EQ(bus.getPanel().params[3].text, "AUTO");

    // Dimming lightens this dot, as a dark dot fades towards the metal around it. The same dot on
    // the ring at 656 has to stay dark, which shows that only the release ring steps back.
    EXPECT_LT(brightness(timed.at(lastDot(754.0f))), 0x30);
    EXPECT_GT(brightness(automatic.at(lastDot(754.0f))), 0x70);
    EXPECT_LT(brightness(automatic.at(lastDot(656.0f))), 0x30);
}

TEST_P(DynamicLayerPicture, TheAccentIsOrangeAndVioletWithTheExternalKey)
{
    const juce::Point<float> autoReleaseFace{754.0f, 250.0f};
    set("autorelease", 1.0f);
    MirlEditor plain(processor);
    feed(processor, plain, 10.0f, -12.0f);
    const auto orange = shoot(plain);

    set("extkey", 1.0f);
    processor.getTelemetry().extKeyAvailable = true;
    // Built after both the parameter and the telemetry flag are set, so it opens with the key's
    // accent and no fade has to run first.
    MirlEditor keyed(processor);
    feed(processor, keyed, 10.0f, -12.0f);
    const auto violet = shoot(keyed);

    // One point on the upright needle and one on the lit button, so that both users of the accent
    // colour are checked.
    for (const auto& p : {juce::Point<float>{170.0f, 130.0f}, autoReleaseFace})
    {
        SCOPED_TRACE(p.toString());
        EXPECT_TRUE(isOrange(orange.at(p))) << orange.at(p).toString();
        EXPECT_TRUE(isViolet(violet.at(p))) << violet.at(p).toString();
    }
}

TEST_P(DynamicLayerPicture, TheEnvelopePictureIsAsDeepAsTheRatioCompresses)
{
    // Inside the attack curve at 4:1, on the baseline's side of where a 1:1 curve would lie.
    const juce::Point<float> underAttack{640.0f, 80.0f};
    set("ratio", 1.0f);
    MirlEditor flat(processor);
    const auto none = shoot(flat);
    set("ratio", 4.0f);
    MirlEditor compressing(processor);
    const auto deep = shoot(compressing);

    EXPECT_LT(brightness(none.at(underAttack)), 0x18);
    const auto filled = deep.at(underAttack);
    // A weaker condition than isOrange: the fill needs a warm tint, not the full accent.
    EXPECT_GT(filled.getRed(), filled.getBlue() + 0x20) << filled.toString();
}

// Each picture test runs once per scale. Comparing with 1.5 separates the two values without
// testing floats for equality, and the result becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Scales, DynamicLayerPicture, testing::Values(1.0f, 2.0f),
                         [](const testing::TestParamInfo<float>& scale)
                         { return scale.param > 1.5f ? "x2" : "x1"; });
} // namespace
