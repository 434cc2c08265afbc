/*
 * Supplies the filter tables, delay figures, state resets and packed stereo loops behind 2x and 4x
 * oversampling. setCoefficients picks the tables by base rate and fills both stages, which has to
 * happen before the stages can filter; setFactor then decides whether neither, one or both of them
 * run. The packed loops load a stage's states into locals, run a block and write them back, so
 * block calls and single-sample calls can follow one another on the same signal.
 */
#include "Oversampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace mirl
{

namespace
{
// One half-band filter: count sections in each of the two chains. Entries from count on are zero
// filler that is copied along but not run.
struct CoefficientSet
{
    double a[4];
    double b[4];
    int32_t count;
};

// The values rise alternately through a and b (0.037, 0.139, 0.281, 0.436 and so on), so an entry
// belongs to its chain and position and cannot be moved alone.
constexpr CoefficientSet eightCoefficients{
    {0.037358376062309746, 0.28130536543865164, 0.584407547588238, 0.8345501081768916},
    {0.13933870119659977, 0.43620995090558884, 0.7170190883784872, 0.9442921184231069},
    4};

constexpr CoefficientSet fourCoefficients{{0.04189399199765617, 0.39056077292116603, 0.0, 0.0},
                                          {0.168903482439952, 0.7438957482684793, 0.0, 0.0},
                                          2};

// From here up the steeper eight-coefficient first stage is not needed: its band edge lies above hearing.
constexpr double highRateFromHz = 80000.0;

const CoefficientSet& firstStageSet(double baseSampleRate) noexcept
{
    return baseSampleRate < highRateFromHz ? eightCoefficients : fourCoefficients;
}

// A first-order allpass with coefficient c delays low frequencies by (1 - c) / (1 + c) of its own
// samples, and sections in series add up. A coefficient of 0 is a plain one-sample delay, so the
// zero filler must stay outside count.
double sectionsDelay(const double* coefs, int32_t count) noexcept
{
    double delay = 0.0;
    for (int32_t k = 0; k < count; ++k)
        delay += (1.0 - coefs[k]) / (1.0 + coefs[k]);
    return delay;
}

double setDelay(const CoefficientSet& set) noexcept
{
    return sectionsDelay(set.a, set.count) + sectionsDelay(set.b, set.count);
}

// The second stage runs at twice the base rate, so its delay counts half in base-rate samples.
int latencyFromDelays(double stage1Delay, double stage2Delay, int factor) noexcept
{
    if (factor == 1)
        return 0;
    // Going up and back down passes the signal through chain A and chain B in series, so a stage's
    // round trip is the sum of both chains. At 48 kHz stage 1 gives about 3.18 and stage 2 about
    // 2.22: 2x reports 3 samples, 4x reports 3.18 + 1.11 = 4.29, rounded to 4.
    return static_cast<int>(std::lround(factor == 4 ? stage1Delay + 0.5 * stage2Delay : stage1Delay));
}

template <typename Sample> void assign(HalfBandStage<Sample>& stage, const CoefficientSet& set) noexcept
{
    std::copy(std::begin(set.a), std::end(set.a), std::begin(stage.coefsA));
    std::copy(std::begin(set.b), std::end(set.b), std::begin(stage.coefsB));
    stage.countA = set.count;
    stage.countB = set.count;
    // States built up with the old coefficients do not fit the new ones, so loading a set also
    // silences the stage.
    stage.clear();
}

} // namespace

template <typename Sample> void HalfBandStage<Sample>::clear() noexcept
{
    upStateA = {};
    upStateB = {};
    downStateA = {};
    downStateB = {};
}

template <typename Sample> double HalfBandStage<Sample>::groupDelay() const noexcept
{
    return sectionsDelay(coefsA, countA) + sectionsDelay(coefsB, countB);
}

template <typename Sample> void BasicOversampler<Sample>::setCoefficients(double baseSampleRate) noexcept
{
    assign(stage1, firstStageSet(baseSampleRate));
    assign(stage2, fourCoefficients);
}

template <typename Sample> void BasicOversampler<Sample>::setFactor(int newFactor) noexcept
{
    // Comparing the normalised factor means that going from a request of 2 to 3 keeps the filter
    // states, while a real change restarts both stages from silence.
    const int f = oversamplingFactor(newFactor);
    if (f == factor)
        return;
    factor = f;
    clear();
}

template <typename Sample> void BasicOversampler<Sample>::clear() noexcept
{
    stage1.clear();
    stage2.clear();
}

template <typename Sample> double BasicOversampler<Sample>::gainDelay() const noexcept
{
    if (factor == 1)
        return 0.0;
    // One direction only, unlike latency: the two chains average their delays, and the half sample
    // is chain B's output sitting one sub-sample after chain A's. The sum is in samples of the
    // doubled rate, hence the factor 0.5, and 0.25 for stage 2.
    double d = (stage1.groupDelay() + 0.5) * 0.5;
    if (factor == 4)
        d += (stage2.groupDelay() + 0.5) * 0.25;
    // Takes off the distance from the first to the last sub-sample of a base sample, 1/2 at 2x and
    // 3/4 at 4x. At 48 kHz and 2x this leaves 1.84 - 0.5 = 1.34 samples.
    d -= static_cast<double>(factor - 1) / static_cast<double>(factor);
    // Before setCoefficients the group delays are 0 and the result would be negative, for example
    // 0.25 - 0.5 at 2x.
    return std::max(d, 0.0);
}

template <typename Sample> int BasicOversampler<Sample>::latency() const noexcept
{
    return latencyFromDelays(stage1.groupDelay(), stage2.groupDelay(), factor);
}

template <typename Sample>
int BasicOversampler<Sample>::latencyFor(double baseSampleRate, int factor) noexcept
{
    // Reads the tables instead of the stages, through the same choice of set and the same rounding
    // as latency, so both agree once the oversampler is prepared.
    return latencyFromDelays(setDelay(firstStageSet(baseSampleRate)), setDelay(fourCoefficients),
                             oversamplingFactor(factor));
}

namespace
{
// Chain A of a stage in the low half, chain B in the high half.
typedef double PairOfPairs __attribute__((vector_size(32)));

// The helpers are forced inline so that their code is built with the instruction set of each clone
// that calls them.
[[gnu::always_inline]] inline PairOfPairs join(StereoPair low, StereoPair high) noexcept
{
    return PairOfPairs{low[0], low[1], high[0], high[1]};
}

[[gnu::always_inline]] inline StereoPair lowHalf(PairOfPairs x) noexcept
{
    return StereoPair{x[0], x[1]};
}

[[gnu::always_inline]] inline StereoPair highHalf(PairOfPairs x) noexcept
{
    return StereoPair{x[2], x[3]};
}

// The two chains of one direction of a stage, held in locals for a run of samples.
template <std::size_t Sections> struct PackedChains
{
    PairOfPairs x1;
    PairOfPairs y1[Sections];
    PairOfPairs coefs[Sections];

    [[gnu::always_inline]] PackedChains(const HalfBandStage<StereoPair>& stage,
                                        const AllpassChainState<StereoPair>& a,
                                        const AllpassChainState<StereoPair>& b) noexcept
        : x1(join(a.x1, b.x1))
    {
        for (std::size_t k = 0; k < Sections; ++k)
        {
            y1[k] = join(a.y1[k], b.y1[k]);
            // Each coefficient appears twice, once per channel. Both chains share one section
            // count here, so countA and countB must be equal.
            coefs[k] = PairOfPairs{stage.coefsA[k], stage.coefsA[k], stage.coefsB[k], stage.coefsB[k]};
        }
    }

    // Without this call at the end of a block the filter memory would be lost, and the next block
    // would start from the old states.
    [[gnu::always_inline]] void store(AllpassChainState<StereoPair>& a,
                                      AllpassChainState<StereoPair>& b) const noexcept
    {
        a.x1 = lowHalf(x1);
        b.x1 = highHalf(x1);
        for (std::size_t k = 0; k < Sections; ++k)
        {
            a.y1[k] = lowHalf(y1[k]);
            b.y1[k] = highHalf(y1[k]);
        }
    }

    // The sections of BasicOversampler::runSections, lane by lane.
    [[gnu::always_inline]] PairOfPairs run(PairOfPairs x) noexcept
    {
        PairOfPairs previousInput = x1;
        x1 = x;
        for (std::size_t k = 0; k < Sections; ++k)
        {
            const PairOfPairs previousOutput = y1[k];
            const PairOfPairs y = (x - previousOutput) * coefs[k] + previousInput;
            y1[k] = y;
            // The next section's previous input is this section's output from before the update,
            // not y.
            previousInput = previousOutput;
            x = y;
        }
        return x;
    }
};

// The half-sum of a chain pair's outputs, as BasicOversampler::down forms it.
[[gnu::always_inline]] inline StereoPair halfSum(PairOfPairs x) noexcept
{
    return 0.5 * (lowHalf(x) + highHalf(x));
}

template <std::size_t FirstSections>
[[gnu::always_inline]] inline void upPacked(HalfBandStage<StereoPair>& stage1,
                                            HalfBandStage<StereoPair>& stage2, bool twice,
                                            const StereoPair* x, StereoPair (*out)[4], int count) noexcept
{
    PackedChains<FirstSections> first(stage1, stage1.upStateA, stage1.upStateB);
    PackedChains<2> second(stage2, stage2.upStateA, stage2.upStateB);
    for (int i = 0; i < count; ++i)
    {
        const PairOfPairs s = first.run(join(x[i], x[i]));
        if (!twice)
        {
            out[i][0] = lowHalf(s);
            out[i][1] = highHalf(s);
            continue;
        }
        // Both calls advance the same stage 2 states, so the earlier sub-sample has to go first.
        const PairOfPairs fromFirst = second.run(join(lowHalf(s), lowHalf(s)));
        const PairOfPairs fromSecond = second.run(join(highHalf(s), highHalf(s)));
        out[i][0] = lowHalf(fromFirst);
        out[i][1] = highHalf(fromFirst);
        out[i][2] = lowHalf(fromSecond);
        out[i][3] = highHalf(fromSecond);
    }
    first.store(stage1.upStateA, stage1.upStateB);
    // At 2x stage 2 was loaded but not run, so this writes its states back unchanged.
    second.store(stage2.upStateA, stage2.upStateB);
}

// Chain A takes the second sample of each pair and chain B the first, as in BasicOversampler::down.
template <std::size_t FirstSections>
[[gnu::always_inline]] inline void downPacked(HalfBandStage<StereoPair>& stage1,
                                              HalfBandStage<StereoPair>& stage2, bool twice,
                                              const StereoPair (*u)[4], StereoPair* y, int count) noexcept
{
    PackedChains<FirstSections> first(stage1, stage1.downStateA, stage1.downStateB);
    PackedChains<2> second(stage2, stage2.downStateA, stage2.downStateB);
    for (int i = 0; i < count; ++i)
    {
        if (!twice)
        {
            // At 2x only the first two slots of each group of four are read.
            y[i] = halfSum(first.run(join(u[i][1], u[i][0])));
            continue;
        }
        const StereoPair m0 = halfSum(second.run(join(u[i][1], u[i][0])));
        const StereoPair m1 = halfSum(second.run(join(u[i][3], u[i][2])));
        y[i] = halfSum(first.run(join(m1, m0)));
    }
    first.store(stage1.downStateA, stage1.downStateB);
    second.store(stage2.downStateA, stage2.downStateB);
}
} // namespace

// The widest vector unit of the machine runs these, chosen once when the program loads.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define MIRL_PACKED_CHAINS __attribute__((target_clones("avx2", "default")))
#else
#define MIRL_PACKED_CHAINS
#endif

MIRL_PACKED_CHAINS void upBlockPacked(HalfBandStage<StereoPair>& stage1, HalfBandStage<StereoPair>& stage2,
                                      bool twice, const StereoPair* x, StereoPair (*out)[4],
                                      int count) noexcept
{
    // Any count other than 4 is run as two sections; hasBlockForm rules out the rest before the
    // call.
    if (stage1.countA == 4)
        upPacked<4>(stage1, stage2, twice, x, out, count);
    else
        upPacked<2>(stage1, stage2, twice, x, out, count);
}

MIRL_PACKED_CHAINS void downBlockPacked(HalfBandStage<StereoPair>& stage1, HalfBandStage<StereoPair>& stage2,
                                        bool twice, const StereoPair (*u)[4], StereoPair* y,
                                        int count) noexcept
{
    if (stage1.countA == 4)
        downPacked<4>(stage1, stage2, twice, u, y, count);
    else
        downPacked<2>(stage1, stage2, twice, u, y, count);
}

// The members defined here exist only for these two sample types; another type needs its own line.
template class BasicOversampler<double>;
template class BasicOversampler<StereoPair>;

} // namespace mirl
