/*
 * Tests that the host does not damage files: those it reads, those already at an output path, and
 * the plug-in bundle itself. The tests set up a clash, a bad header, a failing write or a signal
 * in the fixture's folder, run the host, and then compare contents and count files. The exit codes
 * used here are 2 for a command or input refused at the start, 1 for a write that failed, and 0
 * for success. RawWav builds WAV files whose header need not agree with their audio.
 */
#include "HostTest.h"

#include <map>
#include <string_view>
#include <unistd.h>

namespace
{
using HostFileSafety = mirl::test::HostTest;
using mirl::test::RawWav;
using mirl::test::readWav;
using mirl::test::runHost;

// Stands in for a valuable file at the output path. No render could produce this text, so finding
// it again shows that the file was not replaced.
constexpr const char* earlierTake = "an earlier take";

// 16-bit stereo frames of a quiet ramp, as the audio of a hand-written WAV.
juce::MemoryBlock pcm16Frames(int frames)
{
    // Both channels get the same value, from 0 to 199 * 20 = 3980, well below full scale. A frame
    // takes 4 bytes, so 2400 frames make 9600 bytes.
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            out.writeShort((short)((i % 200) * 20));
    return out.getMemoryBlock();
}

// Runs out of permitted file size in the middle of a write, once for each kind of output. The old
// file has to stay, no partial file may remain, and the report must not claim success.
TEST_F(HostFileSafety, AFailedWriteEndsWithExitOneAndLeavesTheExistingOutputAlone)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 2.0);
    struct Case
    {
        const char* label;
        juce::StringArray args;
    };
    const Case cases[] = {
        {"render", {"render", in.getFullPathName(), path("out.wav"), "--overwrite"}},
        {"render, float", {"render", in.getFullPathName(), path("out.wav"), "--float", "--overwrite"}},
        {"generate", {"generate", "drums", path("out.wav"), "--seconds", "2", "--overwrite"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Written afresh for each case, so one case cannot pass on what another left.
        ASSERT_TRUE(file("out.wav").replaceWithText(earlierTake));
        const auto run = mirl::test::runHostWithFileLimit(c.args, 64); // 32 KB; the output needs 500
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(run.output.contains("failed writing " + path("out.wav"))) << run.output;
        EXPECT_FALSE(run.output.contains("Rendered")) << run.output;
        EXPECT_EQ(file("out.wav").loadFileAsString(), earlierTake);
        // The two files are the input and the earlier take.
        EXPECT_EQ(filesInFolder(), 2) << "no partial file left behind";
    }
}

// Covers the ways in which an output can turn out to be a file the run also needs: given outright,
// through a link, or by another spelling of the same path.
TEST_F(HostFileSafety, NoFileTheRunReadsIsWrittenAndNoTwoOutputsAreOneFile)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    const auto key = writeSine("key.wav", -12.0, 440.0, 0.2, 1);
    // This first run makes the state file that a later case both loads and tries to save over.
    ASSERT_EQ(runHost({"render", in.getFullPathName(), path("old.wav"), "--save-state", path("state.bin")})
                  .exitCode,
              0);
    ASSERT_TRUE(in.createSymbolicLink(file("link.wav"), true));
    // A hard link has no target to follow and its path differs from the input's, so comparing
    // resolved paths is not enough; the two names share just the file's identity on the disk.
    ASSERT_EQ(::link(in.getFullPathName().toRawUTF8(), path("hard.wav").toRawUTF8()), 0);
    // The folder sub must exist for the system to resolve this path, which is why it is made on
    // the next line.
    const auto spelledOtherwise = dir.getFullPathName() + "/./sub/../in.wav";
    ASSERT_TRUE(file("sub").createDirectory());

    struct Case
    {
        const char* label;
        juce::StringArray extra;
        const char* mentions;
    };
    // None of these gives --overwrite, and some of the outputs exist, so the message has to name
    // the clash and not merely that a file is there.
    const Case cases[] = {
        {"state over the input",
         {path("out.wav"), "--save-state", in.getFullPathName()},
         "overwrite the input"},
        {"state over the output", {path("out.wav"), "--save-state", path("out.wav")}, "are the same file"},
        {"output over the sidechain",
         {key.getFullPathName(), "--sidechain", key.getFullPathName()},
         "the sidechain"},
        {"state over the state it loads",
         {path("out.wav"), "--state", path("state.bin"), "--save-state", path("state.bin")},
         "the --state file"},
        {"output through a link to the input", {path("link.wav")}, "overwrite the input"},
        {"output as a hard link of the input", {path("hard.wav")}, "overwrite the input"},
        {"output spelled another way", {spelledOtherwise}, "overwrite the input"},
        {"state through a link to the input",
         {path("out.wav"), "--save-state", path("link.wav")},
         "overwrite the input"},
    };
    const auto inputBytes = in.loadFileAsString();
    const auto keyBytes = key.loadFileAsString();
    // Counted after the links, the folder and the first render are in place, so any later
    // difference comes from the cases.
    const int before = filesInFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        juce::StringArray args{"render", in.getFullPathName()};
        args.addArray(c.extra);
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        EXPECT_EQ(in.loadFileAsString(), inputBytes);
        EXPECT_EQ(key.loadFileAsString(), keyBytes);
        EXPECT_EQ(filesInFolder(), before);
    }
}

