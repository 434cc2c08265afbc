/*
 * Renders single skin primitives into small off-screen images and checks colours at chosen design
 * positions. Picture does the drawing in its constructor and afterwards only answers samples,
 * which near, brightness and sameImage turn into checks. Exact colours are tested where a gradient
 * stop or flat fill is known, and relative brightness where blur or anti-aliasing makes the
 * precise value unimportant. A tolerance of 0 against the background shows that a primitive left a
 * spot unpainted. The last test runs the primitives in turn to see that each leaves the graphics
 * context unchanged.
 */
#include "Skin.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
namespace skin = mirl::skin;
using juce::Colour;
using juce::Point;
using Rect = juce::Rectangle<float>;

// Grey with 198 in each channel. Brightness limits such as metal + 20 are therefore on a scale of
// 0 to 255, with 57 steps of headroom above it.
const Colour metal{0xffc6c6c6u};

// A picture of one primitive: design units from `area` drawn at `scale` pixels per unit on an opaque
// background, sampled back at design positions.
class Picture
{
public:
    // The callback runs once, inside the constructor, so it may capture the caller's locals by
    // reference.
    Picture(Rect designArea, float pixelsPerUnit, Colour background,
            const std::function<void(juce::Graphics&)>& draw)
        : area(designArea), scale(pixelsPerUnit),
          image(juce::Image::ARGB, juce::roundToInt(area.getWidth() * scale),
                juce::roundToInt(area.getHeight() * scale), true)
    {
        juce::Graphics g(image);
        g.fillAll(background);
        // The area's corner is moved to the origin before scaling, so that pixel = (design −
        // corner) × scale, the same mapping that at() uses. The fill comes before the transform
        // and so covers the image whatever the area is.
        g.addTransform(juce::AffineTransform::translation(-area.getX(), -area.getY()).scaled(scale));
        draw(g);
    }

    [[nodiscard]] Colour at(float x, float y) const
    {
        // Floor picks the pixel that contains the position, also for areas with a negative corner:
        // x = 100 in an area starting at −30 at scale 2 is column 260. A position outside the area
        // reads as transparent black, which can pass a darkness check by mistake, so samples must
        // lie inside it.
        return image.getPixelAt(static_cast<int>(std::floor((x - area.getX()) * scale)),
                                static_cast<int>(std::floor((y - area.getY()) * scale)));
    }
    [[nodiscard]] Colour at(Point<float> p) const { return at(p.x, p.y); }

    // These two must stay declared before the image, because its initialiser reads them and
    // members are initialised in declaration order.
    Rect area;
    float scale;
    juce::Image image;
};

// Largest difference over red, green and blue. Alpha is ignored, which suits pictures on an opaque
// background. The channels are promoted to int before subtracting, so a negative difference does
// not wrap.
int channelDistance(Colour a, Colour b)
{
    return juce::jmax(std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()));
}

