/*
 * Holds what the panel shows and turns changes to it into repaint requests. The setters store
 * their values, then go through repaintAll or repaintDesign to requestRepaint, which notes the
 * area before passing it to JUCE. Painting reads the stored fields later, together with the accent
 * colours, status words and duck guard that are worked out here on demand. A parameter's display
 * text doubles as state: the exact text "Off" marks a setting as inactive.
 */
#include "CompPanel.h"

#include "DuckNames.h"
#include "FloatCompare.h"
#include "JuceCompat.h"
#include "PanelLabels.h"
#include "Skin.h"

#include <cmath>
#include <limits>
#include <utility>

namespace mirl
{
namespace
{
constexpr float kneeOnAboveDb = 0.05f;
constexpr int repaintMarginPixels = 2;
const juce::Colour accentGreyLine{0xffc6c6cau};
const juce::Colour accentGreyDull{0xff77777au};
const char* const middleDotSeparator = " \xc2\xb7 ";

// Converting an out-of-range double to int is undefined in C++, so the value is clamped first and
// NaN becomes 0. Both int limits are exact as doubles.
int saturatedInt(double v)
{
    constexpr double lowest = (double)std::numeric_limits<int>::min();
    constexpr double highest = (double)std::numeric_limits<int>::max();
    if (std::isnan(v))
        return 0;
    return (int)juce::jlimit(lowest, highest, v);
}

bool isOff(const juce::String& text)
{
    return text == "Off";
}
} // namespace

CompPanel::CompPanel()
    : params{{{0.7f, "-18.0 dB"},
              {0.5f, "4.0:1"},
              {0.5f, "10.0 ms"},
              {0.45f, "120 ms"},
              {0.25f, "6.0 dB"},
              {0.333f, "+0.0 dB"},
              {1.0f, "100%"},
              {0.0f, "Off"},
              {0.5f, "50%"},
              {0.0f, "Off"},
              {0.0f, "Off"},
              {1.0f, "Off"},
              {1.0f, "100%"},
              {0.375f, "50%"}}}
{
    // Below keyTraceFloorDb, so the picture draws no trace until real levels arrive.
    keyTrace.fill(-100.0f);
    setOpaque(true);
    startTimerHz(30);
}

CompPanel::~CompPanel() = default;

void CompPanel::requestRepaint(juce::Rectangle<int> area)
{
    requestedSincePaint.add(area.getIntersection(getLocalBounds()));
    juce::Component::repaint(area);
}

void CompPanel::repaintAll()
{
    requestRepaint(getLocalBounds());
}

juce::Point<float> CompPanel::toDesign(juce::Point<float> p) const
{
    const float s = scale();
    return {p.x / s - layout::designOffsetX, p.y / s - layout::designOffsetY};
}

// Rounds outward to whole pixels, then adds the margin: edges at 10.4 and 20.2 become 10 and 21,
// then 8 and 23, a width of 15. The sums are done in double so that saturated edges cannot
// overflow an int.
void CompPanel::repaintDesign(juce::Rectangle<float> r)
{
    const float s = scale();
    const float x = (r.getX() + layout::designOffsetX) * s, y = (r.getY() + layout::designOffsetY) * s;
    const int left = saturatedInt(std::floor(x)), top = saturatedInt(std::floor(y));
    const int right = saturatedInt(std::ceil(x + r.getWidth() * s));
    const int bottom = saturatedInt(std::ceil(y + r.getHeight() * s));
    const int grownLeft = saturatedInt((double)left - repaintMarginPixels);
    const int grownTop = saturatedInt((double)top - repaintMarginPixels);
    requestRepaint({grownLeft, grownTop,
                    juce::jmax(0, saturatedInt((double)right + repaintMarginPixels - grownLeft)),
                    juce::jmax(0, saturatedInt((double)bottom + repaintMarginPixels - grownTop))});
}

// `slot` must be a valid index into `params`; only the value is clamped.
void CompPanel::setParam(int slot, float value, const juce::String& text)
{
    params[(size_t)slot] = {juce::jlimit(0.0f, 1.0f, value), text};
    repaintAll();
}

void CompPanel::setCurve(float, float newRatio, float knee)
{
    ratio = newRatio;
    // The knee is kept as on or off, not as a width: 0.0 dB is off, 6.0 dB is on.
    kneeOn = knee > kneeOnAboveDb;
    repaintAll();
}

void CompPanel::setMode(mirl::Mode, const juce::String& name, bool clean)
{
    modeName = name;
    modeIsClean = clean;
    repaintAll();
}

void CompPanel::setAutoMakeup(bool on)
{
    // std::exchange stores the new value and returns the old one, so an unchanged state costs no
    // repaint.
    if (std::exchange(autoMakeup, on) != on)
        repaintAll();
}

void CompPanel::setAutoRelease(bool on)
{
    if (std::exchange(autoRelease, on) != on)
        repaintAll();
}

void CompPanel::setPower(bool on)
{
    if (std::exchange(power, on) != on)
        repaintAll();
}

void CompPanel::setRms(bool on)
{
    rms = on;
    repaintDesign(layout::display);
}

void CompPanel::setHighQuality(bool on)
{
    if (std::exchange(highQuality, on) != on)
        repaintDesign(layout::display);
}

void CompPanel::setExternalKey(bool on, bool available)
{
    if (on != extKeyOn || available != extKeyAvailable)
    {
        extKeyOn = on;
        extKeyAvailable = available;
        repaintAll();
    }
    // A hidden panel shows the right accent at once instead of fading to it unseen.
    if (!isShowing())
        accentFade = extKeyOn ? 1.0f : 0.0f;
}

void CompPanel::setDuck(bool on, int rate, int shape)
{
    // A rate out of range goes to the nearest end, but an unknown shape falls back to 0: rate 7
    // becomes 3, shape 7 becomes 0.
    const int r = juce::jlimit(0, 3, rate);
    const int s = shape >= 0 && shape <= 4 ? shape : 0;
    if (on == duckOn && r == duckRate && s == duckShape)
        return;
    duckOn = on;
    duckRate = r;
    duckShape = s;
    repaintAll();
}

void CompPanel::setDrawer(bool open, int page)
{
    // There are two pages, so a positive number means page 1 and the rest page 0.
    const int p = page > 0 ? 1 : 0;
    if (open != drawerOpen)
    {
        // The tray looks different with the drawer out.
        staticLayer = {};
        drawerOpen = open;
        drawerPage = p;
        repaintAll();
    }
    else if (p != drawerPage)
    {
        drawerPage = p;
        repaintAll();
    }
}

void CompPanel::openDrawer(bool open, int page)
{
    if (open == drawerOpen && page == drawerPage)
        return;
    setDrawer(open, page);
    // Called after the state is stored, so a callback that answers with setDrawer and the same
    // values changes nothing.
    if (onDrawerChange)
        onDrawerChange(drawerOpen, drawerPage);
}

void CompPanel::setEffectiveThreshold(float dB)
{
    if (approximatelyEqual(dB, effectiveThreshold))
        return;
    // Stored even while the sidechain picture is hidden, since the next paint of that page reads
    // it.
    effectiveThreshold = dB;
    if (drawerOpen && drawerPage == 0)
        repaintDesign(layout::pictureDirty);
}

void CompPanel::resized()
{
    // Each resize restarts the countdown, so a continuous drag keeps putting off the costly static
    // render. At 30 Hz, 5 ticks are about 170 ms.
    resizeTicks = resizeRepaintTicks;
}

float CompPanel::accentBlend() const
{
    // Smoothstep: the fade starts and ends gently, with 0.25 giving about 0.16 and 0.5 giving 0.5.
    const float a = accentFade;
    return (3.0f - 2.0f * a) * a * a;
}

// With `byMix` false the mix in slot 6 is ignored, so a value being dragged keeps its full accent
// even at 0%.
juce::Colour CompPanel::accentToward(juce::Colour violet, bool byMix) const
{
    const auto c = skin::colours::orange.interpolatedWith(violet, accentBlend());
    // The accent greys out as the mix goes down.
    return byMix ? accentGreyLine.interpolatedWith(c, juce::jlimit(0.0f, 1.0f, params[6].value)) : c;
}

juce::Colour CompPanel::accentLine(bool byMix) const
{
    return accentToward(skin::colours::violetLine, byMix);
}

juce::Colour CompPanel::accentSolid(bool byMix) const
{
    return accentToward(skin::colours::violetSolid, byMix);
}

juce::Colour CompPanel::accentDull() const
{
    const auto c = skin::colours::orangeDull.interpolatedWith(skin::colours::violetDull, accentBlend());
    return accentGreyDull.interpolatedWith(c, juce::jlimit(0.0f, 1.0f, params[6].value));
}

double CompPanel::duckGuard() const
{
    // Lengths in units where 120 makes one period. Rates 0 to 3 give 0.25, 0.5, 1 and 2 periods,
    // so guards of 0.024, 0.012, 0.006 and 0.003: a longer cycle needs a smaller fraction for the
    // same lead.
    static constexpr double cycleUnits[] = {30.0, 60.0, 120.0};
    const double length = duckRate >= 0 && duckRate <= 2 ? cycleUnits[duckRate] : 240.0;
    const double periods = length / 120.0;
    return periods <= 0.0 ? 0.1 : std::min(0.1, 0.006 / periods);
}

CompPanel::StatusWords CompPanel::statusWords() const
{
    struct Candidate
    {
        const char* text;
        bool shown;
        int target;
        bool dull;
    };
    // The order is the order on screen, from the right edge leftwards. `words` has room for
    // maxStatusWords entries, so a sixth candidate needs that constant raised too.
    const Candidate candidates[] = {{"RANGE", !isOff(params[11].text), 0, false},
                                    {"LOOKAHEAD", !isOff(params[9].text), 0, false},
                                    {"SC HPF", !isOff(params[7].text), 1, false},
                                    {"EXT", extKeyOn, 1, !extKeyAvailable},
                                    {"DUCK", duckOn, 2, false}};
    const auto font = labels::smallFont();
    StatusWords result;
    float x = 906.0f;
    for (const auto& c : candidates)
    {
        if (!c.shown)
            continue;
        const float w = compat::stringBounds(font, c.text).getWidth();
        const float hitWidth = std::max(w + 6.0f, 20.0f);
        // The hit box is centred on the word and at least 20 wide, so short words stay easy to
        // click. A word 30 wide at x = 906 gets a box from 873 to 909, and the next word ends at
        // 864.
        result.words[(size_t)result.count++] = {
            c.text, c.target, c.dull, {x - w / 2.0f - hitWidth / 2.0f, 45.0f, hitWidth, 14.0f}, x};
        x -= w + 12.0f;
    }
    return result;
}

// Names the active settings of the page that is not shown: the sidechain's on the duck page and
// the duck's on the sidechain page. The text is empty when that page has nothing switched on.
juce::String CompPanel::drawerStatusText(bool& dull) const
{
    dull = false;
    juce::String text;
    if (drawerPage != 0)
    {
        if (extKeyOn)
        {
            text = extKeyAvailable ? "EXT" : "EXT NO KEY";
            // Dulls the whole line, including a filter text added after it.
            dull = !extKeyAvailable;
        }
        if (!isOff(params[7].text))
        {
            if (text.isNotEmpty())
                text << juce::String::fromUTF8(middleDotSeparator);
            text << "SC HPF " << params[7].text;
        }
    }
    else if (duckOn)
    {
        const auto separator = juce::String::fromUTF8(middleDotSeparator);
        text << "DUCK " << duck::rateName(juce::jlimit(0, 3, duckRate)) << separator
             << duck::shapeName(duckShape >= 0 && duckShape <= 4 ? duckShape : 0) << separator
             << params[12].text;
    }
    return text;
}
} // namespace mirl
