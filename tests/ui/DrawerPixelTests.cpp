/*
 * Paints the panel into an image at double resolution and checks the colour of single pixels at
 * known design points. A test sets the state through setters or directly in the panel's fields,
 * calls shoot() and reads the resulting Shot through at(). Sample points are chosen inside flat
 * areas, away from labels and edges, and colours are compared with a tolerance because of
 * anti-aliasing. Where a duck curve is involved, the expected position comes from mirl::duckPath,
 * so those tests cover how the curve is painted and not the formula of its shapes.
 */
#include "CompPanel.h"
#include "PanelTestSupport.h"
#include "Skin.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using mirl::CompPanel;
using mirl::test::brightness;
using Point = juce::Point<float>;

// Image pixels per design unit. It holds because the fixture sizes the panel to 1072, where one
// design unit is one panel pixel.
constexpr float pixelScale = 2.0f;
const auto& picture = mirl::layout::drawerPicture;

struct Shot
{
    juce::Image image;

    // The pixel under a design point.
    [[nodiscard]] juce::Colour at(Point design) const
    {
        // Design (508, 115) reads pixel ((508 + 20) * 2, (115 - 14) * 2) = (1056, 202). Outside
        // the image, getPixelAt returns transparent black and does not fail, so a misplaced point
        // can pass for a dark one.
        return image.getPixelAt((int)std::floor((design.x + 20.0f) * pixelScale),
                                (int)std::floor((design.y - 14.0f) * pixelScale));
    }
};

// Sum of the differences in red, green and blue, from 0 to 765; alpha is ignored. A tolerance of
// 12 allows, for example, 4 per channel.
int distance(juce::Colour a, juce::Colour b)
{
    return std::abs((int)a.getRed() - (int)b.getRed()) + std::abs((int)a.getGreen() - (int)b.getGreen()) +
           std::abs((int)a.getBlue() - (int)b.getBlue());
}

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return distance(a, b) <= tolerance;
}

// Googletest builds a new fixture for each test, but the cases inside one test share this panel,
// so settings carry over from one case to the next.
class DrawerPixels : public testing::Test
{
protected:
    DrawerPixels() { panel.setSize(1072, 452); }

    Shot shoot() { return {mirl::test::paintPanel(panel, pixelScale)}; }

    CompPanel panel;
};

TEST_F(DrawerPixels, SetupSwitchThumbsSitOnTheSelectedSideAndTheDetectorDimsOutsideClean)
{
    struct Case
    {
        const char* name;
        std::function<void(CompPanel&)> arrange;
        float x;
        bool rightSelected;
        int thumbMin, thumbMax;
    };
    const auto mode = [](bool clean, bool rms)
    {
        // Captures by value, because the returned function runs after the call to mode has ended.
        return [clean, rms](CompPanel& p)
        {
            p.setMode(clean ? mirl::Mode::Clean : mirl::Mode::Bus, clean ? "CLEAN" : "BUS", clean);
            p.setRms(rms);
        };
    };
    // x is the left edge of a switch; 4 and 39 units further in lie its left and right halves. In
    // the third row RMS is stored but the mode is not CLEAN, so the thumb must sit on PEAK in a
    // dimmer grey.
    const Case cases[] = {
        {"detector RMS in CLEAN", mode(true, true), 504, true, 0xe0, 0xff},
        {"detector PEAK in CLEAN", mode(true, false), 504, false, 0xe0, 0xff},
        {"detector outside CLEAN shows PEAK, dimmed", mode(false, true), 504, false, 0x80, 0xb0},
        {"knee soft", [](CompPanel& p) { p.setCurve(-18, 4, 6); }, 620, true, 0xe0, 0xff},
        {"knee hard", [](CompPanel& p) { p.setCurve(-18, 4, 0); }, 620, false, 0xe0, 0xff},
        {"high quality", [](CompPanel& p) { p.setHighQuality(true); }, 736, true, 0xe0, 0xff},
        {"performance", [](CompPanel& p) { p.setHighQuality(false); }, 736, false, 0xe0, 0xff},
    };
    // The switches are drawn only while the setup is open; the end of the test reads the
    // detector's two sample points again with it closed and expects them dark.
    panel.setupOpen = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.arrange(panel);
        const auto shot = shoot();
        // Inside each half's rounded end, clear of its label.
        const auto left = shot.at({c.x + 4.0f, 115.0f});
        const auto right = shot.at({c.x + 39.0f, 115.0f});
        const auto thumb = c.rightSelected ? right : left;
        const auto track = c.rightSelected ? left : right;
        EXPECT_GE(brightness(thumb), c.thumbMin);
        EXPECT_LE(brightness(thumb), c.thumbMax);
        EXPECT_LT(brightness(track), 0x30);
    }

    panel.setupOpen = false;
    const auto closed = shoot();
    EXPECT_LT(brightness(closed.at({508.0f, 115.0f})), 0x30);
    EXPECT_LT(brightness(closed.at({543.0f, 115.0f})), 0x30);
}

