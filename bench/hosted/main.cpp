#include "BenchMain.h"
#include "HostedBench.h"

#include <juce_events/juce_events.h>

// The plug-in's parameters and latched quality reach it through the message thread, which this one is.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    return mirl::bench::benchMain(
        argc, argv,
        {"mirl-hosted-bench",
         "CASE is reference or MODE,FACTOR,COLOUR, then @BLOCK for a host block size "
         "other than 512",
         96256, mirl::bench::runHostedFrames, mirl::bench::printHostedSummary});
}
