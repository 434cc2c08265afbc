/*
 * Turns mouse events into parameter changes, switch flips and callbacks. zoneAt sorts a point in
 * design units into a Hit, a zone with an index, and the handlers work from that. mouseDown keeps
 * the Hit in pressHit, mouseDrag moves the value or ratio key it names, and mouseUp clears it and
 * hands button presses to release. Value drags and wheel steps are bracketed by begin and end
 * gesture callbacks. Where the panel holds the state itself, it is updated before the matching
 * callback runs.
 */
#include "CompPanel.h"

#include "FloatCompare.h"
#include "JuceCompat.h"
#include "TempoDucker.h"

#include <cmath>

namespace mirl
{
namespace
{
using Zone = CompPanel::Zone;

// Counted in component pixels, not design units, so the dead zone does not grow with the panel.
constexpr int deadZonePixels = 3;
constexpr float fineFactor = 0.2f;
constexpr float thresholdTravelUnits = 190.0f;
constexpr float valueTravelUnits = 150.0f;
constexpr float smoothWheelStep = 0.1f;
constexpr juce::uint32 notchedWheelIntervalMs = 141;
constexpr float wheelValueFactor = 0.15f;
constexpr float wheelMinimumStep = 0.006f;
// A two-way switch answers this far beside and above or below its track.
constexpr float switchReachX = 2.0f;
constexpr float switchReachY = 3.0f;

// Grown by a horizontally and b vertically; a negative size becomes empty.
juce::Rectangle<float> grown(juce::Rectangle<float> r, float a, float b)
{
    return {r.getX() - a, r.getY() - b, std::max(r.getWidth() + 2.0f * a, 0.0f),
            std::max(r.getHeight() + 2.0f * b, 0.0f)};
}

// Half open, so a point on the border of two adjoining ranges falls in only one of them.
bool within(float v, float low, float high)
{
    return low <= v && v < high;
}

// The side of a two-way switch under p: 0 for its left half, 1 for its right, -1 beyond its reach.
int switchSideAt(juce::Rectangle<float> track, juce::Point<float> p)
{
    if (!grown(track, switchReachX, switchReachY).contains(p))
        return -1;
    return p.x < track.getCentreX() ? 0 : 1;
}

// Rounds to the nearest stop, so gaps between keys answer too, and clamps, so a point beyond
// either end gives the first or last key. The result is a valid index into ratioKeyValues.
int nearestRatioKey(float x)
{
    const float k = std::nearbyint((x - layout::ratioStopFirst) / layout::ratioStopPitch);
    return (int)juce::jlimit(0.0f, (float)layout::ratioKeyValues.size() - 1.0f, k);
}

// Callbacks may be left unset, and calling an empty std::function throws.
template <typename Callback, typename... Args> void raise(const Callback& callback, Args... args)
{
    if (callback)
        callback(args...);
}

bool isModeStrip(Zone zone)
{
    return zone == Zone::modePrev || zone == Zone::modeNext || zone == Zone::modeName;
}
} // namespace

// Tests run in order and the first match wins, so a knob's circle beats whatever lies under it.
// The index is a parameter slot for valueSlot, a key, side, segment or similar for other zones
// that need one, and -1 where the zone alone is enough. Drawer zones answer only while the drawer
// is open.
CompPanel::Hit CompPanel::zoneAt(juce::Point<float> p) const
{
    for (const auto& knob : layout::knobs)
        if (std::hypot(p.x - knob.centreX, p.y - knob.centreY) <= knob.radius + 2.0f)
            return {Zone::valueSlot, knob.slot};

    const auto& strip = layout::modeStrip;
    if (strip.contains(p))
    {
        if (p.x < strip.getX() + layout::modeArrowWidth)
            return {Zone::modePrev, -1};
        if (p.x > strip.getRight() - layout::modeArrowWidth)
            return {Zone::modeNext, -1};
        return {Zone::modeName, -1};
    }
    if (grown(layout::setupChip, 3.0f, 3.0f).contains(p))
        return {Zone::setupChip, -1};
    if (layout::display.contains(p))
        return displayZoneAt(p);
    if (layout::ratioHousing.contains(p))
        return {Zone::ratioKey, nearestRatioKey(p.x)};

    const std::pair<const juce::Rectangle<float>*, Zone> buttons[] = {
        {&layout::sidechainBezel, Zone::sidechainButton},
        {&layout::autoReleaseBezel, Zone::autoReleaseButton},
        {&layout::autoGainBezel, Zone::autoGainButton},
        {&layout::bypassBezel, Zone::bypassButton}};
    for (const auto& [bezel, zone] : buttons)
        if (bezel->contains(p))
            return {zone, -1};

    if (drawerOpen && layout::drawerGlass.contains(p))
        return drawerZoneAt(p);
    return {};
}

CompPanel::Hit CompPanel::displayZoneAt(juce::Point<float> p) const
{
    const auto words = statusWords();
    for (int i = 0; i < words.count; ++i)
        if (words.words[(size_t)i].hitBox.contains(p))
            return {Zone::statusWord, words.words[(size_t)i].target};

    if (!setupOpen)
        return layout::ratioField.contains(p) ? Hit{Zone::valueSlot, 1} : Hit{};

    // The field row claims this whole band: a point between two columns returns no hit and never
    // reaches the switches.
    if (within(p.y, 61.0f, 91.0f))
    {
        for (size_t j = 0; j < layout::setupFieldParams.size(); ++j)
        {
            const float left = layout::setupColumnX(j);
            if (within(p.x, left, left + layout::setupFieldWidth))
                return {Zone::valueSlot, layout::setupFieldParams[j]};
        }
        return {};
    }
    // The detector applies only to the CLEAN mode's gain computer.
    for (size_t j = modeIsClean ? 0 : 1; j < layout::setupSwitchCount; ++j)
    {
        // Packs switch and side into one index that release unpacks: the right side of switch 1
        // gives 2 * 1 + 1 = 3.
        const int side = switchSideAt(layout::setupSwitchTrack(j), p);
        if (side >= 0)
            return {Zone::setupSwitch, 2 * (int)j + side};
    }
    return {};
}

// The chips and the status text answer on both pages. After them, page 0 offers the external key
// switch and slot 7, the other page the duck controls.
CompPanel::Hit CompPanel::drawerZoneAt(juce::Point<float> p) const
{
    for (int chip = 0; chip < 2; ++chip)
        if (grown(layout::pageChips[(size_t)chip], 3.0f, 3.0f).contains(p))
            return {Zone::pageChip, chip};

    bool dull = false;
    const auto status = drawerStatusText(dull);
    if (status.isNotEmpty())
    {
        // The target follows the measured text with 4 units to spare on either side, so a text 60
        // units wide gives a target of 68.
        const float w = compat::stringBounds(drawerStatusFont(), status).getWidth();
        const float left = layout::drawerStatusRight - w - 4.0f;
        const float y = layout::drawerStatusCentreY;
        if (within(p.x, left, left + std::max(w + 8.0f, 0.0f)) && within(p.y, y - 8.0f, y + 8.0f))
            return {Zone::drawerStatus, -1};
    }

    if (drawerPage != 0)
    {
        const auto& rate = layout::duckRateRect;
        if (grown(rate, 0.0f, 3.0f).contains(p))
        {
            // Five equal segments: in a rect 100 units wide, 47 units in gives floor(47 / 20) = 2.
            // The clamp keeps a quotient that rounds up to 5 at the right edge inside the range.
            const float segment = std::floor((p.x - rate.getX()) / (rate.getWidth() / 5.0f));
            return {Zone::rateSegment, (int)juce::jlimit(0.0f, 4.0f, segment)};
        }
        if (layout::duckDepthHit.contains(p))
            return {Zone::valueSlot, 12};
        if (layout::duckLengthHit.contains(p))
            return {Zone::valueSlot, 13};
        // A shape button reaches halfway to the next well, so the buttons meet.
        const float reachX = (layout::shapeWellPitch - layout::shapeWell(0).getWidth()) / 2.0f;
        for (int k = 0; k < layout::shapeButtonCount; ++k)
            if (grown(layout::shapeWell(k), reachX, 2.0f).contains(p))
                return {Zone::shapeButton, k};
        if (layout::picturePad.contains(p))
            return {Zone::duckPicture, -1};
        return {};
    }

    const int side = switchSideAt(layout::extSwitchRect, p);
    if (side >= 0)
        return {Zone::extSwitch, side};
    if (layout::scHpfHit.contains(p))
        return {Zone::valueSlot, 7};
    return {};
}

juce::uint32 CompPanel::millisecondCounter() const
{
    return juce::Time::getMillisecondCounter();
}

// mouseMove and mouseUp call this but mouseDrag does not, so the cursor keeps its shape through a
// drag.
void CompPanel::updateCursor(juce::Point<float> design)
{
    const auto hit = zoneAt(design);
    if (hit.zone == Zone::none)
        setMouseCursor(juce::MouseCursor::NormalCursor);
    else if (hit.zone == Zone::valueSlot)
        setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
    else if (hit.zone == Zone::duckPicture)
        setMouseCursor(juce::MouseCursor::UpDownLeftRightResizeCursor);
    else
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setHover(hit);
}

void CompPanel::setHover(Hit hit)
{
    // Only the shape buttons and the duck picture look different under the mouse.
    const Hit h = hit.zone == Zone::shapeButton || hit.zone == Zone::duckPicture ? hit : Hit{};
    if (h == hoverHit)
        return;
    // Old and new hit both count, so leaving a control clears its highlight just as entering one
    // draws it.
    const Hit old = std::exchange(hoverHit, h);
    if (old.zone == Zone::shapeButton || h.zone == Zone::shapeButton)
        repaintDesign(layout::drawerColumn);
    if (old.zone == Zone::duckPicture || h.zone == Zone::duckPicture)
        repaintDesign(layout::pictureDirty);
}

// Slots above lastFaceSlot leave the focus alone. An age of 0 restarts the time for which the
// setup page shows the slot's readout.
void CompPanel::touchFocus(int slot)
{
    if (slot <= lastFaceSlot)
    {
        focusSlot = slot;
        focusAge = 0;
    }
}

// The focus moves even when the clamped value equals the stored one, as when the wheel turns
// against the end of the range; only the callback and repaint are skipped then.
void CompPanel::userSet(int slot, float value)
{
    touchFocus(slot);
    const float v = juce::jlimit(0.0f, 1.0f, value);
    auto& param = params[(size_t)slot];
    if (approximatelyEqual(v, param.value))
        return;
    param.value = v;
    raise(onParamChange, slot, v);
    repaintAll();
}

void CompPanel::mouseMove(const juce::MouseEvent& e)
{
    updateCursor(toDesign(e.position));
}

void CompPanel::mouseExit(const juce::MouseEvent&)
{
    setHover({});
}

void CompPanel::mouseDown(const juce::MouseEvent& e)
{
    pressHit = zoneAt(toDesign(e.position));
    dragActive = false;
    if (pressHit.zone == Zone::ratioKey)
    {
        // A ratio key takes effect on press and makes the ratio the focus.
        touchFocus(1);
        raise(onRatioKey, layout::ratioKeyValues[(size_t)pressHit.index]);
    }
    else if (pressHit.zone == Zone::valueSlot)
    {
        dragValues[0] = params[(size_t)pressHit.index].value;
        dragLastDiff = 0.0f;
        touchFocus(pressHit.index);
        // mouseUp raises the matching end from pressHit, which keeps this slot until then.
        raise(onBeginGesture, pressHit.index);
    }
    else if (pressHit.zone == Zone::duckPicture)
    {
        dragValues = {params[(size_t)duckDepthSlot].value, params[(size_t)duckLengthSlot].value};
        dragLastOffset = {};
        raise(onBeginGesture, duckDepthSlot);
        raise(onBeginGesture, duckLengthSlot);
    }
    // Pressed controls are drawn pushed in.
    repaintAll();
}

void CompPanel::mouseDrag(const juce::MouseEvent& e)
{
    // Once past the dead zone the drag stays active, even if the pointer returns to its start. The
    // first pixels still count, because the first step is measured from the press.
    if (e.getDistanceFromDragStart() >= deadZonePixels)
        dragActive = true;
    else if (!dragActive)
        return;

    const float fine = e.mods.isShiftDown() ? fineFactor : 1.0f;
    if (pressHit.zone == Zone::valueSlot)
        dragValue(e, fine);
    else if (pressHit.zone == Zone::ratioKey)
        slideRatioKeys(e);
    else if (pressHit.zone == Zone::duckPicture)
        dragDuckPicture(e, fine);
}

void CompPanel::slideRatioKeys(const juce::MouseEvent& e)
{
    // Only x counts, so the slide may leave the housing.
    const int k = nearestRatioKey(e.position.x / scale() - layout::designOffsetX);
    // pressHit.index holds the last key sent, so the callback goes out only when the slide reaches
    // another key.
    if (k != pressHit.index)
    {
        pressHit.index = k;
        raise(onRatioKey, layout::ratioKeyValues[(size_t)k]);
    }
}

// Adds the movement since the last event, so pressing or releasing Shift midway changes the speed
// but does not make the value jump. At scale 1, moving 15 pixels up on a slot other than 0 adds 15
// / 150 = 0.1, or 0.02 with Shift.
void CompPanel::dragValue(const juce::MouseEvent& e, float fine)
{
    const int slot = pressHit.index;
    // Right and up both raise the value.
    const auto diff = (float)(e.getDistanceFromDragStartX() - e.getDistanceFromDragStartY());
    const float travel = slot == 0 ? thresholdTravelUnits : valueTravelUnits;
    // Keeping the clamped sum lets a drag that turns back at either end act at once, and steps too
    // small to pass approximatelyEqual below still add up.
    dragValues[0] =
        juce::jlimit(0.0f, 1.0f, dragValues[0] + (diff - dragLastDiff) / (scale() * travel) * fine);
    dragLastDiff = diff;
    touchFocus(slot);
    auto& param = params[(size_t)slot];
    if (!approximatelyEqual(dragValues[0], param.value))
    {
        param.value = dragValues[0];
        raise(onParamChange, slot, param.value);
        repaintAll();
    }
}

// Does what dragValue does for two slots at once; dragValues holds the depth first and the length
// second. Dragging down the picture's full height takes the depth from 0 to 1.
void CompPanel::dragDuckPicture(const juce::MouseEvent& e, float fine)
{
    const juce::Point<float> offset{(float)e.getDistanceFromDragStartX(),
                                    (float)e.getDistanceFromDragStartY()};
    const auto delta = offset - dragLastOffset;
    dragLastOffset = offset;
    const float s = scale();
    const bool soft = duck::shapeFromIndex(duckShape) == duck::Shape::soft;
    // The share of the picture's width left beside the soft shape's fall or the guard. A smaller
    // span makes the same movement change the length more.
    const double span = 1.0 - (soft ? duck::softFallFraction : duckGuard());
    // Down deepens the duck, right lengthens it.
    const auto& picture = layout::drawerPicture;
    const float depth = juce::jlimit(0.0f, 1.0f, dragValues[0] + fine * (delta.y / s) / picture.getHeight());
    const auto length = (float)juce::jlimit(
        0.0, 1.0,
        dragValues[1] +
            fine * (delta.x / s) / (span * (double)picture.getWidth() * (double)layout::duckLengthTravel));
    dragValues = {depth, length};
    for (const auto& [slot, value] : {std::pair{duckDepthSlot, depth}, std::pair{duckLengthSlot, length}})
    {
        auto& param = params[(size_t)slot];
        if (!approximatelyEqual(value, param.value))
        {
            param.value = value;
            raise(onParamChange, slot, value);
            repaintAll();
        }
    }
}

void CompPanel::mouseUp(const juce::MouseEvent& e)
{
    // Taken before release runs, since release can open the drawer or the setup page and change
    // what lies under the pointer. updateCursor below tests again for the same reason.
    const auto hit = zoneAt(toDesign(e.position));
    const auto press = std::exchange(pressHit, Hit{});
    if (press.zone == Zone::valueSlot)
        raise(onEndGesture, press.index);
    else if (press.zone == Zone::duckPicture)
    {
        raise(onEndGesture, duckDepthSlot);
        raise(onEndGesture, duckLengthSlot);
    }
    // A button acts only when released over the zone it was pressed on.
    else if (press.zone != Zone::ratioKey && hit == press)
        release(press, e);
    updateCursor(toDesign(e.position));
    repaintAll();
}

// Plain buttons flip their state, while two-way switches take the side that was clicked, so
// clicking the side already selected raises nothing.
void CompPanel::release(Hit press, const juce::MouseEvent& e)
{
    const bool oddClick = e.getNumberOfClicks() % 2 == 1;
    const auto setSwitch = [](bool& state, bool on, const std::function<void(bool)>& callback)
    {
        if (std::exchange(state, on) != on)
            raise(callback, on);
    };
    switch (press.zone)
    {
        case Zone::autoReleaseButton:
            autoRelease = !autoRelease;
            raise(onAutoRelease, autoRelease);
            break;
        case Zone::autoGainButton:
            autoMakeup = !autoMakeup;
            raise(onAutoMakeup, autoMakeup);
            break;
        case Zone::bypassButton:
            power = !power;
            raise(onPower, power);
            break;
        case Zone::modePrev:
            raise(onModeStep, -1);
            break;
        case Zone::modeNext:
            raise(onModeStep, +1);
            break;
        case Zone::modeName:
        {
            const bool backwards = e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isRightButtonDown();
            raise(onModeStep, backwards ? -1 : +1);
            break;
        }
        case Zone::setupChip:
            setupOpen = !setupOpen;
            // Ages out the last touched knob, so the setup page opens without its readout.
            focusAge = focusExpired;
            break;
        case Zone::setupSwitch:
        {
            // Odd indices are right sides: index 5 is the right side of the third switch and turns
            // highQuality on.
            const bool right = press.index % 2 == 1;
            if (press.index < 2)
                setSwitch(rms, right, onRms);
            else if (press.index < 4)
                setSwitch(kneeOn, right, onKneeToggle);
            else
                setSwitch(highQuality, right, onHighQuality);
            break;
        }
        case Zone::statusWord:
            // Target 0 opens the setup page but does not close it; a target n above 0 opens the
            // drawer at page n - 1.
            if (press.index == 0)
            {
                if (!setupOpen)
                {
                    setupOpen = true;
                    focusAge = focusExpired;
                }
            }
            else
                openDrawer(true, press.index - 1);
            break;
        case Zone::sidechainButton:
            // The second release of a double-click must not close the drawer the first one opened.
            if (oddClick)
                openDrawer(!drawerOpen, drawerPage);
            break;
        case Zone::pageChip:
            openDrawer(true, press.index);
            break;
        case Zone::drawerStatus:
            // The status text leads to the other page, and the second release of a double-click
            // would flip straight back.
            if (oddClick)
                openDrawer(true, 1 - drawerPage);
            break;
        case Zone::extSwitch:
            setSwitch(extKeyOn, press.index == 1, onExternalKey);
            break;
        case Zone::rateSegment:
            selectRateSegment(press.index);
            break;
        case Zone::shapeButton:
            if (press.index != duckShape)
            {
                duckShape = press.index;
                raise(onDuckShape, press.index);
            }
            break;
        case Zone::none:
        case Zone::valueSlot:
        case Zone::ratioKey:
        case Zone::duckPicture:
            break;
    }
}

// Segment 0 is off and segments 1 to 4 stand for rates 0 to 3, so segment 3 selects rate 2.
void CompPanel::selectRateSegment(int segment)
{
    if (segment == 0)
    {
        // Off keeps the rate, so switching back on returns to it.
        if (duckOn)
        {
            duckOn = false;
            raise(onDuck, false);
        }
        return;
    }
    const int rate = segment - 1;
    // The rate goes out before the switch, so a listener already has the new rate when the duck
    // comes on.
    if (rate != duckRate)
    {
        duckRate = rate;
        raise(onDuckRate, rate);
    }
    if (!duckOn)
    {
        duckOn = true;
        raise(onDuck, true);
    }
}

// JUCE calls this after the second mouseUp, so the gesture begun by the press has ended before the
// reset goes out.
void CompPanel::mouseDoubleClick(const juce::MouseEvent& e)
{
    const auto hit = zoneAt(toDesign(e.position));
    if (hit.zone == Zone::valueSlot)
        raise(onResetParam, hit.index);
    else if (hit.zone == Zone::duckPicture)
    {
        raise(onResetParam, duckDepthSlot);
        raise(onResetParam, duckLengthSlot);
    }
}

void CompPanel::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A held button blocks the wheel, which would otherwise open a second gesture inside a running
    // drag.
    if (pressHit.zone != Zone::none || e.mods.isAnyMouseButtonDown())
        return;
    const auto hit = zoneAt(toDesign(e.position));
    const float d = wheel.deltaY;
    if (isModeStrip(hit.zone))
        wheelModeStep(wheel);
    else if (hit.zone == Zone::valueSlot && !wheel.isInertial && d != 0.0f)
    {
        const float fine = e.mods.isShiftDown() ? fineFactor : 1.0f;
        const float step = std::max(std::abs(d) * wheelValueFactor, wheelMinimumStep) * fine;
        // A wheel has no release to wait for, so each event is a complete gesture of its own.
        raise(onBeginGesture, hit.index);
        userSet(hit.index, params[(size_t)hit.index].value + (d > 0.0f ? step : -step));
        raise(onEndGesture, hit.index);
    }
}

// Scrolling up steps back and down steps forward. Three smooth deltas of 0.04 add up to 0.12,
// which passes 0.1 and steps once; the excess is dropped, not carried over. Inertial events are
// skipped, so a swipe stops stepping once the fingers lift.
void CompPanel::wheelModeStep(const juce::MouseWheelDetails& wheel)
{
    if (wheel.isInertial)
        return;
    const float d = wheel.deltaY;
    if (wheel.isSmooth)
    {
        // A swipe that turns back starts counting again.
        if ((wheelAccum > 0.0f) != (d > 0.0f))
            wheelAccum = 0.0f;
        wheelAccum += d;
        if (std::abs(wheelAccum) >= smoothWheelStep)
        {
            raise(onModeStep, wheelAccum > 0.0f ? -1 : +1);
            wheelAccum = 0.0f;
        }
        return;
    }
    const auto now = millisecondCounter();
    // Unsigned subtraction still gives the right interval when the 32-bit counter wraps round to
    // 0.
    if (d != 0.0f && now - lastWheelStepMs >= notchedWheelIntervalMs)
    {
        lastWheelStepMs = now;
        raise(onModeStep, d > 0.0f ? -1 : +1);
    }
}
} // namespace mirl
