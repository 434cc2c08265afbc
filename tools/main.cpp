/*
 * Turns the command line into one command's run: the first argument names it, the rest are checked
 * by parseArguments, and the command's own result becomes the exit code.
 */
#include "CommandTable.h"
#include "Commands.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main(int argc, char* argv[])
{
    using namespace mirl::host;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    if (args.isEmpty())
    {
        printOverview(std::cerr);
        return exitBadInput;
    }
    const auto name = args[0];
    args.remove(0);
    if (name == "--help" || name == "-h")
        return runHelp(args, std::cout, std::cerr);
    if (name == "--version")
        return runVersion(args, std::cout, std::cerr);
    const auto* command = findCommand(name);
    if (command == nullptr)
        return usageError(std::cerr, "", "unknown command '" + name + "'");

    ParsedArguments parsed;
    juce::String error;
    const bool understood = parseArguments(*command, args, parsed, error);
    // Tested before `understood`, so a request for help is answered even where the parse returned
    // false.
    if (parsed.helpAsked)
    {
        printCommandHelp(*command, std::cout);
        return exitOk;
    }
    if (!understood)
        return usageError(std::cerr, command->name, error);
    // The command gets the argument strings left after its name, not `parsed`.
    return command->run(args, std::cout, std::cerr);
}
