/*
 * Runs the command-line host's render command, and at the end snapshot, curve and generate, and
 * judges the result from outside: by exit code, printed text and the files left on disk. The
 * fixture supplies a working folder and writers for sine and noise inputs. A test passes their
 * paths to runHost, then reads the output back and sets it against the input or against another
 * render. Exit code 0 is expected for success and 2 for a refused request. The file counts hold
 * only while the folder contains just what the test itself put there, so loops clean up between
 * cases.
 */
#include "HostTest.h"
#include "cli/CommandTable.h"

#include <gtest/gtest.h>

namespace
{
using mirl::test::runHost;

using HostRenderTest = mirl::test::HostTest;
using mirl::test::readWav;

// A sine 12 dB over a 4:1 threshold should come out 12 / 4 = 3 dB over it, which is 9 dB down. The
// zero knee puts the corner of the curve exactly at the threshold, so this arithmetic holds
// without a correction.
TEST_F(HostRenderTest, SteadySineTwelveDbOverTheEffectiveThresholdComesOutNineDbDown)
{
    struct Case
    {
        const char* label;
        const char* mode;
        const char* quality;
        double sinePeakDb; // 12 dB above the mode's effective threshold at -18 dB, 4:1
    };
    // BUS effectively starts at -20 dB, so its sine is 2 dB quieter to stay 12 dB over. At -6 dB
    // it would be 14 dB over and lose 10.5 dB, far outside the 0.1 dB tolerance.
    const Case cases[] = {{"CLEAN, Performance", "CLEAN", "Performance", -6.0},
                          {"BUS, High Quality (works 2 dB lower)", "BUS", "High Quality", -8.0},
                          {"FET, High Quality 4x", "FET", "High Quality 4x", -6.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto in = writeSine("in.wav", c.sinePeakDb);
        // The cases share one output name, so --overwrite is needed from the second case on.
        const auto run =
            runHost({"render", in.getFullPathName(), file("out.wav").getFullPathName(), "--set",
                     juce::String("mode=") + c.mode, "--set", juce::String("oversampling=") + c.quality,
                     "--set", "threshold=-18", "--set", "ratio=4", "--set", "knee=0", "--set", "colour=0",
                     "--set", "release=500 ms", "--overwrite"});
        // Stops here on failure, because the readings below need a freshly written output.
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.output.contains("Gain reduction: mean")) << run.output;
        const int settled = 48000; // judge the second second
        // Taking the difference of two RMS levels cancels the gap between a sine's peak and its
        // RMS, so the result is the gain change alone. Both files skip the same opening samples,
        // which keeps the attack out of the average.
        EXPECT_NEAR(rmsDb(readWav(file("out.wav")), settled) - rmsDb(readWav(in), settled), -9.0, 0.1);
    }
}

// The input lies 10 dB under the threshold of -30 dB and the key 24 dB over it. The input alone
// therefore causes no reduction, and a drop in level can only come from the key.
TEST_F(HostRenderTest, SidechainFileKeysTheCompressorWithExternalKey)
{
    const auto in = writeSine("quiet.wav", -40.0, 440.0, 1.0);
    // The last argument makes the key mono, so this also covers a one-channel sidechain.
    const auto key = writeSine("key.wav", -6.0, 440.0, 1.0, 1);
    for (const char* extKey : {"On", "Off"})
    {
        SCOPED_TRACE(extKey);
        // The sidechain file is given in both passes, so extkey is the only difference between
        // them. The tempo and time signature just have to be accepted; nothing below measures an
        // effect of theirs.
        const auto run = runHost({"render", in.getFullPathName(), file("out.wav").getFullPathName(),
                                  "--sidechain", key.getFullPathName(), "--set",
                                  juce::String("extkey=") + extKey, "--set", "threshold=-30", "--set",
                                  "colour=0", "--bpm", "96", "--time-signature", "6/8", "--overwrite"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const double changeDb = rmsDb(readWav(file("out.wav")), 24000) - rmsDb(readWav(in), 24000);
        // The ratio is left at its default, so the keyed pass only sets a bound on the drop. The
        // unkeyed pass can be exact: the level must not move.
        if (juce::String(extKey) == "On")
            EXPECT_LT(changeDb, -10.0);
        else
            EXPECT_NEAR(changeDb, 0.0, 0.1);
    }
}

// The plug-in reports a delay even when bypassed, and the host has to take it out again. Noise
// shows this well, because a shift of a single sample would make nearly every comparison fail.
TEST_F(HostRenderTest, BypassedOutputLinesUpSampleExactlyWithTheInput)
{
    const auto in = writeNoise("in.wav", 20000);
    for (const char* quality : {"High Quality", "High Quality 4x"})
    {
        SCOPED_TRACE(quality);
        // 333 does not divide 20000 (60 blocks cover 19980), so the length of the file does not
        // fall on a block boundary.
        const auto run = runHost({"render", in.getFullPathName(), file("out.wav").getFullPathName(), "--set",
                                  "bypass=On", "--set", juce::String("oversampling=") + quality, "--set",
                                  "lookahead=5", "--block", "333", "--overwrite"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.output.contains("Latency:        24")) << run.output; // 243 or 244 samples
        const auto a = readWav(in), b = readWav(file("out.wav"));
        // The loop below indexes both files by the length of the first, so the lengths must agree
        // before it runs.
        ASSERT_EQ(b.samples.getNumSamples(), a.samples.getNumSamples());
        // Counting mismatches gives one failure with a total instead of up to 40000 separate ones.
        // The comparison is exact, with no tolerance.
        int mismatches = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.samples.getNumSamples(); ++i)
                mismatches += a.samples.getSample(c, i) != b.samples.getSample(c, i);
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(HostRenderTest, OutputKeepsRateChannelsAndDepthOrFloatOnRequest)
{
    // Half a second at 44100 Hz is the 22050 samples expected below.
    const auto in = writeSine("mono.wav", -12.0, 440.0, 0.5, 1, 44100.0, 16);
    ASSERT_EQ(runHost({"render", in.getFullPathName(), file("out.wav").getFullPathName()}).exitCode, 0);
    const auto out = readWav(file("out.wav"));
    EXPECT_EQ(out.samples.getNumChannels(), 1);
    EXPECT_EQ(out.sampleRate, 44100.0);
    EXPECT_EQ(out.bitsPerSample, 16);
    EXPECT_EQ(out.samples.getNumSamples(), 22050);

    // This goes to a second file name, so no --overwrite is needed, and the 16-bit source shows
    // that --float overrides the kept depth.
    ASSERT_EQ(
        runHost({"render", in.getFullPathName(), file("float.wav").getFullPathName(), "--float"}).exitCode,
        0);
    const auto floatOut = readWav(file("float.wav"));
    EXPECT_EQ(floatOut.bitsPerSample, 32);
    // 32 bits could also mean integer samples, so the format flag is checked as well.
    EXPECT_TRUE(floatOut.floatingPoint);
}

// Three renders of one input: a with settings, b from the state that a saved, c with neither. That
// a equals b shows the state carries the settings. That a differs from c shows the settings change
// the sound, without which the first check would prove nothing. Comparing whole files relies on
// equal renders giving equal bytes.
TEST_F(HostRenderTest, SavedStateRendersLikeTheSettingsItCameFrom)
{
    const auto in = writeNoise("in.wav", 30000);
    const auto state = file("state.bin");
    ASSERT_EQ(runHost({"render", in.getFullPathName(), file("a.wav").getFullPathName(), "--set",
                       "threshold=-30", "--set", "mode=FET", "--save-state", state.getFullPathName()})
                  .exitCode,
              0);
    ASSERT_TRUE(state.existsAsFile());
    ASSERT_EQ(runHost({"render", in.getFullPathName(), file("b.wav").getFullPathName(), "--state",
                       state.getFullPathName()})
                  .exitCode,
              0);
    ASSERT_EQ(runHost({"render", in.getFullPathName(), file("c.wav").getFullPathName()}).exitCode, 0);
    EXPECT_TRUE(file("a.wav").hasIdenticalContentTo(file("b.wav")));
    EXPECT_FALSE(file("a.wav").hasIdenticalContentTo(file("c.wav")));
}

TEST_F(HostRenderTest, BadInputIsRefusedWithExitCodeTwoAndNoOutput)
{
    const auto in = writeSine("in.wav", -6.0, 1000.0, 0.2);
    // The name ends in .wav, so the refusal has to come from the content.
    const auto notAudio = file("notes.wav");
    ASSERT_TRUE(notAudio.replaceWithText("these are not samples"));
    const auto out = file("out.wav").getFullPathName();
    struct Case
    {
        const char* label;
        juce::StringArray args;
        // A fragment the message must contain, so its remaining wording can change freely.
        const char* mentions;
    };
    const Case cases[] = {
        {"missing input", {"render", file("missing.wav").getFullPathName(), out}, "no such file"},
        {"not audio", {"render", notAudio.getFullPathName(), out}, "not a readable"},
        {"unknown parameter",
         {"render", in.getFullPathName(), out, "--set", "tresh=-20"},
         "the IDs are mode, threshold"},
        {"value out of range",
         {"render", in.getFullPathName(), out, "--set", "threshold=+10"},
         "outside the range"},
        {"unknown name", {"render", in.getFullPathName(), out, "--set", "mode=JAZZ"}, "not a choice of Mode"},
        {"step off the end",
         {"render", in.getFullPathName(), out, "--set", "duckshape=12"},
         "not a choice of Duck Shape"},
        {"output is the input",
         {"render", in.getFullPathName(), in.getFullPathName()},
         "overwrite the input"},
        {"missing sidechain",
         {"render", in.getFullPathName(), out, "--sidechain", "nope.wav"},
         "no such file"},
        {"missing state", {"render", in.getFullPathName(), out, "--state", "nope.bin"}, "state file"},
        {"bad option value", {"render", in.getFullPathName(), out, "--block", "0"}, "--block"},
        {"unknown option", {"render", in.getFullPathName(), out, "--loud"}, "unknown option"},
        {"wrong output type",
         {"render", in.getFullPathName(), file("out.mp3").getFullPathName()},
         "writes lossless audio"},
    };
    // One case names the input as its own output, so the samples are kept here for comparison
    // after the loop.
    const auto inputBefore = readWav(in).samples;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto run = runHost(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        EXPECT_TRUE(run.output.startsWith("mirl-host: ")) << run.output;
        auto lines = juce::StringArray::fromLines(run.output.trim());
        // The help line comes from the command table itself, so this keeps working when its text
        // changes. It is taken out where present, and a single message line must remain.
        lines.removeString(mirl::host::helpLine("render"));
        EXPECT_EQ(lines.size(), 1) << "one line expected, and the help line after a usage error";
        EXPECT_FALSE(file("out.wav").exists());
        // The two files are in.wav and notes.wav. The count also catches an out.mp3 or a temporary
        // file left behind.
        EXPECT_EQ(filesInFolder(), 2) << "no stray files";
    }
    // Compares the peak over all channels before and after the refused runs.
    const auto inputAfter = readWav(in).samples;
    EXPECT_EQ(juce::AudioBuffer<float>(inputAfter).getMagnitude(0, inputAfter.getNumSamples()),
              juce::AudioBuffer<float>(inputBefore).getMagnitude(0, inputBefore.getNumSamples()));
}

TEST_F(HostRenderTest, AFailedRenderLeavesAnExistingOutputAlone)
{
    const auto in = writeSine("in.wav", -6.0, 1000.0, 0.2);
    const auto out = file("out.wav");
    ASSERT_TRUE(out.replaceWithText("an earlier take"));
    // --overwrite permits replacing the file, so only the bad ratio stands in the way. It must be
    // found before the output is touched.
    EXPECT_EQ(
        runHost({"render", in.getFullPathName(), out.getFullPathName(), "--set", "ratio=fast", "--overwrite"})
            .exitCode,
        2);
    EXPECT_EQ(out.loadFileAsString(), "an earlier take");
}
TEST_F(HostRenderTest, AnExistingFileIsReplacedOnlyWithOverwrite)
{
    const auto in = writeSine("in.wav", -6.0, 1000.0, 0.2);
    struct Case
    {
        const char* existing;
        juce::StringArray extra;
    };
    // Each case plants a different one of the three outputs a render can write, so the guard is
    // tried on the audio, the plot and the state in turn.
    const Case cases[] = {{"out.wav", {}},
                          {"plot.png", {"--plot", path("plot.png")}},
                          {"take.state", {"--save-state", path("take.state")}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.existing);
        // The previous case ended in a successful render. Its outputs must go, or the count of two
        // below (in.wav and the planted file) would be wrong.
        for (const char* name : {"out.wav", "plot.png", "take.state"})
            file(name).deleteFile();
        ASSERT_TRUE(file(c.existing).replaceWithText("an earlier take"));
        juce::StringArray args{"render", in.getFullPathName(), path("out.wav")};
        args.addArray(c.extra);
        const auto kept = runHost(args);
        EXPECT_EQ(kept.exitCode, 2) << kept.output;
        EXPECT_TRUE(kept.output.contains(path(c.existing) + " exists; --overwrite replaces it"))
            << kept.output;
        EXPECT_EQ(file(c.existing).loadFileAsString(), "an earlier take");
        // When the plot or the state is in the way, out.wav must be missing too, so the refusal
        // has to come before the audio is written.
        EXPECT_EQ(filesInFolder(), 2) << "nothing else written";

        // The same arguments plus this one flag, so the flag alone accounts for the change of
        // outcome.
        args.add("--overwrite");
        const auto replaced = runHost(args);
        EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
        EXPECT_NE(file(c.existing).loadFileAsString(), "an earlier take");
    }
}

TEST_F(HostRenderTest, SnapshotCurveAndGenerateReplaceAnExistingOutputOnlyWithOverwrite)
{
    struct Case
    {
        const char* output;
        juce::StringArray args;
        bool loadsPlugIn;
    };
    const Case cases[] = {
        {"panel.png", {"snapshot", path("panel.png"), "--width", "804"}, true},
        {"curves.png", {"curve", path("curves.png"), "--width", "300", "--height", "300"}, true},
        {"sine.wav", {"generate", "sine", path("sine.wav"), "--seconds", "0.1"}, false},
    };
    // The bytes include a zero and 0xff, so a comparison as text could miss a change. The 17
    // counts 15 letters and spaces plus those two bytes, and leaves out the literal's own
    // terminator.
    const juce::MemoryBlock earlier("an earlier take\0\xff", 17);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args[0]);
        const auto existing = file(c.output);
        ASSERT_TRUE(existing.replaceWithData(earlier.getData(), earlier.getSize()));
        // Judged before any work: a plug-in that cannot be loaded is never reached.
        auto kept = c.args;
        if (c.loadsPlugIn)
            kept.addArray(juce::StringArray{"--bundle", path("no-such.vst3")});
        const auto refused = runHost(kept);
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        // The whole output is compared, so neither a complaint about the bundle nor a help line
        // may appear.
        EXPECT_EQ(refused.output.trim(),
                  "mirl-host: " + existing.getFullPathName() + " exists; --overwrite replaces it");
        juce::MemoryBlock after;
        ASSERT_TRUE(existing.loadFileAsData(after));
        EXPECT_EQ(after, earlier);
        EXPECT_EQ(filesInFolder(), 1) << "nothing else written";

        // Starts again from the case's own arguments, because kept may name a bundle that does not
        // exist.
        auto replacing = c.args;
        replacing.add("--overwrite");
        const auto replaced = runHost(replacing);
        EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
        ASSERT_TRUE(existing.loadFileAsData(after));
        EXPECT_NE(after, earlier);
        EXPECT_GT(after.getSize(), earlier.getSize());
        EXPECT_EQ(filesInFolder(), 1);
        // The next case expects its own planted file to be alone in the folder.
        existing.deleteFile();
    }
}
} // namespace
