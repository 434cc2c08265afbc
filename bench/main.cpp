/*
 * Hands the command line to the shared benchmark entry point, along with the engine's frame runner
 * and summary printer.
 */
#include "BenchMain.h"
#include "EngineBench.h"

int main(int argc, char** argv)
{
    return mirl::bench::benchMain(argc, argv,
                                  {"mirl-bench", "CASE is reference or MODE,FACTOR,COLOUR", 480000,
                                   mirl::bench::runFrames, mirl::bench::printEngineSummary});
}
