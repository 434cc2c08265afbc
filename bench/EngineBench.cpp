#include "EngineBench.h"
#include "BenchSignal.h"

#include "CompressorEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace mirl::bench
{
namespace
{
constexpr double benchRate = signal::sampleRate;
constexpr int blockSize = 512;
constexpr int signalSamples = signal::samples;
constexpr int blocksPerRound = 16;
constexpr float thresholdDb = signal::thresholdDb;
constexpr float ratio = signal::ratio;
constexpr float attackMs = signal::attackMs;
constexpr float releaseMs = signal::releaseMs;

// The reference every case is measured against, at the same threshold, ratio and times.
struct Reference
{
    juce::dsp::Compressor<float> compressor;

    Reference()
    {
        compressor.setThreshold(thresholdDb);
        compressor.setRatio(ratio);
        compressor.setAttack(attackMs);
        compressor.setRelease(releaseMs);
        compressor.prepare({benchRate, static_cast<juce::uint32>(blockSize), 2});
    }

    void process(float* const* channels)
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> block(channels, 2, blockSize);
        compressor.process(juce::dsp::ProcessContextReplacing<float>(block));
    }
};

struct Engine
{
    CompressorEngine engine;

    Engine(int mode, int factor, int colourPercent)
    {
        Settings s;
        s.mode = mode;
        s.oversamplingFactor = factor;
        s.colour = static_cast<float>(colourPercent) * 0.01f;
        s.thresholdDb = thresholdDb;
        s.ratio = ratio;
        s.attackMs = attackMs;
        s.releaseMs = releaseMs;
        engine.handOver(s);
        engine.prepare(ProcessSpec{benchRate, blockSize, 2});
    }

    void process(float* const* channels)
    {
        benchmark::DoNotOptimize(engine.process(channels, 2, blockSize, nullptr, 0));
    }
};

// A working copy of the signal that a processor runs through in place, block by block.
class Feed
{
public:
    Feed() : work(pinkNoise()) {}

    // Refills the copy from the source when the next round would run past its end; outside any timing.
    void prepareRound(int blocks)
    {
        if (position + blocks * blockSize > signalSamples)
        {
            work = pinkNoise();
            position = 0;
        }
    }

    template <typename Processor> double runRound(Processor& processor, int blocks)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            float* channels[] = {work[0].data() + position, work[1].data() + position};
            processor.process(channels);
            benchmark::ClobberMemory();
            position += blockSize;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    Signal work;
    int position = 0;
};

std::vector<EngineResult>& results()
{
    static std::vector<EngineResult> all;
    return all;
}

void setPerFrameCounter(benchmark::State& state)
{
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(blocksPerRound * blockSize),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EngineReferenceJuceCompressor(benchmark::State& state)
{
    Reference reference;
    Feed feed;
    for (auto _ : state)
    {
        feed.prepareRound(blocksPerRound);
        state.SetIterationTime(feed.runRound(reference, blocksPerRound));
    }
    setPerFrameCounter(state);
}
BENCHMARK(BM_EngineReferenceJuceCompressor)->UseManualTime();

// Arguments: mode 0..4, oversampling factor, colour in percent. Each iteration is one round: the reference
// and the engine each process the same blocks, in alternating order, so that the ratio of the two times
// pairs them under the same machine conditions; the case reports the median ratio of its rounds.
void BM_CompressorEngine(benchmark::State& state)
{
    const auto mode = static_cast<int>(state.range(0));
    const auto factor = static_cast<int>(state.range(1));
    const auto colourPercent = static_cast<int>(state.range(2));
    Engine engine(mode, factor, colourPercent);
    Reference reference;
    Feed engineFeed;
    Feed referenceFeed;
    std::vector<double> ratios;
    bool engineFirst = false;
    for (auto _ : state)
    {
        engineFeed.prepareRound(blocksPerRound);
        referenceFeed.prepareRound(blocksPerRound);
        engineFirst = !engineFirst;
        double engineSeconds = 0.0;
        double referenceSeconds = 0.0;
        if (engineFirst)
            engineSeconds = engineFeed.runRound(engine, blocksPerRound);
        referenceSeconds = referenceFeed.runRound(reference, blocksPerRound);
        if (!engineFirst)
            engineSeconds = engineFeed.runRound(engine, blocksPerRound);
        state.SetIterationTime(engineSeconds);
        ratios.push_back(engineSeconds / referenceSeconds);
    }
    setPerFrameCounter(state);
    if (ratios.empty())
        return;
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), middle, ratios.end());
    state.counters["ratio_to_reference"] = *middle;
    // Google Benchmark calls a case several times while it settles its iteration count; the last run counts.
    const EngineResult result{mode, factor, colourPercent, *middle};
    auto& all = results();
    const auto same =
        std::find_if(all.begin(), all.end(),
                     [&](const EngineResult& r)
                     { return r.mode == mode && r.factor == factor && r.colourPercent == colourPercent; });
    if (same == all.end())
        all.push_back(result);
    else
        *same = result;
}
BENCHMARK(BM_CompressorEngine)
    ->ArgNames({"mode", "x", "colour"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2, 4}, {0, 50}})
    ->UseManualTime();

