/*
 * Plays the user's hand on a CompPanel by calling its mouse handlers directly, and logs the
 * callbacks that come back. PanelMouse turns design points into component pixels at the panel's
 * current scale and remembers the last press, so drags and releases by offset need a down() first.
 * CallbackLog puts its own handlers into the panel's callback members and writes one string per
 * call, which lets a test compare a whole gesture in order. ClockedPanel supplies a millisecond
 * counter that stands still until the test moves it.
 */
#pragma once

#include "CompPanel.h"
#include "PanelTestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace mirl::test
{
// A recording panel whose notched-wheel clock the test sets.
class ClockedPanel : public RecordingPanel
{
public:
    // Independent of the timestamps in PanelMouse's events, which come from the real clock.
    juce::uint32 nowMs = 100000;

protected:
    juce::uint32 millisecondCounter() const override { return nowMs; }
};

// Mouse events as the framework delivers them to the panel, placed by design point. Drags are pixel
// offsets from the press, as a user's hand moves.
class PanelMouse
{
public:
    explicit PanelMouse(CompPanel& p) : panel(p) {}

    // Shifts by (+20, -14) in design units, then scales: {390, 144} becomes {410, 130} at scale 1
    // and {820, 260} at scale 2. The scale is read on each call, but a stored pressPixel is not
    // recomputed when the panel is resized.
    [[nodiscard]] juce::Point<float> pixel(juce::Point<float> design) const
    {
        const float s = panel.scale();
        return {(design.x + 20.0f) * s, (design.y - 14.0f) * s};
    }

    void down(juce::Point<float> design, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        // Both values outlive this call: later events report this press position and click count
        // until the next down().
        pressPixel = pixel(design);
        clickCount = clicks;
        panel.mouseDown(event(pressPixel, withLeft(mods)));
    }
    void dragBy(float dx, float dy, juce::ModifierKeys mods = {})
    {
        panel.mouseDrag(event(pressPixel + juce::Point<float>{dx, dy}, withLeft(mods)));
    }
    void dragTo(juce::Point<float> design) { panel.mouseDrag(event(pixel(design), withLeft({}))); }
    void upBy(float dx, float dy, juce::ModifierKeys mods = {})
    {
        panel.mouseUp(event(pressPixel + juce::Point<float>{dx, dy}, withLeft(mods)));
    }
    void upAt(juce::Point<float> design, juce::ModifierKeys mods = {})
    {
        panel.mouseUp(event(pixel(design), withLeft(mods)));
    }
    void click(juce::Point<float> design, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        down(design, mods, clicks);
        upAt(design, mods);
    }
    void doubleClick(juce::Point<float> design)
    {
        // Same order as JUCE: the second release comes first, then mouseDoubleClick, still
        // carrying the click count of 2.
        click(design, {}, 1);
        click(design, {}, 2);
        panel.mouseDoubleClick(event(pixel(design), withLeft({})));
    }
    void move(juce::Point<float> design) { panel.mouseMove(event(pixel(design), {})); }
    // A point left of and above the component, with no button held.
    void exit() { panel.mouseExit(event({-5.0f, -5.0f}, {})); }
    void wheel(juce::Point<float> design, float deltaY, bool smooth = false, bool inertial = false,
               juce::ModifierKeys mods = {})
    {
        // Value-initialised, so deltaX is zero and isReversed false. The modifiers go in without
        // withLeft(), because turning the wheel presses no button.
        juce::MouseWheelDetails details{};
        details.deltaY = deltaY;
        details.isSmooth = smooth;
        details.isInertial = inertial;
        panel.mouseWheelMove(event(pixel(design), mods), details);
    }

private:
    static juce::ModifierKeys withLeft(juce::ModifierKeys mods)
    {
        // A right-button press is already a button; every other press is the left button.
        return mods.isAnyMouseButtonDown() ? mods : mods.withFlags(juce::ModifierKeys::leftButtonModifier);
    }

    // Press time and event time are the same instant, so an event never looks like a long hold.
    // The last argument marks a drag as soon as the position differs from the press at all; a
    // click at one point therefore counts as not dragged.
    [[nodiscard]] juce::MouseEvent event(juce::Point<float> at, juce::ModifierKeys mods) const
    {
        const auto now = juce::Time::getCurrentTime();
        return {juce::Desktop::getInstance().getMainMouseSource(),
                at,
                mods,
                juce::MouseInputSource::defaultPressure,
                juce::MouseInputSource::defaultOrientation,
                juce::MouseInputSource::defaultRotation,
                juce::MouseInputSource::defaultTiltX,
                juce::MouseInputSource::defaultTiltY,
                &panel,
                &panel,
                now,
                pressPixel,
                now,
                clickCount,
                at != pressPixel};
    }

    CompPanel& panel;
    juce::Point<float> pressPixel;
    int clickCount = 1;
};

// Every callback the panel raises, in order, as short words: "begin 2", "ratio 4", "mode -1".
struct CallbackLog
{
    std::vector<std::string> calls;
    std::map<int, float> lastChange; // slot → last value sent by onParamChange

    // Replaces handlers set earlier on these members. The lambdas capture this, so the log must
    // stay at its address and outlive the panel's last callback.
    explicit CallbackLog(CompPanel& p)
    {
        p.onBeginGesture = [this](int slot) { add("begin", slot); };
        p.onEndGesture = [this](int slot) { add("end", slot); };
        p.onResetParam = [this](int slot) { add("reset", slot); };
        p.onParamChange = [this](int slot, float value)
        {
            // The log holds only the slot; the value goes to lastChange, where a later change of
            // the same slot overwrites it.
            add("change", slot);
            lastChange[slot] = value;
        };
        // Flags and ratios are logged as whole numbers: a ratio of 4.0f gives "ratio 4", a soft
        // knee "knee 1".
        p.onRatioKey = [this](float ratio) { add("ratio", juce::roundToInt(ratio)); };
        p.onKneeToggle = [this](bool soft) { add("knee", soft); };
        p.onAutoMakeup = [this](bool on) { add("automakeup", on); };
        p.onRms = [this](bool on) { add("rms", on); };
        p.onPower = [this](bool on) { add("power", on); };
        p.onAutoRelease = [this](bool on) { add("autorelease", on); };
        p.onExternalKey = [this](bool on) { add("extkey", on); };
        p.onModeStep = [this](int delta) { calls.push_back(delta > 0 ? "mode +1" : "mode -1"); };
        p.onHighQuality = [this](bool on) { add("hq", on); };
        p.onDuck = [this](bool on) { add("duck", on); };
        p.onDuckRate = [this](int index) { add("duckrate", index); };
        p.onDuckShape = [this](int index) { add("duckshape", index); };
        p.onDrawerChange = [this](bool open, int page)
        { calls.push_back("drawer " + std::to_string((int)open) + " " + std::to_string(page)); };
    }

    void clear()
    {
        calls.clear();
        lastChange.clear();
    }

private:
    void add(const char* name, int value)
    {
        calls.push_back(std::string(name) + " " + std::to_string(value));
    }
};
} // namespace mirl::test
