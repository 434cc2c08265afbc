/*
 * Paints the changing parts of the panel: mode name, knobs, ratio slider, captions, chip and
 * buttons, and decides which of them a repaint needs. layersInClip turns the clip into layer
 * flags, and paintDynamic follows those flags, so a moving meter need not redraw the controls.
 * paintBody runs the control painters in turn, choosing the setup or main page by setupOpen. The
 * painters are const: they read the values, press state and flags held by the panel and change
 * none of them. Coordinates are design units, with the layout rectangles shared between clip tests
 * and drawing.
 */
#include "CompPanel.h"

#include "Skin.h"

#include <cmath>

namespace mirl
{
namespace
{
// Paints whose clip starts below this are for the drawer alone.
constexpr int bodyBottom = 275;
constexpr float knobPointerInner = 0.42f;
constexpr float knobPointerOuter = 0.78f;
constexpr float autoReleaseDim = 0.35f;
// How far the slide cap's shadow and a ring's dots reach beyond the cap and the ring radius.
constexpr float slideCapShadowReach = 10.0f;
constexpr float ringDotReach = 3.0f;
const juce::Colour pointerColour{0xfff4f4f4u};
const juce::Colour arrowColour{0xff9a9aa0u};

// The box merely anchors centred text, so it is far wider than a label needs. A centre of (200,
// 50) gives a box from (50, 38) to (350, 62).
juce::Rectangle<float> textBoxAround(juce::Point<float> centre)
{
    return {centre.x - 150.0f, centre.y - 12.0f, 300.0f, 24.0f};
}

void paintModeArrow(juce::Graphics& g, float x, bool pointsRight, juce::Colour colour)
{
    const float y = layout::modeStrip.getCentreY();
    // The sign of d alone turns the chevron: the tip lies at x + d / 2, so a positive d puts it on
    // the right and a negative one on the left.
    const float d = pointsRight ? 3.1f : -3.1f;
    juce::Path chevron;
    chevron.startNewSubPath(x - d / 2.0f, y - 4.1f);
    chevron.lineTo(x + d / 2.0f, y);
    chevron.lineTo(x - d / 2.0f, y + 4.1f);
    g.setColour(colour);
    g.strokePath(chevron,
                 juce::PathStrokeType(1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Insets the bezel by 2 units a side. A bezel narrower or lower than 4 units gives a zero size
// rather than a negative one.
juce::Rectangle<float> buttonFace(juce::Rectangle<float> bezel)
{
    return {bezel.getX() + 2.0f, bezel.getY() + 2.0f, std::max(0.0f, bezel.getWidth() - 4.0f),
            std::max(0.0f, bezel.getHeight() - 4.0f)};
}
} // namespace

// Maps a ratio to the cap's x so that it meets the stops exactly and moves logarithmically between
// them. Between stops of 2 and 4, a ratio of 3 would lie log(1.5) / log(2) = 0.585 of the way.
// Ratios above the last stop stay on it.
float slideCapX(float ratio)
{
    const auto& stops = layout::ratioKeyValues;
    // Below the first stop the cap slides left by up to 4 units, reached one whole ratio lower.
    // This branch also keeps zero and negative ratios away from the logarithm.
    if (ratio <= stops.front())
        return layout::ratioStopFirst - 4.0f * juce::jlimit(0.0f, 1.0f, stops.front() - ratio);
    for (size_t s = 0; s + 1 < stops.size(); ++s)
    {
        const float lower = stops[s], upper = stops[s + 1];
        if (ratio <= upper)
            return layout::ratioStopX((float)s + std::log(ratio / lower) / std::log(upper / lower));
    }
    return layout::ratioStopX((float)(stops.size() - 1));
}

float meterOnlyMargin(float widthPixels)
{
    return std::min(4.0f / std::max(widthPixels / layout::designWidth, 0.25f) + 3.0f, 16.0f);
}

// Both parts must match, because the index tells slots apart while the zone says that a slot was
// pressed at all.
bool CompPanel::slotPressed(int slot) const
{
    return pressHit.zone == Zone::valueSlot && pressHit.index == slot;
}

CompPanel::Layers CompPanel::layersInClip(juce::Graphics& g) const
{
    const float margin = meterOnlyMargin((float)getWidth());
    // Under a scale the context answers an intersection test with its clip's bounds; clipping is exact.
    const auto clipTouches = [&g](juce::Rectangle<float> r)
    {
        // The test really narrows the clip, so the state must be restored before the next test or
        // the paint itself would be cut down.
        const juce::Graphics::ScopedSaveState state(g);
        return g.reduceClipRegion(r.getSmallestIntegerContainer());
    };
    // Subtracting a hole leaves a list of several rectangles, so they are tested singly; their
    // joint bounds would include the hole again.
    const auto touches = [&clipTouches](const juce::RectangleList<float>& zone)
    {
        for (const auto& r : zone)
            if (clipTouches(r))
                return true;
        return false;
    };
    // The body's controls lie above bodyBottom, across the panel, beside the meter screen.
    juce::RectangleList<float> bodyZone(
        juce::Rectangle<float>{-layout::designOffsetX, -layout::designOffsetY, layout::designWidth,
                               (float)bodyBottom + layout::designOffsetY + 1.0f});
    // Widening the hole by the margin keeps a meter repaint, whose edges round outward to whole
    // pixels, from counting as a touch on the body.
    bodyZone.subtract(layout::meterScreen.expanded(margin));

    Layers layers;
    layers.meter = clipTouches(layout::meterScreen);
    layers.body = touches(bodyZone);
    if (drawerOpen)
    {
        layers.picture = clipTouches(layout::pictureDirty);
        // A repaint of the picture or the key readout alone leaves the rest of the column as it is.
        juce::RectangleList<float> columnZone(layout::drawerGlass);
        columnZone.subtract(layout::pictureDirty.expanded(margin));
        if (drawerPage == 0)
            columnZone.subtract(layout::keyReadout.expanded(margin));
        layers.drawerColumn = touches(columnZone);
        // Set only when the column itself is not due, so these two flags are never both true.
        layers.keyReadout = !layers.drawerColumn && drawerPage == 0 && clipTouches(layout::keyReadout);
    }
    return layers;
}

void CompPanel::paintDynamic(juce::Graphics& g, const Layers& layers) const
{
    if (layers.meter)
    {
        const juce::Graphics::ScopedSaveState state(g);
        paintMeter(g);
    }
    if (layers.drawerColumn || layers.keyReadout || layers.picture)
    {
        const juce::Graphics::ScopedSaveState state(g);
        paintDrawer(g, layers);
    }
    // The body comes last and changes font and colour freely, as nothing here draws after it.
    if (layers.body)
        paintBody(g);
}

void CompPanel::paintBody(juce::Graphics& g) const
{
    const auto pressedColour = [&](Zone zone, juce::Colour normal)
    { return pressHit.zone == zone ? accentSolid(false) : normal; };

    g.setFont(skin::font(11.0f, true).withExtraKerningFactor(0.12f));
    g.setColour(pressedColour(Zone::modeName, juce::Colours::white));
    g.drawText(modeName,
               textBoxAround({layout::modeStrip.getCentreX(), layout::modeStrip.getCentreY() + 0.3f}),
               juce::Justification::centred, false);
    const float arrowInset = layout::modeArrowWidth / 2.0f;
    paintModeArrow(g, layout::modeStrip.getX() + arrowInset, false,
                   pressedColour(Zone::modePrev, arrowColour));
    paintModeArrow(g, layout::modeStrip.getRight() - arrowInset, true,
                   pressedColour(Zone::modeNext, arrowColour));

    const juce::Point<float> bigKnob{layout::knobs[0].centreX, layout::knobs[0].centreY};
    const float threshold = params[0].value;
    skin::drawDotRing(g, bigKnob, 65.0f, 25, threshold, 120.0f, 1.782f);
    // Maps the value to the ring's sweep: 0 gives -120 degrees, 0.5 gives 0 and 1 gives 120. The
    // 240 must stay twice the 120 passed to the ring.
    skin::pointerLine(g, bigKnob, 27.0f, 43.2f, threshold * 240.0f - 120.0f, 1.674f, pointerColour);
    g.setFont(skin::font(11.7f, false));
    g.setColour(skin::colours::labelDark);
    g.drawText(params[0].text, juce::Rectangle<float>{409.0f, 212.5f, 300.0f, 24.0f},
               juce::Justification::centredLeft, false);

    {
        // Limits the page's font, colour and clip changes to this block. The status words are
        // inside it, so they start from whatever state the page leaves.
        const juce::Graphics::ScopedSaveState state(g);
        if (setupOpen)
            paintSetupPage(g);
        else
            paintMainPage(g);
        paintStatusWords(g);
    }

    paintSetupChip(g);
    paintRatioSlider(g);

    g.setFont(skin::font(10.8f, false));
    g.setColour(skin::colours::labelDark);
    for (const auto& pair : captionPairs)
    {
        const auto& text = params[(size_t)pair.slot].text;
        // Slot 1 holds the ratio: "4.0:1" is shown as "4:1", while "2.5:1" has no ".0:" and stays
        // as it is.
        g.drawText(pair.slot == 1 ? text.replace(".0:", ":") : text,
                   juce::Rectangle<float>{captionRight(pair) + 4.5f, 214.2f, 300.0f, 24.0f},
                   juce::Justification::centredLeft, false);
    }

    paintKnobs(g);
    paintButtons(g);
}

void CompPanel::paintSetupChip(juce::Graphics& g) const
{
    const auto& chip = layout::setupChip;
    const float corner = chip.getHeight() / 2.0f;
    if (setupOpen)
        g.setColour(juce::Colour(0xfff2f2f2u));
    else
        g.setColour(pressHit.zone == Zone::setupChip ? juce::Colour(0xff3a3a40u) : juce::Colour(0xff26262bu));
    g.fillRoundedRectangle(chip, corner);
    if (!setupOpen)
    {
        g.setColour(juce::Colour(0xff5a5a60u));
        g.drawRoundedRectangle(chip.reduced(0.3f), corner, 0.6f);
    }

    const auto icon = setupOpen ? juce::Colour(0xff101012u) : juce::Colour(0xffd0d0d4u);
    g.setColour(icon);
    const float ix = chip.getX() + 8.0f;
    const float cy = chip.getCentreY();
    const float knobOffsets[] = {5.5f, 2.0f, 4.0f};
    for (int k = 0; k < 3; ++k)
    {
        // The three icon lines lie 3 units above, on and below the chip's centre, with their dots
        // at differing offsets along the 8-unit length.
        const float y = cy + 3.0f * (float)(k - 1);
        g.fillRect(juce::Rectangle<float>{ix, y - 0.35f, 8.0f, 0.7f});
        g.fillEllipse(juce::Rectangle<float>{2.2f, 2.2f}.withCentre({ix + knobOffsets[k], y}));
    }
    g.setFont(skin::font(9.0f, true).withExtraKerningFactor(0.05f));
    g.drawText("SETUP", juce::Rectangle<float>{chip.getX() + 20.0f, cy - 12.0f, 300.0f, 24.0f},
               juce::Justification::centredLeft, false);
}

void CompPanel::paintRatioSlider(juce::Graphics& g) const
{
    for (size_t k = 0; k < layout::ratioKeyValues.size(); ++k)
    {
        const float n = layout::ratioKeyValues[k];
        // The tolerance marks a number while the ratio is within 0.05 of its stop: 4.04 would mark
        // a 4 and 4.06 would not.
        skin::drawSlotNumber(g, juce::String((int)n), layout::ratioStopX((float)k), 171.5f,
                             std::abs(n - ratio) < 0.05f);
    }
    const juce::Point<float> cap{slideCapX(ratio), 190.0f};
    // The cap's shadow and the dimmed ring below work on images as large as the clip: keep it to them.
    const juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(skin::slideCapBounds(cap).expanded(slideCapShadowReach).getSmallestIntegerContainer());
    skin::drawSlideCap(g, cap, pressHit.zone == Zone::ratioKey);
}

void CompPanel::paintKnobs(juce::Graphics& g) const
{
    // Starts at 1 because paintBody draws knob 0 itself, larger and with a narrower sweep.
    for (size_t i = 1; i < layout::knobs.size(); ++i)
    {
        const auto& knob = layout::knobs[i];
        const juce::Point<float> centre{knob.centreX, knob.centreY};
        const float v = params[(size_t)knob.slot].value;
        skin::darkButton(g, centre, knob.radius, slotPressed(knob.slot));
        // Auto release in BUS mode overrides the release knob, so its ring steps back.
        const bool dimmed = knob.slot == 3 && params[3].text == "AUTO";
        const float ringRadius = knob.radius + 6.5f;
        // Restored at the end of each pass; otherwise the clip set for a dimmed ring would cut off
        // the knobs after it.
        const juce::Graphics::ScopedSaveState state(g);
        if (dimmed)
        {
            g.reduceClipRegion(juce::Rectangle<float>{2.0f * ringRadius, 2.0f * ringRadius}
                                   .withCentre(centre)
                                   .expanded(ringDotReach)
                                   .getSmallestIntegerContainer());
            // The ring and pointer fade together as one image, while the button drawn earlier
            // keeps full strength. The layer must be ended under the same condition, before the
            // saved state is restored.
            g.beginTransparencyLayer(autoReleaseDim);
        }
        skin::drawDotRing(g, centre, ringRadius, 15, v, 135.0f, 1.15f);
        skin::pointerLine(g, centre, knobPointerInner * knob.radius, knobPointerOuter * knob.radius,
                          v * 270.0f - 135.0f, 1.5f, pointerColour);
        if (dimmed)
            g.endTransparencyLayer();
    }
}

void CompPanel::paintButtons(juce::Graphics& g) const
{
    // A chosen external key counts only while it is available. It then lights SIDECHAIN and puts
    // out the auto gain light, even if autoMakeup stays on.
    const bool keyed = extKeyOn && extKeyAvailable;
    struct Button
    {
        // A reference to the layout's own rectangle, not a copy; the array is used within this
        // call and not kept.
        const juce::Rectangle<float>& bezel;
        const char* label;
        bool lit, pressed;
    };
    const Button buttons[] = {
        {layout::autoReleaseBezel, "AUTO", autoRelease, pressHit.zone == Zone::autoReleaseButton},
        {layout::autoGainBezel, "AUTO", autoMakeup && !keyed, pressHit.zone == Zone::autoGainButton},
        {layout::sidechainBezel, "SIDECHAIN", duckOn || keyed,
         drawerOpen || pressHit.zone == Zone::sidechainButton},
        {layout::bypassBezel, "BYPASS", !power, pressHit.zone == Zone::bypassButton}};
    const float accent = accentBlend();
    for (const auto& b : buttons)
        skin::drawLitButton(g, buttonFace(b.bezel), b.label, b.lit, b.pressed, accent);
}
} // namespace mirl
