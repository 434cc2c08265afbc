/*
 * Paints the parts of a metal front panel as vector shapes: body, screws, grille, screen, knobs,
 * buttons, slide caps and lamp rings. Each part is built from back to front, with soft shadows
 * first, then opaque fills, then thin translucent highlights, so the order of calls within a
 * function is part of the look. Nothing is kept between calls: positions, sizes and state come in
 * as arguments, and the larger drawing functions save the graphics state so that their clips,
 * fonts and colours do not leak out. Small geometry functions supply the points, radii and shadow
 * sizes that the drawing functions use. The body's shadows take a special route that blurs just
 * the margins around the area its metal will hide.
 */
#include "Skin.h"

#include <cmath>

namespace mirl::skin
{
namespace
{
using juce::Colour;
using juce::ColourGradient;
namespace Colours = juce::Colours;
using juce::Path;
using Point = juce::Point<float>;
using Rect = juce::Rectangle<float>;

// A quarter turn takes 30 of these steps, so this value and the number of corner points have to
// change together, or the arcs stop short of the straight sides or run past them.
constexpr float screenCornerStepDegrees = 3.0f;

Rect circle(Point centre, float radius)
{
    return {centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius};
}

Path ellipsePath(Point centre, float radius)
{
    Path p;
    p.addEllipse(circle(centre, radius));
    return p;
}

Path roundedRectangle(Rect r, float corner)
{
    Path p;
    p.addRoundedRectangle(r, corner);
    return p;
}

Rect notNegative(float x, float y, float w, float h)
{
    return {x, y, juce::jmax(0.0f, w), juce::jmax(0.0f, h)};
}

ColourGradient linear(Colour c1, Point p1, Colour c2, Point p2)
{
    return {c1, p1, c2, p2, false};
}

// Both points share x = 0, so the gradient line is upright and the colour depends on y alone,
// wherever the shape lies horizontally.
ColourGradient vertical(Colour top, float y1, Colour bottom, float y2)
{
    return linear(top, {0.0f, y1}, bottom, {0.0f, y2});
}

// The last argument makes it radial: `rim` is one point on the outer circle, and its distance from
// `centre` is the gradient's radius.
ColourGradient radial(Colour inner, Point centre, Colour outer, Point rim)
{
    return {inner, centre, outer, rim, true};
}

Colour mix(Colour a, Colour b, float t)
{
    return a.interpolatedWith(b, t);
}

// The shadow's mask is resampled over whole lines of the clip's bounds, from their top down to the shadow:
// the clip is kept to the shadow's rows. Its lines keep their width, so that each starts where it did and
// every pixel is resampled as before.
void shadow(juce::Graphics& g, const Path& p, Colour colour, Shadow s)
{
    // The blurred shape lies at the shadow's offset, so the bounds are moved first and then
    // widened by the blur radius and one spare pixel.
    const auto reach = (p.getBounds().getSmallestIntegerContainer() + s.offset).expanded(s.radius + 1);
    const auto clip = g.getClipBounds();
    const juce::Graphics::ScopedSaveState state(g);
    // The result is false when none of the shadow's rows are inside the clip, and then the cost of
    // rendering and blurring the mask is saved.
    if (g.reduceClipRegion(clip.getX(), reach.getY(), clip.getWidth(), reach.getHeight()))
        juce::DropShadow(colour, s.radius, s.offset).drawForPath(g, p);
}

// The blur of juce::DropShadow: 2 × radius passes of a rounded three-point mean over rows, then columns,
// with nothing beyond the image's edges.
void blurTriplets(juce::uint8* d, int count, int delta)
{
    // The pass works in place, so `last` carries the unblurred value of the pixel just
    // overwritten. At least two pixels are needed, as the first step reads its neighbour. Adding 1
    // before dividing by 3 rounds to nearest: 0, 255, 0 becomes 85, 85, 85. Full white gives 766 /
    // 3 = 255, so the byte cannot overflow.
    juce::uint32 last = d[0];
    d[0] = (juce::uint8)((d[0] + d[delta] + 1) / 3);
    d += delta;
    for (int i = count - 2; i > 0; --i)
    {
        const juce::uint32 next = d[0];
        d[0] = (juce::uint8)((last + d[0] + d[delta] + 1) / 3);
        d += delta;
        last = next;
    }
    // The last pixel has no right neighbour; it still divides by 3, so what lies beyond the edge
    // counts as zero, as at the first pixel.
    d[0] = (juce::uint8)((last + d[0] + 1) / 3);
}

// Each pass spreads a value by one pixel, so 2 × radius passes carry it 2 × radius pixels; the
// margin in shadowPiece relies on this. The row pass steps one byte per pixel, so the mask must be
// single-channel, and both sides must be at least two pixels long for blurTriplets.
void blurShadowMask(juce::Image& mask, int radius)
{
    const juce::Image::BitmapData bm(mask, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < bm.height; ++y)
        for (int i = 0; i < 2 * radius; ++i)
            blurTriplets(bm.data + (size_t)(bm.lineStride * y), bm.width, 1);
    for (int x = 0; x < bm.width; ++x)
        for (int i = 0; i < 2 * radius; ++i)
            blurTriplets(bm.data + x, bm.height, bm.lineStride);
}

// The part of `s` that falls within `piece`, as juce::DropShadow draws it there: the mask is rendered over
// the piece with room for the blur to reach it and for the resampling of its edge texels.
void shadowPiece(juce::Graphics& g, const Path& p, Colour colour, Shadow s, juce::Rectangle<int> piece,
                 juce::Rectangle<int> fullArea)
{
    // Pixels up to 2 × radius away can influence the piece, and 3 more are spare for resampling: a
    // radius of 16 gives a margin of 35. Cutting at the full area keeps the mask's outer edges
    // where those of the undivided mask would be.
    const auto area = fullArea.getIntersection(piece.expanded(2 * s.radius + 3));
    // Too thin an area would leave blurTriplets without the neighbours it reads.
    if (area.getWidth() <= 2 || area.getHeight() <= 2)
        return;
    juce::Image mask(juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
    {
        // This context ends with the block, so the drawing into the mask is complete before the
        // blur reads its pixels.
        juce::Graphics m(mask);
        m.setColour(Colours::white);
        // Moves the shape from panel to mask coordinates, with the shadow's offset included: with
        // an offset of 8 and an area starting at y = -9, a shape's top at y = 0 lands on mask row
        // 17.
        m.fillPath(p, juce::AffineTransform::translation((float)(s.offset.x - area.getX()),
                                                         (float)(s.offset.y - area.getY())));
    }
    blurShadowMask(mask, s.radius);
    const juce::Graphics::ScopedSaveState state(g);
    // The mask is larger than the piece by its margin. Without this clip the margins of
    // neighbouring bands would overlap and darken the shadow twice.
    if (!g.reduceClipRegion(piece))
        return;
    g.setColour(colour);
    // The final `true` uses the mask's alpha as a stencil for the colour set above, rather than
    // drawing the mask as a picture.
    g.drawImageAt(mask, area.getX(), area.getY(), true);
}

// The shadow of a shape that an opaque fill is about to cover: only what falls outside the whole units the
// fill covers can show, so the mask is rendered in bands around them, which spares blurring and resampling
// the shadow under the whole shape. The bands meet on whole pixels only where the context scales by a
// whole number; otherwise the shadow is drawn whole.
void shadowAroundOpaque(juce::Graphics& g, const Path& p, Colour colour, Shadow s, Rect coveredWhole)
{
    const float k = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The clip limits the work to what is visible, widened by the blur radius and one pixel.
    const auto fullArea = (p.getBounds().getSmallestIntegerContainer() + s.offset)
                              .expanded(s.radius + 1)
                              .getIntersection(g.getClipBounds().expanded(s.radius + 1));
    // Rounded inwards, so that a unit the fill covers only in part still gets its shadow: edges at
    // 10.3 and 89.7 give 11 and 89.
    const auto inner = juce::Rectangle<int>::leftTopRightBottom((int)std::ceil(coveredWhole.getX()),
                                                                (int)std::ceil(coveredWhole.getY()),
                                                                (int)std::floor(coveredWhole.getRight()),
                                                                (int)std::floor(coveredWhole.getBottom()))
                           .getIntersection(fullArea);
    // A scale of 2 passes, while 1.5 would put band edges inside a physical pixel and show seams.
    // An empty inner area means that there is nothing to spare.
    if (k < 1.0f || std::abs(k - std::round(k)) > 1e-4f || inner.isEmpty())
    {
        shadow(g, p, colour, s);
        return;
    }
    using Area = juce::Rectangle<int>;
    // The top and bottom bands take the full width with the corners, the side bands just the rows
    // between, so no two overlap. For an area of 0 to 100 both ways and an inner one of 20 to 80,
    // the sides cover rows 20 to 80 in columns 0 to 20 and 80 to 100.
    const Area bands[] = {
        Area::leftTopRightBottom(fullArea.getX(), fullArea.getY(), fullArea.getRight(), inner.getY()),
        Area::leftTopRightBottom(fullArea.getX(), inner.getBottom(), fullArea.getRight(),
                                 fullArea.getBottom()),
        Area::leftTopRightBottom(fullArea.getX(), inner.getY(), inner.getX(), inner.getBottom()),
        Area::leftTopRightBottom(inner.getRight(), inner.getY(), fullArea.getRight(), inner.getBottom())};
    for (const auto& band : bands)
        if (!band.isEmpty())
            shadowPiece(g, p, colour, s, band, fullArea);
}

void fill(juce::Graphics& g, const Path& p, const ColourGradient& gradient)
{
    g.setGradientFill(gradient);
    g.fillPath(p);
}

void fill(juce::Graphics& g, const Path& p, Colour colour)
{
    g.setColour(colour);
    g.fillPath(p);
}

// Lettering with a lit lower lip: the light copy sits `lip` below the dark one.
void drawPrinted(juce::Graphics& g, const juce::String& text, float centreX, float centreY, float lip,
                 Colour lipColour, Colour inkColour)
{
    // The box is a generous frame around the centre point, so that centred text needs no
    // measuring. Both copies use the font the caller has set beforehand.
    const Rect box{centreX - 150.0f, centreY - 12.0f, 300.0f, 24.0f};
    g.setColour(lipColour);
    g.drawText(text, box.translated(0.0f, lip), juce::Justification::centred);
    g.setColour(inkColour);
    g.drawText(text, box, juce::Justification::centred);
}

void drawGloss(juce::Graphics& g, Rect face, float alpha)
{
    const auto gloss =
        notNegative(face.getX() + 0.6f, face.getY() + 0.6f, face.getWidth() - 1.2f, face.getHeight() - 1.2f);
    fill(g, roundedRectangle(gloss, 3.8f),
         vertical(Colours::white.withAlpha(alpha), face.getY(), Colours::transparentWhite,
                  face.getY() + 0.55f * face.getHeight()));
}

// Reaches 0.8 beyond the face on each side and has to be painted before it: the opaque face then
// leaves just a dark rim showing.
void drawWell(juce::Graphics& g, Rect face)
{
    const auto well =
        notNegative(face.getX() - 0.8f, face.getY() - 0.8f, face.getWidth() + 1.6f, face.getHeight() + 1.6f);
    fill(g, roundedRectangle(well, 5.0f), Colour(0xff050505u));
}
} // namespace

// Angles are in degrees from straight up and grow clockwise, since y points down: 0 gives a point
// above the centre, 90 one to its right. The lamp rings and pointers share this convention.
Point pointAtAngle(Point centre, float distance, float angleDegrees)
{
    const float a = angleDegrees * radiansPerDegree;
    return {centre.x + distance * std::sin(a), centre.y - distance * std::cos(a)};
}

Point grilleHoleCentre(float x, float y, int column, int row)
{
    return {x + grillePitch * static_cast<float>(column), y + grillePitch * static_cast<float>(row)};
}

// Unlike pointAtAngle, this measures from the positive x axis, still clockwise on screen: a start
// of -90 begins above the centre and heads right. screenShape depends on that direction.
std::array<Point, screenCornerPoints> screenCorner(Point centre, float startDegrees)
{
    std::array<Point, screenCornerPoints> points;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const float t = (startDegrees + screenCornerStepDegrees * static_cast<float>(i)) * radiansPerDegree;
        points[i] = {centre.x + screenCornerRadius * std::cos(t),
                     centre.y + screenCornerRadius * std::sin(t)};
    }
    return points;
}

float dotAngle(int index, int count, float halfSweepDegrees)
{
    // A lone lamp stands at the start of the sweep rather than at an undefined angle.
    if (count < 2)
        return -halfSweepDegrees;
    // Spreads the dots evenly with one on each end of the sweep: 11 dots over a half sweep of 150
    // stand 30 degrees apart, index 0 at -150, index 5 at 0 and index 10 at 150.
    return static_cast<float>(index) * 2.0f * halfSweepDegrees / static_cast<float>(count - 1) -
           halfSweepDegrees;
}

bool dotIsLit(int index, int count, float value, float halfSweepDegrees)
{
    // Turns the 0..1 value into an angle on the same sweep. The 0.01 degree of slack keeps
    // rounding from darkening a dot exactly at the value. At 0 the first dot is lit; with 11 dots,
    // 0.5 lights indices 0 to 5. A value clearly below 0 lights none.
    const float threshold = value * 2.0f * halfSweepDegrees - halfSweepDegrees + 0.01f;
    return dotAngle(index, count, halfSweepDegrees) <= threshold;
}

// Gives a wide, soft shadow first and a tight contact shadow second; buttonShadow pairs its
// colours by that order. The minimums keep small buttons from losing their shadows: radius 20
// gives blurs of 9 and 2 with drops of 6 and 2, radius 5 gives 4 and 2 with drops of 3 and 1.
std::array<Shadow, 2> buttonShadows(float radius)
{
    const int blur = juce::jmax(4, juce::roundToInt(0.45f * radius));
    return {{{blur, {0, juce::jmax(3, juce::roundToInt(0.32f * radius))}},
             {juce::jmax(2, blur / 4), {0, juce::jmax(1, juce::roundToInt(0.08f * radius))}}}};
}

// Same order as buttonShadows, wide then tight, but without minimums: the radius has to be about 4
// or more for the tight blur to round to at least 1.
std::array<Shadow, 2> bigKnobShadows(float radius)
{
    return {{{juce::roundToInt(0.5f * radius), {0, juce::roundToInt(0.33f * radius)}},
             {juce::roundToInt(0.15f * radius), {0, juce::roundToInt(0.1f * radius)}}}};
}

// The rim is 5.5% of the radius but at least 1.4 wide, the two meeting near a radius of 25.5: a
// radius of 20 leaves a face of 18.6, one of 40 a face of 37.8.
float darkButtonFaceRadius(float radius)
{
    return radius - juce::jmax(0.055f * radius, 1.4f);
}

// The cap has a fixed size of 16 by 22; drawSlideCap repeats these measures in its own numbers, so
// they must change together.
Rect slideCapBounds(Point centre)
{
    return {centre.x - 8.0f, centre.y - 11.0f, 16.0f, 22.0f};
}

Rect litButtonFace(Rect face, bool pressed)
{
    return pressed ? face.translated(0.0f, 0.6f) : face;
}

void drawBodyOnly(juce::Graphics& g, Rect body, float cornerRadius)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const auto p = roundedRectangle(body, cornerRadius);
    const float top = body.getY();
    const float bottom = body.getBottom();
    // Taking the corner radius off every side leaves a rectangle clear of the rounded corners,
    // which the metal below hides completely. The shadows may therefore skip it, provided the
    // metal stays opaque.
    const auto coveredWhole = body.reduced(cornerRadius);
    shadowAroundOpaque(g, p, Colour(0x38000000u), {16, {0, 8}}, coveredWhole);
    shadowAroundOpaque(g, p, Colour(0x30000000u), {4, {0, 2}}, coveredWhole);