TEST_F(HostFileSafety, AnOutputThatCannotBeMadeIsRefusedBeforeAnyWork)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    ASSERT_TRUE(file("plain").replaceWithText("a file, not a folder"));
    ASSERT_TRUE(file("folder.wav").createDirectory());
    struct Case
    {
        const char* label;
        juce::String output;
        const char* mentions;
    };
    // The list is a vector because one more case may join it below.
    std::vector<Case> cases{{"missing folder", path("nowhere") + "/out.wav", "no such folder"},
                            {"folder is a file", path("plain") + "/out.wav", "no such folder"},
                            {"output is a folder", path("folder.wav"), "is a folder"}};
    const auto locked = file("locked");
    ASSERT_TRUE(locked.createDirectory());
    if (::geteuid() != 0) // the superuser writes anywhere
    {
        ASSERT_TRUE(locked.setReadOnly(true));
        // A folder can exist and still take no new file, so the host has to find out by more than
        // looking whether it is there.
        cases.push_back({"folder without write permission", locked.getFullPathName() + "/out.wav",
                         "cannot create the output"});
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A bundle that does not exist: the output is judged before the plug-in is even loaded.
        const auto run = runHost({"render", in.getFullPathName(), c.output, "--bundle", "/no/such.vst3"});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        // The missing bundle would be reported as soon as it was looked for, so the absence of
        // that word proves the order of the checks.
        EXPECT_FALSE(run.output.contains("bundle")) << run.output;
    }
    // Gives the folder its write permission back before the fixture is done with it.
    locked.setReadOnly(false);
}

