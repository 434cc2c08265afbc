/*
 * Renders the whole editor to an image and checks the colour of chosen pixels, at one and two
 * image pixels per unit. The fixture owns a processor, snapshot() renders it with the drawer state
 * a test asks for, and Snapshot translates design points into image pixels. Checks compare
 * brightness with loose limits instead of exact colours, so they tell dark glass and holes from
 * light metal without fixing the shading.
 */
#include "EditorSnapshot.h"
#include "PanelTestSupport.h"
#include "PluginProcessor.h"
#include "Skin.h"

#include <gtest/gtest.h>

namespace
{
using mirl::test::brightness;

struct Snapshot
{
    juce::Image image;
    float s; // image pixels per unshifted unit

    // The pixel under a design point.
    [[nodiscard]] juce::Colour at(juce::Point<float> design) const
    {
        // Pixel i covers i to i + 1, so taking off 0.5 before rounding picks the pixel that
        // contains the point: unshifted x 19.26 at scale 2 gives 38.52, then 38.02, then pixel 38.
        // The point must lie inside the image, since JUCE returns transparent black outside it and
        // that would pass as dark.
        return image.getPixelAt(juce::roundToInt((design.x + 20.0f) * s - 0.5f),
                                juce::roundToInt((design.y - 14.0f) * s - 0.5f));
    }
    // The pixel under a point of the static layer's unshifted units.
    [[nodiscard]] juce::Colour atUnshifted(juce::Point<float> p) const
    {
        // Undoes in advance the shift that at() adds, leaving p times the scale.
        return at({p.x - 20.0f, p.y + 14.0f});
    }
};

class PanelPicture : public testing::TestWithParam<float>
{
protected:
    Snapshot snapshot(mirl::SnapshotDrawer drawer)
    {
        const float scale = GetParam();
        return {mirl::renderEditor(processor, {1072, scale, drawer}), scale};
    }

    // googletest builds a new fixture for each test, so each one starts from a newly constructed
    // processor.
    MirlProcessor processor;
};

TEST_P(PanelPicture, OpensAtTheWindowSizeTimesThePixelScale)
{
    const float scale = GetParam();
    const auto closed = snapshot(mirl::SnapshotDrawer::closed);
    // At scale 2 the closed editor is 2144 by 544 pixels, and the open one 904 high.
    EXPECT_EQ(closed.image.getWidth(), juce::roundToInt(1072 * scale));
    EXPECT_EQ(closed.image.getHeight(), juce::roundToInt(272 * scale));
    const auto open = snapshot(mirl::SnapshotDrawer::duck);
    EXPECT_EQ(open.image.getHeight(), juce::roundToInt(452 * scale));
}

TEST_P(PanelPicture, GrilleHolesAreDarkAndTheMetalBetweenThemLight)
{
    const auto shot = snapshot(mirl::SnapshotDrawer::closed);
    // One grille at each side of the panel. The probes are the four corner holes, columns 0 and 3
    // with rows 0 and 27, plus one in the middle, so a wrong pitch or origin shows up at the far
    // corners.
    for (const float left : {19.26f, 1031.26f})
        for (const auto& [column, row] :
             {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 27}, std::pair{3, 27}, std::pair{2, 13}})
        {
            SCOPED_TRACE(juce::String(left) + " " + juce::String(column) + "," + juce::String(row));
            const auto centre = mirl::skin::grilleHoleCentre(left, 39.34f, column, row);
            EXPECT_LT(brightness(shot.atUnshifted(centre)), 0x30);
            const auto between = centre + juce::Point<float>{3.58f, 3.58f};
            EXPECT_GT(brightness(shot.atUnshifted(between)), 0xa0);
        }
    // Beyond the last row the metal is plain.
    const auto below = mirl::skin::grilleHoleCentre(19.26f, 39.34f, 1, 28);
    EXPECT_GT(brightness(shot.atUnshifted(below)), 0xa0);
}

