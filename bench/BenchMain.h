#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace mirl::bench
{
// What differs between the benchmark programs: their name, what --frames takes, and how they run it.
struct BenchProgram
{
    const char* name;
    const char* caseHelp;
    long defaultFrames;
    bool (*runFrames)(const std::string& caseText, long frames);
    void (*printSummary)();
};

// Either `--frames CASE [FRAMES]`, which runs one case for a profiler, or Google Benchmark's own options,
// followed by the program's summary.
inline int benchMain(int argc, char** argv, const BenchProgram& program)
{
    const auto usage = [&]
    {
        std::cerr << "usage: " << program.name << " [benchmark options]\n       " << program.name
                  << " --frames CASE [FRAMES]   " << program.caseHelp << "\n";
        return 2;
    };
    if (argc >= 2 && std::strcmp(argv[1], "--frames") == 0)
    {
        if (argc < 3 || argc > 4)
            return usage();
        const long frames = argc == 4 ? std::strtol(argv[3], nullptr, 10) : program.defaultFrames;
        if (frames <= 0 || !program.runFrames(argv[2], frames))
            return usage();
        return 0;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    program.printSummary();
    return 0;
}
} // namespace mirl::bench
