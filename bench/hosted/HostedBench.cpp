#include "HostedBench.h"

#include "BenchSignal.h"
#include "hosting/HostedPlugin.h"
#include "hosting/OfflinePlayback.h"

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
constexpr int referenceBlock = 512;
constexpr int maxBlock = 4096;
// Each round runs the same frames whatever the host block size: 16 blocks of 512.
constexpr int framesPerRound = 8192;
constexpr int warmUpFrames = 48000;
constexpr int pumpMilliseconds = 200;
constexpr int referenceMode = -1;
const char* const modeNames[] = {"CLEAN", "BUS", "FET", "OPTO", "VARI-MU"};
const char* const qualityNames[] = {"", "Performance", "High Quality", "", "High Quality 4x"};

// Which processor a case runs and in which host block size. Mode -1 is the reference.
struct HostedCase
{
    int mode = referenceMode;
    int factor = 1;
    int colourPercent = 0;
    int block = referenceBlock;

    [[nodiscard]] bool isReference() const { return mode == referenceMode; }
};

// The reference every case is paired with, at the same threshold, ratio and times.
class Reference
{
public:
    explicit Reference(int block) : blockSize(block)
    {
        compressor.setThreshold(signal::thresholdDb);
        compressor.setRatio(signal::ratio);
        compressor.setAttack(signal::attackMs);
        compressor.setRelease(signal::releaseMs);
        compressor.prepare({signal::sampleRate, static_cast<juce::uint32>(maxBlock), 2});
    }

    [[nodiscard]] int block() const { return blockSize; }

    void process(float* const* channels, int numSamples)
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> audio(channels, 2, static_cast<size_t>(numSamples));
        compressor.process(juce::dsp::ProcessContextReplacing<float>(audio));
    }

private:
    juce::dsp::Compressor<float> compressor;
    int blockSize;
};

// The built bundle loaded through JUCE's VST3 host as a DAW loads it, set up by typing parameter texts, and
// run with a playing transport. The sidechain bus stays connected and silent, as in a DAW's insert.
class HostedMirl
{
public:
    explicit HostedMirl(const HostedCase& c)
        : blockSize(c.block), playHead(signal::sampleRate, 120.0, 4, 4), midi(), storage(4, maxBlock)
    {
        juce::String error;
        hosted = host::loadBundle(host::defaultBundle(), signal::sampleRate, maxBlock, error);
        if (hosted.instance == nullptr)
        {
            std::fprintf(stderr, "%s\n", error.toRawUTF8());
            return;
        }
        auto& plugin = *hosted.instance;
        const host::ParameterIds ids(plugin);
        auto set = [&](const char* id, const juce::String& text)
        {
            if (auto* p = ids.find(id))
                p->setValueNotifyingHost(p->getValueForText(text));
        };
        set("mode", modeNames[c.mode]);
        set("oversampling", qualityNames[c.factor]);
        set("colour", juce::String(c.colourPercent));
        set("threshold", juce::String(signal::thresholdDb));
        set("ratio", juce::String(signal::ratio));
        set("attack", juce::String(signal::attackMs));
        set("release", juce::String(signal::releaseMs));
        plugin.setPlayHead(&playHead);
        plugin.prepareToPlay(signal::sampleRate, maxBlock);
        // The parameter changes reach the plug-in with a block; the latched quality with its timer.
        storage.clear();
        processBlockOf(storage.getArrayOfWritePointers(), blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(pumpMilliseconds);
        plugin.prepareToPlay(signal::sampleRate, maxBlock);
    }

    ~HostedMirl()
    {
        if (hosted.instance != nullptr)
            hosted.instance->setPlayHead(nullptr);
    }

    HostedMirl(const HostedMirl&) = delete;
    HostedMirl& operator=(const HostedMirl&) = delete;

    [[nodiscard]] bool loaded() const { return hosted.instance != nullptr; }
    [[nodiscard]] int block() const { return blockSize; }

    // In place: the main channels are the caller's, the sidechain's are the silent ones kept here.
    void process(float* const* channels, int numSamples)
    {
        float* const all[] = {channels[0], channels[1], storage.getWritePointer(2),
                              storage.getWritePointer(3)};
        processBlockOf(all, numSamples);
    }

private:
    void processBlockOf(float* const* channels, int numSamples)
    {
        juce::AudioBuffer<float> audio(channels, 4, numSamples);
        playHead.moveTo(position);
        hosted.instance->processBlock(audio, midi);
        position += numSamples;
    }

    int blockSize;
    host::RenderPlayHead playHead;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> storage;
    host::HostedPlugin hosted;
    juce::int64 position = 0;
};

// A working copy of the signal that a processor runs through in place, in its own host blocks.
class Feed
{
public:
    Feed() : work(pinkNoise()) {}

