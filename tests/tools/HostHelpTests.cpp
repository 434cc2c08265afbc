#include "CommandTable.h"
#include "HostTest.h"

#include <set>

namespace
{
using mirl::host::commandTable;
using mirl::host::helpLine;
using mirl::test::runHost;

using HostHelp = mirl::test::HostTest;

TEST_F(HostHelp, EveryCommandAnswersHelpAskedThreeWaysWithItsUsageAndOptions)
{
    for (const auto& command : commandTable())
    {
        SCOPED_TRACE(command.name);
        const auto viaHelp = runHost({"help", command.name});
        ASSERT_EQ(viaHelp.exitCode, 0) << viaHelp.output;
        EXPECT_TRUE(viaHelp.output.contains("usage: mirl-host " + juce::String(command.usage[0])))
            << viaHelp.output;
        for (const auto& option : command.options)
        {
            EXPECT_TRUE(viaHelp.output.contains(juce::String("  ") + option.name + " ")) << option.name;
            EXPECT_TRUE(viaHelp.output.contains(
                juce::String::fromUTF8(option.example).upToFirstOccurrenceOf(" ", false, false)))
                << option.name;
        }
        EXPECT_EQ(viaHelp.output.contains("Default: "), !command.options.empty()) << viaHelp.output;
        for (const char* flag : {"--help", "-h"})
        {
            const auto asked = runHost({command.name, flag});
            EXPECT_EQ(asked.exitCode, 0) << flag << ": " << asked.output;
            EXPECT_EQ(asked.output, viaHelp.output) << flag;
        }
        // Asked for after other words, help still wins and nothing is done.
        const auto late = runHost({command.name, path("picture.png"), "--help"});
        EXPECT_EQ(late.output, viaHelp.output);
        EXPECT_EQ(filesInFolder(), 0);
    }
}

TEST_F(HostHelp, TheOverviewListsEveryCommandAndTheGlobalOptions)
{
    for (const juce::StringArray& args : {juce::StringArray{"--help"}, {"-h"}, {"help"}})
    {
        SCOPED_TRACE(args[0]);
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        for (const auto& command : commandTable())
            EXPECT_TRUE(
                run.output.contains("  " + juce::String(command.name).paddedRight(' ', 12) + command.summary))
                << command.name;
        for (const auto& option : mirl::host::globalOptions())
            EXPECT_TRUE(run.output.contains(option.name)) << option.name;
    }
    const auto bare = runHost({});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_TRUE(bare.output.contains("commands:")) << bare.output;
}

TEST_F(HostHelp, EveryUsageErrorExitsWithTwoAndEndsWithTheLineNamingTheHelp)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    const auto wav = path("out.wav"), png = path("out.png");
    struct Case
    {
        const char* command;
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        {"", {"mix"}, "unknown command 'mix'"},
        {"", {"help", "mix"}, "no command 'mix'"},
        {"", {"--version", "now"}, "--version takes nothing"},
        {"info", {"info", "a.vst3", "b.vst3"}, "one bundle at most"},
        {"info", {"info", "--loud"}, "unknown option --loud"},
        {"params", {"params", "extra"}, "takes no file"},
        {"params", {"params", "--bundle"}, "--bundle needs a value"},
        {"render", {"render"}, "expected an input and an output file"},
        {"render", {"render", in.getFullPathName()}, "expected an input and an output file"},
        {"render", {"render", in.getFullPathName(), wav, "--loud"}, "unknown option --loud"},
        {"render", {"render", in.getFullPathName(), wav, "-x"}, "unknown option -x"},
        {"render", {"render", in.getFullPathName(), wav, "--block"}, "--block needs a value"},
        {"render", {"render", in.getFullPathName(), wav, "--block", "0"}, "--block must be"},
        {"render", {"render", in.getFullPathName(), wav, "--bpm", "fast"}, "--bpm must be"},
        {"render", {"render", in.getFullPathName(), wav, "--jobs", "2"}, "--out-dir"},
        {"render", {"render", in.getFullPathName(), wav, "--set", "threshold"}, "ID=VALUE"},
        {"generate", {"generate"}, "expected drums or sine"},
        {"generate", {"generate", "noise", wav}, "expected drums or sine"},
        {"generate", {"generate", "sine", wav, "--seconds"}, "--seconds needs a value"},
        {"generate", {"generate", "sine", wav, "--volume", "3"}, "unknown option --volume"},
        {"curve", {"curve"}, "expected one output picture"},
        {"curve", {"curve", png, "--width", "10"}, "--width must be"},
        {"curve", {"curve", png, "--mode"}, "--mode needs a value"},
        {"snapshot", {"snapshot"}, "expected one output file"},
        {"snapshot", {"snapshot", png, "--page", "side"}, "--page must be main or setup"},
        {"snapshot", {"snapshot", png, "--time-signature", "4"}, "--time-signature expects N/D"},
        {"", {"help", "render", "curve"}, "help takes one command"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        const auto run = runHost(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        const auto lines = juce::StringArray::fromLines(run.output.trimEnd());
        ASSERT_GE(lines.size(), 2) << run.output;
        EXPECT_TRUE(lines[lines.size() - 2].contains(c.says)) << run.output;
        EXPECT_EQ(lines[lines.size() - 1], helpLine(c.command)) << run.output;
        EXPECT_EQ(filesInFolder(), 1) << "nothing written";
    }
}

TEST_F(HostHelp, VersionNamesTheToolAndThePlugIn)
{
    const auto run = runHost({"--version"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.startsWith("mirl-host 1.0.0\n")) << run.output;
    EXPECT_TRUE(run.output.contains("Mirl Compressor 1.0.0 by Tolvane")) << run.output;
}

// The options the README's section for a command lists, as "| `--option VALUE` |" rows.
std::set<juce::String> documentedOptions(const juce::StringArray& readme, const juce::String& heading)
{
    std::set<juce::String> options;
    const int start = readme.indexOf(heading);
    if (start < 0)
        return {"(no section " + heading + ")"};
    for (int i = start + 1; i < readme.size() && !readme[i].startsWith("#"); ++i)
        if (readme[i].startsWith("| `-"))
        {
            const auto cell =
                readme[i].fromFirstOccurrenceOf("`", false, false).upToFirstOccurrenceOf("`", false, false);
            options.insert(cell.upToFirstOccurrenceOf(" ", false, false));
        }
    return options;
}

TEST_F(HostHelp, TheReadmeDocumentsEveryCommandAndOptionThatExistsAndNoOther)
{
    const auto readme = juce::StringArray::fromLines(
        juce::File(MIRL_SOURCE_DIR).getChildFile("README.md").loadFileAsString());
    for (const auto& command : commandTable())
    {
        SCOPED_TRACE(command.name);
        std::set<juce::String> options;
        for (const auto& o : command.options)
            options.insert(o.name);
        EXPECT_EQ(documentedOptions(readme, "#### `mirl-host " + juce::String(command.name) + "`"), options);
    }
    std::set<juce::String> global;
    for (const auto& o : mirl::host::globalOptions())
        global.insert(o.name);
    EXPECT_EQ(documentedOptions(readme, "#### `mirl-host`"), global);
}
} // namespace
