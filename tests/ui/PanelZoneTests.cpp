/*
 * Pins down which control zoneAt() reports for a design point, in tables of points placed on and
 * just beyond the edges of each control. Each case names a panel state; check() applies it with
 * arrange(), asks for the zone and compares the result as text, so a failure reads like "valueSlot
 * 2" against "none -1". Areas are half open: the left and top edges belong to a control, the right
 * and bottom edges do not, which is why many inside points end in .9. Knobs are discs whose rim
 * counts as inside. Where a box depends on text width, the test measures it on a panel of the same
 * size first.
 */
#include "CompPanel.h"
#include "JuceCompat.h"

#include <gtest/gtest.h>

namespace
{
using mirl::CompPanel;
using Zone = CompPanel::Zone;
using Hit = CompPanel::Hit;

enum class Drawer
{
    closed,
    sidechain,
    duck
};

// What arrange() applies before a lookup. The defaults give the main page with the drawer closed,
// so a case spells out only what differs.
struct State
{
    bool setupOpen = false;
    bool clean = false;
    Drawer drawer = Drawer::closed;
    bool duckOn = false;
    bool rangeOn = false;
};

const State mainPage{};
const State setupPage{true, false};
const State setupClean{true, true};
const State sidechainPage{false, false, Drawer::sidechain};
const State duckPage{false, false, Drawer::duck};

// Sets each field of the state, including those that are off, because check() reuses one panel and
// a setting from the previous case would otherwise leak into the next.
void arrange(CompPanel& panel, const State& state)
{
    panel.setupOpen = state.setupOpen;
    panel.setMode(state.clean ? mirl::Mode::Clean : mirl::Mode::Bus, state.clean ? "CLEAN" : "BUS",
                  state.clean);
    // Page 1 is the duck page and page 0 the sidechain page; a closed drawer is also given page 0.
    panel.setDrawer(state.drawer != Drawer::closed, state.drawer == Drawer::duck ? 1 : 0);
    panel.setDuck(state.duckOn, 1, 0);
    // Slot 11 is the range: the value 1.0 stands for "Off", and 0.5 serves as a setting that turns
    // the RANGE status word on.
    panel.setParam(11, state.rangeOn ? 0.5f : 1.0f, state.rangeOn ? "12.0 dB" : "Off");
}

const char* zoneName(Zone zone)
{
    // Indexed directly by the enum's value, so the names must keep the order of Zone, and a new
    // zone needs its name at the same position.
    static const char* const names[] = {
        "none",         "valueSlot",   "ratioKey",        "autoReleaseButton", "autoGainButton",
        "bypassButton", "modePrev",    "modeNext",        "modeName",          "setupChip",
        "setupSwitch",  "statusWord",  "sidechainButton", "pageChip",          "drawerStatus",
        "extSwitch",    "rateSegment", "shapeButton",     "duckPicture"};
    return names[(int)zone];
}

std::string describe(Hit hit)
{
    return std::string(zoneName(hit.zone)) + " " + std::to_string(hit.index);
}

struct Case
{
    const char* name;
    State state;
    juce::Point<float> at;
    // The index tells apart the parts of a zone, such as slots, keys or segments; zones without
    // parts use -1.
    Hit expected;
};

void check(const Case* begin, const Case* end)
{
    CompPanel panel;
    // The height stays at that of the open drawer even for closed states, so a point in the drawer
    // returns none because of the state and not because it is off the panel.
    panel.setSize(1072, 452);
    for (const auto* c = begin; c != end; ++c)
    {
        SCOPED_TRACE(c->name);
        arrange(panel, c->state);
        EXPECT_EQ(describe(panel.zoneAt(c->at)), describe(c->expected));
    }
}

// The index matters too, since describe() compares it along with the zone.
const Hit none{Zone::none, -1};

TEST(PanelZones, KnobsAreDiscsTwoUnitsWiderThanTheKnob)
{
    // Distances follow from the centres. The big knob sits at {390, 144}, so x 446 is exactly 56
    // units out and still hits, while 446.1 misses. Attack sits at {656, 184}: y 209 is 25 units
    // out and inside, 209.2 is 25.2 and beyond the radius of 25.1.
    const Case cases[] = {
        {"big knob centre", mainPage, {390, 144}, {Zone::valueSlot, 0}},
        {"big knob rim, 56 units", mainPage, {446, 144}, {Zone::valueSlot, 0}},
        {"big knob beyond 56 units", mainPage, {446.1f, 144}, none},
        {"attack 25 units out", mainPage, {656, 209}, {Zone::valueSlot, 2}},
        {"attack beyond 25.1 units", mainPage, {656, 209.2f}, none},
        {"release", mainPage, {754, 184}, {Zone::valueSlot, 3}},
        {"makeup rim, 22 units", mainPage, {874, 184}, {Zone::valueSlot, 5}},
        {"makeup beyond 22 units", mainPage, {852, 206.1f}, none},
        {"mix", mainPage, {944, 200}, {Zone::valueSlot, 6}},
        {"knobs also with the drawer open", duckPage, {944, 184}, {Zone::valueSlot, 6}},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(PanelZones, ModeStripHasArrowsAtBothEnds)
{
    // The strip covers x 312 to 468 and y 38 to 60. The name keeps both inner borders: 342 and 438
    // belong to it, so the left arrow ends just before 342 and the right arrow starts just after
    // 438.
    const Case cases[] = {
        {"left edge", mainPage, {312, 49}, {Zone::modePrev, -1}},
        {"last of the left 30 units", mainPage, {341.9f, 49}, {Zone::modePrev, -1}},
        {"name from 30 units in", mainPage, {342, 49}, {Zone::modeName, -1}},
        {"name up to 30 units from the right", mainPage, {438, 49}, {Zone::modeName, -1}},
        {"right arrow", mainPage, {438.1f, 49}, {Zone::modeNext, -1}},
        {"right end, inside", mainPage, {467.9f, 59.9f}, {Zone::modeNext, -1}},
        {"right edge is outside", mainPage, {468, 49}, none},
        {"top edge", mainPage, {390, 38}, {Zone::modeName, -1}},
        {"bottom edge is outside", mainPage, {390, 60}, none},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(PanelZones, DisplayMainPageAndSetupChip)
{
    // The grown chip covers x 912 to 975 and y 40 to 64, three units more on each side than the
    // chip itself. It must also answer while the setup page is open. The ratio field covers 500 to
    // 592 by 66 to 110; the rest of the display returns none.
    const Case cases[] = {
        {"chip grown by 3, top left", mainPage, {912, 40}, {Zone::setupChip, -1}},
        {"chip grown by 3, bottom right", mainPage, {974.9f, 63.9f}, {Zone::setupChip, -1}},
        {"left of the grown chip is display", mainPage, {911.9f, 50}, none},
        {"right of the grown chip is display", mainPage, {975, 50}, none},
        {"chip while the setup page is open", setupPage, {940, 52}, {Zone::setupChip, -1}},
        {"ratio field top left", mainPage, {500, 66}, {Zone::valueSlot, 1}},
        {"ratio field bottom right, inside", mainPage, {591.9f, 109.9f}, {Zone::valueSlot, 1}},
        {"right of the ratio field", mainPage, {592, 80}, none},
        {"below the ratio field", mainPage, {546, 110}, none},
        {"left of the display", mainPage, {491.9f, 80}, none},
        {"display bottom edge", mainPage, {546, 132}, none},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(PanelZones, SetupPageFieldsAndSwitches)
{
    // The point {546, 88} lies in both the ratio field and the lookahead field, so the open page
    // has to decide. Switch indices run on across the row: detector 0 and 1, knee 2 and 3, quality
    // 4 and 5. Each half is 37 units wide; the detector starts at 502 and changes over at 539. The
    // detector answers only in CLEAN, while knee and quality are probed outside it.
    const Case cases[] = {
        {"lookahead top left", setupPage, {504, 61}, {Zone::valueSlot, 9}},
        {"lookahead bottom right, inside", setupPage, {607.9f, 90.9f}, {Zone::valueSlot, 9}},
        {"ratio field point belongs to lookahead", setupPage, {546, 88}, {Zone::valueSlot, 9}},
        {"gap between fields", setupPage, {608, 70}, none},
        {"hold", setupPage, {620, 70}, {Zone::valueSlot, 10}},
        {"range", setupPage, {736, 70}, {Zone::valueSlot, 11}},
        {"colour", setupPage, {955.9f, 70}, {Zone::valueSlot, 8}},
        {"right of colour", setupPage, {956, 70}, none},
        {"above the fields", setupPage, {504, 60.9f}, none},
        {"below the fields", setupPage, {504, 91}, none},
        {"detector PEAK in CLEAN", setupClean, {502, 104}, {Zone::setupSwitch, 0}},
        {"detector PEAK, last unit", setupClean, {538.9f, 110}, {Zone::setupSwitch, 0}},
        {"detector RMS in CLEAN", setupClean, {539, 125.9f}, {Zone::setupSwitch, 1}},
        {"right of the detector", setupClean, {576, 110}, none},
        {"detector PEAK outside CLEAN", setupPage, {510, 110}, none},
        {"detector RMS outside CLEAN", setupPage, {560, 110}, none},
        {"knee HARD", setupPage, {618, 104}, {Zone::setupSwitch, 2}},
        {"knee SOFT", setupPage, {655, 125.9f}, {Zone::setupSwitch, 3}},
        {"right of the knee", setupPage, {692, 110}, none},
        {"quality PERF", setupPage, {734, 110}, {Zone::setupSwitch, 4}},
        {"quality HQ", setupPage, {807.9f, 110}, {Zone::setupSwitch, 5}},
        {"right of the quality", setupPage, {808, 110}, none},
        {"below the switches", setupPage, {630, 126}, none},
        {"above the switches", setupPage, {630, 103.9f}, none},
        {"switch row on the main page", mainPage, {630, 110}, none},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(PanelZones, StatusWordsComeBeforeThePage)
{
    CompPanel panel;
    panel.setSize(1072, 452);
    const State ducking{false, false, Drawer::closed, true, true};
    const State ducksOnSetup{true, false, Drawer::closed, true, true};
    // Must come before statusWords(), which returns only the words whose settings are on.
    arrange(panel, ducking);
    const auto words = panel.statusWords();
    ASSERT_EQ(words.count, 2);
    // The position in this list is not the hit index: DUCK is the second entry here, yet the cases
    // below expect index 2 for it.
    const auto range = words.words[0].hitBox; // RANGE, right-most
    const auto duck = words.words[1].hitBox;
    const Case cases[] = {
        {"RANGE top left", ducking, range.getTopLeft(), {Zone::statusWord, 0}},
        {"RANGE bottom right, inside",
         ducking,
         range.getBottomRight() - juce::Point<float>{0.1f, 0.1f},
         {Zone::statusWord, 0}},
        {"right of RANGE", ducking, {range.getRight(), 50}, none},
        {"DUCK", ducking, duck.getCentre(), {Zone::statusWord, 2}},
        {"DUCK over the setup page", ducksOnSetup, duck.getCentre(), {Zone::statusWord, 2}},
        {"below the words", ducking, {duck.getCentreX(), 59}, none},
        {"no word without its setting", mainPage, duck.getCentre(), none},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(PanelZones, RatioKeysAndButtons)
{
    // The nearest key wins. Key 1 is at 520.8 and the border to key 0 near 512.4, which puts key 0
    // at 504 and the pitch at 16.8. The housing runs past the end keys: 599.9 is 5.7 pitches from
    // key 0 and would round to 6, so it is clamped to 5, just as 492 is clamped up to 0.
    const Case cases[] = {
        {"housing left edge, key 0", mainPage, {492, 166}, {Zone::ratioKey, 0}},
        {"key 1 at 520.8", mainPage, {520.8f, 180}, {Zone::ratioKey, 1}},
        {"just below half way to key 1", mainPage, {512.3f, 180}, {Zone::ratioKey, 0}},
        {"just above half way to key 1", mainPage, {512.5f, 180}, {Zone::ratioKey, 1}},
        {"housing right end, clamped to key 5", mainPage, {599.9f, 201.9f}, {Zone::ratioKey, 5}},
        {"right of the housing", mainPage, {600, 180}, none},
        {"below the housing", mainPage, {546, 202}, none},
        {"sidechain top left", mainPage, {348, 238}, {Zone::sidechainButton, -1}},
        {"sidechain bottom right, inside", mainPage, {431.9f, 261.9f}, {Zone::sidechainButton, -1}},
        {"right of sidechain", mainPage, {432, 250}, none},
        {"below sidechain", mainPage, {390, 262}, none},
        {"auto release", mainPage, {727, 238}, {Zone::autoReleaseButton, -1}},
        {"right of auto release", mainPage, {781, 250}, none},
        {"auto makeup", mainPage, {878.9f, 261.9f}, {Zone::autoGainButton, -1}},
        {"left of auto makeup", mainPage, {824.9f, 250}, none},
        {"bypass", mainPage, {911, 238}, {Zone::bypassButton, -1}},
        {"right of bypass", mainPage, {977, 250}, none},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(PanelZones, DrawerChipsAndStatusLine)
{
    CompPanel panel;
    panel.setSize(1072, 452);
    const State sidechainDucking{false, false, Drawer::sidechain, true};
    arrange(panel, sidechainDucking);
    // Needed for the call; the test does not use its value.
    bool dull = false;
    // The box follows the text, so its width is measured with the same font and the same state as
    // the cases use.
    const float w =
        mirl::compat::stringBounds(mirl::drawerStatusFont(), panel.drawerStatusText(dull)).getWidth();
    // The text ends at 350 and its box has 4 units of margin on both sides, so the right edge is
    // fixed at 354 and only the left edge moves. A text 60 units wide would give a box from 286 to
    // 354.
    const float left = 350.0f - w - 4.0f;
    const Case cases[] = {
        {"chip 0 grown by 3", sidechainPage, {63, 311}, {Zone::pageChip, 0}},
        {"chip 0 wins where the grown chips meet", sidechainPage, {135.9f, 334.9f}, {Zone::pageChip, 0}},
        {"chip 1", duckPage, {136, 320}, {Zone::pageChip, 1}},
        {"chip 1 bottom right, inside", duckPage, {186.9f, 334.9f}, {Zone::pageChip, 1}},
        {"right of chip 1", sidechainPage, {187, 320}, none},
        {"left of chip 0", sidechainPage, {62.9f, 320}, none},
        {"chips with the drawer closed", mainPage, {100, 320}, none},
        {"status line right end", sidechainDucking, {353.9f, 315}, {Zone::drawerStatus, -1}},
        {"status line left end", sidechainDucking, {left, 330.9f}, {Zone::drawerStatus, -1}},
        {"left of the status line", sidechainDucking, {left - 0.1f, 320}, none},
        {"right of the status line", sidechainDucking, {354, 320}, none},
        {"below the status line", sidechainDucking, {340, 331}, none},
        {"no status line without its settings", sidechainPage, {340, 320}, none},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(PanelZones, DrawerPageControls)
{
    // The two pages reuse the same space, so several points are tried on both. The ext switch
    // spans 64 to 138 and splits at 101. The rate switch spans 66 to 196 in five segments of 26: x
    // 101 is 35 units in, hence segment 1. Its hit area is enlarged only vertically, to y 351 to
    // 373. The shapes span 63 to 353 in five buttons of 58, so shape 1 starts at 121. The picture
    // answers on the duck page alone.
    const Case cases[] = {
        {"ext OFF, grown top left", sidechainPage, {64, 351}, {Zone::extSwitch, 0}},
        {"ext OFF up to the middle", sidechainPage, {100.9f, 360}, {Zone::extSwitch, 0}},
        {"ext ON from the middle", sidechainPage, {101, 360}, {Zone::extSwitch, 1}},
        {"ext ON, grown bottom right", sidechainPage, {137.9f, 372.9f}, {Zone::extSwitch, 1}},
        {"right of ext", sidechainPage, {138, 360}, none},
        {"below ext", sidechainPage, {80, 373}, none},
        {"sidechain high-pass", sidechainPage, {236, 340}, {Zone::valueSlot, 7}},
        {"sidechain high-pass bottom right", sidechainPage, {313.9f, 371.9f}, {Zone::valueSlot, 7}},
        {"right of the high-pass", sidechainPage, {314, 350}, none},
        {"sidechain page picture", sidechainPage, {600, 380}, none},
        {"rate OFF, grown top left", duckPage, {66, 351}, {Zone::rateSegment, 0}},
        {"rate OFF, last unit", duckPage, {91.9f, 360}, {Zone::rateSegment, 0}},
        {"rate 1/8", duckPage, {92, 360}, {Zone::rateSegment, 1}},
        {"rate 1/8 where ext ON would be", duckPage, {101, 360}, {Zone::rateSegment, 1}},
        {"rate 1/1, grown bottom right", duckPage, {195.9f, 372.9f}, {Zone::rateSegment, 4}},
        {"right of the rate switch", duckPage, {196, 360}, none},
        {"rate not grown sideways", duckPage, {65.9f, 360}, none},
        {"above the grown rate switch", duckPage, {100, 350.9f}, none},
        {"depth", duckPage, {236, 340}, {Zone::valueSlot, 12}},
        {"depth bottom right", duckPage, {289.9f, 371.9f}, {Zone::valueSlot, 12}},
        {"between depth and length", duckPage, {290, 350}, none},
        {"length where the high-pass is on the other page", duckPage, {300, 350}, {Zone::valueSlot, 13}},
        {"length bottom right", duckPage, {349.9f, 371.9f}, {Zone::valueSlot, 13}},
        {"right of length", duckPage, {350, 350}, none},
        {"shape 0 top left", duckPage, {63, 394}, {Zone::shapeButton, 0}},
        {"shape 0 bottom right", duckPage, {120.9f, 437.9f}, {Zone::shapeButton, 0}},
        {"shape 1", duckPage, {121, 400}, {Zone::shapeButton, 1}},
        {"shape 4", duckPage, {352.9f, 400}, {Zone::shapeButton, 4}},
        {"right of shape 4", duckPage, {353, 400}, none},
        {"left of shape 0", duckPage, {62.9f, 400}, none},
        {"below the shapes", duckPage, {80, 438}, none},
        {"shapes on the sidechain page", sidechainPage, {80, 400}, none},
        {"picture top left", duckPage, {380, 312}, {Zone::duckPicture, -1}},
        {"picture bottom right", duckPage, {967.9f, 439.9f}, {Zone::duckPicture, -1}},
        {"right of the picture", duckPage, {968, 400}, none},
        {"left of the picture", duckPage, {379.9f, 400}, none},
        {"picture with the drawer closed", mainPage, {600, 380}, none},
        {"tray outside the glass", duckPage, {40, 400}, none},
    };
    check(std::begin(cases), std::end(cases));
}
} // namespace