    auto metal = vertical(Colour(0xffe2e2e2u), top, Colour(0xffd0d0d0u), bottom);
    metal.addColour(0.5, Colour(0xffc6c6c6u));
    metal.addColour(0.85, Colour(0xffcacacau));
    fill(g, p, metal);

    // The strokes are centred on the outline; clipping to the shape keeps the inner half, 1.2 of
    // the 2.4 units, and stops the edge light from spilling onto the shadow.
    g.reduceClipRegion(p);
    const juce::PathStrokeType edge(2.4f);
    g.setGradientFill(vertical(Colours::white.withAlpha(0.95f), top, Colours::transparentWhite, top + 40.0f));
    g.strokePath(p, edge);
    g.setGradientFill(
        vertical(Colours::transparentBlack, bottom - 40.0f, Colours::black.withAlpha(0.22f), bottom));
    g.strokePath(p, edge);
}

void screw(juce::Graphics& g, Point centre)
{
    const juce::Graphics::ScopedSaveState restore(g);
    // A light disc slightly lower and larger goes under the screw, so that a bright lower edge
    // remains visible.
    g.setColour(Colours::white.withAlpha(0.6f));
    g.fillEllipse(circle(centre.translated(0.0f, 0.7f), 4.6f));
    fill(g, ellipsePath(centre, 4.5f),
         linear(Colour(0xff9a9a9au), centre.translated(0.0f, -4.5f), Colour(0xff5a5a5au),
                centre.translated(0.0f, 4.5f)));
    g.setColour(Colour(0xff2c2c2cu));
    g.drawLine({centre.translated(-2.6f, -1.6f), centre.translated(2.6f, 1.6f)}, 1.1f);
}

