/*
 * Compares the standard tanh, exp and log with the fast versions in mirl::fastmath. Each pair runs
 * through the same template over the same range, and the fixed seed gives both sides identical
 * arguments. The sum of the results is kept alive, so no call can be optimised away.
 */
#include "FastMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int bufferSize = 4096;

// Arguments in the range each function meets in the engine: saturator inputs, key levels, gains in nepers.
std::vector<double> arguments(double lo, double hi)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<double> out(bufferSize);
    for (auto& x : out)
        x = dist(generator);
    return out;
}

// The function is a template argument, not a runtime pointer, so the compiler knows the target of
// each call and may inline it.
template <double (*Function)(double)> void evaluate(benchmark::State& state, double lo, double hi)
{
    const auto input = arguments(lo, hi);
    for (auto _ : state)
    {
        double sum = 0.0;
        for (const double x : input)
            sum += Function(x);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(bufferSize),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The std functions are overloaded; these wrappers give the template one plain double(double)
// function to bind to.
double stdTanh(double x)
{
    return std::tanh(x);
}

double stdExp(double x)
{
    return std::exp(x);
}

double stdLog(double x)
{
    return std::log(x);
}

void BM_TanhLibrary(benchmark::State& state)
{
    evaluate<stdTanh>(state, -2.0, 2.0);
}
BENCHMARK(BM_TanhLibrary);

void BM_TanhFast(benchmark::State& state)
{
    evaluate<mirl::fastmath::tanh>(state, -2.0, 2.0);
}
BENCHMARK(BM_TanhFast);

void BM_ExpLibrary(benchmark::State& state)
{
    evaluate<stdExp>(state, -7.0, 3.0);
}
BENCHMARK(BM_ExpLibrary);

void BM_ExpFast(benchmark::State& state)
{
    evaluate<mirl::fastmath::exp>(state, -7.0, 3.0);
}
BENCHMARK(BM_ExpFast);

void BM_LogLibrary(benchmark::State& state)
{
    // The lower bound stays above zero, where the logarithm is undefined; 1e-6 gives about -13.8.
    evaluate<stdLog>(state, 1e-6, 16.0);
}
BENCHMARK(BM_LogLibrary);

void BM_LogFast(benchmark::State& state)
{
    evaluate<mirl::fastmath::log>(state, 1e-6, 16.0);
}
BENCHMARK(BM_LogFast);

} // namespace
