/*
 * Drives an audio compressor panel with simulated mouse input and checks the callbacks it logs,
 * the state it keeps, the areas it repaints and the cursor it shows. Most tests are tables: a row
 * arranges the panel, open sizes it and empties the log, PanelMouse sends the gesture, and the
 * strings in CallbackLog are compared with those in the row. The rows of a test share one panel,
 * so whatever a row leaves behind reaches the next one unless the loop resets it. Wheel timing
 * runs on the panel's nowMs, which the test moves by hand.
 */
#include "PanelMouseSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using mirl::CompPanel;
using mirl::test::CallbackLog;
using mirl::test::ClockedPanel;
using mirl::test::PanelMouse;
using Zone = CompPanel::Zone;
using Calls = std::vector<std::string>;
using Point = juce::Point<float>;
using Arrange = std::function<void(CompPanel&)>;

const Arrange asOpened = [](CompPanel&) {};
const Arrange setupOpen = [](CompPanel& p) { p.setupOpen = true; };
// The second argument picks the page: 0 shows the sidechain controls, 1 the duck controls.
const Arrange sidechainPage = [](CompPanel& p) { p.setDrawer(true, 0); };
const Arrange duckPage = [](CompPanel& p) { p.setDrawer(true, 1); };

const juce::ModifierKeys shift{juce::ModifierKeys::shiftModifier};

// Well below the smallest change tested here, a fine wheel step of 0.0015, yet wide enough for
// float rounding in sums such as 0.5 + 1/150.
constexpr float valueTolerance = 1.0e-5f;

// The mouse and the log both bind to the panel, so the panel has to be declared first; it is then
// also destroyed last. GoogleTest builds a new fixture for each TEST_F, so state can pass between
// the rows of a table but not between tests.
class PanelGestures : public testing::Test
{
protected:
    // Call this after arranging the panel and before the gesture: clearing the log last keeps
    // calls caused by the arrangement or the resize out of the comparison.
    void open(int width = 1072)
    {
        // Keeps the proportions of 1072 by 452, so 2144 gives a height of 904. The multiplication
        // has to come first, because width / 1072 in integers would cut the fraction off.
        panel.setSize(width, width * 452 / 1072);
        log.clear();
    }

    ClockedPanel panel;
    PanelMouse mouse{panel};
    CallbackLog log{panel};
};

// An offset from the press point, not from the previous move: {95, 0} followed by {190, 0} ends
// 190 pixels away, not 285. A positive dy points down the screen, and fine holds Shift for that
// move.
struct Move
{
    float dx, dy;
    bool fine = false;
};

// start and expected are values of params[slot] in the range 0 to 1. changes is the number of
// change calls between begin and end, which is 0 when the gesture leaves the value alone.
struct DragCase
{
    const char* name;
    Arrange arrange;
    int slot;
    float start;
    Point press;
    std::vector<Move> moves;
    float expected;
    int changes;
};

