#include "HostedBench.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace
{
constexpr long defaultFrames = 96256;

int usage()
{
    std::cerr << "usage: mirl-hosted-bench [benchmark options]\n"
                 "       mirl-hosted-bench --frames CASE [FRAMES]   CASE is reference or MODE,FACTOR,COLOUR,"
                 " then @BLOCK for a host block size other than 512\n";
    return 2;
}
} // namespace

// The plug-in's parameters and latched quality reach it through the message thread, which this one is.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc >= 2 && std::strcmp(argv[1], "--frames") == 0)
    {
        if (argc < 3 || argc > 4)
            return usage();
        const long frames = argc == 4 ? std::strtol(argv[3], nullptr, 10) : defaultFrames;
        if (frames <= 0 || !mirl::bench::runHostedFrames(argv[2], frames))
            return usage();
        return 0;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mirl::bench::printHostedSummary();
    return 0;
}
