/*
 * Drives CompPanel without opening a window and checks its stored state, the repaint areas it asks
 * for and the values it derives. Setter checks run from one table; repaint checks use
 * RecordingPanel, whose list is cleared after the preparation so that it holds just the repaints
 * of the step under test. Later tests follow the drawer, the resize countdown, the mapping between
 * design units and pixels, the status texts and the accent colours. The mapping behind the
 * expected rectangles is pixel = ((x + 20) * s, (y - 14) * s), with s = width / 1072.
 */
#include "CompPanel.h"
#include "JuceCompat.h"
#include "PanelTestSupport.h"
#include "Skin.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using mirl::CompPanel;
using mirl::test::RecordingPanel;
using Rect = juce::Rectangle<int>;

// Pixel areas at a width of 1072: the whole panel, the display and the drawer picture (each rounded
// outwards and grown by the 2-pixel anti-aliasing margin).
const Rect whole{0, 0, 1072, 452};
// Taking off the margin and undoing the offset leaves design x 492 to 980 and y 38 to 132. For the
// left edge: 492 + 20 - 2 = 510; for the width: 488 + 2 * 2 = 492.
const Rect displayArea{510, 22, 492, 98};
// The same sum gives design x 378 to 970 and y 310 to 442.
const Rect pictureArea{396, 294, 596, 136};

// One table row. arrange brings the panel to its starting state, act makes the call under test,
// and repaints lists in order what that call alone must request. An empty list means that the
// setter must leave the screen untouched.
struct SetterCase
{
    const char* name;
    std::function<void(CompPanel&)> arrange;
    std::function<void(CompPanel&)> act;
    std::vector<Rect> repaints;
    std::function<void(const CompPanel&)> check;
};