void drawGrille(juce::Graphics& g, float x, float y, int columns, int rows)
{
    const juce::Graphics::ScopedSaveState restore(g);
    constexpr float holeRadius = 2.55f;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
        {
            const auto hole = grilleHoleCentre(x, y, column, row);
            // The light copy sits half a unit lower and is painted first; the opaque hole then
            // leaves a thin crescent of it below.
            g.setColour(Colours::white.withAlpha(0.35f));
            g.fillEllipse(circle(hole.translated(0.0f, 0.5f), holeRadius));
            fill(g, ellipsePath(hole, holeRadius),
                 linear(Colour(0xff000000u), hole.translated(0.0f, -2.5f), Colour(0xff222222u),
                        hole.translated(0.0f, 2.5f)));
        }
}

Path screenShape(Rect bounds)
{
    const float r = screenCornerRadius;
    const float left = bounds.getX();
    const float top = bounds.getY();
    const float right = bounds.getRight();
    const float bottom = bounds.getBottom();
    Path p;
    // Appends an arc to the open path. The first point of each arc is where the preceding straight
    // side ends, so the outline runs clockwise without jumps. The bounds need to be at least two
    // corner radii wide and high, or the sides would run backwards.
    const auto corner = [&p](Point centre, float startDegrees)
    {
        for (const auto point : screenCorner(centre, startDegrees))
            p.lineTo(point);
    };
    p.startNewSubPath(left + r, top);
    p.lineTo(right - r, top);
    corner({right - r, top + r}, -90.0f);
    p.lineTo(right, bottom - r);
    corner({right - r, bottom - r}, 0.0f);
    p.lineTo(left + r, bottom);
    corner({left + r, bottom - r}, 90.0f);
    p.lineTo(left, top + r);
    corner({left + r, top + r}, 180.0f);
    p.closeSubPath();
    return p;
}

