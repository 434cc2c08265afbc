/*
 * Drives the mirl-host command line through runHost and compares exit codes, printed text and
 * written files with what commandTable, globalOptions and findOption state. The help and README
 * tests loop over those tables, so an added command or option is checked without touching the
 * loops, while the usage errors are a handwritten list. Default values are read back out of the
 * help data by defaultOf and measured on real output files. The README is parsed into sets of
 * option names by documentedOptions and compared with the same tables.
 */
#include "HostTest.h"
#include "SnapshotTap.h"
#include "cli/CommandTable.h"

#include <juce_graphics/juce_graphics.h>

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
        // This output is the reference for the rest of the pass: the flag forms below must
        // reproduce it exactly, so its content is only examined here. ASSERT ends the whole test,
        // since later comparisons mean nothing without it.
        const auto viaHelp = runHost({"help", command.name});
        ASSERT_EQ(viaHelp.exitCode, 0) << viaHelp.output;
        EXPECT_TRUE(viaHelp.output.contains("usage: mirl-host " + juce::String(command.usage[0])))
            << viaHelp.output;
        for (const auto& option : command.options)
        {
            // The space after the name keeps a longer option from standing in for a shorter one: "
            // --plot " is not found in a line that lists only --plot-width.
            EXPECT_TRUE(viaHelp.output.contains(juce::String("  ") + option.name + " ")) << option.name;
            // Only the first word of the example is looked for, or all of it when it has no space.
            // The text is decoded as UTF-8 because juce::String's plain char constructor expects
            // ASCII.
            EXPECT_TRUE(viaHelp.output.contains(
                juce::String::fromUTF8(option.example).upToFirstOccurrenceOf(" ", false, false)))
                << option.name;
        }
        // Checked in both directions: a command without options must not print a default at all.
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
        // No step in this test should write anything, so the count stays at zero through every
        // pass. A command that took picture.png as its output would raise it.
        EXPECT_EQ(filesInFolder(), 0);
    }
}

TEST_F(HostHelp, TheOverviewListsEveryCommandAndTheGlobalOptions)
{
    // The first element names its type so that the list deduces as StringArray; the bare braces
    // after it then convert.
    for (const juce::StringArray& args : {juce::StringArray{"--help"}, {"-h"}, {"help"}})
    {
        SCOPED_TRACE(args[0]);
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // Pins the column layout too: "render" is followed by six spaces to fill twelve columns.
        // paddedRight never shortens, so a name of twelve or more characters would run straight
        // into its summary.
        for (const auto& command : commandTable())
            EXPECT_TRUE(
                run.output.contains("  " + juce::String(command.name).paddedRight(' ', 12) + command.summary))
                << command.name;
        for (const auto& option : mirl::host::globalOptions())
            EXPECT_TRUE(run.output.contains(option.name)) << option.name;
    }
    // No arguments at all still prints the command list, but counts as a usage error rather than a
    // request for help.
    const auto bare = runHost({});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_TRUE(bare.output.contains("commands:")) << bare.output;
}

