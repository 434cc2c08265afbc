#include "Oversampler.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace mirl
{

namespace
{
struct CoefficientSet
{
    double a[4];
    double b[4];
    int32_t count;
};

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
    return static_cast<int>(std::lround(factor == 4 ? stage1Delay + 0.5 * stage2Delay : stage1Delay));
}

template <typename Sample> void assign(HalfBandStage<Sample>& stage, const CoefficientSet& set) noexcept
{
    std::copy(std::begin(set.a), std::end(set.a), std::begin(stage.coefsA));
    std::copy(std::begin(set.b), std::end(set.b), std::begin(stage.coefsB));
    stage.countA = set.count;
    stage.countB = set.count;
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
    double d = (stage1.groupDelay() + 0.5) * 0.5;
    if (factor == 4)
        d += (stage2.groupDelay() + 0.5) * 0.25;
    d -= static_cast<double>(factor - 1) / static_cast<double>(factor);
    return std::max(d, 0.0);
}

template <typename Sample> int BasicOversampler<Sample>::latency() const noexcept
{
    return latencyFromDelays(stage1.groupDelay(), stage2.groupDelay(), factor);
}

template <typename Sample>
int BasicOversampler<Sample>::latencyFor(double baseSampleRate, int factor) noexcept
{
    return latencyFromDelays(setDelay(firstStageSet(baseSampleRate)), setDelay(fourCoefficients),
                             oversamplingFactor(factor));
}

template class BasicOversampler<double>;
template class BasicOversampler<StereoPair>;

} // namespace mirl