void drawScreen(juce::Graphics& g, const Path& shape, Rect bounds)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const float top = bounds.getY();
    // The light copy below and the dark copy above are painted before the opaque screen, so just
    // their slivers show, and the screen looks set into the metal.
    g.setColour(Colours::white.withAlpha(0.45f));
    g.fillPath(shape, juce::AffineTransform::translation(0.0f, 0.8f));
    g.setColour(Colours::black.withAlpha(0.25f));
    g.fillPath(shape, juce::AffineTransform::translation(0.0f, -0.7f));
    fill(g, shape, vertical(Colour(0xff0e0e11u), top, Colour(0xff08080au), top + bounds.getHeight()));

    // As on the body, the clip keeps the inner half of the stroke, here 0.8 units.
    g.reduceClipRegion(shape);
    g.setGradientFill(vertical(Colours::white.withAlpha(0.1f), top, Colours::transparentWhite, top + 14.0f));
    g.strokePath(shape, juce::PathStrokeType(1.6f));
}

void drawDome(juce::Graphics& g, Point centre, float radius)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const float r = radius - 1.0f;
    fill(g, ellipsePath(centre, r),
         linear(Colours::white.withAlpha(0.3f), centre.translated(0.0f, -r), Colours::transparentWhite,
                centre.translated(0.0f, 0.25f * r)));
}

