#pragma once

#include <juce_core/juce_core.h>

#include <ostream>
#include <vector>

namespace mirl::host
{
using CommandRun = int (*)(const juce::StringArray&, std::ostream&, std::ostream&);

// One option of a command: what help prints, what the README lists and what the parser knows of it.
struct OptionSpec
{
    const char* name;        // "--set"
    const char* value;       // "ID=VALUE"; nullptr for a switch
    const char* meaning;     // what it does, in one or two sentences
    const char* defaultText; // what holds when it is not given
    const char* example;     // one typical use
};

struct ArgumentSpec
{
    const char* name;
    const char* meaning;
};

struct CommandSpec
{
    const char* name;
    const char* summary;            // one line, as the overview lists it
    std::vector<const char*> usage; // each line after "mirl-host "
    std::vector<ArgumentSpec> arguments;
    std::vector<OptionSpec> options;
    const char* notes; // rules worth knowing, printed after the options
    CommandRun run;
};

// Every command, in the order help lists them; adding a command or an option is one entry here.
[[nodiscard]] const std::vector<CommandSpec>& commandTable();
// The options of mirl-host itself, before any command.
[[nodiscard]] const std::vector<OptionSpec>& globalOptions();
[[nodiscard]] const CommandSpec* findCommand(const juce::String& name);
[[nodiscard]] const OptionSpec* findOption(const CommandSpec& command, const juce::String& name);

// The command line of one command, read against its table entry: words that are not options, and the
// options in the order given, each with its value.
struct GivenOption
{
    juce::String name, value;
};

struct ParsedArguments
{
    juce::StringArray positional;
    std::vector<GivenOption> options;
    bool helpAsked = false;

    [[nodiscard]] bool has(const char* option) const;
};

// False with a message for an option the command does not have or one without its value. `--help`
// and `-h` anywhere an option may stand ask for help.
bool parseArguments(const CommandSpec& command, const juce::StringArray& args, ParsedArguments& parsed,
                    juce::String& error);

void printOverview(std::ostream& out);
void printCommandHelp(const CommandSpec& command, std::ostream& out);

// The line every usage error ends with: where the help for the command (or for all, when empty) is.
[[nodiscard]] juce::String helpLine(const juce::String& command);
// Reports a request that was wrong and returns the exit code for it.
int usageError(std::ostream& err, const juce::String& command, const juce::String& message);

// `mirl-host help [COMMAND]`.
int runHelp(const juce::StringArray& args, std::ostream& out, std::ostream& err);
// `mirl-host --version`: the tool's version and the plug-in's.
int runVersion(const juce::StringArray& args, std::ostream& out, std::ostream& err);
} // namespace mirl::host
