/*
 * Draws the drawer under the panel's main controls: page chips, a status line, a column of
 * controls and a picture. paintDrawer picks the parts from the layer flags and the page from
 * drawerPage, where 0 is the sidechain and anything else the duck. The sidechain picture plots
 * recent key levels against the threshold, and the duck picture plots one gain cycle. The curve,
 * the shape icons and the moving dot share the same lead-in, span and recovery functions, so a
 * change to one of these shows in all three. Painting only reads the panel's state.
 */
#include "CompPanel.h"

#include "DuckNames.h"
#include "PanelLabels.h"
#include "Skin.h"
#include "TempoDucker.h"

#include <cmath>

namespace mirl
{
namespace
{
using labels::boxAround;
using labels::drawCaption;
using labels::lightThumb;
using labels::onThumbText;
using labels::switchTrack;

// Marks the rate and shape that ducking would use again while it is switched off.
const juce::Colour storedChoice{0xffb4b4bau};
const juce::Colour chipPressed{0xff3a3a40u};
const juce::Colour chipIdle{0xff26262bu};
const juce::Colour chipOutline{0xff5a5a60u};
const juce::Colour chipIdleText{0xffd0d0d4u};
const juce::Colour wellIdle{0xff16161au};
const juce::Colour traceBelow{0xff3a3a40u};
const juce::Colour traceAboveInternal{0xff8e8e94u};
const juce::Colour thresholdLine{0xffd0d0d4u};
const juce::Colour markerShadow{0xff0a0a0bu};
const juce::Colour guideLine{0xff34343au};

// The icons always show the curve of a middle rate.
constexpr double iconGuard = 0.012;
constexpr float traceFloorDb = CompPanel::keyTraceFloorDb;
// With the floor at -60 dB this puts 0 dB at the top edge of the picture.
constexpr float traceSpanDb = 60.0f;
constexpr float markerRadius = 3.4f;

// The lead-in: SOFT never starts its fall later than an eighth of the cycle early.
double leadInFor(int shape, double guard)
{
    const bool soft = duck::shapeFromIndex(shape) == duck::Shape::soft;
    // With a guard of 0.012, SOFT gets 0.125 and the other shapes keep 0.012.
    return soft && guard < duck::softFallFraction ? duck::softFallFraction : guard;
}

// How far the gain has recovered at time t after the start of the duck: 1 = no ducking, 0 = full.
// `span` is the part of the cycle the duck lasts, `leadIn` the fall into the next duck before the cycle ends.
double recovery(int shape, double t, double span, double leadIn)
{
    // A cycle has three parts: recovery, a flat stretch at 1, then the fall. With a lead-in of
    // 0.125 and a span of 0.6125, t = 0.3 is about 0.49 through the recovery, t = 0.7 is flat, and
    // t = 0.9 is 0.2 through the fall.
    if (t < span)
        return duck::recoveryCurve(duck::shapeFromIndex(shape), span > 0.0 ? t / span : 1.0);
    const double fallStart = 1.0 - leadIn;
    if (t < fallStart)
        return 1.0;
    return duck::fallCurve((t - fallStart) / leadIn);
}

// The length is a share of what the lead-in leaves, not of the whole cycle, so the recovery cannot
// run into the next fall. Length 0.5 with a lead-in of 0.125 gives 0.4375; length 1 leaves no flat
// stretch.
double duckSpan(double length, double leadIn)
{
    const double available = 1.0 - leadIn;
    return juce::jlimit(0.0, available, length * available);
}

float traceHeight(float levelDb, float pictureHeight)
{
    // Linear in dB and held inside the picture: -30 dB is half the height, -60 dB and below is 0,
    // and 0 dB and above is the full height.
    return pictureHeight * juce::jlimit(0.0f, 1.0f, (levelDb - traceFloorDb) / traceSpanDb);
}

juce::Rectangle<float> circle(juce::Point<float> centre, float radius)
{
    return {centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius};
}

// The one space before "dB" is where valueWithUnit splits the text. For -0.04 dB, rounding gives
// negative zero, and adding 0.0f turns it into plain zero.
juce::String keyLevelText(float db)
{
    // Rounded first, so that a key just below 0 dB reads "0.0", not "-0.0".
    return (db <= -99.0f ? juce::String("-inf") : juce::String(std::round(db * 10.0f) / 10.0f + 0.0f, 1)) +
           " dB";
}

juce::PathStrokeType roundStroke(float width)
{
    return {width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded};
}
} // namespace

juce::Font drawerStatusFont()
{
    return labels::smallFont();
}

juce::Path duckPath(int shape, juce::Rectangle<float> r, float depth, float length, double guard)
{
    const double w = r.getWidth();
    const double h = r.getHeight();
    // Two segments per design unit keep steep falls smooth, with at least 32 for very narrow
    // boxes; an icon 36 wide gets 72.
    const int n = std::max(32, (int)std::lround(2.0 * w));
    const double leadIn = leadInFor(shape, guard);
    const double span = duckSpan(length, leadIn);
    juce::Path path;
    // A JUCE path stores three floats for each point here: a marker, x and y.
    path.preallocateSpace(3 * (n + 1));
    for (int i = 0; i <= n; ++i)
    {
        const double p = (double)i / n;
        // The curve starts the lead-in early and wraps: the fall into the duck ends the cycle.
        double t = p - leadIn;
        // With a lead-in of 0.125, p = 0 wraps to t = 0.875, where the fall begins, and p = 0.125
        // is t = 0, full ducking.
        if (t < 0.0)
            t += 1.0;
        const double v = recovery(shape, t, span, leadIn);
        // Screen y grows downwards, so the lost gain is 1 - v. With h = 100, depth 0.5 and v = 0.2
        // the point lies 40 below the top.
        const juce::Point<float> point{(float)(r.getX() + p * w), (float)(r.getY() + (1.0 - v) * h * depth)};
        if (i == 0)
            path.startNewSubPath(point);
        else
            path.lineTo(point);
    }
    return path;
}

void CompPanel::paintDrawer(juce::Graphics& g, const Layers& layers) const
{
    // The sidechain column already includes the key readout, so the readout is painted alone only
    // when the column is not; painting both would blend its text twice. That branch does not test
    // drawerPage, so callers set `keyReadout` only for the sidechain page.
    if (layers.drawerColumn)
    {
        paintPageChips(g);
        paintDrawerStatus(g);
        if (drawerPage != 0)
            paintDuckColumn(g);
        else
            paintSidechainColumn(g);
    }
    else if (layers.keyReadout)
        paintKeyReadout(g, labels::textAlpha(power), labels::accentAlpha(power));
    if (layers.picture)
    {
        const float a = labels::textAlpha(power);
        if (drawerPage != 0)
            paintDuckPicture(g, a);
        else
            paintSidechainPicture(g, a);
    }
}

void CompPanel::paintPageChips(juce::Graphics& g) const
{
    constexpr const char* names[] = {"SIDECHAIN", "DUCK"};
    g.setFont(skin::font(9.0f, true).withExtraKerningFactor(0.05f));
    for (int page = 0; page < 2; ++page)
    {
        const auto& chip = layout::pageChips[(size_t)page];
        const float corner = chip.getHeight() / 2.0f;
        const bool shown = page == drawerPage;
        // The shown page comes first, so pressing its chip does not darken it.
        g.setColour(shown ? lightThumb : pressHit == Hit{Zone::pageChip, page} ? chipPressed : chipIdle);
        g.fillRoundedRectangle(chip, corner);
        if (!shown)
        {
            g.setColour(chipOutline);
            // Inset by half the line width, so that the outline stays within the chip.
            g.drawRoundedRectangle(chip.reduced(0.3f), corner, 0.6f);
        }
        g.setColour(shown ? onThumbText : chipIdleText);
        g.drawText(names[page], boxAround(chip.getCentreX(), chip.getCentreY()), juce::Justification::centred,
                   false);
    }
}

void CompPanel::paintDrawerStatus(juce::Graphics& g) const
{
    bool dull = false;
    const auto text = drawerStatusText(dull);
    const float b = labels::accentAlpha(power);
    g.setFont(drawerStatusFont());
    g.setColour(dull ? accentDull().withMultipliedAlpha(b) : accentLine(true).withMultipliedAlpha(b));
    // Right-aligned in a wide box, so a longer text grows to the left and its right end stays put.
    // An empty text draws nothing.
    g.drawText(text,
               juce::Rectangle<float>{layout::drawerStatusRight - 300.0f, layout::drawerStatusCentreY - 12.0f,
                                      300.0f, 24.0f},
               juce::Justification::centredRight, false);
}

void CompPanel::paintDuckColumn(juce::Graphics& g) const
{
    // Two opacities follow the power state: `a` for neutral lettering and `b` for whatever is in
    // the accent colour.
    const float a = labels::textAlpha(power);
    const float b = labels::accentAlpha(power);
    const auto line = accentLine(true).withMultipliedAlpha(b);

    drawCaption(g, "RATE", 66.0f, 333.0f);
    paintRateSwitch(g, duckOn ? b : a);

    drawCaption(g, "DEPTH", 240.0f, 333.0f);
    drawCaption(g, "LENGTH", 298.0f, 333.0f);
    // The picture's handle stands for depth and length at once, so dragging it lights up both
    // values.
    const bool pictureDragged = pressHit.zone == Zone::duckPicture;
    for (const auto& [slot, x] : {std::pair{duckDepthSlot, 240.0f}, std::pair{duckLengthSlot, 298.0f}})
    {
        // The pressed colour ignores the mix, so the value in hand stays vivid; otherwise white
        // means ducking is on and grey that it is off.
        const auto colour = pictureDragged || pressHit == Hit{Zone::valueSlot, slot} ? accentSolid(false)
                            : duckOn                                                 ? juce::Colours::white
                                     : skin::colours::screenMid;
        valueWithUnit(g, params[(size_t)slot].text, {x, 353.0f, 110.0f, 18.0f}, 15.0f,
                      colour.withMultipliedAlpha(a), juce::Justification::centredLeft);
    }

    drawCaption(g, "SHAPE", 66.0f, 376.0f);
    g.setColour((duckOn ? juce::Colours::white : storedChoice).withMultipliedAlpha(a));
    labels::drawLeft(g, duck::shapeName(duckShape), 100.0f, 376.0f);

    // The chosen shape stays outlined while ducking is off, only without the accent.
    const auto selection = duckOn ? line : storedChoice.withMultipliedAlpha(a);
    for (int i = 0; i < layout::shapeButtonCount; ++i)
    {
        const auto well = layout::shapeWell(i);
        const bool selected = i == duckShape;
        const bool hovered = hoverHit == Hit{Zone::shapeButton, i};
        g.setColour(selected || hovered ? switchTrack : wellIdle);
        g.fillRoundedRectangle(well, 6.0f);
        if (selected)
        {
            g.setColour(selection);
            g.drawRoundedRectangle(well.reduced(0.4f), 5.6f, 0.8f);
        }
        g.setColour(selected ? selection : skin::colours::screenMid.withMultipliedAlpha(a));
        const juce::Rectangle<float> icon{well.getX() + 8.0f, well.getY() + 9.0f, 36.0f, 22.0f};
        // The icons use the same curve as the picture, at full depth and a fixed length of 0.7, so
        // they differ by shape alone and do not follow the user's settings.
        g.strokePath(duckPath(i, icon, 1.0f, 0.7f, iconGuard), roundStroke(1.2f));
    }
}

void CompPanel::paintRateSwitch(juce::Graphics& g, float alpha) const
{
    const auto& r = layout::duckRateRect;
    const float h = r.getHeight();
    const float s = r.getWidth() / 5.0f;
    // Segment 0 is OFF and the rates follow, so rate 1 lights segment 2.
    const int selected = duckOn ? duckRate + 1 : 0;
    g.setColour(switchTrack);
    g.fillRoundedRectangle(r, h / 2.0f);
    g.setFont(labels::smallFont());
    for (int i = 0; i < 5; ++i)
    {
        // The 0.8 inset on each side leaves a rim of track around the thumb; the limits stop a
        // tiny switch from giving negative sizes.
        const juce::Rectangle<float> segment{r.getX() + (float)i * s + 0.8f, r.getY() + 0.8f,
                                             std::max(s - 1.6f, 0.0f), std::max(h - 1.6f, 0.0f)};
        if (i == selected)
        {
            g.setColour((duckOn ? accentSolid(true) : lightThumb).withMultipliedAlpha(alpha));
            g.fillRoundedRectangle(segment, (h - 1.6f) / 2.0f);
            g.setColour(onThumbText);
        }
        else
        {
            // With ducking off the rate it would return to stays readable.
            const bool stored = !duckOn && i == duckRate + 1;
            g.setColour((stored ? storedChoice : skin::colours::screenMid).withMultipliedAlpha(alpha));
        }
        g.drawText(i == 0 ? "OFF" : duck::rateName(i - 1),
                   boxAround(segment.getX() + (s - 1.6f) / 2.0f, r.getY() + 0.8f + (h - 1.6f) / 2.0f),
                   juce::Justification::centred, false);
    }
}

void CompPanel::paintSidechainColumn(juce::Graphics& g) const
{
    const float a = labels::textAlpha(power);
    const float b = labels::accentAlpha(power);

    drawCaption(g, "EXT SIDECHAIN", 66.0f, 333.0f);
    // An external key that is switched on but not available gets the dull accent, so the switch
    // shows as on without looking active.
    const auto thumb = !extKeyOn ? lightThumb : extKeyAvailable ? accentSolid(true) : accentDull();
    segmented(g, layout::extSwitchRect, "OFF", "ON", extKeyOn, thumb, extKeyOn ? b : a);

    drawCaption(g, "SC HPF", 240.0f, 333.0f);
    const auto& hpf = params[7].text;
    // The press is tested before "Off", so a drag that starts from Off shows the accent at once.
    const auto hpfColour = pressHit == Hit{Zone::valueSlot, 7} ? accentSolid(false)
                           : hpf == "Off"                      ? skin::colours::screenMid
                                                               : juce::Colours::white;
    valueWithUnit(g, hpf, {240.0f, 353.0f, 110.0f, 18.0f}, 15.0f, hpfColour.withMultipliedAlpha(a),
                  juce::Justification::centredLeft);

    paintKeyReadout(g, a, b);
}

// The key's caption and level: all of the column a key readout repaint covers.
void CompPanel::paintKeyReadout(juce::Graphics& g, float a, float b) const
{
    drawCaption(g, extKeyOn ? "KEY" : "INPUT", 66.0f, 376.0f);
    // The level is shown for the internal input as well as for an available external key; only a
    // missing external key gets the routing hint instead.
    if (!extKeyOn || extKeyAvailable)
    {
        valueWithUnit(g, keyLevelText(keyReadoutDb), {66.0f, 396.0f, 110.0f, 18.0f}, 15.0f,
                      juce::Colours::white.withAlpha(a), juce::Justification::centredLeft);
        return;
    }
    g.setFont(skin::font(13.5f, false));
    g.setColour(accentDull().withMultipliedAlpha(b));
    labels::drawLeft(g, "NO KEY", 66.0f, 393.0f);
    g.setFont(skin::font(9.0f, false));
    g.setColour(skin::colours::screenMid.withMultipliedAlpha(a));
    labels::drawLeft(g, "ROUTE A TRACK TO THE SIDECHAIN INPUT", 66.0f, 412.0f);
}

void CompPanel::paintSidechainPicture(juce::Graphics& g, float a) const
{
    const auto& P = layout::drawerPicture;
    const float bottom = P.getBottom();
    // The threshold uses the same scale as the trace, so the two can be compared by eye: -18 dB
    // lies at 0.7 of the height.
    const float yT = bottom - traceHeight(effectiveThreshold, P.getHeight());

    // Without a key there is nothing to show but the threshold.
    if (power && (!extKeyOn || extKeyAvailable))
    {
        juce::Path trace;
        // Room for the start point, 800 levels and the closing corner at three floats each, plus
        // one marker for closing the path.
        trace.preallocateSpace(3 * (keyTraceSize + 2) + 1);
        // Starting and ending on the bottom edge makes the trace a closed area that can be filled.
        trace.startNewSubPath(P.getX(), bottom);
        bool audible = false;
        // keyTraceWrite is the slot written next, so it holds the oldest level. With it at 5, i =
        // 0 reads slot 5 and i = 799 wraps to slot 4, the newest.
        for (int i = 0; i < keyTraceSize; ++i)
        {
            // Oldest at the left.
            const float level = keyTrace[(size_t)((keyTraceWrite + i) % keyTraceSize)];
            audible = audible || level > traceFloorDb;
            // Dividing by the size less one puts the last level exactly on the right edge.
            trace.lineTo(P.getX() + (float)i * P.getWidth() / (float)(keyTraceSize - 1),
                         bottom - traceHeight(level, P.getHeight()));
        }
        trace.lineTo(P.getRight(), bottom);
        trace.closeSubPath();
        // With no level above the floor the area is flat, so nothing is filled.
        if (audible)
        {
            g.setColour(traceBelow);
            g.fillPath(trace);
            // Undoes the clip at the end of this block; without it the threshold line and its
            // label would be cut off.
            const juce::Graphics::ScopedSaveState restore(g);
            // Above the threshold line the trace takes the key's colour.
            juce::Path above;
            // The clip runs from 1 unit above the picture, which keeps the soft edge of a
            // full-height trace, down to the threshold. It is a path because JUCE's rectangle clip
            // takes whole numbers, and the threshold rarely falls on one.
            above.addRectangle(P.getX(), P.getY() - 1.0f, P.getWidth(), std::max(0.0f, yT - P.getY()) + 1.0f);
            g.reduceClipRegion(above);
            g.setColour(extKeyOn ? accentSolid(true) : traceAboveInternal);
            // The same path is filled again inside the clip, so both colours share one outline.
            g.fillPath(trace);
        }
    }

    g.setColour(thresholdLine.withMultipliedAlpha(a));
    g.fillRect(juce::Rectangle<float>{P.getX(), yT - 0.4f, P.getWidth(), 0.8f});

    // Near the top the label goes below the line.
    const float y = yT > P.getY() + 14.0f ? yT - 8.0f : yT + 8.0f;
    // A translucent plate behind the label keeps it readable over the trace.
    g.setColour(markerShadow.withAlpha(0.7f));
    g.fillRoundedRectangle({386.0f, y - 5.5f, 66.0f, 11.0f}, 2.0f);
    g.setFont(labels::captionFont());
    g.setColour(skin::colours::screenMid.withMultipliedAlpha(a));
    g.drawText("THRESHOLD", juce::Rectangle<float>{388.0f, y - 12.0f, 300.0f, 24.0f},
               juce::Justification::centredLeft, false);
}

void CompPanel::paintDuckPicture(juce::Graphics& g, float a) const
{
    const auto& P = layout::drawerPicture;
    const float b = labels::accentAlpha(power);
    const double guard = duckGuard();
    // Worked out as duckPath does it, so the handle and the dot below agree with the curve. With a
    // lead-in of 0.125 and length 0.6, the duck ends at 0.125 + 0.875 × 0.6 = 0.65 of the width.
    const double leadIn = leadInFor(duckShape, guard);
    const float depth = duckDepthValue();
    const float length = duckLengthValue();
    const auto curve = duckPath(duckShape, P, depth, length, guard);

    if (duckOn)
    {
        // A copy closed along the top edge, so the fill covers the gain taken away. The curve
        // itself stays open, or its stroke would also draw the top and sides.
        auto area = curve;
        area.lineTo(P.getRight(), P.getY());
        area.lineTo(P.getX(), P.getY());
        area.closeSubPath();
        const auto accent = accentSolid(true);
        g.setGradientFill({accent.withAlpha(0.05f * b), 0.0f, P.getY(), accent.withAlpha(0.42f * b), 0.0f,
                           P.getBottom(), false});
        g.fillPath(area);
    }

    // The handle sits at the end of the duck, at full depth.
    const juce::Point<float> handle{(float)(P.getX() + P.getWidth() * (leadIn + (1.0 - leadIn) * length)),
                                    P.getY() + P.getHeight() * depth};
    g.setColour(guideLine);
    // Both guides stop 4 units short of the handle to stay clear of its ring, and vanish when it
    // is nearer than that to the edge.
    g.fillRect(
        juce::Rectangle<float>{P.getX(), handle.y - 0.3f, std::max(0.0f, handle.x - 4.0f - P.getX()), 0.6f});
    g.fillRect(
        juce::Rectangle<float>{handle.x - 0.3f, P.getY(), 0.6f, std::max(0.0f, handle.y - 4.0f - P.getY())});

    // Stroked after the fill and guides so that the curve stays on top of them.
    if (duckOn)
    {
        g.setColour(accentLine(true).withMultipliedAlpha(b));
        g.strokePath(curve, roundStroke(1.6f));
    }
    else
    {
        g.setColour(skin::colours::screenDim);
        g.strokePath(curve, roundStroke(1.2f));
    }

    if (duckOn && power)
    {
        // The position counts from full ducking, which the picture shows one lead-in further
        // right, so the dot is shifted by that and wrapped. Position 0.95 with a lead-in of 0.125
        // gives 1.075, drawn at 0.075, inside the fall.
        const double t = duckPosition;
        const double v = recovery(duckShape, t, duckSpan(length, leadIn), leadIn);
        double whole = 0.0;
        const juce::Point<float> head{(float)(P.getX() + P.getWidth() * std::modf(leadIn + t, &whole)),
                                      (float)(P.getY() + (1.0 - v) * depth * P.getHeight())};
        // Only a ducker that follows the transport gets the white dot and playhead line; otherwise
        // the dot is grey.
        if (duckLive)
        {
            g.setColour(juce::Colours::white.withAlpha(0.25f));
            g.fillRect(juce::Rectangle<float>{head.x - 0.3f, P.getY(), 0.6f, P.getHeight()});
        }
        // The larger dark disc leaves a rim of 1.2 units, which sets the dot off from the curve.
        g.setColour(markerShadow);
        g.fillEllipse(circle(head, markerRadius));
        g.setColour(duckLive ? juce::Colours::white : skin::colours::screenMid);
        g.fillEllipse(circle(head, 2.2f));
    }

    const bool dragged = pressHit.zone == Zone::duckPicture;
    const bool highlighted = dragged || hoverHit.zone == Zone::duckPicture;
    // The handle is drawn last, so it stays visible when the dot passes over it.
    g.setColour(markerShadow);
    g.fillEllipse(circle(handle, markerRadius));
    // While dragged, the ring has the colour of accentLine(false), which does not grey out with
    // the mix.
    const auto ring = dragged
                          ? skin::colours::orange.interpolatedWith(skin::colours::violetLine, accentBlend())
                      : duckOn ? juce::Colours::white
                               : skin::colours::screenMid;
    g.setColour(ring.withMultipliedAlpha(a));
    g.drawEllipse(circle(handle, markerRadius), highlighted ? 1.6f : 1.2f);
}
} // namespace mirl
