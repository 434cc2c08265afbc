#pragma once

namespace mirl
{

// Drive and asymmetry the saturator is steered toward for one base sample.
struct ColourTargets
{
    double drive = 0;
    double asymmetry = 0;
};

// mode 0..4 as the compressor modes; colour 0..1; gainDb is the model gain (0 or negative);
// driveScale grows as the effective threshold falls below -18 dBFS.
[[nodiscard]] ColourTargets colourTargets(int mode, double colour, double gainDb, double driveScale) noexcept;
// Low-shelf pre-emphasis that drives the lows harder in the FET and VARI-MU modes.
[[nodiscard]] double colourEmphasisDb(int mode) noexcept;
// Operating point of the saturator at which its output equals the asymmetry, so silence stays silent.
[[nodiscard]] double colourBias(double drive, double asymmetry) noexcept;

// Normalised, slightly asymmetric tanh saturator between an optional low-shelf emphasis and its
// inverse, followed by a 5 Hz DC blocker. One per channel.
class ColourStage
{
public:
    void setEmphasis(double newEmphasisDb) noexcept;
    // pathRate in Hz: the base rate times the oversampling factor.
    void setPathRate(double newPathRate) noexcept;
    void clear() noexcept;
    [[nodiscard]] double process(double y, double drive, double asymmetry, double bias) noexcept;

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
    double preX1 = 0.0;
    double preY1 = 0.0;
    double postX1 = 0.0;
    double postY1 = 0.0;
    double dcX1 = 0.0;
    double dcY1 = 0.0;
    double dcCoef = 0.999;
};

} // namespace mirl
