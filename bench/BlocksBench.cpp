/*
 * Measures the key detector, the oversampler and the colour stage one at a time, each on a fixed
 * buffer of seeded white noise. Set-up happens before the timed loop, and a processor's state
 * carries over from one iteration to the next. Every iteration passes over the whole buffer once,
 * which lets all the cases share one per-sample counter. Results go to DoNotOptimize so that the
 * compiler cannot drop the work.
 */
#include "ColourStage.h"
#include "FloatMode.h"
#include "KeyDetector.h"
#include "Oversampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double baseRate = 48000.0;
constexpr int bufferSamples = 4096;
constexpr int engineCallSamples = 32;

std::vector<float> noise(unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(bufferSamples);
    for (auto& x : out)
        x = dist(generator);
    return out;
}

// Time per base-rate sample of one channel (per stereo frame for the key detector).
void reportTimePerSample(benchmark::State& state)
{
    // The count is multiplied by the iterations, divided by the time and then inverted, giving
    // seconds per sample. A pass of 8.192 us over 4096 samples shows as 2 ns.
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(bufferSamples),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void keyDetector(benchmark::State& state, bool rms)
{
    const mirl::ScopedFlushToZero flush;
    const auto left = noise(1);
    const auto right = noise(2);
    const float* inputs[] = {left.data(), right.data()};
    std::vector<double> levelDb(engineCallSamples);

    mirl::KeyDetector detector;
    detector.prepare(baseRate);
    // Argument 0 sets the high-pass to 20 Hz and 1 sets it to 120 Hz, so the filter is given a
    // frequency in both cases.
    detector.setHighPass(state.range(0) != 0 ? 120.0 : 20.0);
    // Exactly one of the two flags is true: the second is the inverse of the RMS choice.
    detector.setDetection(rms, !rms);
    for (auto _ : state)
    {
        for (int pos = 0; pos < bufferSamples; pos += engineCallSamples)
        {
            // The input pointers stay at the buffer start and pos selects the chunk, while levelDb
            // holds one chunk only and is reused by all 128 calls of a pass.
            detector.process(inputs, 2, pos, engineCallSamples, levelDb.data());
            benchmark::DoNotOptimize(levelDb.data());
        }
        benchmark::DoNotOptimize(detector.takeBlockPeak());
    }
    reportTimePerSample(state);
}

void BM_KeyDetectorPeak(benchmark::State& state)
{
    keyDetector(state, false);
}

void BM_KeyDetectorRms(benchmark::State& state)
{
    keyDetector(state, true);
}

// One channel: every base sample up-sampled and straight back down.
void BM_OversamplerUpDown(benchmark::State& state)
{
    const mirl::ScopedFlushToZero flush;
    const auto input = noise(3);
    mirl::Oversampler os;
    os.setCoefficients(baseRate);
    os.setFactor(static_cast<int>(state.range(0)));
    // Room for the largest factor registered below, 4; at factor 2 the last two slots go unused.
    double u[4] = {};
    for (auto _ : state)
    {
        double sum = 0.0;
        for (const float x : input)
        {
            os.up(static_cast<double>(x), u);
            sum += os.down(u);
        }
        benchmark::DoNotOptimize(sum);
    }
    reportTimePerSample(state);
}

// One channel at a 2x path rate as the engine runs it: per base sample the drive and asymmetry follow
// the targets with the 10 ms smoother and the bias is derived, then two path samples are coloured.
void BM_ColourStage(benchmark::State& state)
{
    const mirl::ScopedFlushToZero flush;
    const int mode = static_cast<int>(state.range(0));
    constexpr int factor = 2;
    const auto input = noise(4);
    // One-pole coefficient for a 10 ms time constant at the base rate: 1 - exp(-1/480), about
    // 0.00208. It is applied once per base sample, so it must not use the doubled path rate.
    const double coef10ms = 1.0 - std::exp(-1.0 / (0.01 * baseRate));

    mirl::ColourStage stage;
    stage.setPathRate(baseRate * factor);
    stage.setEmphasis(mirl::colourEmphasisDb(static_cast<mirl::Mode>(mode)));
    const auto start = mirl::colourTargets(static_cast<mirl::Mode>(mode), 0.5, 0.0, 1.0);
    // Starting on the targets for 0 dB gain avoids a fade-in from zero in the first pass.
    double drive = start.drive;
    double asymmetry = start.asymmetry;
    for (auto _ : state)
    {
        double sum = 0.0;
        for (int i = 0; i < bufferSamples; ++i)
        {
            // Gain falls from 0 to -6 dB over 256 samples and then jumps back, 16 times per
            // buffer, so the targets keep moving and the smoothers never settle.
            const double gainDb = -6.0 * static_cast<double>(i & 255) / 255.0;
            const auto t = mirl::colourTargets(static_cast<mirl::Mode>(mode), 0.5, gainDb, 1.0);
            drive += coef10ms * (t.drive - drive);
            asymmetry += coef10ms * (t.asymmetry - asymmetry);
            const double bias = mirl::colourBias(drive, asymmetry);
            const double x = static_cast<double>(input[static_cast<size_t>(i)]);
            for (int k = 0; k < factor; ++k)
                sum += stage.process(x, drive, asymmetry, bias);
        }
        benchmark::DoNotOptimize(sum);
    }
    reportTimePerSample(state);
}
} // namespace

BENCHMARK(BM_KeyDetectorPeak)->ArgName("hpf")->Arg(0)->Arg(1);
BENCHMARK(BM_KeyDetectorRms)->ArgName("hpf")->Arg(0)->Arg(1);
BENCHMARK(BM_OversamplerUpDown)->ArgName("factor")->Arg(2)->Arg(4);
BENCHMARK(BM_ColourStage)->ArgName("mode")->DenseRange(1, 4);
