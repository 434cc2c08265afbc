#include "CompressorEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int blockSize = 512;
constexpr int signalSamples = 48000;
constexpr float thresholdDb = -18.0f;
constexpr float ratio = 4.0f;
constexpr float attackMs = 10.0f;
constexpr float releaseMs = 120.0f;

// One second of stereo pink noise at -12 dBFS RMS (Paul Kellet's refined filter on white noise).
const std::vector<std::vector<float>>& pinkNoise()
{
    static const auto signal = []
    {
        std::vector<std::vector<float>> out(2, std::vector<float>(signalSamples));
        std::mt19937 generator(42);
        std::uniform_real_distribution<double> white(-1.0, 1.0);
        for (auto& channel : out)
        {
            double b[7] = {};
            double sumSquares = 0.0;
            for (auto& sample : channel)
            {
                const double w = white(generator);
                b[0] = 0.99886 * b[0] + w * 0.0555179;
                b[1] = 0.99332 * b[1] + w * 0.0750759;
                b[2] = 0.96900 * b[2] + w * 0.1538520;
                b[3] = 0.86650 * b[3] + w * 0.3104856;
                b[4] = 0.55000 * b[4] + w * 0.5329522;
                b[5] = -0.7616 * b[5] - w * 0.0168980;
                const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
                b[6] = w * 0.115926;
                sample = static_cast<float>(pink);
                sumSquares += pink * pink;
            }
            const double scale = std::pow(10.0, -12.0 / 20.0) / std::sqrt(sumSquares / signalSamples);
            for (auto& sample : channel)
                sample = static_cast<float>(sample * scale);
        }
        return out;
    }();
    return signal;
}

double referenceNsPerFrame = 0.0;

// Runs process(channels) over the pink noise block by block; returns ns per stereo frame of this run.
template <typename Process> double runBlocks(benchmark::State& state, Process&& process)
{
    const auto& source = pinkNoise();
    std::vector<std::vector<float>> work = source;
    int position = 0;
    std::int64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (position + blockSize > signalSamples)
        {
            state.PauseTiming();
            work = source;
            position = 0;
            state.ResumeTiming();
        }
        float* channels[] = {work[0].data() + position, work[1].data() + position};
        process(channels);
        benchmark::DoNotOptimize(channels[0][0]);
        position += blockSize;
        frames += blockSize;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(blockSize),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    return std::chrono::duration<double, std::nano>(elapsed).count() /
           static_cast<double>(std::max<std::int64_t>(frames, 1));
}

// The name holds "Engine" so that --benchmark_filter=Engine runs the reference before the engine cases.
void BM_EngineReferenceJuceCompressor(benchmark::State& state)
{
    juce::dsp::Compressor<float> compressor;
    compressor.setThreshold(thresholdDb);
    compressor.setRatio(ratio);
    compressor.setAttack(attackMs);
    compressor.setRelease(releaseMs);
    compressor.prepare({benchRate, static_cast<juce::uint32>(blockSize), 2});
    referenceNsPerFrame = runBlocks(state,
                                    [&](float* const* channels)
                                    {
                                        const juce::ScopedNoDenormals noDenormals;
                                        juce::dsp::AudioBlock<float> block(channels, 2, blockSize);
                                        compressor.process(juce::dsp::ProcessContextReplacing<float>(block));
                                    });
    state.counters["ratio_to_reference"] = 1.0;
}
BENCHMARK(BM_EngineReferenceJuceCompressor);

// Arguments: mode 0..4, oversampling factor, colour in percent.
void BM_CompressorEngine(benchmark::State& state)
{
    mirl::Settings s;
    s.mode = static_cast<std::int32_t>(state.range(0));
    s.oversampling = static_cast<std::int32_t>(state.range(1));
    s.colour = static_cast<float>(state.range(2)) * 0.01f;
    s.thresholdDb = thresholdDb;
    s.ratio = ratio;
    s.attackMs = attackMs;
    s.releaseMs = releaseMs;

    mirl::CompressorEngine engine;
    engine.handOver(s);
    engine.prepare(mirl::ProcessSpec{benchRate, blockSize, 2});
    const double nsPerFrame =
        runBlocks(state, [&](float* const* channels)
                  { benchmark::DoNotOptimize(engine.process(channels, 2, blockSize, nullptr, 0)); });
    if (referenceNsPerFrame > 0.0)
        state.counters["ratio_to_reference"] = nsPerFrame / referenceNsPerFrame;
}
BENCHMARK(BM_CompressorEngine)
    ->ArgNames({"mode", "x", "colour"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2, 4}, {0, 50}});

} // namespace
