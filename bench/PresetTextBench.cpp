#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

namespace
{
// A preset as text whose figure is a number `digits` long, as a damaged or hostile file may hold; the file
// limit allows about a million.
juce::File presetWithLongNumber(const juce::File& folder, int digits)
{
    const auto file = folder.getChildFile("long-number.txt");
    file.replaceWithText("name = Long\nmeasured mean reduction = " +
                         juce::String::repeatedString("7", digits) + " dB\nthreshold = -20\n");
    return file;
}

bool runHost(const juce::StringArray& args)
{
    juce::StringArray command{MIRL_HOST_EXECUTABLE};
    command.addArray(args);
    juce::ChildProcess child;
    if (!child.start(command))
        return false;
    child.readAllProcessOutput();
    return child.waitForProcessToFinish(-1) && child.getExitCode() == 0;
}

// `state make --preset` reading the text, by the number's length: the fitted order says whether the time
// grows with the length or with its square.
void BM_PresetTextLongNumber(benchmark::State& state)
{
    const auto folder = juce::File::createTempFile("mirl-preset-bench");
    folder.createDirectory();
    const auto preset = presetWithLongNumber(folder, (int)state.range(0));
    const auto made = folder.getChildFile("made.state");
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (!runHost({"state", "make", made.getFullPathName(), "--preset", preset.getFullPathName(),
                      "--overwrite"}))
            state.SkipWithError("state make refused the preset");
        state.SetIterationTime((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
    }
    state.SetComplexityN(state.range(0));
    folder.deleteRecursively();
}
} // namespace

BENCHMARK(BM_PresetTextLongNumber)
    ->ArgName("digits")
    ->RangeMultiplier(2)
    ->Range(1 << 16, 1 << 19)
    ->Iterations(1)
    ->UseManualTime()
    ->Complexity()
    ->Unit(benchmark::kSecond);