TEST_P(PanelPicture, ScreensShowDarkGlass)
{
    const auto shot = snapshot(mirl::SnapshotDrawer::closed);
    struct Probe
    {
        const char* name;
        juce::Point<float> design;
    };
    // Where the dynamic layer draws nothing at the default settings.
    const Probe probes[] = {{"meter screen below the scale", {150.0f, 222.0f}},
                            {"meter screen left of the pivot", {130.0f, 185.0f}},
                            {"display", {860.0f, 122.0f}},
                            {"mode strip", {340.0f, 49.0f}}};
    for (const auto& probe : probes)
    {
        SCOPED_TRACE(probe.name);
        const auto c = shot.at(probe.design);
        EXPECT_LT(brightness(c), 0x14);
        // The glass may be neutral or bluish, but not reddish.
        EXPECT_LE((int)c.getRed(), (int)c.getBlue());
    }
    // The metal around them.
    EXPECT_GT(brightness(shot.at({300.0f, 150.0f})), 0xb0);
}

TEST_P(PanelPicture, MeterScaleHasElevenMarksWithFiveMajorOnes)
{
    const auto shot = snapshot(mirl::SnapshotDrawer::closed);
    const juce::Point<float> pivot{170.0f, 208.0f};
    const int marks[] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 15, 20};
    for (const int v : marks)
    {
        SCOPED_TRACE(v);
        // The scale spans 92 degrees for 20 dB, centred on 10 dB: 0 gives 46, 10 gives 0 and 20
        // gives -46.
        const float angle = 46.0f - 92.0f * (float)v / 20.0f;
        const bool major = v == 0 || v == 3 || v == 6 || v == 10 || v == 20;
        // Major marks are probed further out than minor ones. The minor limit is lower, 0x28
        // against 0x60, so a fainter mark still passes.
        const auto onMark = shot.at(mirl::skin::pointAtAngle(pivot, major ? 126.0f : 124.5f, angle));
        EXPECT_GT(brightness(onMark), major ? 0x60 : 0x28);
        // Beyond the end of a minor mark the glass is dark again.
        if (!major)
        {
            EXPECT_LT(brightness(shot.at(mirl::skin::pointAtAngle(pivot, 128.5f, angle))), 0x20);
        }
    }
    // Between marks, just outside the arc, there is only glass.
    for (const float v : {7.0f, 12.5f, 17.5f})
    {
        SCOPED_TRACE(v);
        EXPECT_LT(brightness(shot.at(mirl::skin::pointAtAngle(pivot, 126.0f, 46.0f - 92.0f * v / 20.0f))),
                  0x20);
    }
    // 0 dB at the right end, 20 dB at the left.
    EXPECT_GT(mirl::skin::pointAtAngle(pivot, 126.0f, 46.0f).x, pivot.x);
}

TEST_P(PanelPicture, DrawerGlassOnlyWithTheDrawerOpen)
{
    const auto closed = snapshot(mirl::SnapshotDrawer::closed);
    EXPECT_EQ(closed.image.getHeight(), juce::roundToInt(272 * GetParam()));
    for (const auto drawer : {mirl::SnapshotDrawer::sidechain, mirl::SnapshotDrawer::duck})
    {
        const auto open = snapshot(drawer);
        // At scale 1 this point is on row 430, below the 272 rows of the closed editor, so it
        // exists only in an open snapshot.
        EXPECT_LT(brightness(open.at({374.0f, 444.0f})), 0x18);
        EXPECT_LT(brightness(open.at({670.0f, 376.0f})), 0x18);
        // The tray around the glass is metal.
        EXPECT_GT(brightness(open.at({20.0f, 400.0f})), 0xa0);
    }
}

// The suffix becomes part of the test name, where googletest accepts letters, digits and
// underscores but not the point of "1.0".
INSTANTIATE_TEST_SUITE_P(Scales, PanelPicture, testing::Values(1.0f, 2.0f),
                         [](const testing::TestParamInfo<float>& scale)
                         { return scale.param > 1.5f ? "x2" : "x1"; });
} // namespace
