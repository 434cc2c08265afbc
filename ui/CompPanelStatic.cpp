/*
 * Draws the panel in two parts: a cached image of everything that rarely changes, and the moving
 * layers on top. paint renders the image through paintStatic when staticLayerNeedsRender says so,
 * draws it over the whole component, then has paintDynamic add the layers that touch the clip.
 * Afterwards it counts the work and lets settleStale decide whether a stale area needs another
 * repaint. The helpers draw in layout's design units, so the translation by the design offset has
 * to be in place before they run, except for the tray.
 */
#include "CompPanel.h"

#include "JuceCompat.h"
#include "Skin.h"

#include <cmath>

namespace mirl
{
namespace
{
// Compared with the difference of two height to width ratios: an image of 0.25 may be stretched to
// a target of 0.26 but not to 0.28.
constexpr float maxAspectDrift = 0.02f;
constexpr float captionGap = 4.5f;

const juce::Point<float> meterPivot{170.0f, 208.0f};
constexpr float meterArcRadius = 122.0f;
constexpr float meterHalfSweepDegrees = 46.0f;
constexpr float meterFullScaleDb = 20.0f;

// Shared by captionRight, which measures with it, and paintCaptions, which draws with it; using
// different fonts would shift the captions.
juce::Font captionFont()
{
    return skin::font(10.0f, true).withExtraKerningFactor(0.06f);
}

juce::Font valueFont()
{
    return skin::font(10.8f, false);
}

// A 300 × 24 text box centred on a point, wide enough that the lettering never wraps.
juce::Rectangle<float> textBoxAround(juce::Point<float> centre)
{
    return {centre.x - 150.0f, centre.y - 12.0f, 300.0f, 24.0f};
}

// A dark shape set into the metal, with the lit lower lip the recess shows.
void fillInset(juce::Graphics& g, juce::Rectangle<float> r, float corner, const juce::FillType& face)
{
    // The pale copy goes down first, 0.8 lower, and the face then covers all of it but a thin lip
    // along the bottom edge.
    g.setColour(juce::Colours::white.withAlpha(0.45f));
    g.fillRoundedRectangle(r.translated(0.0f, 0.8f), corner);
    g.setFillType(face);
    g.fillRoundedRectangle(r, corner);
}

void paintTray(juce::Graphics& g)
{
    const auto& tray = layout::trayRect;
    g.setGradientFill({juce::Colour(0xffcecece), 0.0f, tray.getY(), juce::Colour(0xffc4c4c4), 0.0f,
                       tray.getBottom(), false});
    g.fillRect(tray);
    // This gradient colours the outline drawn next, not a fill. It is clear until 24 units above
    // the bottom, so the upper part of the outline stays invisible and the lower edge darkens.
    g.setGradientFill({juce::Colours::transparentBlack, 0.0f, tray.getBottom() - 24.0f,
                       juce::Colours::black.withAlpha(0.22f), 0.0f, tray.getBottom(), false});
    g.drawRect(tray, 1.2f);
}

void paintMeterScale(juce::Graphics& g)
{
    juce::Path arc;
    constexpr int arcPoints = 41;
    for (int i = 0; i < arcPoints; ++i)
    {
        // The 41 points span the sweep exactly: -46 + 40 * 2.3 = 46 degrees. Changing the half
        // sweep means changing this step or the count as well.
        const auto p =
            skin::pointAtAngle(meterPivot, meterArcRadius, -meterHalfSweepDegrees + 2.3f * (float)i);
        if (i == 0)
            arc.startNewSubPath(p);
        else
            arc.lineTo(p);
    }
    g.setColour(juce::Colour(0xff4a4a50));
    g.strokePath(arc, juce::PathStrokeType(0.8f));

    static constexpr int marks[] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 15, 20};
    for (const int v : marks)
    {
        // The scale runs backwards, with 0 at +46 degrees and 20 at -46. A mark of 5 lies a
        // quarter of the way along, at 46 - 92 * 0.25 = 23 degrees, and 10 stands upright at 0.
        const float angle = meterHalfSweepDegrees - 2.0f * meterHalfSweepDegrees *
                                                        juce::jlimit(0.0f, 1.0f, (float)v / meterFullScaleDb);
        // These marks get the longer white tick and a number; the others stay short and
        // unlabelled, which keeps the crowded end readable.
        const bool major = v == 0 || v == 3 || v == 6 || v == 10 || v == 20;
        const float outer = major ? 129.0f : 126.0f;
        g.setColour(major ? juce::Colours::white : juce::Colour(0xff6a6a70));
        g.drawLine({skin::pointAtAngle(meterPivot, meterArcRadius, angle),
                    skin::pointAtAngle(meterPivot, outer, angle)},
                   major ? 1.0f : 0.7f);
        if (major)
        {
            g.setFont(skin::font(9.0f, false));
            g.setColour(skin::colours::screenMid);
            g.drawText(juce::String(v), textBoxAround(skin::pointAtAngle(meterPivot, 136.0f, angle)),
                       juce::Justification::centred, false);
        }
    }
}

void paintModeStrip(juce::Graphics& g)
{
    const auto& strip = layout::modeStrip;
    fillInset(g, strip, strip.getHeight() / 2.0f,
              juce::ColourGradient{juce::Colour(0xff0e0e11), 0.0f, strip.getY(), juce::Colour(0xff08080a),
                                   0.0f, strip.getBottom(), false});
}

void paintBigKnob(juce::Graphics& g)
{
    const auto& knob = layout::knobs[0];
    const juce::Point<float> centre{knob.centreX, knob.centreY};
    skin::drawDome(g, centre, 82.0f);
    skin::drawBigKnobBody(g, centre, knob.radius);
    constexpr float captionHeight = 13.2f;
    // drawEmbossed is given a left edge, so the width is measured first to centre the word on 402.
    // The font here has to match the one it draws with for that to hold.
    const float w =
        compat::stringBounds(skin::font(captionHeight, true).withExtraKerningFactor(0.03f), "THRESHOLD")
            .getWidth();
    skin::drawEmbossed(g, "THRESHOLD", 402.0f - w / 2.0f, 224.0f, captionHeight);
}

void paintCaptions(juce::Graphics& g)
{
    g.setFont(captionFont());
    g.setColour(skin::colours::labelDark);
    // Each box ends at the caption's right edge and the text is right-aligned in it, so the 300
    // units of width only leave room to the left.
    for (const auto& pair : CompPanel::captionPairs)
        g.drawText(pair.caption,
                   juce::Rectangle<float>{CompPanel::captionRight(pair) - 300.0f, 214.0f, 300.0f, 24.0f},
                   juce::Justification::centredRight, false);
}

void paintRatioTrack(juce::Graphics& g)
{
    // The last stop is the last index, one less than the number of keys, so the slot ends exactly
    // under the final tick.
    const float lastStop = (float)(layout::ratioKeyValues.size() - 1);
    skin::drawMetalSlot(g, layout::ratioStopFirst, layout::ratioStopX(lastStop), 190.0f);
    for (int k = 0; k < (int)layout::ratioKeyValues.size(); ++k)
    {
        const float x = layout::ratioStopX((float)k);
        g.setColour(juce::Colours::white.withAlpha(0.55f));
        // The pale line starts where the 0.8 wide dark tick ends, 0.4 to the right of the stop,
        // and makes the tick look engraved.
        g.fillRect(juce::Rectangle<float>{x + 0.4f, 181.4f, 0.6f, 3.6f});
        g.setColour(skin::colours::labelMid);
        g.fillRect(juce::Rectangle<float>{x - 0.4f, 181.4f, 0.8f, 3.6f});
    }
}

void paintLogo(juce::Graphics& g)
{
    juce::AttributedString logo;
    logo.setJustification(juce::Justification::centredLeft);
    logo.append("MIRL", skin::font(11.6f, true).withExtraKerningFactor(0.1f), skin::colours::labelDark);
    logo.append("  COMPRESSOR", skin::font(9.0f, true).withExtraKerningFactor(0.1f), skin::colours::labelMid);
    logo.draw(g, {493.0f, 242.0f, 140.0f, 16.0f});
}

// Becomes part of the cached image, and staticLayerNeedsRender checks validity and size but not
// drawerOpen. Code that changes drawerOpen without changing the size must therefore drop
// staticLayer to bring the glass in or out.
void paintDrawerGlass(juce::Graphics& g)
{
    skin::drawScreen(g, skin::screenShape(layout::drawerGlass), layout::drawerGlass);
    const auto& picture = layout::drawerPicture;
    g.setColour(juce::Colour(0xff34343a));
    g.fillRect(juce::Rectangle<float>{365.6f, picture.getY(), 0.8f, picture.getHeight()});
    g.setColour(juce::Colour(0xff26262b));
    g.fillRect(juce::Rectangle<float>{picture.getX(), picture.getY() - 0.3f, picture.getWidth(), 0.6f});
    g.fillRect(juce::Rectangle<float>{picture.getX(), picture.getBottom() - 0.3f, picture.getWidth(), 0.6f});
}
} // namespace

