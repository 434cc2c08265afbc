#include "EnvelopeModel.h"
#include "ModeCurves.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace
{

constexpr double benchRate = 48000.0;
constexpr int tickSamples = 32;

// One second of key levels swinging 10 dB either side of the threshold with a faster ripple on top, so
// the model keeps attacking and releasing as on programme material.
std::vector<double> programmeKeyLevels(double thresholdDb)
{
    constexpr double twoPi = 6.283185307179586;
    std::vector<double> levelsDb(static_cast<std::size_t>(benchRate));
    for (std::size_t i = 0; i < levelsDb.size(); ++i)
    {
        const double t = static_cast<double>(i) / benchRate;
        // Both sines complete whole cycles in one second (3 and 37), so the level does not jump
        // when the next iteration starts the buffer again. Levels stay within 14 dB of the
        // threshold.
        levelsDb[i] = thresholdDb + 10.0 * std::sin(twoPi * 3.0 * t) + 4.0 * std::sin(twoPi * 37.0 * t);
    }
    return levelsDb;
}

void BM_ModelProcess(benchmark::State& state, mirl::Mode mode)
{
    const mirl::ModelParams params;
    auto model = mirl::modes::row(mode).makeModel();
    model->configure(params);
    model->prepare(benchRate);

    const std::vector<double> levelsDb = programmeKeyLevels(params.thresholdDb);
    std::vector<double> gainsDb(levelsDb.size());
    const int blocks = static_cast<int>(levelsDb.size()) / tickSamples;

    for (auto _ : state)
    {
        for (int block = 0; block < blocks; ++block)
        {
            model->tick();
            model->process(levelsDb.data() + block * tickSamples, gainsDb.data() + block * tickSamples,
                           tickSamples);
        }
        benchmark::DoNotOptimize(gainsDb.data());
        benchmark::ClobberMemory();
    }

    const auto samples = static_cast<double>(state.iterations()) * blocks * tickSamples;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    // A rate counter inverted gives seconds per sample; scaling the count by 1e-9 turns it into ns.
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The middle argument becomes the suffix of the case name, as in BM_ModelProcess/clean.
BENCHMARK_CAPTURE(BM_ModelProcess, clean, mirl::Mode::Clean);
BENCHMARK_CAPTURE(BM_ModelProcess, bus, mirl::Mode::Bus);
BENCHMARK_CAPTURE(BM_ModelProcess, fet, mirl::Mode::Fet);
BENCHMARK_CAPTURE(BM_ModelProcess, opto, mirl::Mode::Opto);
BENCHMARK_CAPTURE(BM_ModelProcess, variMu, mirl::Mode::VariMu);

} // namespace
