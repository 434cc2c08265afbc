#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

// Painting needs the framework's GUI side (fonts, images) set up as in a host's process.
int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
