#include "Commands.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
void printUsage(std::ostream& out)
{
    out << mirl::host::infoUsage << mirl::host::renderUsage << mirl::host::generateUsage
        << mirl::host::snapshotUsage;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        printUsage(args.isEmpty() ? std::cerr : std::cout);
        return args.isEmpty() ? mirl::host::exitBadInput : mirl::host::exitOk;
    }
    const auto command = args[0];
    args.remove(0);
    if (command == "info")
        return mirl::host::runInfo(args, std::cout, std::cerr);
    if (command == "generate")
        return mirl::host::runGenerate(args, std::cout, std::cerr);
    if (command == "snapshot")
        return mirl::host::runSnapshot(args, std::cout, std::cerr);
    if (command == "render")
        return mirl::host::runRender(args, std::cout, std::cerr);

    std::cerr << "mirl-host: unknown command '" << command << "'\n";
    printUsage(std::cerr);
    return mirl::host::exitBadInput;
}