// The last entry of each row is a sample value. It stands in for the live one when the pair is
// centred, so captions stay still while values change and the cached layer stays correct.
const std::array<CompPanel::CaptionPair, 5> CompPanel::captionPairs{{{"RATIO", 1, 546.0f, "4:1"},
                                                                     {"ATTACK", 2, 656.0f, "10.0 ms"},
                                                                     {"RELEASE", 3, 754.0f, "120 ms"},
                                                                     {"MAKEUP", 5, 852.0f, "+0.0 dB"},
                                                                     {"MIX", 6, 944.0f, "100%"}}};

// Centres caption, gap and sample as one group and returns where the caption ends. With a caption
// 40 wide, a sample 30 wide and a centre of 546, the group is 74.5 wide, starts at 508.75 and the
// caption ends at 548.75.
float CompPanel::captionRight(const CaptionPair& pair)
{
    const float captionWidth = compat::stringBounds(captionFont(), pair.caption).getWidth();
    const float sampleWidth = compat::stringBounds(valueFont(), pair.sample).getWidth();
    return pair.centreX - (captionWidth + captionGap + sampleWidth) / 2.0f + captionWidth;
}

// Both sizes are in physical pixels, and paint passes at least 1 for each, so the division by
// width is sound. A changed shape renders at once even during a resize, since stretching would
// distort it visibly.
bool CompPanel::staticLayerNeedsRender(int width, int height) const
{
    if (!staticLayer.isValid())
        return true;
    const float imageAspect = (float)staticLayer.getHeight() / (float)staticLayer.getWidth();
    const float targetAspect = (float)height / (float)width;
    if (std::abs(imageAspect - targetAspect) > maxAspectDrift)
        return true;
    // During a live resize the old image is stretched; the settled size is rendered once.
    return (staticLayer.getWidth() != width || staticLayer.getHeight() != height) && resizeTicks == 0;
}

