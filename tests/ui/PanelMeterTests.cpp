/*
 * Feeds levels, key samples and duck positions into the panel and steps its timer by hand, then
 * checks the stored values and the exact list of repainted areas. Pushes carry their own elapsed
 * time and move the meter followers and the key trace. Timer ticks drive peak hold, focus ageing,
 * the accent fade and the delayed repaints. A test usually clears the recorded repaints just
 * before the step it examines, so what earlier steps painted does not count.
 */
#include "CompPanel.h"
#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using mirl::CompPanel;
using mirl::test::RecordingPanel;
using Rect = juce::Rectangle<int>;

// This area and those below hold for a panel of 1072 by 452, the size that SetUp gives it.
const Rect whole{0, 0, 1072, 452};
const Rect& meterArea = mirl::test::areasAt1072::meterScreen;
const Rect& pictureArea = mirl::test::areasAt1072::pictureDirty;
const Rect& keyReadoutArea = mirl::test::areasAt1072::keyReadout;
// The top row of the setup page, where the focused value shows.
const Rect setupFocusArea{522, 24, 244, 24};

constexpr float frame = 1.0f / 30.0f;

// Sends the same level to both channels of a side. seconds is the time covered by the push; with 0
// nothing can fall, so a test can set a starting level without any decay.
void pushLevels(CompPanel& panel, float inDb, float outDb, float grDb, float seconds)
{
    const float in[] = {inDb, inDb};
    const float out[] = {outDb, outDb};
    panel.pushMeters(in, out, grDb, seconds);
}

// Calls the timer callback directly, which makes the number of ticks exact and needs no waiting.
void tick(CompPanel& panel, int ticks)
{
    for (int i = 0; i < ticks; ++i)
        panel.timerCallback();
}

class PanelMeters : public testing::Test
{
protected:
    void SetUp() override
    {
        panel.setSize(1072, 452);
        // setSize leaves a full repaint pending. These ticks let it happen here, and the clear
        // below drops it, so that it cannot turn up in the middle of a test.
        tick(panel, CompPanel::resizeRepaintTicks);
        panel.repaints.clear();
    }

    RecordingPanel panel;
};

