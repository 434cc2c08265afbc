/*
 * Measures the curve that mirl::duckPath draws against the rectangle it is drawn in. The tests
 * flatten the returned path into points with trace, then either index a point directly, when it
 * lies on the sampling grid, or let yAt interpolate between two. y grows downwards, so the top
 * edge of the rectangle means no ducking and a larger y means a deeper duck. Positions along x are
 * fractions of one cycle.
 */
#include "CompPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using Point = juce::Point<float>;

struct Curve
{
    std::vector<Point> points;
    bool closed = false;
    int subPaths = 0;

    // The curve's y at x, between the two points around it.
    [[nodiscard]] float yAt(float x) const
    {
        // The binary search needs the points in ascending x, which holds for a curve drawn from
        // left to right.
        const auto after =
            std::lower_bound(points.begin(), points.end(), x, [](Point p, float v) { return p.x < v; });
        // At or before the first point there is no earlier neighbour to interpolate from.
        if (after == points.begin())
            return after->y;
        const auto before = after - 1;
        // The search leaves before->x < x <= after->x, so the divisor is above zero and t lies in
        // (0, 1].
        const float t = (x - before->x) / (after->x - before->x);
        return before->y + t * (after->y - before->y);
    }
};

Curve trace(const juce::Path& path)
{
    Curve curve;
    juce::Path::Iterator it(path);
    while (it.next())
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            ++curve.subPaths;
        // A close element carries no point of its own. For the others x1, y1 is the end point only
        // while the path is made of straight lines; for a curve element it would be a control
        // point.
        if (it.elementType == juce::Path::Iterator::closePath)
            curve.closed = true;
        else
            curve.points.push_back({it.x1, it.y1});
    }
    return curve;
}

const char* const shapeNames[] = {"SMOOTH", "FAST", "LATE", "HOLD", "SOFT"};
constexpr int soft = 4;
// The guards of the four duck rates, 1/8 to 1/1.
constexpr double rateGuards[] = {0.024, 0.012, 0.006, 0.003};

const juce::Rectangle<float> area{384.0f, 316.0f, 580.0f, 120.0f};

TEST(DuckPath, EveryShapeStartsAndEndsAtTheTopAndIsFullyDownAtItsLeadIn)
{
    // 500 units wide: 1000 segments, so every lead-in falls on a point.
    const juce::Rectangle<float> r{20.0f, 10.0f, 500.0f, 100.0f};
    constexpr float depth = 0.8f, length = 0.6f;
    for (int shape = 0; shape < 5; ++shape)
        for (const double guard : rateGuards)
        {
            SCOPED_TRACE(juce::String(shapeNames[shape]) + " guard " + juce::String(guard));
            const auto curve = trace(mirl::duckPath(shape, r, depth, length, guard));
            EXPECT_EQ(curve.subPaths, 1);
            EXPECT_FALSE(curve.closed);
            ASSERT_EQ(curve.points.size(), 1001u);
            EXPECT_FLOAT_EQ(curve.points.front().x, r.getX());
            EXPECT_FLOAT_EQ(curve.points.front().y, r.getY());
            EXPECT_FLOAT_EQ(curve.points.back().x, r.getRight());
            EXPECT_FLOAT_EQ(curve.points.back().y, r.getY());

            // SOFT takes at least an eighth of the cycle to fall, so its deepest point is index
            // 125 of 1000, at x = 20 + 500 * 0.125 = 82.5. The other shapes get there at the
            // guard: 0.024 gives index 24 and x = 32.
            const double leadIn = shape == soft ? 0.125 : guard;
            const auto& deepest = curve.points[(size_t)juce::roundToInt(leadIn * 1000.0)];
            EXPECT_FLOAT_EQ(deepest.x, r.getX() + r.getWidth() * (float)leadIn);
            EXPECT_FLOAT_EQ(deepest.y, r.getY() + r.getHeight() * depth);
            for (const auto& p : curve.points)
            {
                ASSERT_GE(p.y, r.getY());
                ASSERT_LE(p.y, deepest.y);
            }
        }
}

