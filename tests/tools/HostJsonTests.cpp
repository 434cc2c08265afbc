/*
 * Runs mirl-host with --json and checks that stdout carries one parseable document while the human
 * summary goes to stderr; runHostSplit keeps the two streams apart. Successful renders are checked
 * by rebuilding the summary's lines from the document's figures, so the two accounts cannot drift
 * apart. The later tests cover a batch with one bad file, runs that are refused, and a stdout that
 * cannot be written.
 */
#include "HostTest.h"
#include "base/Json.h"

namespace
{
using mirl::host::Json;
using mirl::test::runHostSplit;

using HostJson = mirl::test::HostTest;

// The human line that starts with `label`, up to its end.
juce::String lineAfter(const juce::String& text, const juce::String& label)
{
    // The label itself is left out of the result. A label that is not found gives an empty string,
    // so the comparison in the test then fails instead of matching something else.
    return text.fromFirstOccurrenceOf(label, false, false).upToFirstOccurrenceOf("\n", false, false);
}

// Rebuilds the summary's wording for one entry of the document, rounding to one decimal as the
// summary does: a peakDbfs of -3.04 becomes "peak -3.0 dBFS".
juce::String levels(const Json& l)
{
    return "peak " + juce::String(l["peakDbfs"].get<double>(), 1) + " dBFS, RMS " +
           juce::String(l["rmsDbfs"].get<double>(), 1) + " dBFS";
}

TEST_F(HostJson, RenderPrintsOneDocumentWhoseFiguresAreTheOnesTheSummaryPrints)
{
    // Half a second at 48 kHz gives the 24000 frames expected below. The +3 dBFS level and the +12
    // dB of makeup push the 24-bit output into clipping, and --plot-width without --plot provokes
    // the second warning.
    const auto in = writeSine("in.wav", 3.0, 440.0, 0.5);
    const auto run = runHostSplit({"render", in.getFullPathName(), path("out.wav"), "--json", "--set",
                                   "threshold=-30", "--set", "makeup=+12 dB", "--plot-width", "800"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = Json::parse(run.out.toStdString());
    EXPECT_EQ(doc["files"]["input"], in.getFullPathName().toStdString());
    EXPECT_EQ(doc["files"]["output"], path("out.wav").toStdString());
    EXPECT_TRUE(doc["files"]["plot"].is_null());
    EXPECT_EQ(doc["frames"], 24000);
    EXPECT_EQ(doc["sampleRate"], 48000.0);
    EXPECT_EQ(doc["bitsPerSample"], 24);

    EXPECT_TRUE(run.err.contains("Rendered in.wav -> " + path("out.wav"))) << run.err;
    // The labels include the padding up to the value column, so these comparisons pin the
    // summary's alignment as well as its figures.
    EXPECT_EQ(lineAfter(run.err, "Latency:        "),
              juce::String(doc["latencySamples"].get<int>()) + " samples (compensated)");
    const auto& gr = doc["gainReduction"];
    EXPECT_GT(gr["maxDb"].get<double>(), 10.0);
    EXPECT_EQ(lineAfter(run.err, "Gain reduction: "), "mean " + juce::String(gr["meanDb"].get<double>(), 2) +
                                                          " dB, max " +
                                                          juce::String(gr["maxDb"].get<double>(), 2) + " dB");
    EXPECT_EQ(lineAfter(run.err, "Input:          "), levels(doc["input"]));
    EXPECT_EQ(lineAfter(run.err, "Output:         "), levels(doc["output"]));
    EXPECT_GT(doc["clippedSamples"].get<int>(), 0) << "+3 dBFS in, 24-bit out";
    EXPECT_EQ(lineAfter(run.err, "Clipped:        "),
              juce::String(doc["clippedSamples"].get<int>()) + " samples");
    const auto warnings = doc["warnings"].dump();
    EXPECT_TRUE(juce::String(warnings).contains("--plot-width has no effect without --plot")) << warnings;
    EXPECT_TRUE(juce::String(warnings).contains("clipped in the 24-bit output")) << warnings;
}

TEST_F(HostJson, ABatchPrintsEveryFileAndTheTotalAsOneDocument)
{
    // The inputs are written to the test's folder first and then moved into a subfolder, so that
    // the output path checked below can only come from --out-dir and the file's name.
    ASSERT_TRUE(file("in").createDirectory());
    writeSine("a.wav", -6.0, 200.0, 0.4);
    writeSine("b.wav", -20.0, 200.0, 0.2);
    ASSERT_TRUE(file("a.wav").moveFileTo(file("in/a.wav")));
    ASSERT_TRUE(file("b.wav").moveFileTo(file("in/b.wav")));
    ASSERT_TRUE(file("in/broken.wav").replaceWithText("not audio"));
    const auto run = runHostSplit({"render", path("in/a.wav"), path("in/b.wav"), path("in/broken.wav"),
                                   "--out-dir", path("out"), "--json", "--jobs", "2"});
    // One file that fails does not stop the batch: the other two are still rendered and the run
    // ends with 1, where a run refused from the start ends with 2.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto doc = Json::parse(run.out.toStdString());
    ASSERT_EQ(doc["files"].size(), 3u);
    // Entries are looked up by their place on the command line, which must hold even though two
    // jobs may finish in another order.
    EXPECT_EQ(doc["files"][0]["status"], "rendered");
    EXPECT_EQ(doc["files"][0]["files"]["output"], file("out/a.wav").getFullPathName().toStdString());
    // The second file lasts 0.2 s, which is 9600 frames at 48 kHz.
    EXPECT_EQ(doc["files"][1]["frames"], 9600);
    EXPECT_EQ(doc["files"][2]["status"], "failed");
    EXPECT_TRUE(juce::String(doc["files"][2]["error"].get<std::string>()).contains("not a readable WAV"));
    EXPECT_EQ(doc["total"]["rendered"], 2);
    EXPECT_EQ(doc["total"]["failed"], 1);
    EXPECT_EQ(doc["total"]["jobs"], 2);
    // Only the rendered files count: 0.4 s and 0.2 s make 0.6 s, and the broken file adds nothing.
    EXPECT_NEAR(doc["total"]["audioSeconds"].get<double>(), 0.6, 1e-9);
    EXPECT_TRUE(run.err.contains("Total: 3 files, 2 rendered, 1 failed")) << run.err;
    EXPECT_TRUE(
        run.err.contains((juce::String(doc["files"][0]["gainReduction"]["maxDb"].get<double>(), 2) + " dB")))
        << run.err;
}
} // namespace

// A script that reads stdout must get a document even when nothing was rendered, with the reason
// in "error" and the same exit code that the process returns.
TEST_F(HostJson, ARunThatIsRefusedOrFailsStillPrintsOneDocument)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    ASSERT_TRUE(file("taken.wav").replaceWithText("an earlier take"));
    struct Case
    {
        const char* label;
        juce::StringArray args;
        int exitCode;
        const char* error;
    };
    const Case cases[] = {
        {"a missing input", {"render", path("missing.wav"), path("out.wav"), "--json"}, 2, "no such file"},
        {"an unknown option",
         {"render", in.getFullPathName(), path("out.wav"), "--json", "--loud"},
         2,
         "unknown option --loud"},
        {"an output that exists",
         {"render", in.getFullPathName(), path("taken.wav"), "--json", "--bpm", "90"},
         2,
         "exists; --overwrite replaces it"},
        {"a bundle that does not load",
         {"params", "--json", "--bundle", path("missing.vst3")},
         2,
         "missing.vst3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto run = runHostSplit(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Parsing without exceptions yields a value that is no object when stdout is not JSON, so
        // the assertion below can print both streams instead of the test ending in a throw.
        const auto doc = Json::parse(run.out.toStdString(), nullptr, false);
        ASSERT_TRUE(doc.is_object()) << "stdout: " << run.out << "\nstderr: " << run.err;
        EXPECT_TRUE(juce::String(doc["error"].get<std::string>()).contains(c.error)) << run.out;
        EXPECT_EQ(doc["exitCode"], c.exitCode);
        // The list of warnings is present on failure too, so a reader need not test for it first.
        EXPECT_TRUE(doc["warnings"].is_array());
    }
}

TEST_F(HostJson, AResultThatCannotBeWrittenToStdoutFailsTheRun)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    for (const juce::StringArray& args :
         {juce::StringArray{"render", in.getFullPathName(), path("out.wav"), "--json", "--overwrite"},
          juce::StringArray{"params", "--json"}})
    {
        SCOPED_TRACE(args.joinIntoString(" "));
        // The shell sends stdout to /dev/full, where every write fails for lack of space. The
        // host's path becomes $0 and its arguments $@, which spares them any quoting, and exec
        // puts the host in the shell's place so that the exit code seen is its own.
        juce::StringArray command{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", MIRL_HOST_EXECUTABLE};
        command.addArray(args);
        const auto run = mirl::test::runCommand(command);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(run.output.contains("could not write the results to stdout")) << run.output;
    }
}