TEST_F(PanelMeters, FollowersRiseAtOnceAndFallAtTheirRates)
{
    struct Case
    {
        const char* name;
        std::function<void(CompPanel&)> act;
        std::function<void(const CompPanel&)> check;
    };
    // Levels rise at once, whatever time the push covers, and fall by 42 dB per second: 0.1 s
    // takes 4.2 dB from both -14 and -10. In one frame without reduction grFast drops from 10 to
    // 6.5 dB, while grPeak gives up only 0.08 dB. grSlow closes 45 % of its distance to grFast, so
    // it goes from 0 to 4.5 when grFast stays at 10.
    const Case cases[] = {
        {"a level 6 dB above raises level and peak at once",
         [](CompPanel& p)
         {
             pushLevels(p, -20.0f, -20.0f, 0.0f, 0.0f);
             pushLevels(p, -14.0f, -14.0f, 0.0f, 0.05f);
         },
         [](const CompPanel& p)
         {
             for (const auto* line : {&p.inLines[0], &p.inLines[1], &p.outLines[0], &p.outLines[1]})
             {
                 EXPECT_FLOAT_EQ(line->level, -14.0f);
                 EXPECT_FLOAT_EQ(line->peak, -14.0f);
                 EXPECT_EQ(line->holdTicks, 0);
             }
         }},
        {"a lower level lets the line fall 4.2 dB in 0.1 s and keeps the peak",
         [](CompPanel& p)
         {
             pushLevels(p, -14.0f, -10.0f, 0.0f, 0.0f);
             pushLevels(p, -60.0f, -60.0f, 0.0f, 0.1f);
         },
         [](const CompPanel& p)
         {
             EXPECT_NEAR(p.inLines[0].level, -18.2f, 1e-4f);
             EXPECT_NEAR(p.outLines[1].level, -14.2f, 1e-4f);
             EXPECT_FLOAT_EQ(p.inLines[1].peak, -14.0f);
         }},
        {"gain reduction 10 dB then 0 dB over one frame",
         [](CompPanel& p)
         {
             pushLevels(p, -100.0f, -100.0f, 10.0f, 0.0f);
             pushLevels(p, -100.0f, -100.0f, 0.0f, frame);
         },
         [](const CompPanel& p)
         {
             EXPECT_NEAR(p.grFast, 6.5f, 1e-4f);
             EXPECT_NEAR(p.grPeak, 9.92f, 1e-4f);
             // The zero-length push left the slow follower at 0; it then closes 45 % toward 6.5 dB.
             EXPECT_NEAR(p.grSlow, 2.925f, 1e-4f);
         }},
        {"the slow follower closes 45 % of its distance per frame",
         [](CompPanel& p)
         {
             pushLevels(p, -100.0f, -100.0f, 10.0f, 0.0f);
             pushLevels(p, -100.0f, -100.0f, 10.0f, frame);
         },
         [](const CompPanel& p)
         {
             EXPECT_FLOAT_EQ(p.grFast, 10.0f);
             EXPECT_NEAR(p.grSlow, 4.5f, 1e-4f);
         }},
        {"a zero-length push moves levels only by new maxima",
         [](CompPanel& p)
         {
             pushLevels(p, -10.0f, -10.0f, 0.0f, 0.0f);
             pushLevels(p, -50.0f, -50.0f, 0.0f, 0.0f);
         },
         [](const CompPanel& p)
         {
             EXPECT_FLOAT_EQ(p.inLines[0].level, -10.0f);
             EXPECT_FLOAT_EQ(p.inReadoutAge, 0.0f);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row gets a panel of its own, because followers left over from another row would
        // change the expected numbers.
        CompPanel p;
        c.act(p);
        c.check(p);
    }
}

TEST_F(PanelMeters, AReadoutHoldsItsHighestLevelForOneSecond)
{
    pushLevels(panel, -3.0f, -6.0f, 0.0f, 0.0f);
    // Nine pushes of 0.1 s reach 0.9 s, still inside the hold. The two further pushes end at 1.1
    // s, clearly past one second, so rounding in the sum of float steps cannot decide the result.
    for (int i = 0; i < 9; ++i)
        pushLevels(panel, -20.0f, -20.0f, 0.0f, 0.1f);
    EXPECT_FLOAT_EQ(panel.inReadout, -3.0f);
    EXPECT_FLOAT_EQ(panel.outReadout, -6.0f);
    pushLevels(panel, -20.0f, -20.0f, 0.0f, 0.1f);
    pushLevels(panel, -20.0f, -20.0f, 0.0f, 0.1f);
    EXPECT_FLOAT_EQ(panel.inReadout, -20.0f);
    EXPECT_FLOAT_EQ(panel.outReadout, -20.0f);
}

TEST_F(PanelMeters, APeakDropsOnTheFortySixthTickAndRepaintsTheMeter)
{
    // The second push lets the level fall 4.2 dB to -7.2 while the peak stays at -3, which gives
    // the peak something to drop to. The hold is counted in timer ticks, and all four lines drop
    // on the same tick with a single repaint of the meter.
    pushLevels(panel, -3.0f, -3.0f, 0.0f, 0.0f);
    pushLevels(panel, -40.0f, -40.0f, 0.0f, 0.1f);
    panel.repaints.clear();
    tick(panel, 45);
    EXPECT_FLOAT_EQ(panel.inLines[0].peak, -3.0f);
    EXPECT_TRUE(panel.repaints.empty());
    tick(panel, 1);
    for (const auto* line : {&panel.inLines[0], &panel.inLines[1], &panel.outLines[0], &panel.outLines[1]})
    {
        EXPECT_FLOAT_EQ(line->peak, line->level);
        EXPECT_EQ(line->holdTicks, 0);
    }
    EXPECT_EQ(panel.repaints, std::vector<Rect>{meterArea});
}

TEST_F(PanelMeters, MeterChangesRepaintOnlyTheMeterScreenAndInvisibleOnesNothing)
{
    pushLevels(panel, -20.0f, -20.0f, 3.0f, frame);
    EXPECT_EQ(panel.repaints, std::vector<Rect>{meterArea});

    // Settle the followers so that a steady signal no longer moves anything.
    for (int i = 0; i < 300; ++i)
        pushLevels(panel, -20.0f, -20.0f, 3.0f, frame);
    panel.repaints.clear();
    pushLevels(panel, -20.0f, -20.0f, 3.0f, frame);
    EXPECT_TRUE(panel.repaints.empty());

    // A step of 0.002 dB or less cannot be seen; one of 0.01 dB can.
    pushLevels(panel, -19.9985f, -20.0f, 3.0f, 0.0f);
    EXPECT_TRUE(panel.repaints.empty());
    pushLevels(panel, -19.99f, -20.0f, 3.0f, 0.0f);
    EXPECT_EQ(panel.repaints, std::vector<Rect>{meterArea});
}

// keyTraceWrite is the slot to be written next. A push of 0.025 s completes two points and leaves
// half a point in keyTracePhase; the following 0.004 s and 0.001 s complete it, and it stores -8,
// the highest of -30, -8 and -50. After a point is stored, keyTracePeak returns to -100 so that
// the next one starts from the bottom.
TEST_F(PanelMeters, TheKeyTraceStoresOnePointPerTenMilliseconds)
{
    panel.pushKeyLevel(-12.0f, 0.01f);
    EXPECT_EQ(panel.keyTraceWrite, 1);
    EXPECT_FLOAT_EQ(panel.keyTrace[0], -12.0f);
    EXPECT_FLOAT_EQ(panel.keyTracePeak, -100.0f);

    panel.pushKeyLevel(-30.0f, 0.025f);
    EXPECT_EQ(panel.keyTraceWrite, 3);
    EXPECT_FLOAT_EQ(panel.keyTrace[1], -30.0f);
    EXPECT_FLOAT_EQ(panel.keyTrace[2], -30.0f);
    EXPECT_NEAR(panel.keyTracePhase, 0.5, 1e-6);

    // Within a point the highest level wins.
    panel.pushKeyLevel(-8.0f, 0.004f);
    panel.pushKeyLevel(-50.0f, 0.001f);
    EXPECT_EQ(panel.keyTraceWrite, 4);
    EXPECT_FLOAT_EQ(panel.keyTrace[3], -8.0f);

    // 8 seconds of 10 ms pushes fill the ring once round, one point each.
    for (int i = 0; i < CompPanel::keyTraceSize; ++i)
        panel.pushKeyLevel(-40.0f, 0.01f);
    // A full round brings the index back to 4. Slot 3 is the last one written, and -40 in place of
    // -8 shows that the round reached it.
    EXPECT_EQ(panel.keyTraceWrite, 4);
    EXPECT_FLOAT_EQ(panel.keyTrace[3], -40.0f);
}

TEST_F(PanelMeters, KeyLevelsRepaintTheDrawerOnlyWhenTheSidechainPageShows)
{
    // With the drawer closed the trace and the readout still collect their data, but no stale flag
    // is raised, so the ticks have nothing to paint.
    for (int i = 0; i < 10; ++i)
        panel.pushKeyLevel(-10.0f - (float)i, 0.01f);
    EXPECT_EQ(panel.keyTraceWrite, 10);
    EXPECT_FLOAT_EQ(panel.keyReadoutDb, -10.0f);
    EXPECT_FALSE(panel.pictureStale || panel.readoutStale);
    tick(panel, 3);
    EXPECT_TRUE(panel.repaints.empty());

    panel.setDrawer(true, 0);
    panel.repaints.clear();
    panel.pushKeyLevel(-3.0f, 0.01f);
    EXPECT_TRUE(panel.pictureStale);
    EXPECT_TRUE(panel.readoutStale);
    // The first tick after the flags were raised is skipped; data arriving meanwhile waits with them.
    tick(panel, 1);
    panel.pushKeyLevel(-4.0f, 0.01f);
    EXPECT_TRUE(panel.repaints.empty());
    tick(panel, 1);
    EXPECT_EQ(panel.repaints, (std::vector<Rect>{pictureArea, keyReadoutArea}));
    EXPECT_FALSE(panel.pictureStale || panel.readoutStale);

    panel.setDrawer(true, 1);
    panel.repaints.clear();
    panel.pushKeyLevel(-2.0f, 0.01f);
    tick(panel, 2);
    EXPECT_TRUE(panel.repaints.empty());
}

// A position above 1 is clamped, so 1.7 is stored as 1.0 and pushing 1.0 again changes nothing and
// leaves the picture alone. With the power off, a new position is still stored but does not mark
// the picture as stale.
TEST_F(PanelMeters, TheDuckPositionRepaintsThePictureOfARunningDuck)
{
    panel.setDrawer(true, 1);
    panel.setDuck(true, 1, 0);
    panel.repaints.clear();
    panel.pushDuckPosition(1.7f, true);
    EXPECT_FLOAT_EQ(panel.duckPosition, 1.0f);
    EXPECT_TRUE(panel.duckLive);
    EXPECT_TRUE(panel.pictureStale);
    tick(panel, 2);
    EXPECT_EQ(panel.repaints, std::vector<Rect>{pictureArea});

    panel.repaints.clear();
    panel.pushDuckPosition(1.0f, true);
    EXPECT_FALSE(panel.pictureStale);
    panel.setPower(false);
    panel.repaints.clear();
    panel.pushDuckPosition(0.25f, false);
    EXPECT_FLOAT_EQ(panel.duckPosition, 0.25f);
    EXPECT_FALSE(panel.pictureStale);
}

TEST_F(PanelMeters, TheAccentFadesInTenTicksAndTurnsBackFromWhereItIs)
{
    // A panel on screen animates the accent; the switch is set as its setter does for a showing panel.
    panel.extKeyOn = true;
    panel.repaints.clear();
    for (int i = 1; i <= 10; ++i)
    {
        // Nine steps reach 0.9375, and the tenth would pass 1 and is clamped. Every one of these
        // ticks repaints the whole panel; once the fade has arrived, ticks paint nothing.
        tick(panel, 1);
        EXPECT_NEAR(panel.accentFade, std::min(1.0f, 0.10416667f * (float)i), 1e-6f) << i;
    }
    EXPECT_FLOAT_EQ(panel.accentFade, 1.0f);
    EXPECT_EQ(panel.repaints, std::vector<Rect>(10, panel.getLocalBounds()));
    panel.repaints.clear();
    tick(panel, 3);
    EXPECT_TRUE(panel.repaints.empty());

    panel.extKeyOn = false;
    tick(panel, 5);
    const float halfway = panel.accentFade;
    // Five steps down leave about 0.479. Turning back continues from there to 0.583 instead of
    // jumping to an end, and five more steps are enough to reach the clamp at 1.
    EXPECT_NEAR(halfway, 1.0f - 5.0f * 0.10416667f, 1e-6f);
    panel.extKeyOn = true;
    tick(panel, 1);
    EXPECT_NEAR(panel.accentFade, halfway + 0.10416667f, 1e-6f);
    tick(panel, 5);
    EXPECT_FLOAT_EQ(panel.accentFade, 1.0f);
}

TEST_F(PanelMeters, TheFullRepaintComesFiveTicksAfterTheLastResize)
{
    panel.resized();
    tick(panel, 3);
    // The second resize restarts the count. Four ticks after it are seven after the first, so a
    // repaint counted from the first would already have shown up.
    panel.resized();
    tick(panel, 4);
    EXPECT_TRUE(panel.repaints.empty());
    tick(panel, 1);
    EXPECT_EQ(panel.repaints, std::vector<Rect>{whole});
    tick(panel, 10);
    EXPECT_EQ(panel.repaints.size(), 1u);
}

TEST_F(PanelMeters, TheFocusAgesExceptWhileItsKnobIsHeldAndRepaintsTheSetupRowOnce)
{
    panel.setupOpen = true;
    panel.focusSlot = 2;
    panel.focusAge = 0;
    // The press is set directly, without a mouse event. While the held slot is the focused one,
    // the age stays at 0 however many ticks pass.
    panel.pressHit = {CompPanel::Zone::valueSlot, 2};
    tick(panel, 60);
    EXPECT_EQ(panel.focusAge, 0);

    // Holding another knob does not stop the focus ageing.
    panel.pressHit = {CompPanel::Zone::valueSlot, 3};
    tick(panel, 44);
    EXPECT_EQ(panel.focusAge, 44);
    EXPECT_TRUE(panel.repaints.empty());
    // The 45th tick ends the focus and repaints the row that showed its value. The age then stays
    // at 45, so later ticks do not repaint the row again.
    tick(panel, 1);
    EXPECT_EQ(panel.focusAge, 45);
    EXPECT_EQ(panel.repaints, std::vector<Rect>{setupFocusArea});
    tick(panel, 30);
    EXPECT_EQ(panel.focusAge, 45);
    EXPECT_EQ(panel.repaints.size(), 1u);
}

TEST_F(PanelMeters, TheFocusExpiresWithoutRepaintWhileTheSetupPageIsClosed)
{
    panel.focusSlot = 5;
    // Five of the ten ticks reach the limit of 45 and the rest leave it there. With the setup page
    // closed there is no row to refresh.
    panel.focusAge = 40;
    tick(panel, 10);
    EXPECT_EQ(panel.focusAge, 45);
    EXPECT_TRUE(panel.repaints.empty());
}
} // namespace