TEST_F(HostHelp, EveryUsageErrorExitsWithTwoAndEndsWithTheLineNamingTheHelp)
{
    // A real input file lets the render cases get past a missing input and fail for the reason
    // they name. It is also the single file the count at the end of each case expects.
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    const auto wav = path("out.wav"), png = path("out.png");
    struct Case
    {
        // Passed to helpLine to get the expected last line. It is empty where the error belongs to
        // no one command, as with {"help", "mix"}.
        const char* command;
        juce::StringArray args;
        // A fragment of the message, searched for in the next to last line of output.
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
        {"render", {"render", in.getFullPathName(), wav, "--set", "mode=5"}, "'5' is not a choice of Mode"},
        {"render",
         {"render", in.getFullPathName(), wav, "--set", "loudness=3"},
         "unknown parameter 'loudness'"},
        {"render",
         {"render", in.getFullPathName(), "--out-dir", path("out"), "--set", "release=3 s"},
         "outside the range of Release"},
        {"generate", {"generate"}, "expected drums or sine"},
        {"generate", {"generate", "noise", wav}, "expected drums or sine"},
        {"generate", {"generate", "sine", wav, "--seconds"}, "--seconds needs a value"},
        {"generate", {"generate", "sine", wav, "--volume", "3"}, "unknown option --volume"},
        {"curve", {"curve"}, "expected one output picture"},
        {"curve", {"curve", png, "--width", "10"}, "--width must be"},
        {"curve", {"curve", png, "--mode"}, "--mode needs a value"},
        {"curve", {"curve", png, "--mode", "JAZZ"}, "not a choice of Mode"},
        {"snapshot", {"snapshot"}, "expected one output file"},
        {"snapshot", {"snapshot", png, "--page", "side"}, "--page must be main or setup"},
        {"snapshot", {"snapshot", png, "--time-signature", "4"}, "--time-signature expects N/D"},
        {"snapshot", {"snapshot", png, "--set", "oversampling=8x"}, "not a choice of Quality"},
        {"", {"help", "render", "curve"}, "help takes one command"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        const auto run = runHost(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        // Trailing line breaks are trimmed first, so the last element is the last line with text
        // in it.
        const auto lines = juce::StringArray::fromLines(run.output.trimEnd());
        // The checks below index the last two lines, so fewer than two ends the test here.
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
    // The line break in the expected text pins the whole first line; a suffix after the version
    // would fail. These version texts are literals and must change together with the tool's.
    EXPECT_TRUE(run.output.startsWith("mirl-host 1.0.0\n")) << run.output;
    EXPECT_TRUE(run.output.contains("Mirl Compressor 1.0.0 by Tolvane")) << run.output;
}

double defaultOf(const char* command, const char* option)
{
    // getDoubleValue reads the leading number and ignores what follows, so "-12 dB" would give -12
    // and text without a number gives 0. A default must therefore start with its number, in the
    // unit the caller compares. Both names must exist in the tables, as both lookups are
    // dereferenced.
    return juce::String(mirl::host::findOption(*mirl::host::findCommand(command), option)->defaultText)
        .getDoubleValue();
}

TEST_F(HostHelp, TheDefaultsHelpStatesAreTheOnesARunUses)
{
    // Every run in this test leaves out the options being measured, so the defaults apply. This
    // file is also the input of the render below, so it has to come first.
    ASSERT_EQ(runHost({"generate", "sine", path("sine.wav")}).exitCode, 0);
    const auto sine = mirl::test::readWav(file("sine.wav"));
    EXPECT_EQ(sine.sampleRate, defaultOf("generate", "--rate"));
    EXPECT_EQ(sine.samples.getNumChannels(), (int)defaultOf("generate", "--channels"));
    EXPECT_EQ(sine.samples.getNumSamples(), (int)(defaultOf("generate", "--seconds") * sine.sampleRate));
    // The peak over all channels is converted to decibels; 0.01 dB allows an amplitude error of
    // roughly 0.1 percent.
    EXPECT_NEAR(juce::Decibels::gainToDecibels(sine.samples.getMagnitude(0, sine.samples.getNumSamples())),
                defaultOf("generate", "--level"), 0.01);
    // One period of the default frequency: the sine crosses zero upwards once per 48 samples at 1 kHz.
    const int period = (int)std::lround(sine.sampleRate / defaultOf("generate", "--freq"));
    // With a period of 48, sample 47 is about -0.13 of the peak, sample 48 is the crossing and
    // sample 49 about +0.13. This counts on the sine starting at phase zero.
    EXPECT_LT(sine.samples.getSample(0, period - 1), 0.0f);
    EXPECT_GE(sine.samples.getSample(0, period), 0.0f);
    EXPECT_GT(sine.samples.getSample(0, period + 1), 0.0f);

    ASSERT_EQ(runHost({"render", path("sine.wav"), path("out.wav"), "--plot", path("plot.png")}).exitCode, 0);
    const auto plot = juce::ImageFileFormat::loadFrom(file("plot.png"));
    EXPECT_EQ(plot.getWidth(), (int)defaultOf("render", "--plot-width"));
    EXPECT_EQ(plot.getHeight(), (int)defaultOf("render", "--plot-height"));

    ASSERT_EQ(runHost({"curve", path("curve.png")}).exitCode, 0);
    const auto curve = juce::ImageFileFormat::loadFrom(file("curve.png"));
    EXPECT_EQ(curve.getWidth(), (int)defaultOf("curve", "--width"));
    EXPECT_EQ(curve.getHeight(), (int)defaultOf("curve", "--height"));

    // The picture is measured in output pixels, so the default width is multiplied by the default
    // scale before the result is cut to an integer.
    ASSERT_EQ(runHost({"snapshot", path("panel.png")}).exitCode, 0);
    EXPECT_EQ(juce::ImageFileFormat::loadFrom(file("panel.png")).getWidth(),
              (int)(defaultOf("snapshot", "--width") * defaultOf("snapshot", "--scale")));
}

// The window widths snapshot's help states are the ones the editor takes: both ends open, one pixel beyond
// either is refused with the same range.
TEST_F(HostHelp, TheWidthsSnapshotHelpStatesAreTheOnesTheEditorTakes)
{
    const auto* width = mirl::host::findOption(*mirl::host::findCommand("snapshot"), "--width");
    ASSERT_NE(width, nullptr);
    // The same "min to max" text is searched for in the help and in the refusal, so both have to
    // word the range this way.
    const auto range = juce::String(mirl::editorMinWidth) + " to " + juce::String(mirl::editorMaxWidth);
    EXPECT_TRUE(juce::String(width->meaning).contains(range)) << width->meaning;
    for (const int w : {mirl::editorMinWidth, mirl::editorMaxWidth})
    {
        // Both passes write panel.png, so the second needs --overwrite. No --scale is given, and
        // the width check relies on one output pixel per unit of width.
        const auto run = runHost({"snapshot", path("panel.png"), "--width", juce::String(w), "--overwrite"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(juce::ImageFileFormat::loadFrom(file("panel.png")).getWidth(), w);
    }
    for (const int w : {mirl::editorMinWidth - 1, mirl::editorMaxWidth + 1})
    {
        const auto run = runHost({"snapshot", path("refused.png"), "--width", juce::String(w)});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(range)) << run.output;
    }
}

// The options the README's section for a command lists, as "| `--option VALUE` |" rows.
std::set<juce::String> documentedOptions(const juce::StringArray& readme, const juce::String& heading)
{
    std::set<juce::String> options;
    // The heading must equal a whole line of the README; extra text or a trailing space makes it
    // not found.
    const int start = readme.indexOf(heading);
    // An entry that is no option name makes the comparison fail even for a command without
    // options, and the failure prints the heading that was sought.
    if (start < 0)
        return {"(no section " + heading + ")"};
    // The section ends at the next line starting with "#", whatever its heading level.
    for (int i = start + 1; i < readme.size() && !readme[i].startsWith("#"); ++i)
        if (readme[i].startsWith("| `-"))
        {
            // A row starting "| `--width PX` |" yields "--width PX" here and "--width" below; an
            // option without a value has no space and is kept whole.
            const auto cell =
                readme[i].fromFirstOccurrenceOf("`", false, false).upToFirstOccurrenceOf("`", false, false);
            options.insert(cell.upToFirstOccurrenceOf(" ", false, false));
        }
    return options;
}

TEST_F(HostHelp, TheReadmeDocumentsEveryCommandAndOptionThatExistsAndNoOther)
{
    // The README is read from the source tree when the test runs. If it can't be read the text is
    // empty, and each comparison reports its section as absent.
    const auto readme = juce::StringArray::fromLines(
        juce::File(MIRL_SOURCE_DIR).getChildFile("README.md").loadFileAsString());
    for (const auto& command : commandTable())
    {
        SCOPED_TRACE(command.name);
        std::set<juce::String> options;
        for (const auto& o : command.options)
            options.insert(o.name);
        // Set equality catches both an undocumented option and a documented one that no longer
        // exists; row order and repeats don't matter.
        EXPECT_EQ(documentedOptions(readme, "#### `mirl-host " + juce::String(command.name) + "`"), options);
    }
    std::set<juce::String> global;
    for (const auto& o : mirl::host::globalOptions())
        global.insert(o.name);
    // The closing backtick right after mirl-host sets this heading apart from those of the
    // commands.
    EXPECT_EQ(documentedOptions(readme, "#### `mirl-host`"), global);
}
} // namespace
