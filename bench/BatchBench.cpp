/*
 * Times a host executable rendering sixteen generated files as one batch, at several job counts.
 * The first case to run builds the shared folder of inputs; each case then starts the host as a
 * child process and measures wall-clock time around it. The one-job case leaves its time in a
 * shared variable that later cases divide by, so it is registered first.
 */
#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr int fileCount = 16;
constexpr double fileSeconds = 60.0;

// Sixteen one-minute demo files, made once by the host itself and removed at exit.
class Fixture
{
public:
    Fixture()
    {
        folder.createDirectory();
        for (int i = 0; i < fileCount; ++i)
        {
            const auto name = folder.getChildFile("take" + juce::String(i + 1).paddedLeft('0', 2) + ".wav");
            run({"generate", "drums", name.getFullPathName(), "--seconds", juce::String(fileSeconds)});
            inputs.add(name.getFullPathName());
        }
    }
    ~Fixture() { folder.deleteRecursively(); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    static bool run(const juce::StringArray& args)
    {
        juce::StringArray command{MIRL_HOST_EXECUTABLE};
        command.addArray(args);
        juce::ChildProcess child;
        if (!child.start(command))
            return false;
        // Drain the output before waiting: a child that fills its pipe would block and never exit.
        // The -1 below waits without a timeout.
        child.readAllProcessOutput();
        return child.waitForProcessToFinish(-1) && child.getExitCode() == 0;
    }

    juce::File folder = juce::File::createTempFile("mirl-batch-bench");
    juce::StringArray inputs;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

double oneJobSeconds = 0.0;

// Real-time factor of the whole batch (audio seconds per wall-clock second) and speed-up over one job.
void BM_BatchRender(benchmark::State& state)
{
    const int jobs = (int)state.range(0);
    auto& f = fixture();
    juce::StringArray args{"render"};
    args.addArray(f.inputs);
    args.addArray({"--out-dir", f.folder.getChildFile("out").getFullPathName(), "--overwrite", "--jobs",
                   juce::String(jobs)});
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (!Fixture::run(args))
            state.SkipWithError("the batch render failed");
        seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.SetIterationTime(seconds);
    }
    if (jobs == 1)
        oneJobSeconds = seconds;
    state.counters["realtime_x"] = fileCount * fileSeconds / seconds;
    // Stays 0 until a one-job time exists, as when a filter skips that case. With 48 s for one job
    // and 12 s for four, this gives 4, and realtime_x is 960 / 12 = 80.
    state.counters["speedup"] = oneJobSeconds > 0.0 ? oneJobSeconds / seconds : 0.0;
}
} // namespace

// Manual time is used because the work happens in another process, whose CPU time the default
// clock would not count.
BENCHMARK(BM_BatchRender)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(juce::SystemStats::getNumCpus())
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
