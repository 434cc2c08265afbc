/*
 * Checks the numbers behind the skin's drawing without rendering anything: positions on rings and
 * grilles, corner polylines, the screen outline, shadow sizes and control faces. Results from the
 * mirl::skin helpers are compared with values written out by hand, through expectPointNear where a
 * float point is involved. The tests share no state, so their order does not matter. Loops over
 * case tables set a trace first, so that a failure names the row it came from.
 */
#include "Skin.h"

#include <gtest/gtest.h>

namespace
{
using juce::Point;
namespace skin = mirl::skin;

void expectPointNear(Point<float> actual, Point<float> expected, float tolerance = 1.0e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(SkinGeometry, AnglesStartAtTwelveOclockAndGrowClockwise)
{
    struct Case
    {
        float degrees;
        Point<float> expected;
    };
    // The centre's x and y differ so that swapped axes would show. With y growing downwards the
    // point is (x + r sin a, y − r cos a): 45 degrees gives 100 + 7.071 and 50 − 7.071. The rows
    // for −90 and 270 expect the same point, so callers need not normalise an angle first.
    const Point<float> centre{100.0f, 50.0f};
    const Case cases[] = {
        {0.0f, {100.0f, 40.0f}},
        {90.0f, {110.0f, 50.0f}},
        {180.0f, {100.0f, 60.0f}},
        {-90.0f, {90.0f, 50.0f}},
        {270.0f, {90.0f, 50.0f}},
        {45.0f, {107.0710678f, 42.9289322f}},
        {-135.0f, {92.9289322f, 57.0710678f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.degrees);
        expectPointNear(skin::pointAtAngle(centre, 10.0f, c.degrees), c.expected);
    }
}

TEST(SkinGeometry, GrilleHolesStandOnASquarePitch)
{
    const float x = 30.0f;
    const float y = 40.0f;
    expectPointNear(skin::grilleHoleCentre(x, y, 0, 0), {x, y});
    expectPointNear(skin::grilleHoleCentre(x, y, 1, 0), {x + 7.16f, y});
    expectPointNear(skin::grilleHoleCentre(x, y, 0, 1), {x, y + 7.16f});

    // Indices run column first, then row: 3 × 7.16 = 21.48 across and 27 × 7.16 = 193.32 down. The
    // wider tolerance leaves room for float rounding in the larger sums.
    const auto last = skin::grilleHoleCentre(x, y, 3, 27);
    EXPECT_NEAR(last.x - x, 21.48f, 1.0e-3f);
    EXPECT_NEAR(last.y - y, 193.32f, 1.0e-3f);
}

TEST(SkinGeometry, DotRingSpansTheSweepAndLightsUpToTheValue)
{
    EXPECT_FLOAT_EQ(skin::dotAngle(0, 11, 135.0f), -135.0f);
    EXPECT_FLOAT_EQ(skin::dotAngle(5, 11, 135.0f), 0.0f);
    EXPECT_FLOAT_EQ(skin::dotAngle(10, 11, 135.0f), 135.0f);
    // A ring of one dot has no gaps to share the sweep between, since count − 1 is 0; it must
    // still give the start angle and not NaN.
    EXPECT_FLOAT_EQ(skin::dotAngle(0, 1, 135.0f), -135.0f);

    struct Case
    {
        int count;
        float value;
        float halfSweep;
        int expectedLit;
    };
    // Dot i sits at i / (count − 1) of the sweep and is lit once the value reaches it. With 11
    // dots, 0.49 lights dots 0 to 4, which makes 5, and 0.5 lights a sixth. Exactly 0.1 lights dot
    // 1 but 0.0999 does not, so any rounding slack must stay under 0.027 of the 270 degrees. A
    // value below 0 leaves even dot 0 dark, and one above 1 lights the full ring.
    const Case cases[] = {
        {11, 0.0f, 135.0f, 1}, {11, 1.0f, 135.0f, 11},   {11, 0.5f, 135.0f, 6},  {11, 0.49f, 135.0f, 5},
        {11, 0.1f, 135.0f, 2}, {11, 0.0999f, 135.0f, 1}, {2, 0.0f, 150.0f, 1},   {2, 0.99f, 150.0f, 1},
        {2, 1.0f, 150.0f, 2},  {21, 0.25f, 140.0f, 6},   {11, -0.5f, 135.0f, 0}, {11, 1.5f, 135.0f, 11},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count << " dots at value " << c.value);
        int lit = 0;
        bool litRunEnded = false;
        for (int i = 0; i < c.count; ++i)
        {
            const bool on = skin::dotIsLit(i, c.count, c.value, c.halfSweep);
            // The total alone would accept gaps, so the lit dots must also form one unbroken run
            // from dot 0.
            EXPECT_FALSE(on && litRunEnded) << "dot " << i << " lit after an unlit one";
            litRunEnded = litRunEnded || !on;
            lit += on ? 1 : 0;
        }
        EXPECT_EQ(lit, c.expectedLit);
    }
}

TEST(SkinGeometry, ScreenCornersArePolylinesEveryThreeDegrees)
{
    const Point<float> centre{50.0f, 20.0f};
    // Corner angles go through plain cos and sin, so 0 points right and −90 points up, unlike
    // pointAtAngle, where 0 points up. Index 15 lies at −90 + 15 × 3 = −45 degrees and the last
    // point at 0.
    const auto corner = skin::screenCorner(centre, -90.0f);
    expectPointNear(corner.front(), {50.0f, 9.0f});
    expectPointNear(corner[15], {50.0f + 11.0f * std::cos(-45.0f * skin::radiansPerDegree),
                                 20.0f + 11.0f * std::sin(-45.0f * skin::radiansPerDegree)});
    expectPointNear(corner.back(), {61.0f, 20.0f});
    for (const auto& p : corner)
        EXPECT_NEAR(p.getDistanceFrom(centre), 11.0f, 1.0e-4f);
}

TEST(SkinGeometry, ScreenShapeIsOneClosedOutlineOfFourCornersAndFourEdges)
{
    const juce::Rectangle<float> bounds{10.0f, 20.0f, 300.0f, 120.0f};
    const auto shape = skin::screenShape(bounds);

    int subPaths = 0;
    int lines = 0;
    int curves = 0;
    int closes = 0;
    std::vector<Point<float>> vertices;
    for (juce::Path::Iterator it(shape); it.next();)
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                ++subPaths;
                vertices.emplace_back(it.x1, it.y1);
                break;
            case juce::Path::Iterator::lineTo:
                ++lines;
                vertices.emplace_back(it.x1, it.y1);
                break;
            case juce::Path::Iterator::closePath:
                ++closes;
                break;
            case juce::Path::Iterator::quadraticTo:
            case juce::Path::Iterator::cubicTo:
                ++curves;
                break;
        }
    }
    EXPECT_EQ(subPaths, 1);
    EXPECT_EQ(curves, 0);
    EXPECT_EQ(closes, 1);
    // Four edges plus one line for each point of the four corners; the closing segment is counted
    // under closes.
    EXPECT_EQ(lines, 4 + 4 * skin::screenCornerPoints);
    ASSERT_FALSE(vertices.empty());
    // The outline starts on the top edge where the top-left rounding ends: 10 plus the corner
    // radius of 11.
    expectPointNear(vertices.front(), {21.0f, 20.0f});