// A value moves by (dx - dy) / distance, where the distance is 190 pixels for slot 0 and 150 for
// the other slots tried. So 45 left and 30 up is -15 pixels, which takes 0.1 from 0.5. Shift cuts
// the movement to a fifth: 95 / 190 * 0.2 = 0.1. The dead zone swallows two pixels, but the third
// applies the whole offset, 3 / 150 = 0.02. Once it is passed it stays passed, so going back to 1
// pixel leaves 1 / 150.
TEST_F(PanelGestures, ValueDragsHaveADeadZoneAndTravelTheirRangeOverFixedDistances)
{
    const Arrange cleanSetup = [](CompPanel& p)
    {
        p.setupOpen = true;
        p.setMode(mirl::Mode::Clean, "CLEAN", true);
    };
    const DragCase cases[] = {
        {"a click without moving", asOpened, 0, 0.7f, {390, 144}, {}, 0.7f, 0},
        {"two pixels change nothing", asOpened, 2, 0.5f, {656, 184}, {{2, 0}, {1, -1}}, 0.5f, 0},
        {"the third pixel applies all three", asOpened, 2, 0.5f, {656, 184}, {{2, 0}, {3, 0}}, 0.52f, 1},
        {"past the dead zone one pixel counts",
         asOpened,
         2,
         0.5f,
         {656, 184},
         {{3, 0}, {1, 0}},
         0.5f + 1.0f / 150.0f,
         2},
        {"threshold half way at 95 pixels", asOpened, 0, 0.0f, {390, 144}, {{95, 0}}, 0.5f, 1},
        {"threshold 0 to 1 over 190 pixels", asOpened, 0, 0.0f, {390, 144}, {{95, 0}, {190, 0}}, 1.0f, 2},
        {"beyond the end clamps", asOpened, 0, 0.9f, {390, 144}, {{190, 0}}, 1.0f, 1},
        {"at the end nothing changes", asOpened, 0, 1.0f, {390, 144}, {{20, 0}}, 1.0f, 0},
        {"95 up with Shift adds 0.1", asOpened, 0, 0.5f, {390, 144}, {{0, -95, true}}, 0.6f, 1},
        {"45 left and 30 up take 0.1", asOpened, 2, 0.5f, {656, 184}, {{-45, -30}}, 0.4f, 1},
        {"down lowers", asOpened, 6, 1.0f, {944, 184}, {{0, 75}}, 0.5f, 1},
        {"ratio field", asOpened, 1, 0.5f, {546, 88}, {{30, 0}}, 0.7f, 1},
        {"setup field", cleanSetup, 9, 0.0f, {550, 75}, {{15, 0}}, 0.1f, 1},
        {"drawer value", sidechainPage, 7, 0.0f, {270, 355}, {{0, -15}}, 0.1f, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undoes the page and drawer of the previous row before the new arrangement runs. The
        // focus goes back to -1 further down, so that a slot focused by an earlier row cannot
        // satisfy the focus check.
        panel.setupOpen = false;
        panel.setDrawer(false, 0);
        c.arrange(panel);
        panel.params[(size_t)c.slot].value = c.start;
        panel.focusSlot = -1;
        open();

        mouse.down(c.press);
        Move last{0, 0};
        for (const auto& move : c.moves)
        {
            mouse.dragBy(move.dx, move.dy, move.fine ? shift : juce::ModifierKeys{});
            last = move;
        }
        // Releases at the last offset, so the release adds no movement of its own. In a row
        // without moves this is the press point.
        mouse.upBy(last.dx, last.dy);

        const auto slot = std::to_string(c.slot);
        // begin and end are expected even for a plain click. A change call belongs only to a move
        // that alters the value, which is why dragging up from 1.0 logs none.
        Calls expected{"begin " + slot};
        expected.insert(expected.end(), (size_t)c.changes, "change " + slot);
        expected.push_back("end " + slot);
        EXPECT_EQ(log.calls, expected);
        EXPECT_NEAR(panel.params[(size_t)c.slot].value, c.expected, valueTolerance);
        // A row without a change call has reported no value to compare.
        if (c.changes > 0)
        {
            EXPECT_NEAR(log.lastChange[c.slot], c.expected, valueTolerance);
        }
        // Pressing a slot from 0 to 6 gives it the focus; the drawer value in slot 7 and the setup
        // field in slot 9 leave the focus at -1.
        EXPECT_EQ(panel.focusSlot, c.slot <= 6 ? c.slot : -1);
        // The release has to forget the press, because a press that is still held blocks the wheel
        // and stops the focus from ageing.
        EXPECT_EQ(panel.pressHit.zone, Zone::none);
    }
}

// depth and length are the final values expected in params 12 and 13, which start at 0.5 and
// 0.375. The shape stands before the rate here, while setDuck takes the rate first.
struct DuckDragCase
{
    const char* name;
    int width, shape, rate;
    Move move;
    float depth, length;
};

TEST_F(PanelGestures, TheDuckPictureDragsDepthDownAndLengthRight)
{
    // At 1/4 the duck starts 0.012 of a cycle early; SOFT always 0.125.
    const float span = 0.988f * 580.0f * 0.8f;
    // With 0.125 of the cycle taken by the lead-in, 0.875 remains: 406 pixels against about 458.4
    // for span. The same 46 pixels therefore add 0.113 for SOFT and 0.100 otherwise.
    const float softSpan = 0.875f * 580.0f * 0.8f;
    // Depth changes by 1 over 120 pixels, so 12 down add 0.1 and 24 up take 0.2. The two axes
    // clamp separately: 600 left ends at length 0 while 120 down ends at depth 1. At width 2144
    // the offsets double to 92 and 24 and must give the same values as 46 and 12 at 1072.
    const DuckDragCase cases[] = {
        {"down and right", 1072, 0, 1, {46.0f, 12}, 0.6f, 0.375f + 46.0f / span},
        {"SOFT keeps its lead-in", 1072, 4, 1, {46.0f, 12}, 0.6f, 0.375f + 46.0f / softSpan},
        {"Shift for fine", 1072, 0, 1, {46.0f, 12, true}, 0.52f, 0.375f + 0.2f * 46.0f / span},
        {"up and left", 1072, 0, 1, {-46.0f, -24}, 0.3f, 0.375f - 46.0f / span},
        {"clamped at both ends", 1072, 0, 1, {-600, 120}, 1.0f, 0.0f},
        {"in design units at twice the width", 2144, 0, 1, {92.0f, 24}, 0.6f, 0.375f + 46.0f / span},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        panel.setDrawer(true, 1);
        panel.setDuck(true, c.rate, c.shape);
        panel.params[12].value = 0.5f;
        panel.params[13].value = 0.375f;
        open(c.width);

        mouse.down({600, 380});
        // Stops half way first. Offsets count from the press, so the second move has to end at the
        // full distance and not at one and a half times it.
        mouse.dragBy(c.move.dx / 2.0f, c.move.dy / 2.0f, c.move.fine ? shift : juce::ModifierKeys{});
        mouse.dragBy(c.move.dx, c.move.dy, c.move.fine ? shift : juce::ModifierKeys{});
        mouse.upBy(c.move.dx, c.move.dy);

        EXPECT_NEAR(panel.params[12].value, c.depth, valueTolerance);
        EXPECT_NEAR(panel.params[13].value, c.length, valueTolerance);
        // Protects the iterator arithmetic below, which would leave the vector if fewer than two
        // calls were logged. One press opens both gestures and one release closes both, with depth
        // first each time; the change calls in between are not counted.
        ASSERT_GE(log.calls.size(), 4u);
        EXPECT_EQ(Calls(log.calls.begin(), log.calls.begin() + 2), (Calls{"begin 12", "begin 13"}));
        EXPECT_EQ(Calls(log.calls.end() - 2, log.calls.end()), (Calls{"end 12", "end 13"}));
        EXPECT_NEAR(log.lastChange[12], c.depth, valueTolerance);
        EXPECT_NEAR(log.lastChange[13], c.length, valueTolerance);
    }
}

// pressX and slideX are absolute x positions, unlike the offsets in Move. An empty slideX means
// that the release happens where the press was.
struct RatioCase
{
    const char* name;
    float pressX;
    std::vector<float> slideX;
    Calls expected;
};

// A key is reported on press, without begin or end, and a slide reports a key when it enters it:
// 510 and 508 stay inside the key pressed at 504. The last two rows both choose 2:1 with no reset
// between them, so a press reports its key even if it was the last one chosen.
TEST_F(PanelGestures, RatioKeysSelectOnPressAndWhileSliding)
{
    const RatioCase cases[] = {
        {"press at 520.8 selects 4:1", 520.8f, {}, {"ratio 4"}},
        {"sliding to 600 passes 10:1 and ends at 100:1",
         520.8f,
         {537.6f, 600.0f},
         {"ratio 4", "ratio 10", "ratio 100"}},
        {"sliding beyond the housing to the left stays at 2:1", 504.0f, {450.0f}, {"ratio 2"}},
        {"sliding within a key selects it once", 504.0f, {510.0f, 508.0f}, {"ratio 2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        open();
        panel.focusSlot = -1;
        mouse.down({c.pressX, 180});
        for (const float x : c.slideX)
            mouse.dragTo({x, 180});
        mouse.upAt({c.slideX.empty() ? c.pressX : c.slideX.back(), 180});
        EXPECT_EQ(log.calls, c.expected);
        EXPECT_EQ(panel.focusSlot, 1);
    }
}

// The last three members have defaults, so a row can stop early. A {} in the place of check makes
// an empty function, which the loop tests before calling; rows use it to reach mods and clicks
// behind it.
struct ReleaseCase
{
    const char* name;
    Arrange arrange;
    Point at;
    Calls expected;
    std::function<void(const CompPanel&)> check = nullptr;
    juce::ModifierKeys mods = {};
    int clicks = 1;
};

// Gives each row the same switches, pages and slot 11, whatever the row before did. It does not
// itself set the other values, the focus, the clock or the collected wheel travel, so a test that
// depends on those has to set them.
void resetPanel(CompPanel& p)
{
    p.setupOpen = false;
    p.setMode(mirl::Mode::Bus, "BUS", false);
    p.setDrawer(false, 0);
    p.setDuck(false, 1, 0);
    p.setExternalKey(false, false);
    p.setAutoRelease(true);
    p.setAutoMakeup(false);
    p.setPower(true);
    p.setRms(false);
    p.kneeOn = true;
    p.setHighQuality(true);
    p.setParam(11, 1.0f, "Off");
}

TEST_F(PanelGestures, ButtonsAndSwitchesActOnReleaseOverTheirZone)
{
    const Arrange clean = [](CompPanel& p)
    {
        p.setupOpen = true;
        p.setMode(mirl::Mode::Clean, "CLEAN", true);
    };
    const Arrange duckOffAtEighth = [](CompPanel& p)
    {
        p.setDrawer(true, 1);
        p.setDuck(false, 0, 0);
    };
    const Arrange duckOn = [](CompPanel& p)
    {
        p.setDrawer(true, 1);
        p.setDuck(true, 1, 0);
    };
    const Arrange extOn = [](CompPanel& p)
    {
        p.setDrawer(true, 0);
        p.setExternalKey(true, true);
    };
    const Arrange sidechainDucking = [](CompPanel& p)
    {
        p.setDrawer(true, 0);
        p.setDuck(true, 1, 0);
    };
    // On the mode name, Shift, Ctrl and the right button each turn the step forward into a step
    // back.
    const juce::ModifierKeys ctrl{juce::ModifierKeys::ctrlModifier};
    const juce::ModifierKeys right{juce::ModifierKeys::rightButtonModifier};

    // Choosing what is already set logs nothing. With ducking off, a rate segment also switches
    // ducking on, and the rate comes first: starting at 1/8, the 1/4 segment logs "duckrate 1" and
    // "duck 1", while the 1/8 segment logs just "duck 1". The setup chip changes the panel's own
    // state without a callback, so its row relies on the check function. The x for LATE is 63 + 58
    // * 2 + 20 = 199, which lies 20 pixels into the third shape button.
    const ReleaseCase cases[] = {
        {"auto release",
         asOpened,
         {754, 250},
         {"autorelease 0"},
         [](const CompPanel& p) { EXPECT_FALSE(p.autoRelease); }},
        {"auto makeup",
         asOpened,
         {852, 250},
         {"automakeup 1"},
         [](const CompPanel& p) { EXPECT_TRUE(p.autoMakeup); }},
        {"bypass", asOpened, {944, 250}, {"power 0"}, [](const CompPanel& p) { EXPECT_FALSE(p.power); }},
        {"mode arrow left", asOpened, {320, 49}, {"mode -1"}},
        {"mode arrow right", asOpened, {460, 49}, {"mode +1"}},
        {"mode name", asOpened, {390, 49}, {"mode +1"}},
        {"mode name with Shift", asOpened, {390, 49}, {"mode -1"}, {}, shift},
        {"mode name with Ctrl", asOpened, {390, 49}, {"mode -1"}, {}, ctrl},
        {"mode name with the right button", asOpened, {390, 49}, {"mode -1"}, {}, right},
        {"setup chip opens the page",
         asOpened,
         {940, 52},
         {},
         [](const CompPanel& p)
         {
             EXPECT_TRUE(p.setupOpen);
             // Opening the page sets the age straight to its expired value, so a focus from before
             // does not show in the top row of the page.
             EXPECT_EQ(p.focusAge, CompPanel::focusExpired);
         }},
        {"detector RMS in CLEAN",
         clean,
         {560, 115},
         {"rms 1"},
         [](const CompPanel& p) { EXPECT_TRUE(p.rms); }},
        {"detector already PEAK", clean, {520, 115}, {}},
        {"detector outside CLEAN",
         setupOpen,
         {560, 115},
         {},
         [](const CompPanel& p) { EXPECT_FALSE(p.rms); }},
        {"knee HARD", setupOpen, {630, 115}, {"knee 0"}, [](const CompPanel& p) { EXPECT_FALSE(p.kneeOn); }},
        {"knee already SOFT", setupOpen, {670, 115}, {}},
        {"quality PERF",
         setupOpen,
         {750, 115},
         {"hq 0"},
         [](const CompPanel& p) { EXPECT_FALSE(p.highQuality); }},
        {"sidechain opens the drawer", asOpened, {390, 250}, {"drawer 1 0"}},
        {"sidechain on an even click count", asOpened, {390, 250}, {}, {}, {}, 2},
        {"page chip", sidechainPage, {160, 323}, {"drawer 1 1"}},
        {"drawer status switches pages", sidechainDucking, {340, 323}, {"drawer 1 1"}},
        {"drawer status on an even click count", sidechainDucking, {340, 323}, {}, {}, {}, 2},
        {"ext ON", sidechainPage, {120, 362}, {"extkey 1"}},
        {"ext ON while on", extOn, {120, 362}, {}},
        {"ext OFF while on", extOn, {80, 362}, {"extkey 0"}},
        {"rate 1/4 with ducking off",
         duckOffAtEighth,
         {131, 362},
         {"duckrate 1", "duck 1"},
         [](const CompPanel& p)
         {
             EXPECT_TRUE(p.duckOn);
             EXPECT_EQ(p.duckRate, 1);
         }},
        {"rate 1/8 with ducking off at 1/8", duckOffAtEighth, {100, 362}, {"duck 1"}},
        {"rate OFF keeps the rate",
         duckOn,
         {75, 362},
         {"duck 0"},
         [](const CompPanel& p)
         {
             EXPECT_FALSE(p.duckOn);
             EXPECT_EQ(p.duckRate, 1);
         }},
        {"rate 1/2 with ducking on", duckOn, {155, 362}, {"duckrate 2"}},
        {"rate OFF with ducking off", duckOffAtEighth, {75, 362}, {}},
        {"shape LATE", duckOn, {63 + 58 * 2 + 20, 410}, {"duckshape 2"}},
        {"shape already SMOOTH", duckOn, {80, 410}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        resetPanel(panel);
        c.arrange(panel);
        open();
        mouse.click(c.at, c.mods, c.clicks);
        EXPECT_EQ(log.calls, c.expected);
        if (c.check)
            c.check(panel);
    }
}

TEST_F(PanelGestures, StatusWordsOpenWhereTheirSettingLives)
{
    struct Case
    {
        const char* word;
        // 0 stands for the setup page, 1 for the sidechain page of the drawer and 2 for its duck
        // page.
        int target;
        Calls expected;
        bool setupOpenAfter;
    };
    const Case cases[] = {
        {"RANGE", 0, {}, true}, {"SC HPF", 1, {"drawer 1 0"}, false}, {"DUCK", 2, {"drawer 1 1"}, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.word);
        resetPanel(panel);
        // These three settings bring up the three status words, one for each target; the ASSERT on
        // the count relies on that.
        panel.setParam(11, 0.5f, "12.0 dB");
        panel.setParam(7, 0.3f, "120 Hz");
        panel.setDuck(true, 1, 0);
        open();
        // Taken before the click and kept for the loop, since the click can open a page. Clicking
        // the centre of the reported hit box keeps the test independent of where the words are
        // laid out.
        const auto words = panel.statusWords();
        ASSERT_EQ(words.count, 3);
        for (int i = 0; i < words.count; ++i)
            if (words.words[(size_t)i].target == c.target)
                mouse.click(words.words[(size_t)i].hitBox.getCentre());
        EXPECT_EQ(log.calls, c.expected);
        EXPECT_EQ(panel.setupOpen, c.setupOpenAfter);
        EXPECT_EQ(panel.drawerOpen, c.target != 0);
    }
}

struct MissCase
{
    const char* name;
    Arrange arrange;
    Point press, release;
};

// A control acts only when press and release hit the same zone. The rows try both directions, from
// a control to the metal and from the metal to a control, as well as pairs of neighbours such as
// two rate segments.
TEST_F(PanelGestures, APressReleasedOverAnotherZoneDoesNothing)
{
    const Point metal{300, 150};
    const MissCase cases[] = {
        {"bypass released on the metal", asOpened, {944, 250}, metal},
        {"metal released on bypass", asOpened, metal, {944, 250}},
        {"auto release released on auto makeup", asOpened, {754, 250}, {852, 250}},
        {"mode arrow left released on the right arrow", asOpened, {320, 49}, {460, 49}},
        {"sidechain released outside", asOpened, {390, 250}, {390, 270}},
        {"metal released on sidechain", asOpened, metal, {390, 250}},
        {"page chip released on the other chip", sidechainPage, {160, 323}, {100, 323}},
        {"setup chip released on the display", asOpened, {940, 52}, {700, 52}},
        {"one rate segment released on another", duckPage, {131, 362}, {155, 362}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        resetPanel(panel);
        c.arrange(panel);
        // Read after the arrangement, because the rows for the page chip and the rate segments
        // start with the drawer open.
        const bool drawerWasOpen = panel.drawerOpen;
        const int pageBefore = panel.drawerPage;
        open();
        mouse.down(c.press);
        mouse.upAt(c.release);
        EXPECT_EQ(log.calls, Calls{});
        EXPECT_TRUE(panel.power);
        EXPECT_TRUE(panel.autoRelease);
        EXPECT_FALSE(panel.setupOpen);
        EXPECT_EQ(panel.drawerOpen, drawerWasOpen);
        EXPECT_EQ(panel.drawerPage, pageBefore);
    }
}

// The second click carries an even click count. The sidechain button ignores it, so the drawer
// stays open, while bypass acts on both clicks and ends where it began. A value completes begin
// and end for both clicks, and its reset follows the second end, outside either gesture.
TEST_F(PanelGestures, DoubleClicks)
{
    struct Case
    {
        const char* name;
        Arrange arrange;
        Point at;
        Calls expected;
        bool drawerOpenAfter;
    };
    const Case cases[] = {
        {"sidechain opens the drawer and leaves it open", asOpened, {390, 250}, {"drawer 1 0"}, true},
        {"a value resets after two gestures",
         asOpened,
         {656, 184},
         {"begin 2", "end 2", "begin 2", "end 2", "reset 2"},
         false},
        {"the duck picture resets depth and length",
         duckPage,
         {600, 380},
         {"begin 12", "begin 13", "end 12", "end 13", "begin 12", "begin 13", "end 12", "end 13", "reset 12",
          "reset 13"},
         true},
        {"a button toggles twice", asOpened, {944, 250}, {"power 0", "power 1"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        resetPanel(panel);
        c.arrange(panel);
        open();
        mouse.doubleClick(c.at);
        EXPECT_EQ(log.calls, c.expected);
        EXPECT_EQ(panel.drawerOpen, c.drawerOpenAfter);
    }
}

// afterMs is added to the panel's clock before the step is sent, so it is the gap since the
// previous step.
struct WheelStep
{
    Point at;
    float delta;
    juce::uint32 afterMs = 0;
    bool smooth = false;
    bool inertial = false;
    bool fine = false;
};

struct WheelCase
{
    const char* name;
    std::vector<WheelStep> steps;
    Calls expected;
    // -1 marks a row that works on no value; the loop then neither sets nor checks one.
    int slot = -1;
    float start = 0.0f, expectedValue = 0.0f;
};

TEST_F(PanelGestures, WheelStepsModesAndValues)
{
    const Point mode{390, 49};
    const Point attack{656, 184};
    const Point threshold{390, 144};
    // A value moves by 0.15 times the delta, but by at least 0.006: 0.05 gives 0.0075, while 0.01
    // would give 0.0015 and is raised to 0.006. Shift takes a fifth after that minimum, so 0.0075
    // becomes 0.0015 and is not raised again.
    const WheelCase cases[] = {
        {"two notches 100 ms apart step once", {{mode, 1.0f}, {mode, 1.0f, 100}}, {"mode -1"}},
        {"notches 141 ms apart step twice", {{mode, 1.0f}, {mode, 1.0f, 141}}, {"mode -1", "mode -1"}},
        {"a notch down steps forward", {{mode, -1.0f}}, {"mode +1"}},
        {"a notch on an arrow steps too", {{{460, 49}, -0.5f}}, {"mode +1"}},
        {"smooth travel steps at 0.1",
         {{mode, 0.04f, 0, true}, {mode, 0.04f, 0, true}, {mode, 0.04f, 0, true}},
         {"mode -1"}},
        {"a reversing swipe discards its travel",
         {{mode, 0.06f, 0, true}, {mode, -0.05f, 0, true}, {mode, -0.04f, 0, true}, {mode, -0.02f, 0, true}},
         {"mode +1"}},
        {"inertial movement is ignored", {{mode, 0.5f, 0, true, true}, {attack, 0.5f, 0, true, true}}, {}},
        {"0.05 on a value adds 0.0075",
         {{attack, 0.05f}},
         {"begin 2", "change 2", "end 2"},
         2,
         0.5f,
         0.5075f},
        {"0.01 adds the minimum 0.006", {{attack, 0.01f}}, {"begin 2", "change 2", "end 2"}, 2, 0.5f, 0.506f},
        {"a negative delta lowers", {{attack, -0.05f}}, {"begin 2", "change 2", "end 2"}, 2, 0.5f, 0.4925f},
        {"Shift for fine",
         {{attack, 0.05f, 0, false, false, true}},
         {"begin 2", "change 2", "end 2"},
         2,
         0.5f,
         0.5015f},
        {"a zero delta does nothing", {{attack, 0.0f}}, {}, 2, 0.5f, 0.5f},
        {"at the top a gesture without change", {{threshold, 0.3f}}, {"begin 0", "end 0"}, 0, 1.0f, 1.0f},
        {"off every control", {{{300, 150}, 1.0f}}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        resetPanel(panel);
        // Drops travel left over from a smooth row. The extra second on the clock keeps the first
        // notch of this row from being taken for a quick repeat of the last one.
        panel.wheelAccum = 0.0f;
        panel.nowMs += 1000;
        if (c.slot >= 0)
            panel.params[(size_t)c.slot].value = c.start;
        open();
        for (const auto& step : c.steps)
        {
            panel.nowMs += step.afterMs;
            mouse.wheel(step.at, step.delta, step.smooth, step.inertial,
                        step.fine ? shift : juce::ModifierKeys{});
        }
        EXPECT_EQ(log.calls, c.expected);
        if (c.slot >= 0)
        {
            EXPECT_NEAR(panel.params[(size_t)c.slot].value, c.expectedValue, valueTolerance);
        }
    }
}

// The press on slot 3 has opened its gesture, and the wheel must put nothing between that begin
// and end, neither for slot 2 nor for the mode. In the second half no press is held: a left button
// in the modifiers of the wheel event is enough for a refusal.
TEST_F(PanelGestures, TheWheelIsRefusedDuringAPress)
{
    open();
    mouse.down({754, 184});
    mouse.wheel({656, 184}, 0.5f);
    mouse.wheel({390, 49}, 1.0f);
    mouse.upAt({754, 184});
    EXPECT_EQ(log.calls, (Calls{"begin 3", "end 3"}));

    log.clear();
    mouse.wheel({656, 184}, 0.5f, false, false, juce::ModifierKeys{juce::ModifierKeys::leftButtonModifier});
    EXPECT_EQ(log.calls, Calls{});
}

// The rows form one path of the pointer, so their order matters and the panel is not reset between
// them. "over the body", for example, expects the picture because the pointer is just leaving it.
// When one hovered area gives way to another, the one being left is repainted first.
TEST_F(PanelGestures, HoverRepaintsOnlyTheShapeColumnAndThePicture)
{
    using Rect = juce::Rectangle<int>;
    // These areas hold for a panel 1072 wide, the default width of open.
    const auto& column = mirl::test::areasAt1072::drawerColumn;
    const auto& picture = mirl::test::areasAt1072::pictureDirty;
    struct Case
    {
        const char* name;
        std::function<void(PanelMouse&)> act;
        std::vector<Rect> repaints;
    };
    const Case cases[] = {
        {"onto a shape button",
         [](PanelMouse& m) {
             m.move({80, 410});
         },
         {column}},
        {"to the next shape button",
         [](PanelMouse& m) {
             m.move({140, 410});
         },
         {column}},
        {"from a shape button to the picture",
         [](PanelMouse& m) {
             m.move({600, 380});
         },
         {column, picture}},
        {"within the picture",
         [](PanelMouse& m) {
             m.move({700, 390});
         },
         {}},
        {"over the body",
         [](PanelMouse& m) {
             m.move({656, 184});
         },
         {picture}},
        {"over other controls",
         [](PanelMouse& m) {
             m.move({944, 250});
         },
         {}},
        {"onto the picture and out of the panel",
         [](PanelMouse& m)
         {
             m.move({600, 380});
             m.exit();
         },
         {picture, picture}},
    };
    resetPanel(panel);
    panel.setDrawer(true, 1);
    open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        panel.repaints.clear();
        c.act(mouse);
        EXPECT_EQ(panel.repaints, c.repaints);
    }
}

TEST_F(PanelGestures, TheCursorShowsWhatAZoneDoes)
{
    struct Case
    {
        const char* name;
        Point at;
        juce::MouseCursor::StandardCursorType cursor;
    };
    const Case cases[] = {
        {"metal", {300, 150}, juce::MouseCursor::NormalCursor},
        {"knob", {656, 184}, juce::MouseCursor::UpDownResizeCursor},
        {"duck picture", {600, 380}, juce::MouseCursor::UpDownLeftRightResizeCursor},
        {"button", {944, 250}, juce::MouseCursor::PointingHandCursor},
        {"shape button", {80, 410}, juce::MouseCursor::PointingHandCursor},
    };
    resetPanel(panel);
    // The picture and the shape buttons can be hit only while the duck page is open.
    panel.setDrawer(true, 1);
    open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        mouse.move(c.at);
        EXPECT_TRUE(panel.getMouseCursor() == c.cursor);
    }
}
} // namespace
