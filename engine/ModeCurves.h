#pragma once

namespace mirl
{

// The five compressor modes; any other value behaves as Clean.
enum class Mode : int
{
    Clean = 0,
    Bus,
    Fet,
    Opto,
    VariMu
};

inline constexpr int modeCount = 5;

// The mode a settings value asks for; any value outside 0..4 is Clean.
[[nodiscard]] constexpr Mode modeFromIndex(int index) noexcept
{
    return index >= 0 && index < modeCount ? static_cast<Mode>(index) : Mode::Clean;
}

// The modes that steer the colour stage by the reduction of the moment.
[[nodiscard]] constexpr bool colourFollowsReduction(Mode mode) noexcept
{
    return mode == Mode::Fet || mode == Mode::Opto || mode == Mode::VariMu;
}

namespace modes
{

struct Curve
{
    double thresholdDb = 0, ratio = 1, kneeDb = 0;
};

// The threshold, ratio and knee a mode really applies for the user's settings. The ratio is returned
// unchanged; Bus and Fet move the threshold with the ratio, and all but Clean rescale the knee.
[[nodiscard]] Curve effectiveCurve(Mode mode, double thresholdDb, double ratio, double kneeDb) noexcept;

// The mode's name as the user sees it: "CLEAN", "BUS", "FET", "OPTO", "VARI-MU".
[[nodiscard]] const char* modeName(Mode mode) noexcept;

// The attack time, in seconds, that the mode's model runs for the user's setting: Opto scales the setting
// with its square root around 10 ms, Fet with its 0.6th power from 0.02 ms; the others run the setting.
[[nodiscard]] double effectiveAttackSeconds(Mode mode, double attackMs) noexcept;

} // namespace modes
} // namespace mirl