void drawBigKnobBody(juce::Graphics& g, Point centre, float radius)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const float R = radius;
    const auto body = ellipsePath(centre, R);
    const auto shadows = bigKnobShadows(R);
    shadow(g, body, Colour(0x8c000000u), shadows[0]);
    shadow(g, body, Colour(0x99000000u), shadows[1]);

    auto skirt = linear(Colour(0xff5a5a5au), centre.translated(0.0f, -R), Colour(0xff000000u),
                        centre.translated(0.0f, R));
    skirt.addColour(0.35, Colour(0xff2a2a2au));
    fill(g, body, skirt);

    // The cap is smaller than the skirt beneath, which leaves a ring of 6.5% of the radius visible
    // around it.
    const float r2 = 0.935f * R;
    const auto cap = ellipsePath(centre, r2);
    fill(g, cap,
         linear(Colour(0xff2c2c2cu), centre.translated(0.0f, -r2), Colour(0xff1b1b1bu),
                centre.translated(0.0f, r2)));
    // The highlight is centred up and to the left, and its radius, the distance between the two
    // points, is about 1.22 R, so it fades slowly across the cap.
    fill(g, cap,
         radial(Colours::white.withAlpha(0.06f), centre.translated(-0.3f * R, -0.55f * R),
                Colours::transparentWhite, centre.translated(0.33f * R, 0.5f * R)));

    // The light runs out at the centre's height, so the rim line shows on the upper half alone.
    g.setGradientFill(linear(Colours::white.withAlpha(0.16f), centre.translated(0.0f, -r2),
                             Colours::transparentWhite, centre));
    g.drawEllipse(circle(centre, r2 - 0.3f), 0.7f);
}

