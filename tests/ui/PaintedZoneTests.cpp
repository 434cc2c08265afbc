#include "CompPanel.h"
#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Each control is found by its pixels where the painting put it, and a click there must meet its zone.
namespace
{
using mirl::CompPanel;
using mirl::test::brightness;
using Zone = CompPanel::Zone;
using Hit = CompPanel::Hit;
using Point = juce::Point<float>;

constexpr float pixelScale = 2.0f;

// A stretch of painted pixels along a row or a column, in design units: from the near edge of its first
// pixel to the far edge of its last.
struct Span
{
    float from, to;

    [[nodiscard]] float centre() const { return (from + to) / 2.0f; }
};

int pixelX(float designX)
{
    return (int)std::floor((designX + mirl::layout::designOffsetX) * pixelScale);
}

int pixelY(float designY)
{
    return (int)std::floor((designY + mirl::layout::designOffsetY) * pixelScale);
}

float designX(int px)
{
    return (float)px / pixelScale - mirl::layout::designOffsetX;
}

float designY(int py)
{
    return (float)py / pixelScale - mirl::layout::designOffsetY;
}

// The runs of pixels along row y, between x0 and x1, that `marks` picks out.
template <typename Marks>
std::vector<Span> runsAlongRow(const juce::Image& image, float y, float x0, float x1, Marks marks)
{
    std::vector<Span> runs;
    bool inside = false;
    for (int px = pixelX(x0); px <= pixelX(x1); ++px)
    {
        const bool marked = marks(image.getPixelAt(px, pixelY(y)));
        if (marked && !inside)
            runs.push_back({designX(px), designX(px + 1)});
        else if (marked)
            runs.back().to = designX(px + 1);
        inside = marked;
    }
    return runs;
}

// The top and bottom of the marked pixels in column x, between y0 and y1.
template <typename Marks>
Span markedSpanInColumn(const juce::Image& image, float x, float y0, float y1, Marks marks)
{
    Span span{y1, y0};
    for (int py = pixelY(y0); py <= pixelY(y1); ++py)
        if (marks(image.getPixelAt(pixelX(x), py)))
        {
            span.from = std::min(span.from, designY(py));
            span.to = std::max(span.to, designY(py + 1));
        }
    return span;
}

std::string describe(Hit hit)
{
    return std::to_string((int)hit.zone) + " " + std::to_string(hit.index);
}

class PaintedZones : public testing::Test
{
protected:
    PaintedZones() { panel.setSize(1072, 452); }

    juce::Image shoot() { return mirl::test::paintPanel(panel, pixelScale); }

    void expectZone(Point at, Hit expected) const
    {
        SCOPED_TRACE("at " + std::to_string(at.x) + ", " + std::to_string(at.y));
        EXPECT_EQ(describe(panel.zoneAt(at)), describe(expected));
    }

    CompPanel panel;
};

TEST_F(PaintedZones, EachRatioTickIsTheStopOfItsKey)
{
    shoot();
    // The ticks are dark lines on the metal above the ratio slot.
    const auto ticks = runsAlongRow(panel.staticLayer, 183.2f, 492.0f, 600.0f,
                                    [](juce::Colour c) { return brightness(c) < 0x90; });
    ASSERT_EQ(ticks.size(), mirl::layout::ratioKeyValues.size());
    for (size_t k = 0; k < ticks.size(); ++k)
    {
        SCOPED_TRACE("tick " + std::to_string(k));
        EXPECT_LT(ticks[k].to - ticks[k].from, 2.0f);
        expectZone({ticks[k].centre(), 184.0f}, {Zone::ratioKey, (int)k});
        // The slide cap stands at the tick of the ratio the key sets.
        EXPECT_NEAR(mirl::slideCapX(mirl::layout::ratioKeyValues[k]), ticks[k].centre(), 0.5f);
    }
}

TEST_F(PaintedZones, EachSetupSwitchSideAnswersWhereItsThumbIsDrawn)
{
    panel.setupOpen = true;
    panel.setMode(mirl::Mode::Clean, "CLEAN", true);
    const auto lit = [](juce::Colour c) { return brightness(c) > 0xe0; };
    for (const bool right : {false, true})
    {
        SCOPED_TRACE(right ? "right sides selected" : "left sides selected");
        panel.setRms(right);
        panel.setCurve(-18.0f, 4.0f, right ? 6.0f : 0.0f);
        panel.setHighQuality(right);
        // Above the lettering, across the display.
        const auto thumbs = runsAlongRow(shoot(), 109.5f, 492.0f, 979.0f, lit);
        ASSERT_EQ(thumbs.size(), mirl::layout::setupSwitchCount);
        for (size_t j = 0; j < thumbs.size(); ++j)
        {
            SCOPED_TRACE("switch " + std::to_string(j));
            const Hit side{Zone::setupSwitch, 2 * (int)j + (right ? 1 : 0)};
            expectZone({thumbs[j].from, 115.0f}, side);
            expectZone({thumbs[j].to - 0.1f, 115.0f}, side);
        }
    }
}

TEST_F(PaintedZones, EachShapeButtonAnswersAllOverItsOutlinedWell)
{
    panel.setDrawer(true, 1);
    // In the accent, which the other wells' grey icons are not.
    const auto outlined = [](juce::Colour c) { return brightness(c) > 0x60 && c.getSaturation() > 0.4f; };
    for (int shape = 0; shape < mirl::layout::shapeButtonCount; ++shape)
    {
        SCOPED_TRACE("shape " + std::to_string(shape));
        panel.setDuck(true, 1, shape);
        const auto image = shoot();
        // The selected well's outline: the middle of its top edge, the column through it from the top
        // edge to the bottom one, and the row through the middle of that from the left edge to the right.
        const auto top = runsAlongRow(image, 396.4f, 60.0f, 360.0f, outlined);
        ASSERT_EQ(top.size(), 1u);
        const float middle = top[0].centre();
        const auto column = markedSpanInColumn(image, middle, 390.0f, 444.0f, outlined);
        ASSERT_LT(column.from, column.to);
        const auto row = runsAlongRow(image, column.centre(), 60.0f, 360.0f, outlined);
        ASSERT_GE(row.size(), 2u);
        const Hit button{Zone::shapeButton, shape};
        expectZone({row.front().from, column.centre()}, button);
        expectZone({row.back().to - 0.1f, column.centre()}, button);
        expectZone({middle, column.from}, button);
        expectZone({middle, column.to - 0.1f}, button);
    }
}
} // namespace