TEST(CompPanelSetters, ClampSkipUnchangedAndRepaintTheirOwnArea)
{
    // Calling an empty std::function throws, so rows with nothing to arrange or check pass these
    // do-nothing lambdas.
    const auto nothing = [](CompPanel&) {};
    const auto noCheck = [](const CompPanel&) {};
    const SetterCase cases[] = {
        {"slot value above 1",
         nothing,
         [](CompPanel& p) { p.setParam(3, 1.3f, "t"); },
         {whole},
         [](const CompPanel& p)
         {
             // The value 1.3 is pulled back to 1, while the text is kept as given: the panel does
             // not rebuild it from the clamped value.
             EXPECT_FLOAT_EQ(p.params[3].value, 1.0f);
             EXPECT_EQ(p.params[3].text, "t");
         }},
        {"slot value below 0",
         nothing,
         [](CompPanel& p) { p.setParam(3, -0.2f, "t"); },
         {whole},
         [](const CompPanel& p) { EXPECT_FLOAT_EQ(p.params[3].value, 0.0f); }},
        {"same slot value still repaints",
         nothing,
         [](CompPanel& p) { p.setParam(0, 0.7f, "-18.0 dB"); },
         {whole},
         noCheck},
        {"curve stores ratio and knee",
         nothing,
         [](CompPanel& p) { p.setCurve(-30.0f, 8.0f, 0.05f); },
         {whole},
         [](const CompPanel& p)
         {
             // A knee of 0.05 is stored as off, so kneeOn is not a plain test for a value above
             // zero.
             EXPECT_FLOAT_EQ(p.ratio, 8.0f);
             EXPECT_FALSE(p.kneeOn);
         }},
        {"mode",
         nothing,
         [](CompPanel& p) { p.setMode(mirl::Mode::Clean, "CLEAN", true); },
         {whole},
         [](const CompPanel& p)
         {
             EXPECT_EQ(p.modeName, "CLEAN");
             EXPECT_TRUE(p.modeIsClean);
         }},
        {"auto makeup on",
         nothing,
         [](CompPanel& p) { p.setAutoMakeup(true); },
         {whole},
         [](const CompPanel& p) { EXPECT_TRUE(p.autoMakeup); }},
        {"auto makeup unchanged", nothing, [](CompPanel& p) { p.setAutoMakeup(false); }, {}, noCheck},
        {"auto release unchanged", nothing, [](CompPanel& p) { p.setAutoRelease(true); }, {}, noCheck},
        {"auto release off",
         nothing,
         [](CompPanel& p) { p.setAutoRelease(false); },
         {whole},
         [](const CompPanel& p) { EXPECT_FALSE(p.autoRelease); }},
        {"power unchanged", nothing, [](CompPanel& p) { p.setPower(true); }, {}, noCheck},
        {"power off",
         nothing,
         [](CompPanel& p) { p.setPower(false); },
         {whole},
         [](const CompPanel& p) { EXPECT_FALSE(p.power); }},
        {"detector repaints the display even unchanged",
         nothing,
         [](CompPanel& p) { p.setRms(false); },
         {displayArea},
         noCheck},
        {"detector RMS",
         nothing,
         [](CompPanel& p) { p.setRms(true); },
         {displayArea},
         [](const CompPanel& p) { EXPECT_TRUE(p.rms); }},
        {"quality unchanged", nothing, [](CompPanel& p) { p.setHighQuality(true); }, {}, noCheck},
        {"quality performance",
         nothing,
         [](CompPanel& p) { p.setHighQuality(false); },
         {displayArea},
         [](const CompPanel& p) { EXPECT_FALSE(p.highQuality); }},
        {"external key unchanged",
         nothing,
         [](CompPanel& p) { p.setExternalKey(false, false); },
         {},
         noCheck},
        {"external key available only",
         nothing,
         [](CompPanel& p) { p.setExternalKey(false, true); },
         {whole},
         [](const CompPanel& p) { EXPECT_TRUE(p.extKeyAvailable); }},
        {"duck unchanged", nothing, [](CompPanel& p) { p.setDuck(false, 1, 0); }, {}, noCheck},
        {"duck rate and shape above range",
         nothing,
         [](CompPanel& p) { p.setDuck(true, 7, 6); },
         {whole},
         [](const CompPanel& p)
         {
             EXPECT_TRUE(p.duckOn);
             // The two arguments are limited differently: rate 7 is clamped to the top index 3,
             // but shape 6 falls back to 0 and not to 4, the highest shape these tests use.
             EXPECT_EQ(p.duckRate, 3);
             EXPECT_EQ(p.duckShape, 0);
         }},
        {"duck rate below range",
         nothing,
         [](CompPanel& p) { p.setDuck(true, -2, 4); },
         {whole},
         [](const CompPanel& p)
         {
             EXPECT_EQ(p.duckRate, 0);
             EXPECT_EQ(p.duckShape, 4);
         }},
        {"duck clamped to what is stored",
         [](CompPanel& p) { p.setDuck(true, 3, 0); },
         [](CompPanel& p) { p.setDuck(true, 9, -1); },
         {},
         noCheck},
        {"drawer unchanged", nothing, [](CompPanel& p) { p.setDrawer(false, 0); }, {}, noCheck},
        {"drawer opens on page 1 for any page above 0",
         nothing,
         [](CompPanel& p) { p.setDrawer(true, 5); },
         {whole},
         [](const CompPanel& p)
         {
             EXPECT_TRUE(p.drawerOpen);
             EXPECT_EQ(p.drawerPage, 1);
         }},
        {"drawer page only",
         [](CompPanel& p) { p.setDrawer(true, 0); },
         [](CompPanel& p) { p.setDrawer(true, 1); },
         {whole},
         [](const CompPanel& p) { EXPECT_EQ(p.drawerPage, 1); }},
        {"threshold unchanged", nothing, [](CompPanel& p) { p.setEffectiveThreshold(-18.0f); }, {}, noCheck},
        {"threshold with the drawer closed",
         nothing,
         [](CompPanel& p) { p.setEffectiveThreshold(-30.0f); },
         {},
         [](const CompPanel& p) { EXPECT_FLOAT_EQ(p.effectiveThreshold, -30.0f); }},
        {"threshold on the duck page",
         [](CompPanel& p) { p.setDrawer(true, 1); },
         [](CompPanel& p) { p.setEffectiveThreshold(-30.0f); },
         {},
         [](const CompPanel& p) { EXPECT_FLOAT_EQ(p.effectiveThreshold, -30.0f); }},
        {"threshold on the sidechain page",
         [](CompPanel& p) { p.setDrawer(true, 0); },
         [](CompPanel& p) { p.setEffectiveThreshold(-30.0f); },
         {pictureArea},
         noCheck},
    };
    // The "unchanged" rows without an arrange step pass the value that a new panel already holds,
    // such as setPower(true). Changing a default in CompPanel therefore makes such a row fail with
    // an unexpected repaint.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new panel for each row keeps one row's settings from reaching the next.
        RecordingPanel panel;
        panel.setSize(1072, 452);
        c.arrange(panel);
        panel.repaints.clear();
        c.act(panel);
        // Compares count, order and position, so one repaint too many fails just like a wrong
        // rectangle.
        EXPECT_EQ(panel.repaints, c.repaints);
        c.check(panel);
    }
}

