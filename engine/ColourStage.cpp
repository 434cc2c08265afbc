#include "ColourStage.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace mirl
{

namespace
{
constexpr double busMaxAsymmetry = 0.4;
constexpr double shelfCornerHz = 90.0;
constexpr double dcBlockerHz = 5.0;
constexpr double emphasisEpsilonDb = 1e-9;
constexpr double emphasisOnAboveDb = 0.05;
constexpr double pi = 3.141592653589793;
} // namespace

ColourTargets colourTargets(Mode mode, double colour, double gainDb, double driveScale) noexcept
{
    return colourTargets(modes::row(mode).colour, colour, gainDb, fastmath::dbToGain(std::min(gainDb, 0.0)),
                         driveScale);
}

ColourTargets colourTargets(const modes::ColourSteering& steering, double colour, double gainDb, double gain,
                            double driveScale) noexcept
{
    if (!(colour >= colour::minAmount))
        return {};

    const double c = colour::heldAmount(colour);
    const double s = colour::heldDriveScale(driveScale);

    switch (steering.law)
    {
        case modes::ColourLaw::steady:
            return {0.25,
                    std::clamp(2.0 * fastmath::dbToGain(40.0 * c - 85.0) / 0.031475, 0.0, busMaxAsymmetry)};
        case modes::ColourLaw::followsReduction:
            return {colour::reductionDrive(steering, c, s, gainDb), steering.asymmetry};
        case modes::ColourLaw::optical:
        {
            // The optical cell gets more drive and less asymmetry as it darkens under reduction.
            const double darkness = 1.0 - (gain < 1.0 ? gain : 1.0);
            const double w = 0.5 + 0.75 * s * (std::sqrt(18.6 * darkness + 0.25) - 0.5);
            return {2.0 * c * w, 0.0315 / w};
        }
        case modes::ColourLaw::none:
            break;
    }
    return {};
}

double colourEmphasisDb(Mode mode) noexcept
{
    return modes::row(mode).colour.emphasisDb;
}

double colourBias(double drive, double asymmetry) noexcept
{
    return drive >= ColourStage::minDrive ? std::atanh(asymmetry) : 0.0;
}

template <typename Sample> void BasicColourStage<Sample>::setEmphasis(double newEmphasisDb) noexcept
{
    if (!(std::abs(emphasisDb - newEmphasisDb) >= emphasisEpsilonDb))
        return;
    emphasisDb = newEmphasisDb;
    // Once on, the filters stay in the path: at 0 dB they are exact identities, and dropping them
    // would cut off what remains in their states.
    if (newEmphasisDb > emphasisOnAboveDb)
        emphasisOn = true;
    computeEmphasis();
}

template <typename Sample> void BasicColourStage<Sample>::setPathRate(double newPathRate) noexcept
{
    pathRate = newPathRate;
    dcCoef = std::exp(-2.0 * pi * dcBlockerHz / pathRate);
    computeEmphasis();
    clear();
}

template <typename Sample> void BasicColourStage<Sample>::clear() noexcept
{
    preX1 = preY1 = Sample{};
    postX1 = postY1 = Sample{};
    dcX1 = dcY1 = Sample{};
}

// First-order low shelf by the bilinear transform: gain G at 0 Hz, 1 at Nyquist; the post filter is its
// exact inverse.
template <typename Sample> void BasicColourStage<Sample>::computeEmphasis() noexcept
{
    const double m = std::tan(shelfCornerHz * pi / pathRate);
    const double g = fastmath::dbToGain(std::max(emphasisDb, 0.0));
    preB0 = (g * m + 1.0) / (m + 1.0);
    preB1 = (g * m - 1.0) / (m + 1.0);
    preA1 = (m - 1.0) / (m + 1.0);
    postB0 = (m + 1.0) / (g * m + 1.0);
    postB1 = (m - 1.0) / (g * m + 1.0);
    postA1 = (g * m - 1.0) / (g * m + 1.0);
}

template class BasicColourStage<double>;
template class BasicColourStage<StereoPair>;

} // namespace mirl