    // Refills the copy from the source when the next round would run past its end; outside any timing.
    void prepareRound(int frames)
    {
        if (position + frames > signal::samples)
        {
            work = pinkNoise();
            position = 0;
        }
    }

    template <typename Processor> double runRound(Processor& processor, int frames)
    {
        const auto start = std::chrono::steady_clock::now();
        run(processor, frames);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    template <typename Processor> void run(Processor& processor, int frames)
    {
        for (int done = 0; done < frames;)
        {
            const int n = std::min(processor.block(), frames - done);
            float* channels[] = {work[0].data() + position, work[1].data() + position};
            processor.process(channels, n);
            benchmark::ClobberMemory();
            position += n;
            done += n;
        }
    }

private:
    Signal work;
    int position = 0;
};

// The case and, per run Google Benchmark made of it, its rounds and their median ratio to the reference.
struct HostedResult
{
    HostedCase c;
    std::vector<std::pair<long, double>> runs;
    double ratio = 0.0;
    int repetitions = 0;
};

std::vector<HostedResult>& results()
{
    static std::vector<HostedResult> all;
    return all;
}

double median(std::vector<double> values);

// Google Benchmark first runs a case briefly to settle its iteration count; the runs with the most rounds
// count, and with --benchmark_repetitions their median is the case's ratio.
void keepRun(const HostedCase& c, long rounds, double ratio)
{
    auto& all = results();
    auto same = std::find_if(all.begin(), all.end(),
                             [&](const HostedResult& r)
                             {
                                 return r.c.mode == c.mode && r.c.factor == c.factor &&
                                        r.c.colourPercent == c.colourPercent && r.c.block == c.block;
                             });
    if (same == all.end())
        same = all.insert(all.end(), HostedResult{c, {}, 0.0, 0});
    same->runs.emplace_back(rounds, ratio);
    long most = 0;
    for (const auto& run : same->runs)
        most = std::max(most, run.first);
    std::vector<double> counted;
    for (const auto& run : same->runs)
        if (run.first == most)
            counted.push_back(run.second);
    same->ratio = median(counted);
    same->repetitions = static_cast<int>(counted.size());
}

double median(std::vector<double> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Each iteration is one round: the case and the reference at 512-frame blocks each process the same frames,
// in alternating order, so that their times pair under the same machine conditions.
template <typename Processor> void pairedRounds(benchmark::State& state, const HostedCase& c, Processor& p)
{
    Reference reference(referenceBlock);
    Feed caseFeed;
    Feed referenceFeed;
    caseFeed.run(p, warmUpFrames);
    std::vector<double> ratios;
    bool caseFirst = false;
    for (auto _ : state)
    {
        caseFeed.prepareRound(framesPerRound);
        referenceFeed.prepareRound(framesPerRound);
        caseFirst = !caseFirst;
        double caseSeconds = 0.0;
        if (caseFirst)
            caseSeconds = caseFeed.runRound(p, framesPerRound);
        const double referenceSeconds = referenceFeed.runRound(reference, framesPerRound);
        if (!caseFirst)
            caseSeconds = caseFeed.runRound(p, framesPerRound);
        state.SetIterationTime(caseSeconds);
        ratios.push_back(caseSeconds / referenceSeconds);
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(framesPerRound),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (ratios.empty())
        return;
    const double ratio = median(ratios);
    state.counters["ratio_to_reference"] = ratio;
    keepRun(c, static_cast<long>(ratios.size()), ratio);
}

HostedCase caseOf(const benchmark::State& state)
{
    return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
            static_cast<int>(state.range(2)), static_cast<int>(state.range(3))};
}

// Arguments: mode (-1 the reference itself), oversampling factor, colour in percent, host block size.
void BM_HostedMirl(benchmark::State& state)
{
    const HostedCase c = caseOf(state);
    if (c.isReference())
    {
        Reference reference(c.block);
        pairedRounds(state, c, reference);
        return;
    }
    HostedMirl mirl(c);
    if (!mirl.loaded())
    {
        state.SkipWithError("the built bundle did not load");
        return;
    }
    pairedRounds(state, c, mirl);
}

void goalCases(benchmark::internal::Benchmark* b)
{
    for (int mode = 0; mode <= 4; ++mode)
        b->Args({mode, 1, 0, referenceBlock});
    b->Args({1, 2, 50, referenceBlock});
    for (int mode = 0; mode <= 4; ++mode)
        b->Args({mode, 4, 50, referenceBlock});
}

const int tableBlocks[] = {16, 32, 64, 128, 512, 4096};

void blockSizeCases(benchmark::internal::Benchmark* b)
{
    for (const int block : tableBlocks)
    {
        b->Args({referenceMode, 1, 0, block});
        if (block != referenceBlock)
        {
            b->Args({1, 1, 0, block});
            b->Args({1, 2, 50, block});
        }
    }
}

BENCHMARK(BM_HostedMirl)
    ->Name("BM_HostedMirl/goals")
    ->ArgNames({"mode", "x", "colour", "block"})
    ->Apply(goalCases)
    ->UseManualTime();
BENCHMARK(BM_HostedMirl)
    ->Name("BM_HostedMirl/blocks")
    ->ArgNames({"mode", "x", "colour", "block"})
    ->Apply(blockSizeCases)
    ->UseManualTime();

// The largest ratio a case at 512-frame blocks may have, or 0 when it has no goal.
double goalFor(const HostedCase& c)
{
    if (c.isReference() || c.block != referenceBlock)
        return 0.0;
    if (c.factor == 1 && c.colourPercent == 0)
        return 0.75;
    if (c.mode == 1 && c.factor == 2 && c.colourPercent == 50)
        return 1.8;
    if (c.factor == 4 && c.colourPercent == 50)
        return 3.5;
    return 0.0;
}

// The largest cost per frame at a block size relative to 512-frame blocks, or 0 when it has no goal.
double blockGoalFor(int block)
{
    if (block == 32)
        return 1.2;
    if (block == 16)
        return 1.5;
    return 0.0;
}

const HostedResult* find(int mode, int factor, int colourPercent, int block)
{
    for (const auto& r : results())
        if (r.c.mode == mode && r.c.factor == factor && r.c.colourPercent == colourPercent &&
            r.c.block == block)
            return &r;
    return nullptr;
}

std::string nameOf(const HostedCase& c)
{
    if (c.isReference())
        return "reference";
    return std::string(modeNames[c.mode]) + " " + std::to_string(c.factor) + "x " +
           std::to_string(c.colourPercent) + "%";
}

void printGoals(int& goals, int& met)
{
    std::printf("\n%-18s %5s %7s %6s\n", "case (512 frames)", "runs", "ratio", "goal");
    for (const auto& r : results())
    {
        if (r.c.block != referenceBlock || r.c.isReference())
            continue;
        const double goal = goalFor(r.c);
        std::printf("%-18s %5d %7.2f", nameOf(r.c).c_str(), r.repetitions, r.ratio);
        if (goal > 0.0)
        {
            ++goals;
            met += r.ratio <= goal ? 1 : 0;
            std::printf(" %6.2f %s", goal, r.ratio <= goal ? "met" : "MISSED");
        }
        std::printf("\n");
    }
}

// Per row, the ratio to the reference at 512 frames and the cost per frame relative to the same case at 512.
void printBlockTable(int& goals, int& met)
{
    const HostedCase rows[] = {{referenceMode, 1, 0}, {1, 1, 0}, {1, 2, 50}};
    std::printf(
        "\nper-frame cost at each host block size, relative to 512 frames (ratio to the reference at 512)\n");
    std::printf("%-18s", "case");
    for (const int block : tableBlocks)
        std::printf(" %13d", block);
    std::printf("\n");
    for (const auto& row : rows)
    {
        const auto* base = find(row.mode, row.factor, row.colourPercent, referenceBlock);
        std::printf("%-18s", nameOf(row).c_str());
        for (const int block : tableBlocks)
        {
            const auto* r = find(row.mode, row.factor, row.colourPercent, block);
            if (r == nullptr || base == nullptr)
            {
                std::printf(" %13s", "-");
                continue;
            }
            const double relative = r->ratio / base->ratio;
            const double goal = row.isReference() ? 0.0 : blockGoalFor(block);
            if (goal > 0.0)
            {
                ++goals;
                met += relative <= goal ? 1 : 0;
            }
            std::printf(" %5.2fx (%4.2f)%s", relative, r->ratio, goal > 0.0 && relative > goal ? "!" : "");
        }
        std::printf("\n");
    }
    std::printf("(! marks a block-size goal missed: at most 1.2x at 32 frames, 1.5x at 16)\n");
}

bool parseCase(const std::string& text, HostedCase& c)
{
    const auto at = text.find('@');
    const std::string what = text.substr(0, at);
    if (at != std::string::npos && std::sscanf(text.c_str() + at + 1, "%d", &c.block) != 1)
        return false;
    if (c.block < 1 || c.block > maxBlock)
        return false;
    if (what == "reference")
        return true;
    return std::sscanf(what.c_str(), "%d,%d,%d", &c.mode, &c.factor, &c.colourPercent) == 3 && c.mode >= 0 &&
           c.mode <= 4 && (c.factor == 1 || c.factor == 2 || c.factor == 4);
}

[[gnu::noinline]] void countedBlock(const std::function<void(float* const*, int)>& process,
                                    float* const* channels, int numSamples)
{
    process(channels, numSamples);
}

// Returns the frames processed: whole host blocks, at least `frames`.
template <typename Processor> long countedFrames(Processor& processor, long frames)
{
    Feed warmUp;
    warmUp.run(processor, warmUpFrames);
    const std::function<void(float* const*, int)> process = [&](float* const* c, int n)
    { processor.process(c, n); };
    Signal work = pinkNoise();
    int position = 0;
    long done = 0;
    const int block = processor.block();
    for (; done < frames; done += block)
    {
        if (position + block > signal::samples)
        {
            work = pinkNoise();
            position = 0;
        }
        float* channels[] = {work[0].data() + position, work[1].data() + position};
        countedBlock(process, channels, block);
        position += block;
    }
    return done;
}
} // namespace

void printHostedSummary()
{
    if (results().empty())
        return;
    int goals = 0;
    int met = 0;
    printGoals(goals, met);
    printBlockTable(goals, met);
    std::printf("summary: %d of %d goals met\n", met, goals);
}

bool runHostedFrames(const std::string& caseText, long frames)
{
    HostedCase c;
    if (!parseCase(caseText, c))
        return false;
    (void)pinkNoise(); // generated before counting starts
    if (c.isReference())
    {
        Reference reference(c.block);
        std::printf("frames: %ld\n", countedFrames(reference, frames));
        return true;
    }
    HostedMirl mirl(c);
    if (!mirl.loaded())
        return false;
    std::printf("frames: %ld\n", countedFrames(mirl, frames));
    return true;
}
} // namespace mirl::bench
