#include "Commands.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
struct Command
{
    const char* name;
    int (*run)(const juce::StringArray&, std::ostream&, std::ostream&);
    const char* usage;
};

const Command commands[] = {
    {"info", mirl::host::runInfo, mirl::host::infoUsage},
    {"render", mirl::host::runRender, mirl::host::renderUsage},
    {"generate", mirl::host::runGenerate, mirl::host::generateUsage},
    {"curve", mirl::host::runCurve, mirl::host::curveUsage},
    {"snapshot", mirl::host::runSnapshot, mirl::host::snapshotUsage},
    {"presets", mirl::host::runPresets, mirl::host::presetsUsage},
    {"state", mirl::host::runState, mirl::host::stateUsage},
};

void printUsage(std::ostream& out)
{
    for (const auto& c : commands)
        out << c.usage;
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
    const auto name = args[0];
    args.remove(0);
    for (const auto& c : commands)
        if (name == c.name)
            return c.run(args, std::cout, std::cerr);

    std::cerr << "mirl-host: unknown command '" << name << "'\n";
    printUsage(std::cerr);
    return mirl::host::exitBadInput;
}
