/*
 * Checks when CompPanel redraws its cached background image and which areas it asks to have
 * repainted. The tests paint the panel into an image, set its stale flags and call its timer by
 * hand, so no window or message loop is involved. A resize at the same shape stretches the cached
 * image until a countdown of timer ticks ends, while a new shape or a change of the open drawer
 * redraws it at once. A stale area that is painted only in part has to be asked for again; one
 * that is missed entirely stays stale.
 */
#include "CompPanel.h"
#include "PanelTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using mirl::CompPanel;
using mirl::test::brightness;
using mirl::test::paintPanel;
using mirl::test::RecordingPanel;

// Runs the countdown after a resize to its end, so the next paint may draw the layer at its final
// size.
void settle(CompPanel& panel)
{
    for (int tick = 0; tick < CompPanel::resizeRepaintTicks; ++tick)
        panel.timerCallback();
}

// Paints once and tells whether the static layer was drawn afresh for it.
bool paintRenders(CompPanel& panel, float pixelScale = 1.0f)
{
    // juce::Image compares by shared pixel data and not by content, so a new image differs even if
    // it looks the same. Holding `before` keeps the old data alive, so its address cannot be used
    // again for the new image.
    const auto before = panel.staticLayer;
    paintPanel(panel, pixelScale);
    return !(panel.staticLayer == before);
}

TEST(StaticLayer, RendersOnlyWhenSizeAspectOrDrawerChange)
{
    CompPanel panel;
    panel.setSize(1072, 272);
    struct Step
    {
        const char* name;
        std::function<void()> act;
        float pixelScale;
        bool renders;
    };
    // The steps build on one another and must stay in this order. 1072 x 272 and 1000 x 254 have
    // nearly the same shape (3.94), while 1000 x 424 (2.36) does not. Four ticks plus one end the
    // countdown, so these steps have to follow a change of resizeRepaintTicks. Changing the page
    // of a closed drawer shows nothing new and draws nothing.
    const Step steps[] = {
        {"first paint", [] {}, 1.0f, true},
        {"same size", [] {}, 1.0f, false},
        {"live resize at the same aspect stretches", [&] { panel.setSize(1000, 254); }, 1.0f, false},
        {"four ticks later still stretching",
         [&]
         {
             for (int i = 0; i < 4; ++i)
                 panel.timerCallback();
         },
         1.0f, false},
        {"settled", [&] { panel.timerCallback(); }, 1.0f, true},
        {"settled size again", [] {}, 1.0f, false},
        {"aspect change renders at once", [&] { panel.setSize(1000, 424); }, 1.0f, true},
        {"same shape during the countdown", [] {}, 1.0f, false},
        {"denser display once settled", [&] { settle(panel); }, 2.0f, true},
        {"drawer page alone", [&] { panel.setDrawer(false, 1); }, 2.0f, false},
        {"drawer opens", [&] { panel.setDrawer(true, 1); }, 2.0f, true},
        {"drawer closes", [&] { panel.setDrawer(false, 1); }, 2.0f, true},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(paintRenders(panel, step.pixelScale), step.renders);
    }
    // The last size, 1000 x 424, at the last scale of 2.
    EXPECT_EQ(panel.staticLayer.getWidth(), 2000);
    EXPECT_EQ(panel.staticLayer.getHeight(), 848);
}

TEST(StaticLayer, IsRenderedAtPhysicalPixelSize)
{
    CompPanel panel;
    panel.setSize(1072, 452);
    paintPanel(panel, 2.0f);
    EXPECT_EQ(panel.staticLayer.getWidth(), 2144);
    EXPECT_EQ(panel.staticLayer.getHeight(), 904);
}

TEST(StaticLayer, AZeroSizedPanelGetsAOnePixelImage)
{
    // An image needs at least one pixel each way, so the size is held at 1 and painting an empty
    // panel stays valid.
    CompPanel panel;
    panel.setSize(0, 0);
    paintPanel(panel);
    EXPECT_EQ(panel.staticLayer.getWidth(), 1);
    EXPECT_EQ(panel.staticLayer.getHeight(), 1);
}

