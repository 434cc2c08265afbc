#pragma once

#include <cstdint>

namespace mirl
{

// Previous input and output of each first-order allpass section of one chain.
struct AllpassChainState
{
    double x1[4] = {};
    double y1[4] = {};
};

// One 2x polyphase IIR half-band stage: two parallel chains of first-order allpass sections.
struct HalfBandStage
{
    double coefsA[4] = {};
    double coefsB[4] = {};
    int32_t countA = 0;
    int32_t countB = 0;
    AllpassChainState upStateA;
    AllpassChainState upStateB;
    AllpassChainState downStateA;
    AllpassChainState downStateB;

    void clear() noexcept;
    // Group delay at 0 Hz summed over the sections of both chains, in samples of the stage's input rate.
    [[nodiscard]] double groupDelay() const noexcept;
};

// Runs the gain and colour of a sample at 2x or 4x the base rate so that saturation aliases less.
class Oversampler
{
public:
    void setCoefficients(double baseSampleRate) noexcept;
    void setFactor(int newFactor) noexcept;
    void clear() noexcept;
    [[nodiscard]] int getFactor() const noexcept { return factor; }

    // Writes getFactor() samples.
    void up(double x, double* out) noexcept;
    // Reads getFactor() samples.
    [[nodiscard]] double down(const double* u) noexcept;

    // Delay of the up/down path in base-rate samples by which the engine delays the gain.
    [[nodiscard]] double gainDelay() const noexcept;
    // Whole-sample delay of the path, as reported to the host.
    [[nodiscard]] int latency() const noexcept;
    // The same latency for a prepared oversampler, without one: used while the host has not prepared.
    [[nodiscard]] static int latencyFor(double baseSampleRate, int factor) noexcept;

private:
    HalfBandStage stage1;
    HalfBandStage stage2;
    int32_t factor = 1;
};

} // namespace mirl