void drawEmbossed(juce::Graphics& g, const juce::String& text, float centreX, float centreY, float height)
{
    const juce::Graphics::ScopedSaveState restore(g);
    g.setFont(font(height, true).withExtraKerningFactor(0.03f));
    drawPrinted(g, text, centreX, centreY, 0.7f, Colours::white.withAlpha(0.55f), colours::labelDark);
}

// Kept apart from darkButton, which paints no shadow of its own; this has to be called first, or
// the shadow would darken the button's face.
void buttonShadow(juce::Graphics& g, Point centre, float radius)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const auto p = ellipsePath(centre, radius);
    const auto shadows = buttonShadows(radius);
    shadow(g, p, Colour(0x70000000u), shadows[0]);
    shadow(g, p, Colour(0x80000000u), shadows[1]);
}

void drawMetalSlot(juce::Graphics& g, float x1, float x2, float y)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const float top = y - 2.6f;
    // The track runs 9 units past both ends, one more than half a slide cap's width, so a cap
    // centred on either end still lies over it. x1 is the left end.
    const auto track = roundedRectangle({x1 - 9.0f, top, x2 - x1 + 18.0f, 5.2f}, 2.6f);
    g.setColour(Colours::white.withAlpha(0.6f));
    g.fillPath(track, juce::AffineTransform::translation(0.0f, 0.8f));
    fill(g, track, vertical(Colour(0xff000000u), top, Colour(0xff2c2c2fu), top + 5.2f));
}

void darkButton(juce::Graphics& g, Point centre, float radius, bool pressed)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const float r = radius;
    fill(g, ellipsePath(centre, r),
         linear(Colour(pressed ? 0xff303030u : 0xff5c5c5cu), centre.translated(0.0f, -r), Colour(0xff050505u),
                centre.translated(0.0f, r)));

    const float r2 = darkButtonFaceRadius(r);
    const auto face = ellipsePath(centre, r2);
    // Pressing reverses the face's shading: at rest it is lighter at the top, pressed it is
    // lighter at the bottom, which reads as sunken. The highlight painted next drops from 7% to 2%
    // for the same reason.
    fill(g, face,
         linear(Colour(pressed ? 0xff1d1d1du : 0xff303030u), centre.translated(0.0f, -r2),
                Colour(pressed ? 0xff262626u : 0xff1c1c1cu), centre.translated(0.0f, r2)));
    fill(g, face,
         radial(Colours::white.withAlpha(pressed ? 0.02f : 0.07f),
                centre.translated(-0.35f * r2, -0.55f * r2), Colours::transparentWhite,
                centre.translated(0.3f * r2, 0.5f * r2)));
}