TEST(StaticLayer, StalePictureRepaintsOnlyWhatThePaintMissed)
{
    struct Case
    {
        const char* name;
        juce::Rectangle<int> clip;
        // `requestsAgain` expects a repaint of the whole picture; `staysStale` expects the flag to
        // survive the paint. Half a picture gives the first without the second: the flag is
        // cleared because the new request takes over.
        bool requestsAgain, staysStale;
    };
    // pictureDirty (378, 310, 592, 132) lies at pixels (398, 296)..(990, 428) at a width of 1072. A paint
    // that misses it leaves it to the timer's throttled repaint.
    const Case cases[] = {
        {"whole panel", {}, false, false},
        {"exactly the picture", {398, 296, 592, 132}, false, false},
        {"half the picture", {398, 296, 296, 132}, true, false},
        {"the meter only", {70, 22, 240, 228}, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingPanel panel;
        panel.setSize(1072, 452);
        panel.setDrawer(true, 0);
        panel.pictureStale = true;
        // Setting up the size and the drawer may ask for repaints of its own, which are not under
        // test.
        panel.repaints.clear();
        paintPanel(panel, 1.0f, c.clip);
        EXPECT_EQ(panel.pictureStale, c.staysStale);
        // The picture's pixels (398, 296, 592, 132) grown by 2 on each side.
        const std::vector<juce::Rectangle<int>> again{{396, 294, 596, 136}};
        EXPECT_EQ(panel.repaints, c.requestsAgain ? again : std::vector<juce::Rectangle<int>>{});
    }
}

TEST(StaticLayer, StaleReadoutRepaintsTheReadoutWhenPartlyPainted)
{
    RecordingPanel panel;
    panel.setSize(1072, 452);
    panel.setDrawer(true, 0);
    panel.readoutStale = true;
    panel.repaints.clear();
    // Paints the picture's area, which starts at x 398 and so misses the readout, whose right edge
    // is at 282.
    paintPanel(panel, 1.0f, {398, 296, 592, 132});
    EXPECT_TRUE(panel.readoutStale);
    EXPECT_TRUE(panel.repaints.empty());

    // keyReadout (62, 380, 200, 52) at pixels (82, 366).
    paintPanel(panel, 1.0f, {82, 366, 100, 52});
    EXPECT_FALSE(panel.readoutStale);
    // The whole readout, (82, 366, 200, 52) in pixels, grown by 2 on each side, although only its
    // left half was painted.
    const std::vector<juce::Rectangle<int>> expected{{80, 364, 204, 56}};
    EXPECT_EQ(panel.repaints, expected);
}

// Two areas asked for in one frame reach the painter as one clip whose bounds hold the stale picture: the
// picture was not painted, so it stays stale.
TEST(StaticLayer, AStalePictureInsideTheBoundsOfTwoRepaintsIsNotTakenForPainted)
{
    RecordingPanel panel;
    panel.setSize(1072, 452);
    panel.setDrawer(true, 0);
    // The two areas span (70, 22) to (1020, 450), which encloses the picture at (398, 296) to
    // (990, 428), yet neither of them touches it.
    juce::RectangleList<int> clip(juce::Rectangle<int>{70, 22, 240, 228});
    clip.add(juce::Rectangle<int>{1000, 430, 20, 20});
    panel.pictureStale = true;
    panel.repaints.clear();
    juce::Image image(juce::Image::ARGB, 1072, 452, true);
    // paintPanel takes a single rectangle, so the renderer is set up directly to pass the clip as
    // a list.
    juce::LowLevelGraphicsSoftwareRenderer context(image, {}, clip);
    juce::Graphics g(context);
    panel.paint(g);
    EXPECT_TRUE(panel.pictureStale);
}

TEST(StaticLayer, DrawerGlassOnlyWithTheDrawerOpen)
{
    CompPanel panel;
    panel.setSize(1072, 452);
    // Design (200, 400): inside the drawer glass, left of the picture.
    const juce::Point<int> glass{220, 386};
    // The same pixel is read with the drawer closed and open. It must go from bright, above 0xb0,
    // to nearly black, below 0x18, so a drawer drawn in the wrong state fails one of the two.
    const auto closed = paintPanel(panel);
    EXPECT_GT(brightness(closed.getPixelAt(glass.x, glass.y)), 0xb0);

    panel.setDrawer(true, 0);
    const auto open = paintPanel(panel);
    EXPECT_LT(brightness(open.getPixelAt(glass.x, glass.y)), 0x18);

    // Denser, the divider between the drawer's column and its picture (design x 366) stands out of the glass.
    const auto dense = paintPanel(panel, 2.0f);
    // Design x 366 is pixel 386 at scale 1, 20 further right, and 772 at scale 2. Both pixels are
    // on the same row, so the difference comes from the divider.
    EXPECT_GT(brightness(dense.getPixelAt(772, 2 * glass.y)),
              brightness(dense.getPixelAt(2 * glass.x, 2 * glass.y)) + 0x10);
}
} // namespace
