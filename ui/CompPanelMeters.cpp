#include "CompPanel.h"

#include "FloatCompare.h"

#include <algorithm>
#include <cmath>

namespace mirl
{
namespace
{
constexpr float meterFallDbPerSecond = 42.0f;
constexpr float grPeakFallDbPerSecond = 2.4f;
// The followers are specified per 1/30 s, the timer's period, in single precision.
constexpr float followerPeriod = 1.0f / 30.0f;
constexpr float grFastKeep = 0.65f;
constexpr float grSlowKeep = 0.55f;
constexpr float readoutHoldSeconds = 1.0f;
// Below this a meter change cannot be seen, so it costs no painting.
constexpr float visibleChangeDb = 0.002f;
constexpr double tracePointsPerSecond = 800.0 * 0.125;
// A 10 ms step in single precision adds 0.9999999776 of a point, which must store one point.
constexpr double tracePointDue = 0.999999;
constexpr float floorDb = -100.0f;
constexpr float accentStep = 0.10416667f;
constexpr int peakHoldTicks = 45;

// The level falls at the meter's rate and jumps up to any higher value; a new high resets the hold.
void follow(CompPanel::LevelLine& line, float value, float fall)
{
    line.level = std::max(line.level + fall, value);
    if (value >= line.peak)
    {
        line.peak = value;
        line.holdTicks = 0;
    }
}

// A readout shows the highest level of the last second and never drops sooner.
void holdReadout(float& readout, float& age, float level, float seconds)
{
    age += seconds;
    if (level >= readout || age > readoutHoldSeconds)
    {
        readout = level;
        age = 0.0f;
    }
}

float keepFraction(float keepPerPeriod, float seconds)
{
    return 1.0f - std::pow(keepPerPeriod, seconds / followerPeriod);
}
} // namespace

void CompPanel::pushMeters(const float* in, const float* out, float grDb, float seconds)
{
    // Everything the meter screen draws from the followers.
    const auto shown = [this]
    {
        return std::array<float, 8>{inLines[0].level,
                                    inLines[1].level,
                                    outLines[0].level,
                                    outLines[1].level,
                                    inReadout,
                                    outReadout,
                                    grPeak,
                                    grSlow};
    };
    const auto before = shown();
    const float fall = -meterFallDbPerSecond * seconds;
    follow(inLines[0], in[0], fall);
    follow(outLines[0], out[0], fall);
    follow(inLines[1], in[1], fall);
    follow(outLines[1], out[1], fall);

    if (grDb > grFast)
        grFast = grDb;
    else
        grFast += keepFraction(grFastKeep, seconds) * (grDb - grFast);
    grPeak = std::max(grPeak - grPeakFallDbPerSecond * seconds, grFast);
    grSlow += keepFraction(grSlowKeep, seconds) * (grFast - grSlow);

    holdReadout(inReadout, inReadoutAge, std::max(inLines[0].level, inLines[1].level), seconds);
    holdReadout(outReadout, outReadoutAge, std::max(outLines[0].level, outLines[1].level), seconds);

    const auto after = shown();
    for (size_t i = 0; i < before.size(); ++i)
        if (std::abs(after[i] - before[i]) > visibleChangeDb)
        {
            repaintDesign(layout::meterScreen);
            return;
        }
}

void CompPanel::pushKeyLevel(float levelDb, float seconds)
{
    keyTracePeak = std::max(levelDb, keyTracePeak);
    keyTracePhase += (double)seconds * tracePointsPerSecond;
    const bool stored = keyTracePhase >= tracePointDue;
    // A step of a trace that stays below the floor before and after changes nothing on screen.
    const bool traceMoves = stored && keyTraceAudible();
    if (stored)
    {
        do
        {
            keyTracePhase -= 1.0;
            keyTrace[(size_t)keyTraceWrite] = keyTracePeak;
            keyTraceWrite = (keyTraceWrite + 1) % keyTraceSize;
        } while (keyTracePhase >= tracePointDue);
        // The shortfall of the single-precision step would otherwise add up until a 10 ms push stores
        // nothing, about every 45th push.
        if (std::abs(keyTracePhase) < 1.0 - tracePointDue)
            keyTracePhase = 0.0;
        keyTracePeak = floorDb;
    }

    const float old = keyReadoutDb;
    holdReadout(keyReadoutDb, keyReadoutAge, levelDb, seconds);
    if (drawerOpen && drawerPage == 0)
        markStale(traceMoves || (stored && keyTraceAudible()), !approximatelyEqual(keyReadoutDb, old));
}

bool CompPanel::keyTraceAudible() const
{
    return std::any_of(keyTrace.begin(), keyTrace.end(), [](float level) { return level > keyTraceFloorDb; });
}

void CompPanel::pushDuckPosition(float phase, bool live)
{
    const float p = juce::jlimit(0.0f, 1.0f, phase);
    if (approximatelyEqual(p, duckPosition) && live == duckLive)
        return;
    duckPosition = p;
    duckLive = live;
    if (drawerOpen && drawerPage == 1 && duckOn && power)
        markStale(true, false);
}

void CompPanel::markStale(bool picture, bool readout)
{
    if (!drawerOpen)
        return;
    if (!pictureStale && !readoutStale)
        staleTicks = 0;
    pictureStale |= picture;
    readoutStale |= readout;
}

void CompPanel::timerCallback()
{
    tickResize();
    tickAccent();
    tickStale();
    tickPeaks();
    tickFocus();
}

void CompPanel::tickResize()
{
    if (resizeTicks > 0 && --resizeTicks == 0)
        repaintAll();
}

void CompPanel::tickAccent()
{
    const float target = extKeyOn ? 1.0f : 0.0f;
    if (approximatelyEqual(accentFade, target))
        return;
    accentFade = accentFade < target ? std::min(accentFade + accentStep, target)
                                     : std::max(accentFade - accentStep, target);
    repaintAll();
}

// The drawer picture and key readout repaint at most every second tick however often data arrives.
void CompPanel::tickStale()
{
    if (!pictureStale && !readoutStale)
        return;
    if (staleTicks++ <= 0)
        return;
    if (pictureStale)
        repaintDesign(layout::pictureDirty);
    if (readoutStale)
        repaintDesign(layout::keyReadout);
    pictureStale = false;
    readoutStale = false;
}

void CompPanel::tickPeaks()
{
    bool dropped = false;
    for (auto* line : {&inLines[0], &inLines[1], &outLines[0], &outLines[1]})
    {
        if (line->peak <= line->level)
            continue;
        if (line->holdTicks++ >= peakHoldTicks)
        {
            line->peak = line->level;
            line->holdTicks = 0;
            dropped = true;
        }
    }
    if (dropped)
        repaintDesign(layout::meterScreen);
}

void CompPanel::tickFocus()
{
    // The focus does not age while its own slot is being dragged.
    if (pressHit.zone == Zone::valueSlot && pressHit.index == focusSlot)
        return;
    if (focusAge < focusExpired && ++focusAge == focusExpired && setupOpen)
        repaintDesign(layout::setupFocusRow);
}
} // namespace mirl