// Returns an AssertionResult instead of a bool so that a failed check prints both colours. The
// tolerance is inclusive and applies per channel.
testing::AssertionResult near(Colour actual, Colour expected, int tolerance)
{
    if (channelDistance(actual, expected) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << actual.toDisplayString(false) << " is not within " << tolerance
                                       << " of " << expected.toDisplayString(false);
}

float brightness(Colour c)
{
    return (static_cast<float>(c.getRed()) + c.getGreen() + c.getBlue()) / 3.0f;
}

// Compares row y of a with row y − rowShift of b, so a positive shift asks whether a is b moved
// down. With a shift of 3, row 3 of a meets row 0 of b, and the first three rows of a are not
// compared. Both images must have the same size and the shift must not be negative. A channel may
// differ by 2 to allow for rounding.
bool sameImage(const juce::Image& a, const juce::Image& b, int rowShift = 0)
{
    for (int y = rowShift; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (channelDistance(a.getPixelAt(x, y), b.getPixelAt(x, y - rowShift)) > 2)
                return false;
    return true;
}

TEST(SkinPixels, BodyIsLitMetalWithBrightTopDarkBottomAndAShadowBelow)
{
    const Rect body{0.0f, 0.0f, 200.0f, 140.0f};
    const Picture p({-30.0f, -30.0f, 260.0f, 210.0f}, 2.0f, juce::Colours::white,
                    [&](juce::Graphics& g) { skin::drawBodyOnly(g, body, 0.0f); });
    EXPECT_TRUE(near(p.at(100.0f, 70.0f), Colour(0xffc6c6c6u), 2));
    // The gradient runs from 226 at the top to 198 at half height. At 30 of 140 units it is 0.214
    // / 0.5 = 0.43 of the way there, about 214.
    EXPECT_TRUE(near(p.at(100.0f, 30.0f),
                     Colour(0xffe2e2e2u).interpolatedWith(Colour(0xffc6c6c6u), (30.0f / 140.0f) / 0.5f), 3));
    // At 2 pixels per unit, 0.25 and 139.75 fall in the first and last pixel rows of the body,
    // where the edge lines are.
    EXPECT_GT(brightness(p.at(100.0f, 0.25f)), 0xf4);
    EXPECT_LT(brightness(p.at(100.0f, 139.75f)), 0xb8);
    // Both samples lie 6 units outside the body, so the difference comes from the shadow's
    // downward offset.
    EXPECT_LT(brightness(p.at(100.0f, 146.0f)), brightness(p.at(100.0f, -6.0f)));
    EXPECT_LT(brightness(p.at(100.0f, 146.0f)), 0xf8);
}

TEST(SkinPixels, ScrewHasASlotALitLipAndAShadedHead)
{
    const Point<float> c{20.0f, 20.0f};
    const Picture p({0.0f, 0.0f, 40.0f, 40.0f}, 8.0f, metal, [&](juce::Graphics& g) { skin::screw(g, c); });
    EXPECT_TRUE(near(p.at(c), Colour(0xff2c2c2cu), 3));
    // One ninth of the way from 154 to 90 is about 147. The sample stands 3.5 above the centre, on
    // the head and clear of the slot.
    EXPECT_TRUE(
        near(p.at(20.0f, 16.5f), Colour(0xff9a9a9au).interpolatedWith(Colour(0xff5a5a5au), 1.0f / 9.0f), 4));
    EXPECT_GT(brightness(p.at(20.0f, 24.9f)), brightness(metal) + 20.0f);
    // Six units above the centre is already past the screw, and nothing may spill there.
    EXPECT_TRUE(near(p.at(20.0f, 14.0f), metal, 0));
}

TEST(SkinPixels, GrilleHolesAreDarkWithLitLipsAndMetalBetween)
{
    const float x = 10.0f;
    const float y = 10.0f;
    const Picture p({0.0f, 0.0f, 50.0f, 40.0f}, 8.0f, metal,
                    [&](juce::Graphics& g) { skin::drawGrille(g, x, y, 4, 3); });
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
        {
            SCOPED_TRACE(testing::Message() << "hole " << column << ", " << row);
            const auto hole = skin::grilleHoleCentre(x, y, column, row);
            EXPECT_TRUE(near(p.at(hole), Colour(0xff111111u), 3));
            EXPECT_GT(brightness(p.at(hole.translated(0.0f, 2.85f))), brightness(metal) + 10.0f);
            // 3.58 is half the pitch of 7.16, so this point lies in the middle of four
            // neighbouring holes, the farthest a spot can be from them.
            EXPECT_TRUE(near(p.at(hole.translated(3.58f, 3.58f)), metal, 0));
        }
    // Column 4 and row 3 would be the first holes beyond the requested 4 by 3. These checks catch
    // an off-by-one count as well as columns and rows being swapped.
    EXPECT_TRUE(near(p.at(skin::grilleHoleCentre(x, y, 4, 0)), metal, 0));
    EXPECT_TRUE(near(p.at(skin::grilleHoleCentre(x, y, 0, 3)), metal, 0));
}

TEST(SkinPixels, EmptyGrilleDrawsNothing)
{
    const Picture blank({0.0f, 0.0f, 40.0f, 40.0f}, 4.0f, metal, [](juce::Graphics&) {});
    // Either count being zero or negative must give no holes, even when the other one is positive.
    for (const auto& size : {Point<int>(0, 3), Point<int>(3, 0), Point<int>(-1, 2), Point<int>(0, 0)})
    {
        SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
        const Picture p({0.0f, 0.0f, 40.0f, 40.0f}, 4.0f, metal,
                        [&](juce::Graphics& g) { skin::drawGrille(g, 10.0f, 10.0f, size.x, size.y); });
        EXPECT_TRUE(sameImage(p.image, blank.image));
    }
}

TEST(SkinPixels, ScreenIsDarkGlassWithRoundCornersGlossAndALitLip)
{
    const Rect bounds{10.0f, 10.0f, 120.0f, 80.0f};
    const Picture p({0.0f, 0.0f, 140.0f, 100.0f}, 4.0f, metal,
                    [&](juce::Graphics& g) { skin::drawScreen(g, skin::screenShape(bounds), bounds); });
    EXPECT_TRUE(near(p.at(70.0f, 50.0f), Colour(0xff0b0b0du), 2));
    EXPECT_TRUE(near(p.at(70.0f, 89.0f), Colour(0xff08080au), 2));
    // The gloss brightens only the upper part: 0.3 below the top edge is compared with 20 below
    // it. The lip, in contrast, lies outside the glass, just under its bottom edge at 90.
    EXPECT_GT(brightness(p.at(70.0f, 10.3f)), brightness(p.at(70.0f, 30.0f)) + 6.0f);
    EXPECT_GT(brightness(p.at(70.0f, 90.5f)), brightness(metal) + 20.0f);
    // The corner arc has its centre at (21, 21) and radius 11. This point is 14.1 away and so
    // still metal, while (13.5, 13.5), tested below, is 10.6 away and already glass.
    EXPECT_TRUE(near(p.at(11.0f, 11.0f), metal, 0));
    EXPECT_TRUE(near(p.at(128.5f, 88.5f), metal, 2));
    EXPECT_LT(brightness(p.at(13.5f, 13.5f)), 0x20);
}

TEST(SkinPixels, DomeIsAHighlightFadingDownwards)
{
    const Point<float> c{30.0f, 30.0f};
    const Picture p({0.0f, 0.0f, 60.0f, 60.0f}, 4.0f, juce::Colours::black,
                    [&](juce::Graphics& g) { skin::drawDome(g, c, 21.0f); });
    EXPECT_GT(brightness(p.at(30.0f, 10.5f)), 0x40);
    EXPECT_GT(brightness(p.at(30.0f, 20.0f)), brightness(p.at(30.0f, 30.0f)));
    // The fade must reach zero before this point, 10 below the centre; a faint remainder would
    // fail the exact comparison.
    EXPECT_TRUE(near(p.at(30.0f, 40.0f), juce::Colours::black, 0));
    // The size passed is 21, yet 20.5 above the centre is still black while 19.5 above is bright,
    // so the highlight's upper edge falls between the two.
    EXPECT_TRUE(near(p.at(30.0f, 9.5f), juce::Colours::black, 0));
}

TEST(SkinPixels, BigKnobHasADarkCapALighterSkirtAndACastShadow)
{
    const Point<float> c{60.0f, 60.0f};
    const float R = 40.0f;
    const Picture p({0.0f, 0.0f, 120.0f, 140.0f}, 2.0f, metal,
                    [&](juce::Graphics& g) { skin::drawBigKnobBody(g, c, R); });
    const auto cap = p.at(c);
    EXPECT_GE(brightness(cap), 0x20);
    EXPECT_LE(brightness(cap), 0x30);
    // One unit inside the rim of radius 40 the sample hits the skirt and not the cap. It is light
    // at the top and nearly black at the bottom.
    EXPECT_GT(brightness(p.at(60.0f, 60.0f - 39.0f)), 0x48);
    EXPECT_LT(brightness(p.at(60.0f, 60.0f + 39.0f)), 0x08);
    EXPECT_LT(brightness(p.at(60.0f, 104.0f)), brightness(metal) - 40.0f);
    // Both points lie 4 units outside the rim, one below and one above, so only a shadow cast
    // downwards makes them differ.
    EXPECT_LT(brightness(p.at(60.0f, 104.0f)), brightness(p.at(60.0f, 16.0f)));
}

TEST(SkinPixels, ButtonShadowFallsBelowTheControl)
{
    const Point<float> c{40.0f, 40.0f};
    const Picture p({0.0f, 0.0f, 80.0f, 90.0f}, 2.0f, metal,
                    [&](juce::Graphics& g) { skin::buttonShadow(g, c, 20.0f); });
    EXPECT_LT(brightness(p.at(40.0f, 64.0f)), brightness(p.at(40.0f, 16.0f)) - 30.0f);
    // Only the shadow is drawn here, not a face, so the darkening under the control itself can be
    // seen.
    EXPECT_LT(brightness(p.at(c)), brightness(metal) - 60.0f);
    // The blur must have died out completely by the corner of the picture, about 54 units from the
    // centre.
    EXPECT_TRUE(near(p.at(2.0f, 2.0f), metal, 0));
}

TEST(SkinPixels, MetalSlotIsADarkTrackWithALitLowerLip)
{
    const Picture p({0.0f, 0.0f, 100.0f, 40.0f}, 8.0f, metal,
                    [&](juce::Graphics& g) { skin::drawMetalSlot(g, 20.0f, 80.0f, 20.0f); });
    EXPECT_TRUE(near(p.at(50.0f, 20.0f), Colour(0xff161617u), 3));
    // The ends passed are 20 and 80, but the track reaches past them: 8 units beyond the left end
    // is still dark, while 10 beyond the right end is plain metal.
    EXPECT_TRUE(near(p.at(12.0f, 20.0f), Colour(0xff161617u), 3));
    EXPECT_GT(brightness(p.at(50.0f, 23.1f)), brightness(metal) + 20.0f);
    EXPECT_TRUE(near(p.at(90.0f, 20.0f), metal, 0));
    EXPECT_TRUE(near(p.at(50.0f, 16.5f), metal, 0));
}

TEST(SkinPixels, DarkButtonFaceLooksPushedInWhenPressed)
{
    const Point<float> c{30.0f, 30.0f};
    const float r = 12.0f;
    const float r2 = skin::darkButtonFaceRadius(r);
    for (const bool pressed : {false, true})
    {
        SCOPED_TRACE(pressed ? "pressed" : "released");
        const Picture p({0.0f, 0.0f, 60.0f, 60.0f}, 8.0f, metal,
                        [&](juce::Graphics& g) { skin::darkButton(g, c, r, pressed); });
        // The samples sit 0.4 inside the face and 0.3 inside the rim, about 3 and 2 pixels at this
        // scale, which keeps them off the anti-aliased edges.
        const auto faceTop = p.at(30.0f, 30.0f - r2 + 0.4f);
        const auto faceBottom = p.at(30.0f, 30.0f + r2 - 0.4f);
        const auto rimTop = p.at(30.0f, 30.0f - r + 0.3f);
        if (pressed)
        {
            // Pressing reverses the face's shading, so the lighter end moves from top to bottom,
            // and the rim darkens from 92 to 48.
            EXPECT_LT(brightness(faceTop), brightness(faceBottom));
            EXPECT_TRUE(near(rimTop, Colour(0xff303030u), 4));
        }
        else
        {
            EXPECT_GT(brightness(faceTop), brightness(faceBottom));
            EXPECT_TRUE(near(rimTop, Colour(0xff5c5c5cu), 4));
        }
        EXPECT_LT(brightness(p.at(c)), 0x30);
        EXPECT_TRUE(near(p.at(30.0f, 30.0f - r - 0.5f), metal, 0));
    }
}

TEST(SkinPixels, SlideCapHasAnIndexLineGroovesAndAShadowThatShrinksWhenPressed)
{
    const Point<float> c{20.0f, 20.0f};
    // Index 0 holds the released and index 1 the pressed reading, so the two can be compared once
    // both pictures are done.
    float shadowBelow[2] = {};
    for (const bool pressed : {false, true})
    {
        SCOPED_TRACE(pressed ? "pressed" : "released");
        const Picture p({0.0f, 0.0f, 40.0f, 44.0f}, 8.0f, metal,
                        [&](juce::Graphics& g) { skin::drawSlideCap(g, c, pressed); });
        EXPECT_TRUE(near(p.at(c), Colour(0xfff4efe2u), 3));
        // Each groove is compared with the cap surface right beside it, because the cap's own
        // shading makes an absolute limit unreliable.
        EXPECT_LT(brightness(p.at(c.x - 4.55f, c.y)), brightness(p.at(c.x - 6.0f, c.y)) - 8.0f);
        EXPECT_LT(brightness(p.at(c.x + 4.55f, c.y)), brightness(p.at(c.x + 3.0f, c.y)) - 8.0f);
        const auto cap = skin::slideCapBounds(c);
        // The column 2.5 left of the centre misses both the index line and the grooves, so only
        // the cap's vertical shading counts.
        EXPECT_GT(brightness(p.at(c.x - 2.5f, cap.getY() + 0.5f)), brightness(p.at(c.x - 2.5f, c.y)) + 20.0f);
        EXPECT_TRUE(near(p.at(cap.getX() - 0.4f, c.y), Colour(0xff050505u), 3));
        shadowBelow[pressed ? 1 : 0] = brightness(p.at(c.x, cap.getBottom() + 2.0f));
    }
    // Released must be the darker of the two by more than 10, yet the pressed cap still casts some
    // shadow.
    EXPECT_LT(shadowBelow[0], shadowBelow[1] - 10.0f);
    EXPECT_LT(shadowBelow[1], brightness(metal));
}

TEST(SkinPixels, DotRingLightsTheLampsUpToTheValue)
{
    const Point<float> c{60.0f, 60.0f};
    const int count = 11;
    const float value = 0.5f;
    const Picture p({0.0f, 0.0f, 120.0f, 120.0f}, 4.0f, metal,
                    [&](juce::Graphics& g) { skin::drawDotRing(g, c, 40.0f, count, value, 135.0f, 3.0f); });
    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE(i);
        const auto dot = skin::pointAtAngle(c, 40.0f, skin::dotAngle(i, count, 135.0f));
        // Dot 5 of 11 stands at exactly 5 / 10 = 0.5, equal to the value, and therefore counts as
        // lit.
        const bool lit = i <= 5;
        EXPECT_TRUE(near(p.at(dot), Colour(lit ? 0xfffafafau : 0xff0c0c0cu), 2));
        // A lit lamp has a dark edge, sampled 3.15 to the right of its centre, while an unlit one
        // has a bright lip below it.
        if (lit)
            EXPECT_LT(brightness(p.at(dot.translated(3.45f - 0.3f, 0.0f))), 0xb0);
        else
            EXPECT_GT(brightness(p.at(dot.translated(0.0f, 3.5f))), brightness(metal) + 10.0f);
    }
    // Straight down is 180 degrees, inside the gap that a sweep of ±135 leaves open, so no dot may
    // appear at this radius.
    EXPECT_TRUE(near(p.at(60.0f, 100.0f), metal, 0));
    EXPECT_TRUE(near(p.at(c), metal, 0));
}

TEST(SkinPixels, PointerLineRunsAlongItsAngleOverAShadow)
{
    const Point<float> c{50.0f, 50.0f};
    const Colour orange = skin::colours::orange;
    for (const float angle : {90.0f, -45.0f, 180.0f})
    {
        SCOPED_TRACE(angle);
        const Picture p({0.0f, 0.0f, 100.0f, 100.0f}, 4.0f, metal,
                        [&](juce::Graphics& g)
                        { skin::pointerLine(g, c, 10.0f, 40.0f, angle, 3.0f, orange); });
        EXPECT_TRUE(near(p.at(skin::pointAtAngle(c, 25.0f, angle)), orange, 2));
        EXPECT_TRUE(near(p.at(skin::pointAtAngle(c, 39.0f, angle)), orange, 2));
        // The line starts 10 units out, so 5 units out must be bare, and so must the opposite side
        // of the centre.
        EXPECT_TRUE(near(p.at(skin::pointAtAngle(c, 5.0f, angle)), metal, 0));
        EXPECT_TRUE(near(p.at(skin::pointAtAngle(c, 25.0f, angle + 180.0f)), metal, 0));

        // Stepping 1.8 at right angles to the line passes its half width of 1.5 and lands in the
        // shadow. For the three angles this step goes down, up to the right and to the left, so
        // the shadow has to show in each of those directions.
        const auto side = skin::pointAtAngle(skin::pointAtAngle(c, 25.0f, angle), 1.8f, angle + 90.0f);
        EXPECT_LT(brightness(p.at(side)), brightness(metal) - 30.0f);
        // At 3 units off the line the shadow must have ended, which bounds its width from both
        // sides together with the check above.
        const auto beside = skin::pointAtAngle(skin::pointAtAngle(c, 25.0f, angle), 3.0f, angle + 90.0f);
        EXPECT_TRUE(near(p.at(beside), metal, 0));
    }
}

class LitButtonPixels : public testing::Test
{
protected:
    // Five pixels per unit turn the pressed offset of 0.6 into exactly 3 pixels, so a pressed
    // picture can be compared with a released one by whole rows.
    static constexpr float scale = 5.0f;
    const Rect face{20.0f, 20.0f, 40.0f, 24.0f};

    [[nodiscard]] Picture button(bool lit, bool pressed, float accent) const
    {
        return Picture({0.0f, 0.0f, 80.0f, 64.0f}, scale, metal,
                       [&](juce::Graphics& g) { skin::drawLitButton(g, face, {}, lit, pressed, accent); });
    }
};

TEST_F(LitButtonPixels, LitFaceGlowsOrangeOrVioletByAccent)
{
    const auto orange = button(true, false, 0.0f);
    const auto violet = button(true, false, 1.0f);
    const auto centre = face.getCentre();

    const auto warm = orange.at(centre);
    EXPECT_GT(warm.getRed(), 0xf0);
    // Channel values become int in this sum, so adding 40 cannot wrap at 255.
    EXPECT_GT(warm.getRed(), warm.getBlue() + 40);
    const auto cool = violet.at(centre);
    EXPECT_GT(cool.getBlue(), cool.getRed() + 10);

    // The lamp's middle stop, 0.45 of the way out from its hot spot, is the accent's solid colour.
    const auto stop = centre.translated(-0.45f * 0.62f * face.getWidth(), 1.0f);
    // The stop lies 0.45 × 0.62 × 40 = 11.16 left of the centre, at x = 28.84, well inside a face
    // that starts at 20.
    EXPECT_TRUE(near(orange.at(stop), skin::colours::orange, 6));
    EXPECT_TRUE(near(violet.at(stop), skin::colours::violetSolid, 6));

    // The halo spills past the well onto the metal, in the accent's colour.
    const auto haloOrange = orange.at(centre.x, face.getY() - 3.0f);
    const auto haloViolet = violet.at(centre.x, face.getY() - 3.0f);
    EXPECT_GT(haloOrange.getRed(), haloOrange.getBlue() + 20);
    EXPECT_GT(haloViolet.getBlue(), haloViolet.getGreen() + 20);
    // Between the face and the halo the well stays nearly black, so the lamp's glow must not be
    // painted over it.
    EXPECT_TRUE(near(orange.at(centre.x, face.getY() - 0.5f), Colour(0xff050505u), 3));
}

TEST_F(LitButtonPixels, UnlitFaceIsDarkOnPlainMetal)
{
    const auto p = button(false, false, 0.0f);
    const auto centre = face.getCentre();
    EXPECT_TRUE(near(p.at(centre), Colour(0xff2c2c2fu), 3));
    EXPECT_TRUE(near(p.at(centre.x, face.getY() - 0.5f), Colour(0xff050505u), 3));
    EXPECT_TRUE(near(p.at(centre.x, face.getY() - 3.0f), metal, 0));
    // Without light the accent must have no effect at all, so the two ends of its range give the
    // same picture.
    EXPECT_TRUE(sameImage(p.image, button(false, false, 1.0f).image));
}

TEST_F(LitButtonPixels, AccentOutsideItsRangeIsClamped)
{
    EXPECT_TRUE(sameImage(button(true, false, -1.0f).image, button(true, false, 0.0f).image));
    EXPECT_TRUE(sameImage(button(true, false, 2.0f).image, button(true, false, 1.0f).image));
    // A value in the middle must differ from the end. Without this, a button that ignored the
    // accent would pass the two checks above.
    EXPECT_FALSE(sameImage(button(true, false, 0.5f).image, button(true, false, 0.0f).image));
}

TEST_F(LitButtonPixels, PressedDrawsTheWholeButtonLower)
{
    const int shift = juce::roundToInt(0.6f * scale);
    for (const bool lit : {false, true})
    {
        SCOPED_TRACE(lit ? "lit" : "unlit");
        const auto released = button(lit, false, 0.3f);
        const auto pressed = button(lit, true, 0.3f);
        // The unshifted comparison has to fail, otherwise the shifted one could pass on a picture
        // where nothing moved. Since the latter covers the remaining rows in full, well and halo
        // must move along with the face.
        EXPECT_FALSE(sameImage(pressed.image, released.image));
        EXPECT_TRUE(sameImage(pressed.image, released.image, shift));
    }
}

// Every drawing primitive hands the context back as it found it: colour, transform and clip.
TEST(SkinPixels, PrimitivesLeaveTheContextAsTheyFoundIt)
{
    using Draw = std::function<void(juce::Graphics&)>;
    const Point<float> c{30.0f, 30.0f};
    const Rect box{10.0f, 10.0f, 40.0f, 24.0f};
    // The entries capture c and box by reference and are called only within this test. The names
    // serve the failure trace.
    const std::pair<const char*, Draw> primitives[] = {
        {"drawBodyOnly", [&](juce::Graphics& g) { skin::drawBodyOnly(g, box, 4.0f); }},
        {"screw", [&](juce::Graphics& g) { skin::screw(g, c); }},
        {"drawGrille", [&](juce::Graphics& g) { skin::drawGrille(g, 10.0f, 10.0f, 3, 3); }},
        {"drawScreen", [&](juce::Graphics& g) { skin::drawScreen(g, skin::screenShape(box), box); }},
        {"drawDome", [&](juce::Graphics& g) { skin::drawDome(g, c, 20.0f); }},
        {"drawBigKnobBody", [&](juce::Graphics& g) { skin::drawBigKnobBody(g, c, 20.0f); }},
        {"drawEmbossed", [&](juce::Graphics& g) { skin::drawEmbossed(g, "MIX", c.x, c.y, 13.2f); }},
        {"buttonShadow", [&](juce::Graphics& g) { skin::buttonShadow(g, c, 12.0f); }},
        {"drawMetalSlot", [&](juce::Graphics& g) { skin::drawMetalSlot(g, 15.0f, 45.0f, 30.0f); }},
        {"darkButton", [&](juce::Graphics& g) { skin::darkButton(g, c, 12.0f, true); }},
        {"drawSlotNumber", [&](juce::Graphics& g) { skin::drawSlotNumber(g, "4", c.x, c.y, true); }},
        {"drawSlideCap", [&](juce::Graphics& g) { skin::drawSlideCap(g, c, false); }},
        {"drawDotRing", [&](juce::Graphics& g) { skin::drawDotRing(g, c, 20.0f, 11, 0.5f, 135.0f, 2.0f); }},
        {"pointerLine", [&](juce::Graphics& g)
         { skin::pointerLine(g, c, 4.0f, 20.0f, 30.0f, 2.0f, skin::colours::orange); }},
        {"drawLitButton", [&](juce::Graphics& g) { skin::drawLitButton(g, box, "ON", true, true, 0.5f); }},
    };
    // A colour that stands apart from the greys and accents used here, so that a fill with any
    // other colour is noticed.
    const Colour marker{0xff20c040u};
    const Rect clip{5.0f, 5.0f, 50.0f, 50.0f};
    for (const auto& primitive : primitives)
    {
        SCOPED_TRACE(primitive.first);
        const auto& draw = primitive.second;
        const Picture p({0.0f, 0.0f, 60.0f, 60.0f}, 2.0f, metal,
                        [&](juce::Graphics& g)
                        {
                            // The design transform is already active, so this clip is in design
                            // units: 5 to 55 on both axes, or pixels 10 to 110.
                            g.reduceClipRegion(clip.toNearestInt());
                            g.setColour(marker);
                            g.setFont(7.0f);
                            // The font is read back and compared directly because the fill below
                            // cannot reveal a changed one.
                            const auto fontBefore = g.getCurrentFont();
                            draw(g);
                            EXPECT_EQ(g.getCurrentFont(), fontBefore);
                            // The fill asks for the full picture and relies on what the primitive
                            // left behind: the marker colour, the transform and the clip.
                            g.fillRect(Rect{0.0f, 0.0f, 60.0f, 60.0f});
                        });
        // Opposite corners just inside the clip must be filled. A leftover scale, shift or
        // narrower clip would miss at least one of them.
        EXPECT_TRUE(near(p.at(6.0f, 6.0f), marker, 0));
        EXPECT_TRUE(near(p.at(54.0f, 54.0f), marker, 0));
        // Just outside the clip the metal must survive, which fails if the primitive drew past the
        // clip or left it wider.
        EXPECT_TRUE(near(p.at(4.0f, 30.0f), metal, 0));
        EXPECT_TRUE(near(p.at(56.0f, 30.0f), metal, 0));
    }
}
} // namespace