// The largest ratio a case may have, or 0 when it has no goal.
double goalFor(const EngineResult& r)
{
    if (r.factor == 1 && r.colourPercent == 0)
        return 0.9;
    if (r.mode == 1 && r.factor == 2 && r.colourPercent == 50)
        return 3.0;
    if (r.factor == 4 && r.colourPercent == 50)
        return 6.0;
    return 0.0;
}
} // namespace

void printEngineSummary()
{
    if (results().empty())
        return;
    std::printf("\n%-8s %-3s %-7s %7s %6s\n", "mode", "x", "colour", "ratio", "goal");
    int goals = 0;
    int met = 0;
    double worst = 0.0;
    for (const auto& r : results())
    {
        const double goal = goalFor(r);
        std::printf("%-8s %-3d %5d %% %7.2f", modes::modeName(modeFromIndex(r.mode)), r.factor,
                    r.colourPercent, r.ratio);
        if (goal > 0.0)
        {
            ++goals;
            met += r.ratio <= goal ? 1 : 0;
            worst = std::max(worst, r.ratio / goal);
            std::printf(" %6.2f %s", goal, r.ratio <= goal ? "met" : "MISSED");
        }
        std::printf("\n");
    }
    std::printf("summary: %d of %d goals met; worst case at %.2f of its goal\n", met, goals, worst);
}

// Named so that callgrind can count the processing alone, without refilling the signal:
// --toggle-collect='mirl::bench::countedBlock*'. An external name, so declared first.
void countedBlock(const std::function<void(float* const*)>& process, float* const* channels);
[[gnu::noinline]] void countedBlock(const std::function<void(float* const*)>& process, float* const* channels)
{
    process(channels);
}

namespace
{
// Returns the frames processed: whole blocks, at least `frames`.
long countedFrames(const std::function<void(float* const*)>& process, long frames)
{
    Signal work = pinkNoise();
    int position = 0;
    long done = 0;
    for (; done < frames; done += blockSize)
    {
        if (position + blockSize > signalSamples)
        {
            work = pinkNoise();
            position = 0;
        }
        float* channels[] = {work[0].data() + position, work[1].data() + position};
        countedBlock(process, channels);
        position += blockSize;
    }
    return done;
}
} // namespace

bool runFrames(const std::string& caseText, long frames)
{
    (void)pinkNoise(); // generated before counting starts
    if (caseText == "reference")
    {
        Reference reference;
        std::printf("frames: %ld\n", countedFrames([&](float* const* c) { reference.process(c); }, frames));
        return true;
    }
    int mode = 0;
    int factor = 0;
    int colourPercent = 0;
    if (std::sscanf(caseText.c_str(), "%d,%d,%d", &mode, &factor, &colourPercent) != 3 || mode < 0 ||
        mode > 4)
        return false;
    Engine engine(mode, factor, colourPercent);
    std::printf("frames: %ld\n", countedFrames([&](float* const* c) { engine.process(c); }, frames));
    return true;
}

} // namespace mirl::bench