TEST(DuckPath, ShapesRecoverAtTheirOwnPace)
{
    // Half way through the duck: the fraction of the full depth still ducked.
    struct Case
    {
        int shape;
        float duckedAtMiddle;
    };
    // SOFT is left out because its duck does not begin at the guard, which the formula for the
    // middle below relies on.
    const Case cases[] = {{0, 0.5f}, {1, 0.125f}, {2, 0.875f}, {3, 1.0f - 2.0f / 27.0f}};
    constexpr float length = 0.6f;
    for (const auto& c : cases)
        for (const double guard : rateGuards)
        {
            SCOPED_TRACE(juce::String(shapeNames[c.shape]) + " guard " + juce::String(guard));
            const auto curve = trace(mirl::duckPath(c.shape, area, 1.0f, length, guard));
            // The length is a share of what the guard leaves of the cycle. With guard 0.024 the
            // duck ends at 0.024 + 0.6 * 0.976 = 0.6096 and its middle is at 0.3168.
            const double middle = guard + length * (1.0 - guard) / 2.0;
            const float y = curve.yAt(area.getX() + area.getWidth() * (float)middle);
            EXPECT_NEAR((y - area.getY()) / area.getHeight(), c.duckedAtMiddle, 0.01f);
            // Recovered for good from the end of the duck until the fall into the next one.
            const double end = guard + length * (1.0 - guard);
            const float settled = curve.yAt(area.getX() + area.getWidth() * (float)((end + 1.0) / 2.0));
            EXPECT_FLOAT_EQ(settled, area.getY());
        }
}

TEST(DuckPath, SoftFallsOverAnEighthOfTheCycleAtFastRates)
{
    for (const double guard : {0.024, 0.003})
    {
        SCOPED_TRACE(guard);
        const auto softCurve = trace(mirl::duckPath(soft, area, 1.0f, 0.6f, guard));
        const auto smoothCurve = trace(mirl::duckPath(0, area, 1.0f, 0.6f, guard));
        // Half way down a sixteenth into the cycle, where SMOOTH is already recovering from its short fall.
        const float x = area.getX() + area.getWidth() * 0.0625f;
        EXPECT_NEAR((softCurve.yAt(x) - area.getY()) / area.getHeight(), 0.5f, 0.01f);
        EXPECT_GT((smoothCurve.yAt(x) - area.getY()) / area.getHeight(), 0.85f);
    }
    // A lead-in beyond an eighth is kept.
    const auto slow = trace(mirl::duckPath(soft, area, 1.0f, 0.6f, 0.2));
    const auto deepest =
        std::max_element(slow.points.begin(), slow.points.end(), [](Point a, Point b) { return a.y < b.y; });
    // The points are about half a unit apart, hence the tolerance. The expected x is 384 + 580 *
    // 0.2 = 500.
    EXPECT_NEAR(deepest->x, area.getX() + area.getWidth() * 0.2f, 0.5f);
    EXPECT_NEAR(deepest->y, area.getBottom(), 0.01f);
}

TEST(DuckPath, NarrowAreasStillGetThirtyTwoSegmentsAndZeroDepthIsFlat)
{
    const auto icon = trace(mirl::duckPath(0, {74.0f, 405.0f, 36.0f, 22.0f}, 1.0f, 0.7f, 0.012));
    // Two segments per unit of width: 36 units give 72 segments and 73 points. Ten units would
    // give only 20, so the minimum of 32 segments applies and 33 points come back.
    EXPECT_EQ(icon.points.size(), 73u);
    const auto tiny = trace(mirl::duckPath(0, {0.0f, 0.0f, 10.0f, 10.0f}, 1.0f, 0.7f, 0.012));
    EXPECT_EQ(tiny.points.size(), 33u);
    const auto flat = trace(mirl::duckPath(2, area, 0.0f, 0.7f, 0.012));
    for (const auto& p : flat.points)
        ASSERT_FLOAT_EQ(p.y, area.getY());
}
} // namespace