void CompPanel::paint(juce::Graphics& g)
{
    // Rendering at physical resolution keeps the image sharp on scaled displays; drawing it into
    // the local bounds brings it back to component size.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int width = juce::jmax(1, juce::roundToInt(pixelScale * (float)getWidth()));
    const int height = juce::jmax(1, juce::roundToInt(pixelScale * (float)getHeight()));
    if (staticLayerNeedsRender(width, height))
    {
        staticLayer = juce::Image(juce::Image::RGB, width, height, true);
        juce::Graphics layer(staticLayer);
        layer.addTransform(juce::AffineTransform::scale((float)width / layout::designWidth));
        paintStatic(layer);
        ++paintCounts.staticRenders;
    }
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(staticLayer, getLocalBounds().toFloat());

    const float s = scale();
    Layers layers;
    // A component without size has scale 0 and would give a transform that cannot be inverted. The
    // layers then keep their defaults, and the paint is still counted.
    if (s > 0.0f)
    {
        // The saved state ends with this block, because settleStale works in component pixels and
        // needs the transform gone.
        const juce::Graphics::ScopedSaveState state(g);
        g.addTransform(
            juce::AffineTransform::translation(layout::designOffsetX, layout::designOffsetY).scaled(s));
        // Asked after the transform is set, so the clip is read in design units.
        layers = layersInClip(g);
        paintDynamic(g, layers);
    }
    countPaint(layers);
    settleStale(g, pictureStale, layout::pictureDirty);
    settleStale(g, readoutStale, layout::keyReadout);
    // Cleared last, since both settleStale calls read it.
    requestedSincePaint.clear();
}