TEST_F(DrawerPixels, TheKeyTraceIsColouredOnlyAboveTheThreshold)
{
    panel.setDrawer(true, 0);
    panel.setEffectiveThreshold(-30.0f); // the line at y 376
    // Older half quiet (-50 dB, below the threshold), newer half loud (-10 dB, above it).
    for (int i = 0; i < CompPanel::keyTraceSize; ++i)
        panel.keyTrace[(size_t)i] = i < CompPanel::keyTraceSize / 2 ? -50.0f : -10.0f;
    // With the write position at 0, index 0 is the oldest value and is drawn at the left, so the
    // quiet half lies left of the picture's centre and the loud half right of it.
    panel.keyTraceWrite = 0;

    const juce::Colour traceBelow{0xff3a3a40u};
    const juce::Colour internalAbove{0xff8e8e94u};
    struct Case
    {
        const char* name;
        bool extKeyOn, available, power;
        bool traceShown;
        juce::Colour above;
    };
    const Case cases[] = {
        {"internal key", false, false, true, true, internalAbove},
        {"external key", true, true, true, true, mirl::skin::colours::orange},
        {"external key without a key", true, false, true, false, {}},
        {"bypassed", false, false, false, false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        panel.setExternalKey(c.extKeyOn, c.available);
        // Has to follow setExternalKey, which moves the accent of a hidden panel straight to its
        // end value. Without this line the external key would be drawn in violet and not in the
        // expected orange.
        panel.accentFade = 0.0f;
        panel.setPower(c.power);
        const auto shot = shoot();
        // The picture spans 60 dB over 132 units, 2.2 per dB from y 310: -10 dB lies at 332, -30
        // dB at 376 and -50 dB at 420. So 425 is inside the quiet trace and 360 above it, while
        // 400 and 350 lie inside the loud trace on either side of the threshold, and 325 is above
        // its top.
        const Point quietBelow{480.0f, 425.0f}, quietAbove{480.0f, 360.0f};
        const Point loudBelow{800.0f, 400.0f}, loudAbove{800.0f, 350.0f}, overLoud{800.0f, 325.0f};
        if (c.traceShown)
        {
            EXPECT_TRUE(near(shot.at(quietBelow), traceBelow, 12));
            EXPECT_TRUE(near(shot.at(loudBelow), traceBelow, 12));
            EXPECT_TRUE(near(shot.at(loudAbove), c.above, 12));
        }
        else
        {
            EXPECT_LT(brightness(shot.at(quietBelow)), 0x18);
            EXPECT_LT(brightness(shot.at(loudBelow)), 0x18);
            EXPECT_LT(brightness(shot.at(loudAbove)), 0x18);
        }
        EXPECT_LT(brightness(shot.at(quietAbove)), 0x18);
        EXPECT_LT(brightness(shot.at(overLoud)), 0x18);
        // The threshold line itself, dimmed when bypassed.
        EXPECT_GT(brightness(shot.at({700.0f, 376.0f})), c.power ? 0xa0 : 0x30);
    }
}

TEST_F(DrawerPixels, ASilentHistoryDrawsNoTrace)
{
    panel.setDrawer(true, 0);
    // -60 dB is the bottom of the scale, so the trace has no height; the points at y 435, near -57
    // dB, must show bare glass.
    panel.keyTrace.fill(-60.0f);
    const auto shot = shoot();
    for (const float x : {400.0f, 674.0f, 960.0f})
        EXPECT_LT(brightness(shot.at({x, 435.0f})), 0x18);
}

// The brightest red along a column of the picture: the stroke of the duck curve.
float strokeY(const Shot& shot, float x)
{
    float bestY = 0.0f;
    int bestRed = -1;
    // Steps by a quarter unit, half an image pixel, so that no row is skipped. White also has a
    // full red channel, so the column must keep clear of the handle and the playhead.
    for (float y = picture.getY(); y <= picture.getBottom(); y += 0.5f / pixelScale)
    {
        const auto c = shot.at({x, y});
        if ((int)c.getRed() > bestRed)
        {
            bestRed = c.getRed();
            bestY = y;
        }
    }
    return bestY;
}

// Height of the curve at x, by linear interpolation on the first line segment that ends at or
// beyond x. From (10, 20) to (14, 28), x 11 gives 20 + 1/4 * 8 = 22. It expects straight segments
// running left to right and an x beyond the start; past the end it returns the last height.
float curveY(const juce::Path& curve, float x)
{
    juce::Path::Iterator it(curve);
    Point previous;
    while (it.next())
    {
        const Point p{it.x1, it.y1};
        if (p.x >= x && it.elementType == juce::Path::Iterator::lineTo)
            return previous.y + (x - previous.x) / (p.x - previous.x) * (p.y - previous.y);
        previous = p;
    }
    return previous.y;
}

TEST_F(DrawerPixels, EachDuckShapeDrawsItsCurveWithHandleAndPlayhead)
{
    panel.setDrawer(true, 1);
    panel.params[12].value = 0.5f;   // half depth
    // Slot 13 maps to 0.2 + 0.8 * 0.375 = 0.5 of the cycle.
    panel.params[13].value = 0.375f; // half the cycle
    panel.duckPosition = 0.3f;
    panel.duckLive = true;
    for (int shape = 0; shape < 5; ++shape)
    {
        SCOPED_TRACE(shape);
        panel.setDuck(true, 1, shape);
        const double guard = panel.duckGuard();
        // Shape 4 begins its duck an eighth into the cycle; the others begin right after the
        // guard, which is 0.012 at rate 1.
        const double leadIn = shape == 4 ? 0.125 : guard;
        const float length = panel.duckLengthValue();
        const auto curve = mirl::duckPath(shape, picture, 0.5f, length, guard);
        const auto shot = shoot();

        // The length applies to what remains after the lead-in: 0.5 * 0.988 = 0.494 for shapes 0
        // to 3 and 0.5 * 0.875 = 0.4375 for shape 4. The three phases are the quarter points of
        // that stretch, clear of handle and playhead.
        const double span = length * (1.0 - leadIn);
        for (const double phase : {leadIn + span / 4.0, leadIn + span / 2.0, leadIn + 3.0 * span / 4.0})
        {
            const float x = picture.getX() + picture.getWidth() * (float)phase;
            const float y = curveY(curve, x);
            EXPECT_NEAR(strokeY(shot, x), y, 1.0f) << "phase " << phase;
            EXPECT_TRUE(near(shot.at({x, y}), mirl::skin::colours::orange, 60));
            // Tinted between the curve and the top, dark glass below it.
            if (y - picture.getY() > 8.0f)
            {
                // Orange over dark glass leaves more red than blue. The check on the distance to
                // the edge keeps the sample 6 units away inside the picture.
                EXPECT_GT((int)shot.at({x, y - 6.0f}).getRed(), (int)shot.at({x, y - 6.0f}).getBlue() + 8);
            }
            if (picture.getBottom() - y > 8.0f)
            {
                EXPECT_LT(brightness(shot.at({x, y + 6.0f})), 0x20);
            }
        }

        // The handle: dark centre, white ring, at the end of the duck at full depth.
        const Point handle{picture.getX() + picture.getWidth() * (float)(leadIn + (1.0 - leadIn) * length),
                           picture.getY() + picture.getHeight() * 0.5f};
        EXPECT_LT(brightness(shot.at(handle)), 0x18);
        // The ring is hit 3.4 units from the centre, once sideways and once upwards, to catch a
        // handle that is shifted in one direction.
        EXPECT_GT(brightness(shot.at(handle + Point{3.4f, 0.0f})), 0xc0);
        EXPECT_GT(brightness(shot.at(handle + Point{0.0f, -3.4f})), 0xc0);

        // The playhead: a white dot on the curve and a faint line through the picture.
        const float headX = picture.getX() + picture.getWidth() * (float)(leadIn + 0.3);
        // The playhead's position counts from the end of the lead-in, not from the left edge of
        // the picture.
        const Point head{headX, curveY(curve, headX)};
        EXPECT_GT(brightness(shot.at(head)), 0xe0);
        EXPECT_LT(brightness(shot.at(head + Point{2.8f, 0.0f})), 0x30);
        const Point lineTop{headX, picture.getY() + 2.0f};
        // Compared with its neighbour and not with a fixed level, because the tint above the curve
        // already brightens this area.
        EXPECT_GT(brightness(shot.at(lineTop)), brightness(shot.at(lineTop + Point{3.0f, 0.0f})) + 0x20);
    }
}

TEST_F(DrawerPixels, WithDuckingOffTheCurveIsThinAndGreyWithoutPlayhead)
{
    panel.setDrawer(true, 1);
    panel.params[12].value = 0.5f;
    panel.duckPosition = 0.3f;
    // The position is live on purpose, so that it is the switched-off ducking alone that hides the
    // playhead.
    panel.duckLive = true;
    panel.setDuck(false, 1, 0);
    const auto curve = mirl::duckPath(0, picture, 0.5f, panel.duckLengthValue(), panel.duckGuard());
    const auto shot = shoot();
    for (const float phase : {0.1f, 0.2f, 0.3f})
    {
        const float x = picture.getX() + picture.getWidth() * phase;
        const auto c = shot.at({x, curveY(curve, x)});
        EXPECT_TRUE(near(c, mirl::skin::colours::screenDim, 40)) << phase;
        EXPECT_LT(brightness(shot.at({x, picture.getY() + 2.0f})), 0x18) << phase;
    }
    const float headX = picture.getX() + picture.getWidth() * (float)(panel.duckGuard() + 0.3);
    // Five units above the curve, where the playhead's vertical line would pass if it were drawn.
    EXPECT_LT(brightness(shot.at({headX, curveY(curve, headX) - 5.0f})), 0x18);
    // The handle stays, its ring grey.
    const Point handle{
        picture.getX() + picture.getWidth() *
                             (float)(panel.duckGuard() + (1.0 - panel.duckGuard()) * panel.duckLengthValue()),
        picture.getY() + picture.getHeight() * 0.5f};
    EXPECT_TRUE(near(shot.at(handle + Point{3.4f, 0.0f}), mirl::skin::colours::screenMid, 60));
}

TEST_F(DrawerPixels, WithoutAKeyTheReadoutGivesWayToNoKey)
{
    panel.setDrawer(true, 0);
    panel.keyReadoutDb = -12.3f;
    struct Case
    {
        const char* name;
        bool available;
    };
    for (const auto& c : {Case{"no key", false}, Case{"key", true}})
    {
        SCOPED_TRACE(c.name);
        panel.setExternalKey(true, c.available);
        panel.accentFade = 1.0f;
        const auto shot = shoot();
        // The ON thumb in the solid accent with a key, in the dull one without.
        const auto thumb = shot.at({66.0f + 39.0f, 362.0f});
        EXPECT_TRUE(near(thumb, c.available ? panel.accentSolid(true) : panel.accentDull(), 24));
        // "NO KEY" is the only lettering there in the dull accent; the readout is white.
        int dullPixels = 0, whitePixels = 0;
        // Half a unit is one image pixel, so the loops visit each pixel of the 64 by 18 area once.
        // The limit of 20 absorbs a few stray matches at the edges of letters, and both counts are
        // checked in both cases, so the two texts cannot appear together.
        for (float y = 396.0f; y < 414.0f; y += 0.5f)
            for (float x = 66.0f; x < 130.0f; x += 0.5f)
            {
                const auto p = shot.at({x, y});
                dullPixels += near(p, panel.accentDull(), 30) ? 1 : 0;
                whitePixels += brightness(p) > 0xe0 && p.getSaturation() < 0.1f ? 1 : 0;
            }
        EXPECT_EQ(dullPixels > 20, !c.available);
        EXPECT_EQ(whitePixels > 20, c.available);
    }
}
} // namespace

