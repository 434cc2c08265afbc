#pragma once

#include <array>
#include <memory>

namespace mirl
{
class EnvelopeModel;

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

// How a mode steers its saturator: not at all, to a drive and asymmetry that hold, by the drive alone
// following the reduction of the moment, or as an optical cell whose drive and asymmetry both follow it.
enum class ColourLaw
{
    none,
    steady,
    followsReduction,
    optical
};

struct ColourSteering
{
    ColourLaw law;
    // Where the drive follows the reduction alone: 2c (driveBase + driveSlope * scale * reduction in dB), at
    // a fixed asymmetry.
    double driveBase, driveSlope, asymmetry;
    // Low-shelf pre-emphasis in front of the saturator, so that the lows drive it harder.
    double emphasisDb;
};

// Everything that makes one mode what it is, for the engine, the processor, the editor and the curve
// pictures alike.
struct ModeRow
{
    Mode mode;
    const char* name;
    Curve (*curve)(double thresholdDb, double ratio, double kneeDb) noexcept;
    double (*attackSeconds)(double attackMs) noexcept;
    // A model of the mode in its construction state, for a caller that runs one on its own.
    std::unique_ptr<EnvelopeModel> (*makeModel)();
    ColourSteering colour;
    // The detector's RMS choice is honoured; the other modes detect peaks.
    bool rmsDetection;
    // The key's peak releases over a few milliseconds instead of following every sample.
    bool keyPeakRelease;
    // The mode can hang on to reduction for many release times: the host hears of a long tail.
    bool longTail;
    // With auto release the model runs a release of its own, which the panel shows in place of the setting.
    bool autoReleaseOwnsRelease;
};

// The row of a mode; any value outside the five is Clean's.
[[nodiscard]] const ModeRow& row(Mode mode) noexcept;

// A model of each mode, in mode order.
[[nodiscard]] std::array<std::unique_ptr<EnvelopeModel>, modeCount> makeModels();

// The modes that steer the colour stage by the reduction of the moment.
[[nodiscard]] inline bool colourFollowsReduction(Mode mode) noexcept
{
    const auto law = row(mode).colour.law;
    return law == ColourLaw::followsReduction || law == ColourLaw::optical;
}

} // namespace modes
} // namespace mirl
