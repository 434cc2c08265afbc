#pragma once

#include <string>

namespace mirl::bench
{

// What an engine case measured: its mode, oversampling factor and colour, and the median over rounds of
// its time per frame divided by the reference's time on the same blocks.
struct EngineResult
{
    int mode = 0;
    int factor = 1;
    int colourPercent = 0;
    double ratio = 0.0;
};

// Prints the ratio of every engine case measured so far, how each compares with its goal, and one summary
// line.
void printEngineSummary();

// Runs `frames` stereo frames of the benchmark's signal through one case ("reference" or
// "MODE,FACTOR,COLOUR"), for counting instructions under callgrind. Returns false for an unknown case.
bool runFrames(const std::string& caseText, long frames);

} // namespace mirl::bench
