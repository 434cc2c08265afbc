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