TEST(CompPanelSetters, DrawerChangesDiscardTheStaticLayerButPageChangesKeepIt)
{
    CompPanel panel;
    panel.setSize(1072, 452);
    // Any valid image will do, because the test looks at isValid() and not at the pixels.
    panel.staticLayer = juce::Image(juce::Image::ARGB, 4, 4, true);
    panel.setDrawer(true, 5);
    EXPECT_FALSE(panel.staticLayer.isValid());

    panel.staticLayer = juce::Image(juce::Image::ARGB, 4, 4, true);
    // Page 5 was stored as 1, so this call changes nothing; the next one, to page 0, is the real
    // page change. The layer must survive both.
    panel.setDrawer(true, 1);
    panel.setDrawer(true, 0);
    EXPECT_TRUE(panel.staticLayer.isValid());
    panel.setDrawer(false, 1);
    EXPECT_FALSE(panel.staticLayer.isValid());
    EXPECT_FALSE(panel.drawerOpen);
}

TEST(CompPanelSetters, OnlyTheUsersDrawerChangeCallsBack)
{
    CompPanel panel;
    std::vector<std::pair<bool, int>> calls;
    panel.onDrawerChange = [&](bool open, int page) { calls.emplace_back(open, page); };

    // setDrawer changes the state without reporting it. After these two calls the drawer is closed
    // on page 0, so openDrawer(false, 0) finds nothing to change and must stay silent too.
    panel.setDrawer(true, 1);
    panel.setDrawer(false, 0);
    panel.openDrawer(false, 0);
    EXPECT_TRUE(calls.empty());

    panel.openDrawer(true, 0);
    // The callback receives the page as stored, not as requested: 3 arrives as 1.
    panel.openDrawer(true, 3);
    const std::vector<std::pair<bool, int>> expected{{true, 0}, {true, 1}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(panel.drawerPage, 1);

    // With no callback set, openDrawer must still change the state and must not try to call one.
    CompPanel withoutCallback;
    withoutCallback.openDrawer(true, 1);
    EXPECT_TRUE(withoutCallback.drawerOpen);
}

TEST(CompPanelSetters, AHiddenPanelShowsTheAccentOfTheKeyAtOnce)
{
    CompPanel panel;
    // The jump tested below depends on the panel being off screen, so the test stops here if it is
    // showing.
    ASSERT_FALSE(panel.isShowing());
    panel.setExternalKey(true, false);
    // The fade reaches its end inside the setter, with no timer tick. It follows the first
    // argument: the key is switched on here but not available, and the accent still moves to 1.
    EXPECT_FLOAT_EQ(panel.accentFade, 1.0f);
    panel.setExternalKey(false, false);
    EXPECT_FLOAT_EQ(panel.accentFade, 0.0f);
}

TEST(CompPanelSetters, ResizeStartsTheSettleCountdownAndRepaintsWhenItEnds)
{
    RecordingPanel panel;
    panel.setSize(1072, 272);
    EXPECT_EQ(panel.resizeTicks, 5);
    panel.timerCallback();
    panel.timerCallback();
    // Two ticks have brought the countdown from 5 to 3, and this resize must set it back to 5.
    // Without the restart, the repaint would already come on the third tick of the loop below.
    panel.setSize(1000, 254);
    panel.repaints.clear();
    for (int tick = 1; tick <= 4; ++tick)
        panel.timerCallback();
    EXPECT_TRUE(panel.repaints.empty());
    panel.timerCallback();
    EXPECT_EQ(panel.repaints, std::vector<Rect>{panel.getLocalBounds()});
    // The countdown has ended, so a further tick must neither repeat the repaint nor start another
    // round.
    panel.timerCallback();
    EXPECT_EQ(panel.repaints.size(), 1u);
}

TEST(CompPanelGeometry, DesignUnitsRoundTripAtEitherWidth)
{
    for (const int width : {1072, 2144})
    {
        SCOPED_TRACE(width);
        CompPanel panel;
        panel.setSize(width, width * 452 / 1072);
        const float s = (float)width / 1072.0f;
        // The panel's top edge is design y 14 and its left edge design x -20, so a pixel 20 units
        // in from the left at the top is design (0, 14).
        EXPECT_EQ(panel.toDesign({20.0f * s, 0.0f}), juce::Point<float>(0.0f, 14.0f));
        for (const auto design : {juce::Point<float>{0.0f, 0.0f}, juce::Point<float>{390.0f, 144.0f},
                                  juce::Point<float>{-20.0f, 14.0f}, juce::Point<float>{1052.0f, 438.0f}})
        {
            // The inverse of toDesign written out. At double width, design (390, 144) becomes
            // pixel ((390 + 20) * 2, (144 - 14) * 2) = (820, 260).
            const juce::Point<float> pixel{(design.x + 20.0f) * s, (design.y - 14.0f) * s};
            const auto back = panel.toDesign(pixel);
            EXPECT_NEAR(back.x, design.x, 1e-4f);
            EXPECT_NEAR(back.y, design.y, 1e-4f);
        }
    }
}

TEST(CompPanelGeometry, RepaintDesignRoundsOutwardsAndAddsTheMargin)
{
    struct Case
    {
        int width;
        juce::Rectangle<float> design;
        Rect pixels;
    };
    // At width 1072 the edges of meterScreen land on 72, 24, 308 and 248; growing them by 2 gives
    // x 70, y 22, width 240 and height 228. At 2144 the edges double but the margin stays at 2
    // pixels. The empty area in the last row still yields a 4 by 4 rectangle, with a negative y
    // that is not clipped.
    const Case cases[] = {
        {2144, mirl::layout::meterScreen, {142, 46, 476, 452}},
        {1072, mirl::layout::meterScreen, {70, 22, 240, 228}},
        // At 1000 pixels (s = 0.9328) the edges 67.16, 22.39, 287.31 and 231.34 round outwards.
        {1000, mirl::layout::meterScreen, {65, 20, 225, 214}},
        {1072, {0.0f, 0.0f, 0.0f, 0.0f}, {18, -16, 4, 4}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        RecordingPanel panel;
        // The height is simply set to the width: the scale comes from the width alone, for y as
        // well as x.
        panel.setSize(c.width, c.width);
        panel.repaints.clear();
        panel.repaintDesign(c.design);
        EXPECT_EQ(panel.repaints, std::vector<Rect>{c.pixels});
    }
}

TEST(CompPanelGeometry, HugeAreasSaturateInsteadOfOverflowing)
{
    RecordingPanel panel;
    panel.setSize(2144, 904);
    panel.repaints.clear();
    // The edges lie at -1e12 and 1e12, far outside the range of int, where a plain cast from float
    // is undefined. Limiting both edges to the extremes of int would not be enough, because their
    // difference would not fit in an int width.
    panel.repaintDesign({-1.0e12f, -1.0e12f, 2.0e12f, 2.0e12f});
    // Fatal on failure, because repaints[0] below would read past the end of an empty list.
    ASSERT_EQ(panel.repaints.size(), 1u);
    EXPECT_GE(panel.repaints[0].getWidth(), 0);
    EXPECT_GE(panel.repaints[0].getHeight(), 0);
}

// Measures a word as the expected hit boxes assume. Size and kerning must match what statusWords
// uses; otherwise the error grows with each word, since a word's right edge depends on the widths
// before it.
float statusTextWidth(const char* text)
{
    return mirl::compat::stringBounds(mirl::skin::font(9.0f, true).withExtraKerningFactor(0.03f), text)
        .getWidth();
}

TEST(CompPanelStatusWords, RightToLeftWithCentredHitBoxes)
{
    CompPanel panel;
    panel.setParam(9, 0.1f, "2.0 ms");
    // Switched on but not available: this is what makes EXT dull in the expected values.
    panel.setExternalKey(true, false);
    panel.setDuck(true, 1, 0);

    const auto status = panel.statusWords();
    ASSERT_EQ(status.count, 3);
    const char* expectedText[] = {"LOOKAHEAD", "EXT", "DUCK"};
    const int expectedTarget[] = {0, 1, 2};
    const bool expectedDull[] = {false, true, false};
    // The first word ends at 906, and each following word ends 12 units left of where the previous
    // one starts. A word 30 wide would have its box centred on 891, and the next word would end at
    // 906 - 42 = 864.
    float right = 906.0f;
    for (int i = 0; i < status.count; ++i)
    {
        const auto& word = status.words[(size_t)i];
        SCOPED_TRACE(expectedText[i]);
        EXPECT_STREQ(word.text, expectedText[i]);
        EXPECT_EQ(word.target, expectedTarget[i]);
        EXPECT_EQ(word.dull, expectedDull[i]);
        const float w = statusTextWidth(word.text);
        EXPECT_FLOAT_EQ(word.rightEdge, right);
        EXPECT_NEAR(word.hitBox.getCentreX(), right - w / 2.0f, 1e-3f);
        // The box reaches 3 units past the word on both sides but is at least 20 wide, so a word
        // narrower than 14 gets the minimum.
        EXPECT_NEAR(word.hitBox.getWidth(), std::max(w + 6.0f, 20.0f), 1e-3f);
        EXPECT_FLOAT_EQ(word.hitBox.getY(), 45.0f);
        EXPECT_FLOAT_EQ(word.hitBox.getHeight(), 14.0f);
        right -= w + 12.0f;
    }
}

TEST(CompPanelStatusWords, AllFiveInTheirOrderAndNoneWhenNothingIsActive)
{
    CompPanel panel;
    EXPECT_EQ(panel.statusWords().count, 0);

    panel.setParam(11, 0.5f, "24.0 dB");
    panel.setParam(9, 0.1f, "2.0 ms");
    panel.setParam(7, 0.3f, "120 Hz");
    panel.setExternalKey(true, true);
    panel.setDuck(true, 0, 0);
    const auto status = panel.statusWords();
    ASSERT_EQ(status.count, 5);
    const char* expected[] = {"RANGE", "LOOKAHEAD", "SC HPF", "EXT", "DUCK"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_STREQ(status.words[(size_t)i].text, expected[i]);
        EXPECT_FALSE(status.words[(size_t)i].dull);
        if (i > 0)
        {
            // Index 0 is the rightmost word, so box i must end before box i - 1 begins; the 1 unit
            // of slack tolerates a slight overlap.
            EXPECT_LT(status.words[(size_t)i].hitBox.getRight(),
                      status.words[(size_t)i - 1].hitBox.getX() + 1.0f);
        }
    }
    // Words can share a target: RANGE has 0 like LOOKAHEAD, and SC HPF has 1 like EXT in the test
    // above.
    EXPECT_EQ(status.words[0].target, 0);
    EXPECT_EQ(status.words[2].target, 1);
}

TEST(CompPanelDrawerStatus, SummarisesThePageThatIsNotOpen)
{
    // The separator is not plain ASCII, so it has to go through fromUTF8 to reach juce::String
    // intact.
    const auto dot = juce::String::fromUTF8(" \xc2\xb7 ");
    struct Case
    {
        const char* name;
        std::function<void(CompPanel&)> arrange;
        juce::String text;
        bool dull;
    };
    const Case cases[] = {
        {"duck page, key missing, high-pass on",
         [](CompPanel& p)
         {
             p.setDrawer(true, 1);
             p.setExternalKey(true, false);
             p.setParam(7, 0.3f, "120 Hz");
         },
         "EXT NO KEY" + dot + "SC HPF 120 Hz", true},
        {"duck page, key present",
         [](CompPanel& p)
         {
             p.setDrawer(true, 1);
             p.setExternalKey(true, true);
         },
         "EXT", false},
        {"duck page, high-pass only",
         [](CompPanel& p)
         {
             p.setDrawer(true, 1);
             p.setParam(7, 0.3f, "120 Hz");
         },
         "SC HPF 120 Hz", false},
        {"duck page, nothing active", [](CompPanel& p) { p.setDrawer(true, 1); }, "", false},
        {"sidechain page, ducking",
         [](CompPanel& p)
         {
             p.setDrawer(true, 0);
             // Rate 1 reads as 1/4 and shape 2 as LATE, while the last part is the text of slot 12
             // as it was set.
             p.setDuck(true, 1, 2);
             p.setParam(12, 1.0f, "100%");
         },
         "DUCK 1/4" + dot + "LATE" + dot + "100%", false},
        {"sidechain page, ducking off, key missing",
         [](CompPanel& p)
         {
             // The missing key belongs to the page that is open, so it affects neither the text
             // nor the dull flag.
             p.setDrawer(true, 0);
             p.setExternalKey(true, false);
         },
         "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompPanel panel;
        c.arrange(panel);
        // Starts as the opposite of the expected value, so the check passes only if
        // drawerStatusText writes the flag in every row, including those with an empty text.
        bool dull = !c.dull;
        EXPECT_EQ(panel.drawerStatusText(dull), c.text);
        EXPECT_EQ(dull, c.dull);
    }
}

TEST(CompPanelDerived, DuckGuardPerRate)
{
    // The guard is a fraction of the duck cycle and halves with each step of the rate. Rate 1 is
    // 1/4 and rate 2 is 1/2, a cycle twice as long, so the guard keeps the same musical length.
    const double expected[] = {0.024, 0.012, 0.006, 0.003};
    CompPanel panel;
    for (int rate = 0; rate < 4; ++rate)
    {
        SCOPED_TRACE(rate);
        panel.setDuck(true, rate, 0);
        EXPECT_NEAR(panel.duckGuard(), expected[rate], 1e-12);
    }
}

TEST(CompPanelDerived, DuckDepthAndLength)
{
    CompPanel panel;
    panel.setParam(12, 0.4f, "40%");
    panel.setParam(13, 0.0f, "0%");
    EXPECT_FLOAT_EQ(panel.duckDepthValue(), 0.4f);
    // The length does not start at zero: slot values 0 to 1 map to 0.2 to 1.0 of the cycle.
    EXPECT_FLOAT_EQ(panel.duckLengthValue(), 0.2f);
    panel.setParam(13, 1.0f, "100%");
    EXPECT_FLOAT_EQ(panel.duckLengthValue(), 1.0f);
}

TEST(CompPanelDerived, AccentsAtBothEndsAndGreyedByTheMix)
{
    namespace colours = mirl::skin::colours;
    CompPanel panel;
    panel.accentFade = 0.25f;
    // The blend eases in and out as t * t * (3 - 2 * t): for 0.25 this is 0.0625 * 2.5 = 0.15625,
    // and the midpoint 0.5 stays at 0.5.
    EXPECT_FLOAT_EQ(panel.accentBlend(), 0.15625f);
    panel.accentFade = 0.5f;
    EXPECT_FLOAT_EQ(panel.accentBlend(), 0.5f);

    panel.accentFade = 0.0f;
    EXPECT_EQ(panel.accentLine(false), colours::orange);
    EXPECT_EQ(panel.accentSolid(true), colours::orange);
    EXPECT_EQ(panel.accentDull(), colours::orangeDull);
    panel.accentFade = 1.0f;
    EXPECT_EQ(panel.accentLine(true), colours::violetLine);
    EXPECT_EQ(panel.accentSolid(false), colours::violetSolid);
    EXPECT_EQ(panel.accentDull(), colours::violetDull);

    // With slot 6 at 0 the greys must be the same at both ends and part-way through the fade, so
    // greying has to override the blend and not mix with it.
    for (const float fade : {0.0f, 0.3f, 1.0f})
    {
        SCOPED_TRACE(fade);
        panel.accentFade = fade;
        panel.setParam(6, 0.0f, "0%");
        EXPECT_EQ(panel.accentLine(true), juce::Colour(0xffc6c6cau));
        EXPECT_EQ(panel.accentSolid(true), juce::Colour(0xffc6c6cau));
        EXPECT_EQ(panel.accentDull(), juce::Colour(0xff77777au));
        // Passing false asks for the accent without the greying, so it must keep its colour even
        // with slot 6 at 0.
        EXPECT_NE(panel.accentLine(false), juce::Colour(0xffc6c6cau));
        panel.setParam(6, 1.0f, "100%");
    }
}
} // namespace
