#include "TempoDucker.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// One ducker gain per output sample with the host playing: the per-sample cost the engine pays for ducking,
// including the per-block synchronisation.
void duckerNextPlaying(benchmark::State& state)
{
    constexpr double sampleRateHz = 48000.0;
    constexpr double bpm = 120.0;
    constexpr int blockSize = 512;
    constexpr double blockQuarters = blockSize * bpm / (sampleRateHz * 60.0);

    mirl::TempoDucker ducker;
    ducker.prepare(sampleRateHz);
    ducker.setParams(true, 1, 0, 1.0, 0.5, true);
    mirl::Transport transport;
    transport.isPlaying = true;
    transport.hasPpqPosition = true;
    transport.hasBarStart = true;
    transport.bpm = bpm;

    double sum = 0.0;
    for (auto _ : state)
    {
        ducker.beginBlock(&transport, 0);
        for (int i = 0; i < blockSize; ++i)
            sum += ducker.next();
        transport.ppqPosition += blockQuarters;
        transport.ppqPositionOfLastBarStart = std::floor(transport.ppqPosition / 4.0) * 4.0;
    }
    benchmark::DoNotOptimize(sum);

    const auto samples = static_cast<double>(state.iterations()) * blockSize;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    // A rate counter inverted gives seconds per sample; scaling the count by 1e-9 turns it into ns.
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(duckerNextPlaying)->Name("Ducker/next_48k_120bpm_smooth");