// Every file and folder in a folder, each file with its size and a hash of its bytes, to tell whether
// anything in it changed.
std::map<juce::String, juce::String> contentsOf(const juce::File& folder)
{
    // Keyed by the path within the folder, so two results can be compared entry by entry. A file
    // added, removed or renamed changes the keys, and one rewritten changes its value.
    std::map<juce::String, juce::String> contents;
    for (const auto& entry : juce::RangedDirectoryIterator(
             folder, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        // Stays empty for a folder, which then appears as 0 bytes but still counts as an entry.
        juce::MemoryBlock bytes;
        if (entry.getFile().existsAsFile())
            entry.getFile().loadFileAsData(bytes);
        const std::string_view view(static_cast<const char*>(bytes.getData()), bytes.getSize());
        // The hash is compared within one run of the tests, which is as far as std::hash promises
        // equal results.
        contents[entry.getFile().getRelativePathFrom(folder)] =
            juce::String((juce::int64)bytes.getSize()) + " bytes, hash " +
            juce::String::toHexString((juce::int64)std::hash<std::string_view>{}(view));
    }
    return contents;
}

// Tries to place each kind of output in the bundle: states, renders, a batch, a plot, a curve and
// a snapshot. Some paths point there directly, others by way of links or dots.
TEST_F(HostFileSafety, AnOutputInsideThePlugInBundleIsRefusedBeforeAnyWork)
{
    // A copy of the bundle: a fault in the check damages the copy, never the build's own plug-in.
    const auto bundle = file("Mirl Compressor.vst3");
    ASSERT_TRUE(juce::File(MIRL_TEST_BUNDLE).copyDirectoryTo(bundle));
    const auto binary = bundle.getChildFile("Contents/x86_64-linux/Mirl Compressor.so");
    ASSERT_TRUE(binary.existsAsFile());
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    // One link leads to a folder inside the bundle and the other straight to the binary, so
    // neither path shows by its text where it ends.
    ASSERT_TRUE(bundle.getChildFile("Contents").createSymbolicLink(file("contents"), true));
    ASSERT_TRUE(binary.createSymbolicLink(file("plugin.state"), true));
    ASSERT_TRUE(file("elsewhere").createDirectory());
    const auto within = bundle.getChildFile("Contents/x86_64-linux").getFullPathName();
    // Goes up out of elsewhere, into the bundle and back up one folder, and so ends at new.png in
    // Contents. The folder elsewhere has to exist for the first step to resolve.
    const auto throughDots = path("elsewhere") + "/../Mirl Compressor.vst3/Contents/x86_64-linux/../new.png";
    struct Case
    {
        const char* label;
        juce::StringArray args;
    };
    // The batch case names a folder that does not exist yet, so it must be refused before the
    // folder is made.
    const Case cases[] = {
        {"state made over the plug-in's binary", {"state", "make", binary.getFullPathName(), "--overwrite"}},
        {"a render's --save-state over the binary",
         {"render", in.getFullPathName(), path("out.wav"), "--save-state", binary.getFullPathName(),
          "--overwrite"}},
        {"a new render beside the binary", {"render", in.getFullPathName(), within + "/out.wav"}},
        {"a batch into a folder of the bundle",
         {"render", in.getFullPathName(), "--out-dir", within + "/takes", "--overwrite"}},
        {"a render's --plot in the bundle's folder",
         {"render", in.getFullPathName(), path("out.wav"), "--plot", bundle.getFullPathName() + "/plot.png"}},
        {"a picture reaching in through ..", {"curve", throughDots}},
        {"a snapshot reaching in through a linked folder", {"snapshot", path("contents") + "/panel.png"}},
        {"a state through a link to the binary", {"state", "make", path("plugin.state"), "--overwrite"}},
    };
    // Taken once, after the links are made; each case must leave the bundle equal to this.
    const auto before = contentsOf(bundle);
    const int filesBefore = filesInFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A copy, since the cases are constant and the bundle's path has to be added to every
        // command.
        auto args = c.args;
        args.add("--bundle");
        args.add(bundle.getFullPathName());
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains("lies inside the plug-in bundle " + bundle.getFullPathName()))
            << run.output;
        EXPECT_FALSE(run.output.contains("Wrote") || run.output.contains("Rendered")) << run.output;
        EXPECT_EQ(contentsOf(bundle), before) << "the bundle is as it was";
        EXPECT_EQ(filesInFolder(), filesBefore) << "nothing written beside it either";
    }
    // A file beside the bundle whose name only starts like the bundle's lies outside it.
    const auto beside =
        runHost({"curve", bundle.getFullPathName() + ".png", "--bundle", bundle.getFullPathName()});
    // Here the bundle's full path is the beginning of the output's path, so a check that compared
    // the text alone, without minding where a folder name ends, would refuse it.
    EXPECT_EQ(beside.exitCode, 0) << beside.output;
}