void CompPanel::countPaint(const Layers& layers)
{
    ++paintCounts.paints;
    paintCounts.meter += layers.meter ? 1 : 0;
    paintCounts.body += layers.body ? 1 : 0;
    paintCounts.drawerColumn += layers.drawerColumn ? 1 : 0;
    paintCounts.keyReadout += layers.keyReadout ? 1 : 0;
    paintCounts.picture += layers.picture ? 1 : 0;
}

// A stale area this paint did not reach waits for the timer's throttled repaint. One it reached is fresh
// where it was painted: when that was not all of it, the rest follows at once. The clip's bounds can hold
// an area its rectangles miss; what the panel asked for since the last paint is known to have been painted.
void CompPanel::settleStale(juce::Graphics& g, bool& stale, juce::Rectangle<float> designArea)
{
    if (!stale)
        return;
    // Rounds outwards to whole pixels, so an area that covers part of a pixel counts that pixel in
    // full.
    const auto pixels = (designArea.translated(layout::designOffsetX, layout::designOffsetY) * scale())
                            .getSmallestIntegerContainer();
    {
        const juce::Graphics::ScopedSaveState state(g);
        // reduceClipRegion returns false when nothing of the area is left in the clip; the area
        // then stays stale. The saved state puts the full clip back before it is tested below.
        if (!g.reduceClipRegion(pixels))
            return;
    }
    stale = false;
    const bool requested = requestedSincePaint.isEmpty() || requestedSincePaint.containsRectangle(pixels);
    if (!g.getClipBounds().contains(pixels) || !requested)
        repaintDesign(designArea);
}

// Works from back to front, so the order matters: each later piece covers what lies beneath it.
// Tray, body, screws and grilles use the panel's own coordinates; what follows the translation
// uses the same design units as zoneAt.
void CompPanel::paintStatic(juce::Graphics& g)
{
    paintTray(g);
    skin::drawBodyOnly(g, layout::bodyRect, 0.0f);
    for (const auto centre : {juce::Point<float>{30.0f, 18.0f}, juce::Point<float>{30.0f, 254.0f},
                              juce::Point<float>{1042.0f, 18.0f}, juce::Point<float>{1042.0f, 254.0f}})
        skin::screw(g, centre);
    skin::drawGrille(g, 19.26f, 39.34f, 4, 28);
    skin::drawGrille(g, 1031.26f, 39.34f, 4, 28);

    g.addTransform(juce::AffineTransform::translation(layout::designOffsetX, layout::designOffsetY));
    skin::drawScreen(g, skin::screenShape(layout::meterScreen), layout::meterScreen);
    paintMeterScale(g);
    paintModeStrip(g);
    paintBigKnob(g);
    skin::drawScreen(g, skin::screenShape(layout::display), layout::display);
    // Starts at 1 because paintBigKnob has already drawn knob 0 with its own dome. The others get
    // only a shadow here.
    for (size_t i = 1; i < layout::knobs.size(); ++i)
        skin::buttonShadow(g, {layout::knobs[i].centreX, layout::knobs[i].centreY}, layout::knobs[i].radius);
    paintCaptions(g);
    paintRatioTrack(g);
    for (const auto* bezel :
         {&layout::sidechainBezel, &layout::autoReleaseBezel, &layout::autoGainBezel, &layout::bypassBezel})
        fillInset(g, *bezel, 5.0f, juce::FillType(juce::Colour(0xff0b0b0c)));
    paintLogo(g);
    if (drawerOpen)
        paintDrawerGlass(g);
}
} // namespace mirl
