/*
 * Starts the command-line program: it decodes the arguments, finds the command named first and
 * hands it the rest. Arguments are checked for valid UTF-8 before any command runs, and both the
 * refusal and the normal result pass through the script output object, whose finish gives the exit
 * code.
 */
#include "cli/CommandTable.h"
#include "cli/Commands.h"
#include "cli/ScriptOutput.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <iostream>

namespace
{
using namespace mirl::host;

// An argument as typed, with each byte that is not part of UTF-8 text shown as \xNN.
juce::String showBytes(const char* arg)
{
    juce::String shown;
    for (const char* p = arg; *p != 0;)
    {
        // Takes the shortest run of up to four bytes that forms valid text. If none does, one byte
        // is escaped and the scan resumes at the next, so the bytes 61 FF 62 show as a\xffb.
        int length = 1;
        while (p[length] != 0 && length < 4 && !juce::CharPointer_UTF8::isValidString(p, length))
            ++length;
        if (juce::CharPointer_UTF8::isValidString(p, length) && (length > 1 || (unsigned char)*p < 0x80))
        {
            shown += juce::String::fromUTF8(p, length);
            p += length;
        }
        else
            shown += "\\x" + juce::String::toHexString((int)(unsigned char)*p++).paddedLeft('0', 2);
    }
    return shown;
}

int run(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (args.isEmpty())
    {
        printOverview(err);
        return exitBadInput;
    }
    const auto& name = args[0];
    const juce::StringArray rest(args.begin() + 1, args.size() - 1);
    if (name == "--help" || name == "-h")
        return runHelp(rest, out, err);
    if (name == "--version")
        return runVersion(rest, out, err);
    const auto* command = findCommand(name);
    if (command == nullptr)
        return usageError(err, "", "unknown command '" + name + "'");

    // This parse serves the help request and the error message; the command itself receives the
    // raw arguments.
    ParsedArguments parsed;
    juce::String error;
    const bool understood = parseArguments(*command, rest, parsed, error);
    // Tested before the parse result, so a request for help is answered even when the parser
    // refused the arguments.
    if (parsed.helpAsked)
    {
        printCommandHelp(*command, out);
        return exitOk;
    }
    if (!understood)
        return usageError(err, command->name, error);
    return command->run(rest, out, err);
}
} // namespace

int main(int argc, char* argv[])
{
    // Declared first so that JUCE stays initialised until everything below has been destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    juce::String undecodable;
    for (int i = 1; i < argc; ++i)
    {
        // A name that is not UTF-8 would reach the file system as other bytes than were typed.
        if (undecodable.isEmpty() &&
            !juce::CharPointer_UTF8::isValidString(argv[i], (int)std::strlen(argv[i])))
            undecodable = showBytes(argv[i]);
        args.add(juce::String::fromUTF8(argv[i]));
    }
    // Looks for the flag among the raw arguments, because the output object is needed before any
    // command has parsed them.
    ScriptOutput script(std::cout, std::cerr, args.contains("--json"));
    // An undecodable argument means there is at least one argument, so the first can be looked up
    // as a command to name in the error.
    if (undecodable.isNotEmpty())
        return script.finish(
            usageError(std::cerr, findCommand(args[0]) != nullptr ? args[0] : "",
                       "'" + undecodable + "' is not UTF-8 text; mirl-host takes names and values in UTF-8"));
    return script.finish(run(args, std::cout, std::cerr));
}
