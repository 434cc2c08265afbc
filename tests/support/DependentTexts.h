#pragma once

#include "ModeCurves.h"
#include "PanelReadout.h"

#include <cmath>
#include <string>
#include <utility>

namespace mirl::test
{
// The parameters the panel's dependent texts are worked out from, with the attack at 250 ms and the
// release at 120 ms throughout.
struct DependentSettings
{
    int mode = 0;
    bool autoRelease = true;
    double thresholdDb = -30.0;
    double ratio = 8.0;
    double kneeDb = 3.0;
};

// The parameter texts that set up DependentSettings' defaults, mode last, as a host would send them.
inline constexpr std::pair<const char*, const char*> dependentStartTexts[] = {
    {"attack", "250"}, {"release", "120"}, {"autorelease", "On"}, {"threshold", "-30"},
    {"ratio", "8"},    {"knee", "3"},      {"mode", "CLEAN"}};

inline constexpr int attackSlot = 2;
inline constexpr int releaseSlot = 3;

// The attack each mode's model runs for a setting of 250 ms.
inline std::string attackTextAt250Ms(int mode)
{
    switch (mode)
    {
        case 2:
            return "5.74 ms";
        case 3:
            return "50.0 ms";
        default:
            return "250 ms";
    }
}

inline std::string releaseTextAt120Ms(const DependentSettings& s)
{
    return s.mode == 1 && s.autoRelease ? "AUTO" : "120 ms";
}

inline float effectiveThresholdOf(const DependentSettings& s)
{
    return (float)modes::effectiveCurve(static_cast<Mode>(s.mode), s.thresholdDb, s.ratio, s.kneeDb)
        .thresholdDb;
}

// The parameters reach the plug-in through the host's normalised values, so the threshold may be a hair off.
inline bool showsDependents(const PanelReadout& r, const DependentSettings& s)
{
    return r.slotTexts[attackSlot] == attackTextAt250Ms(s.mode) &&
           r.slotTexts[releaseSlot] == releaseTextAt120Ms(s) &&
           std::abs(r.effectiveThresholdDb - effectiveThresholdOf(s)) < 0.01f;
}

inline std::string describe(const PanelReadout& r)
{
    return std::string(r.modeName) + ": attack \"" + r.slotTexts[attackSlot] + "\", release \"" +
           r.slotTexts[releaseSlot] + "\", effective threshold " + std::to_string(r.effectiveThresholdDb);
}

inline std::string describe(const DependentSettings& s)
{
    return "mode " + std::to_string(s.mode) + ": attack \"" + attackTextAt250Ms(s.mode) + "\", release \"" +
           releaseTextAt120Ms(s) + "\", effective threshold " + std::to_string(effectiveThresholdOf(s));
}
} // namespace mirl::test