    const auto box = shape.getBounds();
    EXPECT_NEAR(box.getX(), 10.0f, 1.0e-3f);
    EXPECT_NEAR(box.getY(), 20.0f, 1.0e-3f);
    EXPECT_NEAR(box.getRight(), 310.0f, 1.0e-3f);
    EXPECT_NEAR(box.getBottom(), 140.0f, 1.0e-3f);

    // The rounding stays inside the box: its corner point is not part of the outline.
    EXPECT_FALSE(shape.contains(10.5f, 20.5f));
    EXPECT_FALSE(shape.contains(309.5f, 139.5f));
    EXPECT_TRUE(shape.contains(160.0f, 80.0f));
    EXPECT_TRUE(shape.contains(10.5f, 80.0f));
}

TEST(SkinGeometry, ShadowsKeepTheirFloorsForSmallControls)
{
    struct Case
    {
        float radius;
        int blur;
        int offset;
        int tightBlur;
        int tightOffset;
    };
    // Radii 2 and 8 give equal rows because the floors hold there, while from 20 to 40 the wide
    // blur doubles from 9 to 18. Entry 0 is the wide shadow and entry 1 the tight one.
    const Case cases[] = {
        {2.0f, 4, 3, 2, 1},
        {8.0f, 4, 3, 2, 1},
        {20.0f, 9, 6, 2, 2},
        {40.0f, 18, 13, 4, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.radius);
        const auto shadows = skin::buttonShadows(c.radius);
        EXPECT_EQ(shadows[0].radius, c.blur);
        EXPECT_EQ(shadows[0].offset, Point<int>(0, c.offset));
        EXPECT_EQ(shadows[1].radius, c.tightBlur);
        EXPECT_EQ(shadows[1].offset, Point<int>(0, c.tightOffset));
    }

    const auto knob = skin::bigKnobShadows(62.0f);
    EXPECT_EQ(knob[0].radius, 31);
    EXPECT_EQ(knob[0].offset, Point<int>(0, 20));
    EXPECT_EQ(knob[1].radius, 9);
    EXPECT_EQ(knob[1].offset, Point<int>(0, 6));
}

TEST(SkinGeometry, ControlFacesAndPressedOffsets)
{
    // The rim around the face is 1.4 wide at radius 10 and 2.2 at radius 40, so it does not scale
    // in proportion to the button.
    EXPECT_FLOAT_EQ(skin::darkButtonFaceRadius(10.0f), 8.6f);
    EXPECT_FLOAT_EQ(skin::darkButtonFaceRadius(40.0f), 37.8f);

    EXPECT_EQ(skin::slideCapBounds({100.0f, 50.0f}), juce::Rectangle<float>(92.0f, 39.0f, 16.0f, 22.0f));

    const juce::Rectangle<float> face{10.0f, 20.0f, 40.0f, 18.0f};
    EXPECT_EQ(skin::litButtonFace(face, false), face);
    EXPECT_EQ(skin::litButtonFace(face, true), face.translated(0.0f, 0.6f));
}
} // namespace
