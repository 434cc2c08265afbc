/*
 * Runs the host's `render` command over several inputs with `--out-dir` and checks the exit code,
 * the printed text and the files written. SetUp fills `in` with three readable WAV files and one
 * that is not audio, so a batch over all four ends with exit code 1 even when the rest goes well.
 * `batch` builds the command line that two of the tests extend with their own options. The clash
 * test spells out its commands and expects exit code 2 with no output folder made.
 */
#include "HostTest.h"

namespace
{
using mirl::test::runHost;

class HostBatchRender : public mirl::test::HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        ASSERT_TRUE(file("in").createDirectory());
        writeNoiseInto("in/a.wav", 30000);
        writeSine("in/b.wav", -3.0, 200.0, 1.5);
        // One channel, 44.1 kHz and 16 bits, so the batch mixes sample formats and a job cannot
        // reuse the settings of the file before it.
        writeSine("in/mono.wav", -9.0, 440.0, 0.7, 1, 44100.0, 16);
        ASSERT_TRUE(file("in/broken.wav").replaceWithText("not audio"));
    }

    void writeNoiseInto(const char* name, int samples) const
    {
        const auto noise = writeNoise("noise.wav", samples);
        ASSERT_TRUE(noise.moveFileTo(file(name)));
    }

    juce::StringArray batch(const char* outDir, const juce::StringArray& extra) const
    {
        juce::StringArray args{"render"};
        for (const char* name : {"in/a.wav", "in/b.wav", "in/broken.wav", "in/mono.wav"})
            args.add(path(name));
        args.addArray({"--out-dir", path(outDir), "--set", "mode=FET", "--set", "threshold=-30"});
        args.addArray(extra);
        return args;
    }

    // The inputs that must render; broken.wav is left out because it has no output to compare.
    const juce::StringArray good{"a.wav", "b.wav", "mono.wav"};
};

TEST_F(HostBatchRender, OutputsMatchSingleRendersWhateverTheJobsAndABrokenFileFailsAlone)
{
    // The job count also names the output folder, so the results of both runs stay side by side
    // for the comparison below.
    for (const char* jobs : {"1", "8"})
    {
        SCOPED_TRACE(jobs);
        const auto run = runHost(batch(jobs, {"--jobs", jobs}));
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(run.output.contains("broken.wav  failed: not a readable WAV file")) << run.output;
        EXPECT_TRUE(run.output.contains("Total: 4 files, 3 rendered, 1 failed")) << run.output;
        EXPECT_FALSE(file(jobs).getChildFile("broken.wav").exists());
    }
    for (const auto& name : good)
    {
        SCOPED_TRACE(name);
        // The same settings as in `batch`; `--overwrite` is needed because single.wav is reused
        // for each name.
        const auto single =
            runHost({"render", file("in").getChildFile(name).getFullPathName(), path("single.wav"), "--set",
                     "mode=FET", "--set", "threshold=-30", "--overwrite"});
        ASSERT_EQ(single.exitCode, 0) << single.output;
        EXPECT_TRUE(file("1").getChildFile(name).hasIdenticalContentTo(file("single.wav")));
        EXPECT_TRUE(file("8").getChildFile(name).hasIdenticalContentTo(file("single.wav")));
    }
}

TEST_F(HostBatchRender, AnExistingOutputIsKeptUnlessOverwriteIsGiven)
{
    ASSERT_TRUE(file("out").createDirectory());
    ASSERT_TRUE(file("out/b.wav").replaceWithText("an earlier take"));
    const auto kept = runHost(batch("out", {}));
    // broken.wav alone already gives exit code 1, so the message and the kept text below are what
    // prove that b.wav was refused.
    EXPECT_EQ(kept.exitCode, 1) << kept.output;
    EXPECT_TRUE(kept.output.contains("b.wav exists; --overwrite replaces it")) << kept.output;
    EXPECT_EQ(file("out/b.wav").loadFileAsString(), "an earlier take");
    EXPECT_TRUE(file("out/a.wav").existsAsFile());

    const auto replaced = runHost(batch("out", {"--overwrite"}));
    EXPECT_TRUE(replaced.output.contains("Total: 4 files, 3 rendered, 1 failed")) << replaced.output;
    // b.wav lasts 1.5 s, and 1.5 * 48000 = 72000 frames, so the earlier text has given way to a
    // whole render.
    EXPECT_EQ(mirl::test::readWav(file("out/b.wav")).samples.getNumSamples(), 72000);
}

TEST_F(HostBatchRender, PathsThatClashAreRefusedBeforeAnyWork)
{
    ASSERT_TRUE(file("other").createDirectory());
    writeSine("other/a.wav", -3.0, 200.0, 0.2);
    struct Case
    {
        const char* label;
        juce::StringArray args;
        const char* mentions;
    };
    const Case cases[] = {
        {"outputs into the input folder",
         {"render", path("in/a.wav"), "--out-dir", path("in")},
         "would overwrite"},
        {"two inputs of one name",
         {"render", path("in/a.wav"), path("other/a.wav"), "--out-dir", path("out")},
         "are the same file"},
        {"a picture for many files",
         {"render", path("in/a.wav"), "--out-dir", path("out"), "--plot", path("p.png")},
         "single input"},
        {"jobs without a folder", {"render", path("in/a.wav"), path("x.wav"), "--jobs", "2"}, "--out-dir"},
        {"no jobs", {"render", path("in/a.wav"), "--out-dir", path("out"), "--jobs", "0"}, "--jobs"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto run = runHost(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        // The refusal comes before the output folder is created, not just before the first file is
        // written.
        EXPECT_FALSE(file("out").exists());
    }
}
} // namespace