TEST_F(DrawerPixels, TheRateSwitchShowsOffOrTheRateAndTheShapeIconsTheirSelection)
{
    panel.setDrawer(true, 1);
    // The left end of segment i's thumb, clear of its label.
    const auto segment = [](int i) { return Point{66.0f + 26.0f * (float)i + 0.8f + 4.0f, 362.0f}; };
    struct Case
    {
        const char* name;
        bool duckOn;
        int rate, shape;
        // Segment 0 means off and segments 1 to 4 are rates 0 to 3, so rate 2 lights segment 3
        // while ducking is on. Switched off, the thumb goes to segment 0 whatever the stored rate.
        int lit;
    };
    for (const auto& c : {Case{"off at 1/2", false, 2, 1, 0}, Case{"on at 1/2", true, 2, 3, 3}})
    {
        SCOPED_TRACE(c.name);
        panel.setDuck(c.duckOn, c.rate, c.shape);
        const auto shot = shoot();
        for (int i = 0; i < 5; ++i)
        {
            SCOPED_TRACE(i);
            const auto p = shot.at(segment(i));
            if (i != c.lit)
                EXPECT_LT(brightness(p), 0x30);
            else if (c.duckOn)
                EXPECT_TRUE(near(p, mirl::skin::colours::orange, 24));
            else
                EXPECT_GT(brightness(p), 0xe0);
        }
        // The selected shape's well is outlined; the others are not.
        for (int i = 0; i < 5; ++i)
        {
            SCOPED_TRACE(i);
            // Samples the top edge of each well, spaced 58 units apart. The selected shape stays
            // outlined with ducking off, as the first case shows.
            const auto outline = shot.at({66.0f + 58.0f * (float)i + 26.0f, 396.4f});
            EXPECT_EQ(brightness(outline) > 0x60, i == c.shape);
        }
    }
}