void drawSlotNumber(juce::Graphics& g, const juce::String& text, float centreX, float centreY, bool selected)
{
    const juce::Graphics::ScopedSaveState restore(g);
    g.setFont(font(9.6f, true).withExtraKerningFactor(0.02f));
    drawPrinted(g, text, centreX, centreY, 0.6f, Colours::white.withAlpha(0.5f),
                selected ? Colour(0xff1c1c1eu) : colours::labelMid.withAlpha(0.75f));
}

void drawSlideCap(juce::Graphics& g, Point centre, bool pressed)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const auto cap = slideCapBounds(centre);
    const float tx = cap.getX();
    const float ty = cap.getY();
    const auto footprint = roundedRectangle({tx - 0.5f, ty - 0.5f, 17.0f, 23.0f}, 2.6f);
    // A pressed cap casts a smaller, closer shadow, as if it had moved towards the panel.
    if (pressed)
        shadow(g, footprint, Colours::black.withAlpha(0.35f), {3, {0, 1}});
    else
        shadow(g, footprint, Colours::black.withAlpha(0.45f), {5, {0, 3}});

    // Extends 0.7 beyond the cap on each side, and the opaque body covers the rest, leaving a dark
    // outline.
    fill(g, roundedRectangle({tx - 0.7f, ty - 0.7f, 17.4f, 23.4f}, 2.6f), Colour(0xff050505u));

    const auto body = roundedRectangle(cap, 2.0f);
    auto cylinder = linear(Colour(0xff2a2a2du), {tx, 0.0f}, Colour(0xff1c1c1fu), {tx + 16.0f, 0.0f});
    cylinder.addColour(0.5, Colour(pressed ? 0xff5c5c61u : 0xff505055u));
    fill(g, body, cylinder);
    fill(g, body, vertical(Colours::white.withAlpha(0.22f), ty, Colours::transparentWhite, ty + 5.0f));

    g.setColour(Colours::black.withAlpha(0.35f));
    // The two grooves mirror each other about the centre, from 4.2 to 4.9 units out on either
    // side.
    g.fillRect(Rect{centre.x - 4.9f, ty + 2.5f, 0.7f, 17.0f});
    g.fillRect(Rect{centre.x + 4.2f, ty + 2.5f, 0.7f, 17.0f});

    g.setColour(Colour(0xfff4efe2u));
    g.fillRoundedRectangle({centre.x - 0.9f, ty + 2.0f, 1.8f, 18.0f}, 0.9f);
}

void drawDotRing(juce::Graphics& g, Point centre, float ringRadius, int count, float value,
                 float halfSweepDegrees, float dotRadius)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const float e = dotRadius;
    // The dots never touch one another, so each layer of them is one path: a handful of fills per ring
    // instead of two per dot.
    juce::Path lamps, lips, holes;
    for (int i = 0; i < count; ++i)
    {
        const auto dot = pointAtAngle(centre, ringRadius, dotAngle(i, count, halfSweepDegrees));
        // Lit dots are drawn 15% larger and get an outline; unlit ones get a light lip that the
        // hole, filled later, covers except for its lower edge. A count of zero leaves all three
        // paths empty.
        if (dotIsLit(i, count, value, halfSweepDegrees))
            lamps.addEllipse(circle(dot, 1.15f * e));
        else
        {
            lips.addEllipse(circle(dot.translated(0.0f, 0.25f * e), e));
            holes.addEllipse(circle(dot, e));
        }
    }
    g.setColour(Colour(0xfffafafau));
    g.fillPath(lamps);
    g.setColour(Colour(0xff7a7a7au));
    g.strokePath(lamps, juce::PathStrokeType(juce::jmax(0.33f * e, 0.5f)));
    g.setColour(Colours::white.withAlpha(0.55f));
    g.fillPath(lips);
    g.setColour(Colour(0xff0c0c0cu));
    g.fillPath(holes);
}

