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

// The mode a settings value asks for; any value outside 0..4 is Clean.
[[nodiscard]] constexpr Mode modeFromIndex(int index) noexcept
{
    return index >= 0 && index <= 4 ? static_cast<Mode>(index) : Mode::Clean;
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

} // namespace modes
} // namespace mirl
