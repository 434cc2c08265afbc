#include "EngineBench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace
{
constexpr long defaultFrames = 480000;

int usage()
{
    std::cerr << "usage: mirl-bench [benchmark options]\n"
                 "       mirl-bench --frames CASE [FRAMES]   CASE is reference or MODE,FACTOR,COLOUR\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--frames") == 0)
    {
        if (argc < 3 || argc > 4)
            return usage();
        const long frames = argc == 4 ? std::strtol(argv[3], nullptr, 10) : defaultFrames;
        if (frames <= 0 || !mirl::bench::runFrames(argv[2], frames))
            return usage();
        return 0;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mirl::bench::printEngineSummary();
    return 0;
}
