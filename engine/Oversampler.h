#pragma once

#include "StereoPair.h"

#include <cstdint>
#include <type_traits>

namespace mirl
{

// The factor the oversampler runs at for a requested factor: 4 or more is 4, 2 or 3 is 2, anything else 1.
[[nodiscard]] constexpr int oversamplingFactor(int requested) noexcept
{
    return requested >= 4 ? 4 : (requested >= 2 ? 2 : 1);
}

// Previous input of one chain and previous output of each of its first-order allpass sections; the previous
// input of a later section is the previous output of the one before it.
template <typename Sample> struct AllpassChainState
{
    Sample x1{};
    Sample y1[4] = {};
};

// One 2x polyphase IIR half-band stage: two parallel chains of first-order allpass sections.
template <typename Sample> struct HalfBandStage
{
    double coefsA[4] = {};
    double coefsB[4] = {};
    int32_t countA = 0;
    int32_t countB = 0;
    AllpassChainState<Sample> upStateA;
    AllpassChainState<Sample> upStateB;
    AllpassChainState<Sample> downStateA;
    AllpassChainState<Sample> downStateB;

    void clear() noexcept;
    // Group delay at 0 Hz summed over the sections of both chains, in samples of the stage's input rate.
    [[nodiscard]] double groupDelay() const noexcept;
};

// Runs the gain and colour of a sample at 2x or 4x the base rate so that saturation aliases less. Sample is
// double for one channel or StereoPair for two.
template <typename Sample> class BasicOversampler
{
public:
    void setCoefficients(double baseSampleRate) noexcept;
    void setFactor(int newFactor) noexcept;
    void clear() noexcept;
    [[nodiscard]] int getFactor() const noexcept { return factor; }

    // Writes getFactor() samples.
    void up(Sample x, Sample* out) noexcept;
    // Reads getFactor() samples.
    [[nodiscard]] Sample down(const Sample* u) noexcept;
    // up and down for count base samples at once, with the same results: the filter states stay in
    // registers for the whole run instead of going to memory and back for every sample, and for a stereo
    // pair the two chains of each stage share a register.
    void upBlock(const Sample* x, Sample (*out)[4], int count) noexcept;
    void downBlock(const Sample (*u)[4], Sample* y, int count) noexcept;

    // Delay of the up/down path in base-rate samples by which the engine delays the gain.
    [[nodiscard]] double gainDelay() const noexcept;
    // Whole-sample delay of the path, as reported to the host.
    [[nodiscard]] int latency() const noexcept;
    // The same latency for a prepared oversampler, without one: used while the host has not prepared.
    [[nodiscard]] static int latencyFor(double baseSampleRate, int factor) noexcept;

private:
    [[nodiscard]] static Sample runChain(const double* coefs, int32_t count, AllpassChainState<Sample>& state,
                                         Sample x) noexcept;
    template <int32_t Sections>
    [[nodiscard]] static Sample runSections(const double* coefs, AllpassChainState<Sample>& state,
                                            Sample x) noexcept;
    template <int32_t FirstSections> void upBlockWith(const Sample* x, Sample (*out)[4], int count) noexcept;
    template <int32_t FirstSections> void downBlockWith(const Sample (*u)[4], Sample* y, int count) noexcept;
    // The block forms need the second stage's two sections, which setCoefficients always gives.
    [[nodiscard]] bool hasBlockForm() const noexcept
    {
        return stage2.countA == 2 && stage2.countB == 2 && stage1.countA == stage1.countB &&
               (stage1.countA == 4 || stage1.countA == 2);
    }

    HalfBandStage<Sample> stage1;
    HalfBandStage<Sample> stage2;
    int32_t factor = 1;
};

using Oversampler = BasicOversampler<double>;

// Inline, with up and down below: the engine runs them for every base sample. A chain has four or two
// sections (none before setCoefficients), and fixed counts let the compiler unroll them.
template <typename Sample>
inline Sample BasicOversampler<Sample>::runChain(const double* coefs, int32_t count,
                                                 AllpassChainState<Sample>& state, Sample x) noexcept
{
    if (count == 4)
        return runSections<4>(coefs, state, x);
    if (count == 2)
        return runSections<2>(coefs, state, x);
    return runSections<0>(coefs, state, x);
}

template <typename Sample>
template <int32_t Sections>
Sample BasicOversampler<Sample>::runSections(const double* coefs, AllpassChainState<Sample>& state,
                                             Sample x) noexcept
{
    Sample previousInput = state.x1;
    state.x1 = x;
    for (int32_t k = 0; k < Sections; ++k)
    {
        const Sample previousOutput = state.y1[k];
        const Sample y = (x - previousOutput) * coefs[k] + previousInput;
        state.y1[k] = y;
        previousInput = previousOutput;
        x = y;
    }
    return x;
}

template <typename Sample> inline void BasicOversampler<Sample>::up(Sample x, Sample* out) noexcept
{
    if (factor == 1)
    {
        out[0] = x;
        return;
    }
    const Sample s0 = runChain(stage1.coefsA, stage1.countA, stage1.upStateA, x);
    const Sample s1 = runChain(stage1.coefsB, stage1.countB, stage1.upStateB, x);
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
template <typename Sample> inline Sample BasicOversampler<Sample>::down(const Sample* u) noexcept
{
    if (factor == 1)
        return u[0];
    if (factor == 2)
        return 0.5 * (runChain(stage1.coefsA, stage1.countA, stage1.downStateA, u[1]) +
                      runChain(stage1.coefsB, stage1.countB, stage1.downStateB, u[0]));
    const Sample m0 = 0.5 * (runChain(stage2.coefsA, stage2.countA, stage2.downStateA, u[1]) +
                             runChain(stage2.coefsB, stage2.countB, stage2.downStateB, u[0]));
    const Sample m1 = 0.5 * (runChain(stage2.coefsA, stage2.countA, stage2.downStateA, u[3]) +
                             runChain(stage2.coefsB, stage2.countB, stage2.downStateB, u[2]));
    return 0.5 * (runChain(stage1.coefsA, stage1.countA, stage1.downStateA, m1) +
                  runChain(stage1.coefsB, stage1.countB, stage1.downStateB, m0));
}

// The block forms of a stereo oversampler at 2x (twice false) or 4x: both chains of a stage run side by side
// in one register of the widest vector unit, each lane computing what runSections computes. The stages
// have four or two first-stage sections and two second-stage sections.
void upBlockPacked(HalfBandStage<StereoPair>& stage1, HalfBandStage<StereoPair>& stage2, bool twice,
                   const StereoPair* x, StereoPair (*out)[4], int count) noexcept;
void downBlockPacked(HalfBandStage<StereoPair>& stage1, HalfBandStage<StereoPair>& stage2, bool twice,
                     const StereoPair (*u)[4], StereoPair* y, int count) noexcept;

template <typename Sample>
inline void BasicOversampler<Sample>::upBlock(const Sample* x, Sample (*out)[4], int count) noexcept
{
    if (factor == 1 || !hasBlockForm())
    {
        for (int i = 0; i < count; ++i)
            up(x[i], out[i]);
        return;
    }
    if constexpr (std::is_same_v<Sample, StereoPair>)
        upBlockPacked(stage1, stage2, factor == 4, x, out, count);
    else
        for (int i = 0; i < count; ++i)
            up(x[i], out[i]);
}

template <typename Sample>
inline void BasicOversampler<Sample>::downBlock(const Sample (*u)[4], Sample* y, int count) noexcept
{
    if (factor == 1 || !hasBlockForm())
    {
        for (int i = 0; i < count; ++i)
            y[i] = down(u[i]);
        return;
    }
    if constexpr (std::is_same_v<Sample, StereoPair>)
        downBlockPacked(stage1, stage2, factor == 4, u, y, count);
    else
        for (int i = 0; i < count; ++i)
            y[i] = down(u[i]);
}

} // namespace mirl