// Checks both kinds of false header: one that claims too much is rendered with a warning, and one
// without any audio is refused.
TEST_F(HostFileSafety, AHeaderThatLiesIsReportedAndOnlyTheAudioPresentIsRead)
{
    constexpr int frames = 2400; // 9.6 KB of 16-bit stereo
    struct Case
    {
        const char* label;
        juce::int64 claimedBytes;
        bool withDataChunk;
        int exitCode;
        const char* mentions;
    };
    // 0xfffffff0 is 4294967280, the figure in the message, and would turn negative in a signed
    // 32-bit number. The second claim is 2 * 2400 * 4 = 19200 bytes, twice what is there. The -1
    // goes with the case that has no data chunk to state a size.
    const Case cases[] = {
        {"data chunk claims 4 GiB", 0xfffffff0, true, 0, "claims 4294967280 bytes"},
        {"data chunk claims twice the file", 2 * frames * 4, true, 0, "but the file holds 9600"},
        {"no data chunk", -1, false, 2, "holds no audio"},
        {"empty data chunk", 0, true, 2, "holds no audio"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        RawWav wav;
        // An empty data chunk gets no audio either, so there the header is truthful and the
        // emptiness is what is tested.
        wav.audio = pcm16Frames(c.claimedBytes == 0 ? 0 : frames);
        wav.withDataChunk = c.withDataChunk;
        wav.claimedDataBytes = c.claimedBytes;
        ASSERT_TRUE(file("in.wav").replaceWithData(wav.bytes().getData(), wav.bytes().getSize()));
        // Without this the output of an earlier case would still exist when a refused case checks
        // that there is none.
        file("out.wav").deleteFile();
        const auto run = runHost({"render", path("in.wav"), path("out.wav"), "--set", "bypass=On"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        if (c.exitCode == 0)
        {
            EXPECT_EQ(readWav(file("out.wav")).samples.getNumSamples(), frames);
            // 2400 frames at 48 kHz last 0.05 s.
            EXPECT_TRUE(run.output.contains("reading the 0.05 s present")) << run.output;
        }
        else
            EXPECT_FALSE(file("out.wav").exists());
    }
}

TEST_F(HostFileSafety, AFormatHeaderBeyondWhatWavHoldsIsRefused)
{
    struct Case
    {
        const char* label;
        int channels, bits;
    };
    // The first case overstates the channels, the other two give sample sizes that the host must
    // turn down, one of them far beyond any real format.
    const Case cases[] = {
        {"a thousand channels", 1000, 16}, {"12-bit samples", 2, 12}, {"60000-bit samples", 2, 60000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        RawWav wav;
        wav.channels = c.channels;
        wav.bits = c.bits;
        // Real audio is supplied so that the format fields are what gets the file refused, not a
        // lack of data.
        wav.audio = pcm16Frames(2400);
        ASSERT_TRUE(file("in.wav").replaceWithData(wav.bytes().getData(), wav.bytes().getSize()));
        const auto run = runHost({"render", path("in.wav"), path("out.wav")});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        // The refusal may come from the file failing to open or from the host judging its format,
        // and the two have different wording.
        EXPECT_TRUE(run.output.contains("not a readable WAV file") || run.output.contains("does not read"))
            << run.output;
        EXPECT_FALSE(file("out.wav").exists());
    }
}

// Writes the same sine in several sample formats and checks that the output has the same one,
// unless --float asks for another.
TEST_F(HostFileSafety, OutputKeepsTheInputSampleFormatIncludingThirtyTwoBitIntegers)
{
    struct Case
    {
        const char* label;
        int formatTag, bits;
        bool floatFlag;
        int expectedBits;
        bool expectedFloat;
    };
    // Format tag 1 is integer PCM and 3 is float. Two cases have 32 bits under different tags, so
    // the width alone cannot settle the output format. The last one changes the kind while the
    // width stays.
    const Case cases[] = {
        {"8-bit", 1, 8, false, 8, false},
        {"16-bit", 1, 16, false, 16, false},
        {"32-bit integer", 1, 32, false, 32, false},
        {"32-bit float", 3, 32, false, 32, true},
        {"32-bit integer, --float", 1, 32, true, 32, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        RawWav wav;
        wav.formatTag = c.formatTag;
        wav.bits = c.bits;
        juce::MemoryOutputStream audio;
        // The index runs over samples, two to a frame, which makes 4800 frames.
        for (int i = 0; i < 4800 * 2; ++i)
        {
            const double x = 0.25 * std::sin(i * 0.01);
            if (c.formatTag == 3)
                audio.writeFloat((float)x);
            else if (c.bits == 8)
                audio.writeByte((char)(128 + std::lround(x * 127)));
            else if (c.bits == 16)
                audio.writeShort((short)std::lround(x * 32767));
            else
                audio.writeInt((int)std::lround(x * 2147483647.0));
        }
        wav.audio = audio.getMemoryBlock();
        ASSERT_TRUE(file("in.wav").replaceWithData(wav.bytes().getData(), wav.bytes().getSize()));
        juce::StringArray args{"render", path("in.wav"), path("out.wav"),
                               "--set",  "bypass=On",    "--overwrite"};
        if (c.floatFlag)
            args.add("--float");
        const auto run = runHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto in = readWav(file("in.wav")), out = readWav(file("out.wav"));
        EXPECT_EQ(out.bitsPerSample, c.expectedBits);
        EXPECT_EQ(out.floatingPoint, c.expectedFloat);
        ASSERT_EQ(out.samples.getNumSamples(), 4800);
        // Compared with the input as read back, so rounding to the sample format is the same on
        // both sides and the values must be equal exactly.
        EXPECT_EQ(out.samples.getSample(1, 1234), in.samples.getSample(1, 1234)) << "bypass is transparent";
    }
}

// Renders the same loud signal twice. The float output, which does not clip, gives the number of
// samples that the integer output must report as clipped.
TEST_F(HostFileSafety, IntegerOutputThatClipsSaysHowManySamplesAndSuggestsFloat)
{
    const auto in = writeSine("in.wav", -6.0, 440.0, 0.5);
    // A ratio of 1 takes compression out of the way, so the makeup lifts the -6 dBFS sine by 12 dB
    // to a peak of about +6 dBFS, twice full scale.
    const juce::StringArray louder{"--set", "ratio=1", "--set", "colour=0", "--set", "makeup=+12"};
    auto args = juce::StringArray{"render", in.getFullPathName(), path("float.wav"), "--float"};
    args.addArray(louder);
    const auto floatRun = runHost(args);
    ASSERT_EQ(floatRun.exitCode, 0) << floatRun.output;
    EXPECT_FALSE(floatRun.output.contains("clipped")) << floatRun.output;
    const auto floatOut = readWav(file("float.wav"));
    int beyondFullScale = 0;
    // The largest positive 24-bit value is 8388607. A sample is scaled by 2^23 and rounded first,
    // so 1.0 becomes 8388608 and counts, while a sample one step lower does not.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < floatOut.samples.getNumSamples(); ++i)
            beyondFullScale += std::round(std::abs(floatOut.samples.getSample(c, i)) * 8388608.0) > 8388607.0;
    // With nothing over full scale the rest of the test would prove nothing.
    ASSERT_GT(beyondFullScale, 0);

    args = juce::StringArray{"render", in.getFullPathName(), path("int.wav")};
    args.addArray(louder);
    const auto intRun = runHost(args);
    ASSERT_EQ(intRun.exitCode, 0) << intRun.output;
    EXPECT_TRUE(
        intRun.output.contains(juce::String(beyondFullScale) + " samples clipped in the 24-bit output"))
        << intRun.output << "expected " << beyondFullScale;
    EXPECT_TRUE(intRun.output.contains("--float")) << intRun.output;
}

// Sends three stop signals at seven moments to two commands, 42 runs in all. Whichever side wins
// the race, the output path must hold either a complete new file or the old one, not something in
// between.
TEST_F(HostFileSafety, AStopSignalAtAnyMomentKeepsTheExistingOutputAndLeavesNoPartialFile)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 20.0);
    struct Case
    {
        const char* label;
        juce::StringArray args;
        int frames;
    };
    const Case cases[] = {
        {"render",
         {"render", in.getFullPathName(), path("out.wav"), "--set", "oversampling=High Quality 4x", "--block",
          "32"},
         20 * 48000},
        {"generate", {"generate", "drums", path("out.wav"), "--seconds", "60", "--overwrite"}, 60 * 48000},
    };
    int interrupted = 0;
    for (const auto& c : cases)
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            for (int delayMs = 0; delayMs <= 360; delayMs += 60)
            {
                SCOPED_TRACE(juce::String(c.label) + ", signal " + juce::String(signal) + " after " +
                             juce::String(delayMs) + " ms");
                ASSERT_TRUE(file("out.wav").replaceWithText(earlierTake));
                const auto run = mirl::test::runHostAndSignal(c.args, delayMs, signal);
                // Exit code 0 means that the run finished before the signal could stop it, so the
                // output has to have its full length.
                if (run.exitCode == 0)
                    EXPECT_EQ(readWav(file("out.wav")).samples.getNumSamples(), c.frames);
                else
                {
                    ++interrupted;
                    EXPECT_EQ(file("out.wav").loadFileAsString(), earlierTake) << run.output;
                }
                // The input and out.wav, whether that is the old or the new one.
                EXPECT_EQ(filesInFolder(), 2) << "no partial file left behind";
            }
    // If each run finished before its signal arrived, the checks on interruption would not have
    // been made at all.
    EXPECT_GT(interrupted, 6) << "the signals must stop some runs";
}
} // namespace
