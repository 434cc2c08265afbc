#pragma once

#include <cstdint>

namespace mirl
{

// Previous input of one chain and previous output of each of its first-order allpass sections; the previous
// input of a later section is the previous output of the one before it.
struct AllpassChainState
{
    double x1 = 0.0;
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
    [[nodiscard]] static double runChain(const double* coefs, int32_t count, AllpassChainState& state,
                                         double x) noexcept;
    template <int32_t Sections>
    [[nodiscard]] static double runSections(const double* coefs, AllpassChainState& state, double x) noexcept;

    HalfBandStage stage1;
    HalfBandStage stage2;
    int32_t factor = 1;
};

// Inline, with up and down below: the engine runs them for every base sample. A chain has four or two
// sections (none before setCoefficients), and fixed counts let the compiler unroll them.
inline double Oversampler::runChain(const double* coefs, int32_t count, AllpassChainState& state,
                                    double x) noexcept
{
    if (count == 4)
        return runSections<4>(coefs, state, x);
    if (count == 2)
        return runSections<2>(coefs, state, x);
    return runSections<0>(coefs, state, x);
}

template <int32_t Sections>
double Oversampler::runSections(const double* coefs, AllpassChainState& state, double x) noexcept
{
    double previousInput = state.x1;
    state.x1 = x;
    for (int32_t k = 0; k < Sections; ++k)
    {
        const double previousOutput = state.y1[k];
        const double y = (x - previousOutput) * coefs[k] + previousInput;
        state.y1[k] = y;
        previousInput = previousOutput;
        x = y;
    }
    return x;
}

inline void Oversampler::up(double x, double* out) noexcept
{
    if (factor == 1)
    {
        out[0] = x;
        return;
    }
    const double s0 = runChain(stage1.coefsA, stage1.countA, stage1.upStateA, x);
    const double s1 = runChain(stage1.coefsB, stage1.countB, stage1.upStateB, x);
    if (factor == 2)
    {
        out[0] = s0;
        out[1] = s1;
        return;
    }
    out[0] = runChain(stage2.coefsA, stage2.countA, stage2.upStateA, s0);
    out[1] = runChain(stage2.coefsB, stage2.countB, stage2.upStateB, s0);
    out[2] = runChain(stage2.coefsA, stage2.countA, stage2.upStateA, s1);
    out[3] = runChain(stage2.coefsB, stage2.countB, stage2.upStateB, s1);
}

// Chain A takes the second sample of each pair and chain B the first: the polyphase split of the
// up direction, mirrored.
inline double Oversampler::down(const double* u) noexcept
{
    if (factor == 1)
        return u[0];
    if (factor == 2)
        return 0.5 * (runChain(stage1.coefsA, stage1.countA, stage1.downStateA, u[1]) +
                      runChain(stage1.coefsB, stage1.countB, stage1.downStateB, u[0]));
    const double m0 = 0.5 * (runChain(stage2.coefsA, stage2.countA, stage2.downStateA, u[1]) +
                             runChain(stage2.coefsB, stage2.countB, stage2.downStateB, u[0]));
    const double m1 = 0.5 * (runChain(stage2.coefsA, stage2.countA, stage2.downStateA, u[3]) +
                             runChain(stage2.coefsB, stage2.countB, stage2.downStateB, u[2]));
    return 0.5 * (runChain(stage1.coefsA, stage1.countA, stage1.downStateA, m1) +
                  runChain(stage1.coefsB, stage1.countB, stage1.downStateB, m0));
}

} // namespace mirl