void pointerLine(juce::Graphics& g, Point centre, float innerRadius, float outerRadius, float angleDegrees,
                 float width, Colour colour)
{
    const juce::Graphics::ScopedSaveState restore(g);
    const juce::Line<float> line{pointAtAngle(centre, innerRadius, angleDegrees),
                                 pointAtAngle(centre, outerRadius, angleDegrees)};
    g.setColour(Colours::black.withAlpha(0.5f));
    // The dark line is 0.9 wider than the pointer, so 0.45 shows along each side of it.
    g.drawLine(line, width + 0.9f);

    Path pointer;
    pointer.startNewSubPath(line.getStart());
    pointer.lineTo(line.getEnd());
    g.setColour(colour);
    // Rounded ends carry the pointer half its width past the inner and outer radius.
    g.strokePath(pointer,
                 juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawLitButton(juce::Graphics& g, Rect face, const juce::String& label, bool lit, bool pressed,
                   float accent)
{
    const juce::Graphics::ScopedSaveState restore(g);
    // Accent blends the lit colours from orange at 0 to violet at 1; the clamp keeps values
    // outside that range from overshooting.
    const float t = juce::jlimit(0.0f, 1.0f, accent);
    const auto f = litButtonFace(face, pressed);
    const float w = f.getWidth();
    const float h = f.getHeight();
    const auto c = f.getCentre();
    g.setFont(font(10.2f, true).withExtraKerningFactor(0.05f));

    Colour labelColour(0xff9a9aa0u);
    if (lit)
    {
        const auto glow = mix(Colour(0xffff8a1eu), Colour(0xff8a4dffu), t);
        labelColour = mix(Colour(0xff3a1a04u), Colour(0xff1c0b40u), t);
        // The scale below divides by the width, and a zero height would flatten the transform to
        // nothing, so an empty face gets no halo.
        if (w > 0.0f && h > 0.0f)
        {
            const juce::Graphics::ScopedSaveState halo(g);
            // Squashes a circle of radius 0.78 w into an ellipse 1.25 h high either side of the
            // centre. For a face of 40 by 20 the scale is 25 / 31.2, about 0.8, giving a halo of
            // 62.4 by 50. The inner saved state undoes it before the well is painted.
            g.addTransform(juce::AffineTransform::scale(1.0f, (1.25f * h) / (0.78f * w), c.x, c.y));
            fill(g, ellipsePath(c, 0.78f * w),
                 radial(glow.withAlpha(0.42f), c, glow.withAlpha(0.0f), c.translated(0.78f * w, 0.0f)));
        }
        drawWell(g, f);

        // The hot spot sits one unit below the centre and darkens towards the sides, with the main
        // colour at 45% of the way.
        auto lamp = radial(mix(Colour(0xffffe3b0u), Colour(0xffe9dcffu), t), c.translated(0.0f, 1.0f),
                           mix(Colour(0xffb84c08u), Colour(0xff5a2fc0u), t), c.translated(0.62f * w, 0.0f));
        lamp.addColour(0.45, mix(colours::orange, colours::violetSolid, t));
        fill(g, roundedRectangle(f, 4.4f), lamp);

        g.setColour(mix(Colour(0xff5a2606u), Colour(0xff2c1466u), t).withAlpha(0.55f));
        g.drawRoundedRectangle(notNegative(f.getX() + 0.4f, f.getY() + 0.4f, w - 0.8f, h - 0.8f), 4.2f, 0.9f);
        drawGloss(g, f, 0.3f);
    }
    else
    {
        drawWell(g, f);
        fill(g, roundedRectangle(f, 4.4f),
             vertical(Colour(0xff3e3e42u), f.getY(), Colour(0xff1a1a1cu), f.getBottom()));
        drawGloss(g, f, 0.08f);
    }

    g.setColour(labelColour);
    // The label is centred on the shifted face, so it moves down with a pressed button, and it
    // uses the font set at the start, which the halo's saved state left in place.
    g.drawText(label, Rect{c.x - 150.0f, c.y + 0.4f - 12.0f, 300.0f, 24.0f}, juce::Justification::centred);
}
} // namespace mirl::skin
