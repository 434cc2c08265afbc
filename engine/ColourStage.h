#pragma once

#include "FastMath.h"
#include "ModeCurves.h"

#include <algorithm>

namespace mirl
{

namespace colour
{
constexpr double minAmount = 0.002; // below this colour setting the stage is off
// Limits of the engine's drive scale, which grows as the effective threshold falls below -18 dBFS.
constexpr double minDriveScale = 0.25;
constexpr double maxDriveScale = 8.0;
constexpr double maxReductionDb = 20.0;

// The colour setting and the drive scale held inside their ranges, so that no setting can give a non-finite
// drive.
[[nodiscard]] inline double heldAmount(double colour) noexcept
{
    return std::min(colour, 1.0);
}

[[nodiscard]] inline double heldDriveScale(double driveScale) noexcept
{
    return driveScale >= minDriveScale ? std::min(driveScale, maxDriveScale) : minDriveScale;
}

// The FET and VARI-MU saturators' drive at a model gain of gainDb (0 or negative), for a held amount and
// drive scale; their asymmetry stays fixed. Inline: the engine works it out for every base sample.
[[nodiscard]] inline double reductionDrive(const modes::ColourSteering& steering, double amount, double scale,
                                           double gainDb) noexcept
{
    const double reductionDb = -gainDb > 0.0 ? -gainDb : 0.0;
    const double limitedReductionDb = std::min(reductionDb, maxReductionDb);
    return 2.0 * amount * (steering.driveBase + steering.driveSlope * scale * limitedReductionDb);
}
} // namespace colour

// Drive and asymmetry the saturator is steered toward for one base sample.
struct ColourTargets
{
    double drive = 0;
    double asymmetry = 0;
};

// The saturator's operating point for one base sample, its divisions done once for every oversampled
// sample and both channels.
// No default values: the engine keeps a row of these per sub-block, filled where it is read, and clearing it
// every sub-block would cost more than the work it serves.
struct SaturatorPoint
{
    double drive;
    double asymmetry;
    double bias;
    double inverseSlope; // 1 / ((1 - asymmetry^2) drive): keeps small signals at unity gain
    double wetShare;     // 0..1 and above: how much of the saturated signal is heard
};

// colour 0..1; gainDb is the model gain (0 or negative); driveScale grows as the effective threshold falls
// below -18 dBFS.
[[nodiscard]] ColourTargets colourTargets(Mode mode, double colour, double gainDb,
                                          double driveScale) noexcept;
// The same for a caller that has the mode's steering at hand and the model gain also as a linear gain,
// 10^(gainDb / 20).
[[nodiscard]] ColourTargets colourTargets(const modes::ColourSteering& steering, double colour, double gainDb,
                                          double gain, double driveScale) noexcept;
// Low-shelf pre-emphasis that drives the lows harder in the FET and VARI-MU modes.
[[nodiscard]] double colourEmphasisDb(Mode mode) noexcept;
// Operating point of the saturator at which its output equals the asymmetry, so silence stays silent.
[[nodiscard]] double colourBias(double drive, double asymmetry) noexcept;

// Normalised, slightly asymmetric tanh saturator between an optional low-shelf emphasis and its
// inverse, followed by a 5 Hz DC blocker. Sample is double for one channel or StereoPair for two.
template <typename Sample> class BasicColourStage
{
public:
    static constexpr double minDrive = 0.001; // below this the stage passes the signal untouched
    static constexpr double fullDrive = 0.01; // from here on the saturated signal alone is heard

    void setEmphasis(double newEmphasisDb) noexcept;
    // pathRate in Hz: the base rate times the oversampling factor.
    void setPathRate(double newPathRate) noexcept;
    void clear() noexcept;
    [[nodiscard]] Sample process(Sample y, double drive, double asymmetry, double bias) noexcept;
    [[nodiscard]] Sample process(Sample y, const SaturatorPoint& point) noexcept;
    // process for a point whose drive the caller has found at or above minDrive.
    [[nodiscard]] Sample saturate(Sample y, const SaturatorPoint& point) noexcept;
    // saturate in two halves around its tanh, so that a caller can take the tanh of many samples at once:
    // saturate(y, point) is finish(y, tanh(emphasise(y) * point.drive + point.bias), point).
    [[nodiscard]] Sample emphasise(Sample y) noexcept;
    [[nodiscard]] Sample finish(Sample y, Sample t, const SaturatorPoint& point) noexcept;

    [[nodiscard]] bool isEmphasisOn() const noexcept { return emphasisOn; }
    [[nodiscard]] double getEmphasisDb() const noexcept { return emphasisDb; }

private:
    void computeEmphasis() noexcept;

    double pathRate = 44100.0;
    double emphasisDb = 0.0;
    bool emphasisOn = false;
    bool saturating = false;
    double preB0 = 1.0;
    double preB1 = 0.0;
    double preA1 = 0.0;
    double postB0 = 1.0;
    double postB1 = 0.0;
    double postA1 = 0.0;
    Sample preX1{};
    Sample preY1{};
    Sample postX1{};
    Sample postY1{};
    Sample dcX1{};
    Sample dcY1{};
    double dcCoef = 0.999;
};

using ColourStage = BasicColourStage<double>;

[[nodiscard]] inline SaturatorPoint saturatorPoint(double drive, double asymmetry, double bias) noexcept
{
    SaturatorPoint point{drive, asymmetry, bias, 0.0, 0.0};
    if (drive >= ColourStage::minDrive)
    {
        point.inverseSlope = 1.0 / ((1.0 - asymmetry * asymmetry) * drive);
        point.wetShare = (drive - ColourStage::minDrive) / (ColourStage::fullDrive - ColourStage::minDrive);
    }
    return point;
}

template <typename Sample>
inline Sample BasicColourStage<Sample>::process(Sample y, double drive, double asymmetry,
                                                double bias) noexcept
{
    return process(y, saturatorPoint(drive, asymmetry, bias));
}

// Inline: the engine calls it for every oversampled sample.
template <typename Sample>
inline Sample BasicColourStage<Sample>::process(Sample y, const SaturatorPoint& point) noexcept
{
    if (!(point.drive >= minDrive))
    {
        if (saturating)
        {
            clear();
            saturating = false;
        }
        return y;
    }
    return saturate(y, point);
}

template <typename Sample>
inline Sample BasicColourStage<Sample>::saturate(Sample y, const SaturatorPoint& point) noexcept
{
    return finish(y, fastmath::tanh(emphasise(y) * point.drive + point.bias), point);
}

template <typename Sample> inline Sample BasicColourStage<Sample>::emphasise(Sample y) noexcept
{
    if (!emphasisOn)
        return y;
    const Sample u = preB0 * y + preB1 * preX1 - preA1 * preY1;
    preX1 = y;
    preY1 = u;
    return u;
}

template <typename Sample>
inline Sample BasicColourStage<Sample>::finish(Sample y, Sample t, const SaturatorPoint& point) noexcept
{
    saturating = true;
    Sample v = (t - point.asymmetry) * point.inverseSlope;

    if (emphasisOn)
    {
        const Sample out = postB0 * v + postB1 * postX1 - postA1 * postY1;
        postX1 = v;
        postY1 = out;
        v = out;
    }

    const Sample w = v - dcX1 + dcCoef * dcY1;
    dcX1 = v;
    dcY1 = w;

    const double k = point.wetShare;
    return k >= 1.0 ? w : y + k * (w - y);
}

} // namespace mirl
