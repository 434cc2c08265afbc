/*
 * Runs the host as a child process under conditions that could cost a user a file: write limits,
 * clashing paths, damaged headers, stop signals, inputs cut while being read, and two runs racing
 * for one output. A test prepares files in its own folder, starts one or more runs, then checks
 * the exit code, the printed text and what the folder holds. Exit code 0 means the work was done,
 * 1 that it failed on the way, and 2 that the request or the input was refused. Damaged inputs are
 * built in memory, from libsndfile's output or a `RawWav` with chosen header fields.
 */
#include "HostTest.h"
#include "base/Json.h"

#include <sndfile.h>

#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using HostFileSafety = mirl::test::HostTest;
using mirl::test::RawWav;
using mirl::test::readWav;
using mirl::test::runHost;

// Plain text rather than audio, so an output that was written again cannot be mistaken for the one
// that was there before.
constexpr const char* earlierTake = "an earlier take";

// A stereo chord at 48 kHz written by libsndfile in `format`, for containers whose headers are then damaged.
juce::MemoryBlock encodedChord(const juce::File& scratch, int format, int frames)
{
    // Interleaved stereo, two samples to a frame.
    std::vector<float> x((size_t)frames * 2);
    // The index runs over both channels, so left takes the even steps and right the odd ones. The
    // peak stays within 0.3 + 0.1 = 0.4, which leaves integer formats room without clipping.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float)(0.3 * std::sin(0.013 * (double)i) + 0.1 * std::sin(0.29 * (double)i));
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(scratch.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    // A failed EXPECT does not leave the function, so the null handle has to be kept from the
    // calls below.
    if (f != nullptr)
    {
        sf_writef_float(f, x.data(), frames);
        // Closing flushes the encoder and completes the header; the bytes must not be loaded
        // before that.
        sf_close(f);
    }
    juce::MemoryBlock bytes;
    scratch.loadFileAsData(bytes);
    // Removed so that the next call can use the same scratch name and the file does not count
    // among those a test expects.
    scratch.deleteFile();
    return bytes;
}

// The frames libsndfile decodes from a file, read to its end whatever its header says.
juce::int64 decodableFrames(const juce::File& file)
{
    // libsndfile wants the format field at zero when it opens a file for reading, and fills in the
    // rest itself.
    SF_INFO info{};
    SNDFILE* f = sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    // -1 tells a file that cannot be opened from one that opens and holds no frames, which gives
    // 0.
    if (f == nullptr)
        return -1;
    // Room for 4096 frames of whatever channel count the file has; `sf_readf_float` counts in
    // frames, not in samples.
    std::vector<float> block(4096 * (size_t)info.channels);
    juce::int64 frames = 0;
    // A short read is added like a full one, and the loop ends at the first read that gives
    // nothing. `info.frames` is not consulted, since the header is what the tests falsify.
    for (sf_count_t got = 0; (got = sf_readf_float(f, block.data(), 4096)) > 0;)
        frames += got;
    sf_close(f);
    return frames;
}

// 16-bit stereo frames of a quiet ramp, as the audio of a hand-written WAV.
juce::MemoryBlock pcm16Frames(int frames)
{
    juce::MemoryOutputStream out;
    // The ramp climbs in steps of 20 from 0 to 199 * 20 = 3980 and starts again every 200 frames.
    // Each frame takes 4 bytes, and `writeShort` stores the low byte first, as WAV needs.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            out.writeShort((short)((i % 200) * 20));
    return out.getMemoryBlock();
}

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
        // Put back for each case, so that a fault in one does not carry over into the next.
        ASSERT_TRUE(file("out.wav").replaceWithText(earlierTake));
        const auto run = mirl::test::runHostWithFileLimit(c.args, 64); // 32 KB; the output needs 500
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(run.output.contains("failed writing " + path("out.wav"))) << run.output;
        // The success line must not appear when the write failed, whatever was processed before
        // the failure.
        EXPECT_FALSE(run.output.contains("Rendered")) << run.output;
        EXPECT_EQ(file("out.wav").loadFileAsString(), earlierTake);
        // The two are in.wav and out.wav.
        EXPECT_EQ(filesInFolder(), 2) << "no partial file left behind";
    }
}

TEST_F(HostFileSafety, NoFileTheRunReadsIsWrittenAndNoTwoOutputsAreOneFile)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    const auto key = writeSine("key.wav", -12.0, 440.0, 0.2, 1);
    // This run supplies a genuine state file, so the case that loads it is refused for the clash
    // and not for unreadable contents.
    ASSERT_EQ(runHost({"render", in.getFullPathName(), path("old.wav"), "--save-state", path("state.bin")})
                  .exitCode,
              0);
    ASSERT_TRUE(in.createSymbolicLink(file("link.wav"), true));
    // A hard link is a second name for the same file, with no link to follow, so comparing
    // resolved paths is not enough to recognise it.
    ASSERT_EQ(::link(in.getFullPathName().toRawUTF8(), path("hard.wav").toRawUTF8()), 0);
    const auto spelledOtherwise = dir.getFullPathName() + "/./sub/../in.wav";
    // The folder must exist for `sub/..` to lead anywhere: the system looks up each part of a path
    // in turn.
    ASSERT_TRUE(file("sub").createDirectory());

    struct Case
    {
        const char* label;
        juce::StringArray extra;
        const char* mentions;
    };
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
    // Counted after the links and the folder are made, so the setup itself does not show up as a
    // change.
    const int before = filesInFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        juce::StringArray args{"render", in.getFullPathName()};
        args.addArray(c.extra);
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        // No case passes `--overwrite`, so an output that exists could also be refused merely for
        // existing. The text checked here shows that the clash itself was recognised.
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
    // A vector rather than an array, because the permission case is added only when the test does
    // not run as the superuser.
    std::vector<Case> cases{{"missing folder", path("nowhere") + "/out.wav", "no such folder"},
                            {"folder is a file", path("plain") + "/out.wav", "no such folder"},
                            {"output is a folder", path("folder.wav"), "is a folder"}};
    const auto locked = file("locked");
    ASSERT_TRUE(locked.createDirectory());
    if (::geteuid() != 0) // the superuser writes anywhere
    {
        ASSERT_TRUE(locked.setReadOnly(true));
        cases.push_back({"folder without write permission", locked.getFullPathName() + "/out.wav",
                         "cannot create the output"});
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A bundle that does not exist: the output is judged before the plug-in is even loaded.
        const auto run = runHost({"render", in.getFullPathName(), c.output, "--bundle", "/no/such.vst3"});
        // Exit code 2 here marks a refusal up front, unlike the 1 of a write that fails part way.
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        // The bundle path is wrong on purpose. Had the run got as far as loading it, the complaint
        // would name the bundle.
        EXPECT_FALSE(run.output.contains("bundle")) << run.output;
    }
    // Gives the folder its write permission back. The checks in the loop are EXPECTs, which do not
    // return, so this is reached even when a case fails there.
    locked.setReadOnly(false);
}

// Every file and folder in a folder, each file with its size and a hash of its bytes, to tell whether
// anything in it changed.
std::map<juce::String, juce::String> contentsOf(const juce::File& folder)
{
    std::map<juce::String, juce::String> contents;
    for (const auto& entry : juce::RangedDirectoryIterator(
             folder, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        juce::MemoryBlock bytes;
        // A folder keeps an empty block and is entered with 0 bytes, so an added or removed empty
        // folder changes the map as well.
        if (entry.getFile().existsAsFile())
            entry.getFile().loadFileAsData(bytes);
        // Built from a pointer and a length, so zero bytes inside a binary do not end the text
        // that is hashed.
        const std::string_view view(static_cast<const char*>(bytes.getData()), bytes.getSize());
        // Keyed by the path relative to the folder, so files of one name in different subfolders
        // stay apart.
        contents[entry.getFile().getRelativePathFrom(folder)] =
            juce::String((juce::int64)bytes.getSize()) + " bytes, hash " +
            juce::String::toHexString((juce::int64)std::hash<std::string_view>{}(view));
    }
    return contents;
}

TEST_F(HostFileSafety, AnOutputInsideThePlugInBundleIsRefusedBeforeAnyWork)
{
    // A copy of the bundle: a fault in the check damages the copy, never the build's own plug-in.
    const auto bundle = file("Mirl Compressor.vst3");
    ASSERT_TRUE(juce::File(MIRL_TEST_BUNDLE).copyDirectoryTo(bundle));
    const auto binary = bundle.getChildFile("Contents/x86_64-linux/Mirl Compressor.so");
    ASSERT_TRUE(binary.existsAsFile());
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    // Two ways in that the path text does not show: a link to a folder of the bundle, and below it
    // a link to the binary itself.
    ASSERT_TRUE(bundle.getChildFile("Contents").createSymbolicLink(file("contents"), true));
    ASSERT_TRUE(binary.createSymbolicLink(file("plugin.state"), true));
    // Needed for `elsewhere/..` to resolve. The path below then climbs back to the test folder,
    // enters the bundle as far as `x86_64-linux`, steps up once and ends at `Contents/new.png`.
    ASSERT_TRUE(file("elsewhere").createDirectory());
    const auto within = bundle.getChildFile("Contents/x86_64-linux").getFullPathName();
    const auto throughDots = path("elsewhere") + "/../Mirl Compressor.vst3/Contents/x86_64-linux/../new.png";
    struct Case
    {
        const char* label;
        juce::StringArray args;
    };
    // The cases cover several commands and kinds of output, since each output path has to pass the
    // check. `--overwrite` must not lift the refusal, so the cases that aim at the existing binary
    // pass it.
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
    // Taken after the links are made and before the first run, and compared after each case, so
    // the case that did the damage is the one that fails.
    const auto before = contentsOf(bundle);
    const int filesBefore = filesInFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto args = c.args;
        args.add("--bundle");
        args.add(bundle.getFullPathName());
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        // The message names the bundle as it was given on the command line, even when the output
        // reached it through a link or dots.
        EXPECT_TRUE(run.output.contains("lies inside the plug-in bundle " + bundle.getFullPathName()))
            << run.output;
        EXPECT_FALSE(run.output.contains("Wrote") || run.output.contains("Rendered")) << run.output;
        EXPECT_EQ(contentsOf(bundle), before) << "the bundle is as it was";
        EXPECT_EQ(filesInFolder(), filesBefore) << "nothing written beside it either";
    }
    // A file beside the bundle whose name only starts like the bundle's lies outside it.
    const auto beside =
        runHost({"curve", bundle.getFullPathName() + ".png", "--bundle", bundle.getFullPathName()});
    EXPECT_EQ(beside.exitCode, 0) << beside.output;
}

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
    // 0xfffffff0 is 4294967280, and 2 * 2400 * 4 is 19200, while the file holds 2400 * 4 = 9600
    // bytes. Too large a claim is reported and the audio still rendered; with no audio at all
    // there is nothing to render, so the run is refused.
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
        // A claim of zero comes with no audio behind it, so the chunk is truly empty and not just
        // mislabelled.
        wav.audio = pcm16Frames(c.claimedBytes == 0 ? 0 : frames);
        wav.withDataChunk = c.withDataChunk;
        wav.claimedDataBytes = c.claimedBytes;
        ASSERT_TRUE(file("in.wav").replaceWithData(wav.bytes().getData(), wav.bytes().getSize()));
        // The runs do not pass `--overwrite`, so an output left from the case before would be
        // refused, and would spoil the check that a refused run writes none.
        file("out.wav").deleteFile();
        const auto run = runHost({"render", path("in.wav"), path("out.wav"), "--set", "bypass=On"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        if (c.exitCode == 0)
        {
            EXPECT_EQ(readWav(file("out.wav")).samples.getNumSamples(), frames);
            // 2400 frames at 48000 a second are 0.05 s.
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
    const Case cases[] = {
        {"a thousand channels", 1000, 16}, {"12-bit samples", 2, 12}, {"60000-bit samples", 2, 60000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        RawWav wav;
        wav.channels = c.channels;
        wav.bits = c.bits;
        // The same valid 16-bit frames in each case, so the header fields are what the refusal
        // rests on.
        wav.audio = pcm16Frames(2400);
        ASSERT_TRUE(file("in.wav").replaceWithData(wav.bytes().getData(), wav.bytes().getSize()));
        const auto run = runHost({"render", path("in.wav"), path("out.wav")});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        // Either message will do: the header may already fail to open as WAV, or open and then
        // have its format turned down.
        EXPECT_TRUE(run.output.contains("not a readable WAV file") || run.output.contains("does not read"))
            << run.output;
        EXPECT_FALSE(file("out.wav").exists());
    }
}

TEST_F(HostFileSafety, OutputKeepsTheInputSampleFormatIncludingThirtyTwoBitIntegers)
{
    struct Case
    {
        const char* label;
        // The tags are those of the WAV format: 1 is integer PCM and 3 is IEEE float. At 32 bits
        // the width is the same for both, so the tag alone tells them apart.
        int formatTag, bits;
        bool floatFlag;
        int expectedBits;
        bool expectedFloat;
    };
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
        // 4800 stereo frames, written as 9600 interleaved samples.
        for (int i = 0; i < 4800 * 2; ++i)
        {
            // A peak of 0.25 stays far from full scale in each format, so clipping plays no part
            // in the comparison.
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
        // Exact equality, not a tolerance: bypassed audio has to come back with the value it had,
        // also when `--float` changes the format.
        EXPECT_EQ(out.samples.getSample(1, 1234), in.samples.getSample(1, 1234)) << "bypass is transparent";
    }
}

TEST_F(HostFileSafety, IntegerOutputThatClipsSaysHowManySamplesAndSuggestsFloat)
{
    const auto in = writeSine("in.wav", -6.0, 440.0, 0.5);
    // A ratio of 1 and no colour leave the makeup gain to set the level: a peak of -6 + 12 = +6
    // dBFS, about twice full scale.
    const juce::StringArray louder{"--set", "ratio=1", "--set", "colour=0", "--set", "makeup=+12"};
    auto args = juce::StringArray{"render", in.getFullPathName(), path("float.wav"), "--float"};
    args.addArray(louder);
    const auto floatRun = runHost(args);
    ASSERT_EQ(floatRun.exitCode, 0) << floatRun.output;
    // Float output can hold values beyond full scale, so there is nothing to report, and the file
    // serves as the reference for the count below.
    EXPECT_FALSE(floatRun.output.contains("clipped")) << floatRun.output;
    const auto floatOut = readWav(file("float.wav"));
    // Counts samples that round to a 24-bit step above the largest, 8388607. A sample of 1.0
    // scales to 8388608 and counts; one that rounds to 8388607 does not. The sign is dropped
    // first, so negative peaks count by the same limit.
    int beyondFullScale = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < floatOut.samples.getNumSamples(); ++i)
            beyondFullScale += std::round(std::abs(floatOut.samples.getSample(c, i)) * 8388608.0) > 8388607.0;
    // Guards the comparison: with a count of 0 the expected message would say nothing about
    // clipping.
    ASSERT_GT(beyondFullScale, 0);

    args = juce::StringArray{"render", in.getFullPathName(), path("int.wav")};
    args.addArray(louder);
    const auto intRun = runHost(args);
    ASSERT_EQ(intRun.exitCode, 0) << intRun.output;
    // The count has to match exactly, so the host must count the samples of both channels by the
    // same limit as the loop above.
    EXPECT_TRUE(
        intRun.output.contains(juce::String(beyondFullScale) + " samples clipped in the 24-bit output"))
        << intRun.output << "expected " << beyondFullScale;
    EXPECT_TRUE(intRun.output.contains("--float")) << intRun.output;
}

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
                // Written again before each run, because a run that finishes puts audio in its
                // place.
                ASSERT_TRUE(file("out.wav").replaceWithText(earlierTake));
                const auto run = mirl::test::runHostAndSignal(c.args, delayMs, signal);
                // A run may end before its signal arrives. Its output must then be complete, for
                // instance 60 * 48000 = 2880000 frames for the drums.
                if (run.exitCode == 0)
                    EXPECT_EQ(readWav(file("out.wav")).samples.getNumSamples(), c.frames);
                else
                {
                    ++interrupted;
                    EXPECT_EQ(file("out.wav").loadFileAsString(), earlierTake) << run.output;
                }
                EXPECT_EQ(filesInFolder(), 2) << "no partial file left behind";
            }
    EXPECT_GT(interrupted, 6) << "the signals must stop some runs";
}
} // namespace

namespace
{
// Bytes of FLAC's STREAMINFO block: the total of samples is the last 36 bits of bytes 21 to 25.
void claimFlacSamples(juce::MemoryBlock& flac, juce::uint64 samples)
{
    // The caller must pass a block that reaches past byte 25; the length is not checked here.
    auto* b = static_cast<unsigned char*>(flac.getData());
    // Only the low half of this byte belongs to the total, as its bits 32 to 35. The high half is
    // part of another field and is kept.
    b[21] = (unsigned char)((b[21] & 0xf0) | ((samples >> 32) & 0x0f));
    // The other 32 bits, highest byte first: i = 0 shifts by 24 into byte 22, and i = 3 by 0 into
    // byte 25.
    for (int i = 0; i < 4; ++i)
        b[22 + i] = (unsigned char)(samples >> (8 * (3 - i)));
}
} // namespace

TEST_F(HostFileSafety, ACompressedFileIsReadForTheAudioItHoldsWhateverItsHeaderClaims)
{
    constexpr int frames = 48000;
    auto lying = encodedChord(file("scratch.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, frames);
    // The largest total that 36 bits hold, 68719476735, so each bit of the field is set.
    claimFlacSamples(lying, (1ull << 36) - 1);
    auto noFrames = encodedChord(file("scratch.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, frames);
    // 42 bytes are the 4 of the `fLaC` mark, 4 of block header and 34 of STREAMINFO, so the file
    // ends just where more metadata or audio would start.
    noFrames.setSize(42);
    // The top bit of a block header marks the last metadata block. Without it a decoder would look
    // for another block beyond the end of the file.
    static_cast<unsigned char*>(noFrames.getData())[4] |= 0x80; // STREAMINFO is the last block
    auto unknown = encodedChord(file("scratch.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, frames);
    // In FLAC a total of 0 means that the length is not known, not that the file is empty.
    claimFlacSamples(unknown, 0);
    auto cutFlac = encodedChord(file("scratch.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, frames);
    // STREAMINFO sits at the front and survives the cut, so the header still claims 48000 frames
    // that are no longer there.
    cutFlac.setSize(cutFlac.getSize() / 2);
    auto cutVorbis = encodedChord(file("scratch.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 10 * frames);
    // An Ogg stream gives its length by the position marked in its last page, which the cut takes
    // away.
    cutVorbis.setSize(cutVorbis.getSize() / 2);
    struct Case
    {
        const char* label;
        const char* name;
        // A reference, so the blocks declared above must outlive the cases; as locals of the same
        // test they do.
        const juce::MemoryBlock& bytes;
        int exitCode;
        const char* mentions;
    };
    const Case cases[] = {
        {"FLAC claiming 2^36 samples", "lying.flac", lying, 0,
         "the header claims 68719476735 frames but the file holds 48000"},
        {"FLAC without audio frames", "empty.flac", noFrames, 2, "holds no audio"},
        {"FLAC that does not give its length", "unknown.flac", unknown, 0, "does not say how long it is"},
        {"FLAC cut short", "cut.flac", cutFlac, 0, "the audio ends after"},
        {"Ogg Vorbis cut short", "cut.ogg", cutVorbis, 0, "does not say how long it is"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto in = file(c.name);
        ASSERT_TRUE(in.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        file("out.wav").deleteFile();
        // A limit of 10 MB on every file written: a render that invents audio stops there.
        const auto run = mirl::test::runHostWithFileLimit(
            {"render", in.getFullPathName(), path("out.wav"), "--set", "bypass=On", "--json"}, 20000);
        ASSERT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        // A refused file has no audio to count and prints no result to parse, so the checks below
        // do not apply to it.
        if (c.exitCode != 0)
        {
            EXPECT_FALSE(file("out.wav").exists());
            continue;
        }
        // How much a cut file still holds cannot be told in advance, so libsndfile's own decoding
        // to the end sets the expected length.
        const auto held = decodableFrames(in);
        ASSERT_GT(held, 0);
        EXPECT_EQ(readWav(file("out.wav")).samples.getNumSamples(), held) << "the audio held, nothing more";
        // The notice about the header comes before the JSON. The document starts at the first
        // brace that opens a line; the brace is kept, and `trim` drops the line break ahead of it.
        const auto document = run.output.fromFirstOccurrenceOf("\n{", true, false).trim();
        EXPECT_EQ(mirl::host::Json::parse(document.toStdString())["frames"].get<juce::int64>(), held);
    }
}

TEST_F(HostFileSafety, ASnapshotPlaysACompressedFileOfUnknownLengthToItsEnd)
{
    // Ten seconds of audio, then half the bytes. The last page is gone and the length with it, so
    // the end can be found only by decoding up to it.
    auto cut = encodedChord(file("scratch.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 480000);
    cut.setSize(cut.getSize() / 2);
    ASSERT_TRUE(file("cut.ogg").replaceWithData(cut.getData(), cut.getSize()));
    const auto run = mirl::test::runHostWithin({"snapshot", path("panel.png"), "--input", path("cut.ogg")});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains("does not say how long it is")) << run.output;
    EXPECT_TRUE(file("panel.png").existsAsFile());
}

TEST_F(HostFileSafety, AFileCutShortWhileItIsReadEndsTheOutputWithTheAudioRead)
{
    constexpr int frames = 20 * 48000;
    const auto in = writeSine("in.wav", -12.0, 440.0, frames / 48000.0);
    // 24-bit stereo takes 6 bytes a frame, so 960000 frames are 5760000 bytes, and the rest of the
    // size is header. The truncation below adds this to 48000 * 6 bytes to leave exactly one
    // second.
    const auto headerBytes = in.getSize() - (juce::int64)frames * 6;
    // Once the output's partial file exists, the input loses all but its first second.
    const auto started = [this]
    {
        // The partial file's name starts with a dot; this search does not ask for hidden files to
        // be ignored, so it is found.
        for (const auto& f : dir.findChildFiles(juce::File::findFiles, false))
            if (f.getFileName().startsWith(".out.wav.partial-"))
                return true;
        return false;
    };
    const auto run = mirl::test::runHostAndActWhen(
        {"render", in.getFullPathName(), path("out.wav"), "--set", "oversampling=High Quality 4x", "--block",
         "32"},
        started,
        [&](pid_t)
        { ASSERT_EQ(::truncate(in.getFullPathName().toRawUTF8(), (off_t)(headerBytes + 48000 * 6)), 0); });
    // Input that ends early is reported but is no failure: the audio that was read makes a valid
    // output.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains("the audio ends after")) << run.output;
    const auto out = readWav(file("out.wav"));
    // The run may have read past the first second before the cut, so the length is bounded on both
    // sides and not fixed.
    EXPECT_LT(out.samples.getNumSamples(), frames) << "no silence stands in for the audio cut off";
    EXPECT_GE(out.samples.getNumSamples(), 48000);
    // One sample of a sine can be zero by chance. A cycle of 440 Hz spans about 109 frames, so 30
    // frames are roughly a quarter of it, and two samples that far apart cannot both sit at a zero
    // crossing.
    const int last = out.samples.getNumSamples() - 1;
    EXPECT_GT(std::abs(out.samples.getSample(0, last)) + std::abs(out.samples.getSample(0, last - 30)), 0.0f)
        << "the output ends with audio, not with silence";
}

namespace
{
// Runs the commands at once, each with its output in a log of its own, and gives each one's run.
std::vector<mirl::test::HostRun> runTogether(const std::vector<juce::StringArray>& commands,
                                             const juce::File& folder)
{
    // The processes are all started in the first loop and waited for in the second; waiting inside
    // the first would run them one after another.
    std::vector<pid_t> pids;
    std::vector<juce::File> logs;
    for (size_t i = 0; i < commands.size(); ++i)
    {
        juce::StringArray command{MIRL_HOST_EXECUTABLE};
        command.addArray(commands[i]);
        logs.push_back(folder.getChildFile("run-" + juce::String((int)i) + ".log"));
        pids.push_back(mirl::test::spawnLogged(command, logs.back()));
    }
    std::vector<mirl::test::HostRun> runs;
    for (size_t i = 0; i < pids.size(); ++i)
    {
        int status = 0;
        // A failed start gives no positive pid. Passing -1 to `waitpid` would wait for whichever
        // child ends first, so such an entry is skipped and reported as -1, which no process can
        // return as its exit code.
        const bool waited = pids[i] > 0 && waitpid(pids[i], &status, 0) == pids[i];
        runs.push_back({logs[i].loadFileAsString(), waited ? mirl::test::shellExitCode(status) : -1});
        logs[i].deleteFile();
    }
    return runs;
}
} // namespace

TEST_F(HostFileSafety, TwoRunsIntoOneNewOutputNeverBothWriteIt)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 1.0);
    // The logs go into a subfolder, so they do not appear when the test folder is searched for
    // leftover files.
    ASSERT_TRUE(file("logs").createDirectory());
    struct Case
    {
        const char* label;
        const char* output;
        // Each command would succeed on its own; they differ in their settings or signal, not in
        // their target.
        juce::StringArray first, second;
    };
    const Case cases[] = {
        {"render",
         "out.wav",
         {"render", in.getFullPathName(), path("out.wav"), "--set", "threshold=-10"},
         {"render", in.getFullPathName(), path("out.wav"), "--set", "threshold=-40"}},
        {"generate",
         "out.wav",
         {"generate", "sine", path("out.wav")},
         {"generate", "drums", path("out.wav")}},
        {"state make",
         "out.state",
         {"state", "make", path("out.state"), "--set", "threshold=-10"},
         {"state", "make", path("out.state"), "--set", "threshold=-40"}},
    };
    for (const auto& c : cases)
        for (int trial = 0; trial < 10; ++trial)
        {
            SCOPED_TRACE(juce::String(c.label) + ", trial " + juce::String(trial));
            const auto output = file(c.output);
            // The target must be absent at the start, or both runs would be refused for a file
            // that was there already.
            output.deleteFile();
            const auto runs = runTogether({c.first, c.second}, file("logs"));
            // Each comparison adds 0 or 1. A sum of 2 would mean that one run replaced the other's
            // file, and 0 that both gave way.
            const int succeeded = (runs[0].exitCode == 0) + (runs[1].exitCode == 0);
            EXPECT_EQ(succeeded, 1) << runs[0].output << runs[1].output;
            for (const auto& run : runs)
                if (run.exitCode != 0)
                {
                    // The loser has to report what it would have said had the file existed from
                    // the start, even if it appeared only while it was working.
                    EXPECT_EQ(run.exitCode, 2) << run.output;
                    EXPECT_TRUE(
                        run.output.contains(output.getFullPathName() + " exists; --overwrite replaces it"))
                        << run.output;
                }
            EXPECT_TRUE(output.existsAsFile());
            // The pattern matches names that start with a dot, as those of partial files do.
            EXPECT_EQ(dir.findChildFiles(juce::File::findFiles, false, ".*").size(), 0) << "no partial file";
        }
}

TEST_F(HostFileSafety, TwoBatchesIntoOneFolderRenderEachFileOnce)
{
    constexpr int files = 6;
    ASSERT_TRUE(file("in").createDirectory());
    ASSERT_TRUE(file("logs").createDirectory());
    juce::StringArray inputs;
    for (int i = 0; i < files; ++i)
    {
        const auto name = "in/take-" + juce::String(i) + ".wav";
        ASSERT_TRUE(writeSine("tone.wav", -12.0, 440.0, 0.5).moveFileTo(file(name.toRawUTF8())));
        inputs.add(path(name.toRawUTF8()));
    }
    for (int trial = 0; trial < 3; ++trial)
    {
        SCOPED_TRACE("trial " + juce::String(trial));
        // Emptied before each trial, so that both batches find none of their outputs at the start.
        file("out").deleteRecursively();
        ASSERT_TRUE(file("out").createDirectory());
        juce::StringArray batch{"render"};
        batch.addArray(inputs);
        // Two jobs in each batch, so up to four renders compete for the six names.
        batch.addArray({"--out-dir", path("out"), "--jobs", "2", "--json"});
        const auto runs = runTogether({batch, batch}, file("logs"));
        int rendered = 0;
        for (const auto& run : runs)
        {
            // A batch that lost at least one file to the other ends with 1, and one that won all
            // six with 0; which happens is a matter of timing.
            ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.output;
            // Counts the lines that report a finished file, and accepts a failure only when its
            // reason is that the other batch was there first.
            for (const auto& line : juce::StringArray::fromLines(run.output))
                if (line.contains(": failed: "))
                    EXPECT_TRUE(line.contains("exists; --overwrite replaces it")) << line;
                else
                    rendered += line.contains(" -> ");
        }
        // The sum runs over both batches, for instance 4 + 2. A file rendered twice would lift it
        // above 6.
        EXPECT_EQ(rendered, files) << "each file rendered by one of the batches only";
        EXPECT_EQ(file("out").getNumberOfChildFiles(juce::File::findFiles), files) << "no partial file left";
    }
}

TEST_F(HostFileSafety, APartialFileOfARunThatWasKilledGoesWhenItsTargetIsWrittenAgain)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 20.0);
    // Used twice: during the run to tell when to send the signal, and afterwards to learn the name
    // that was left behind.
    const auto partials = [this]
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles(juce::File::findFiles, false))
            if (f.getFileName().contains(".partial-"))
                names.add(f.getFileName());
        return names;
    };
    const auto killed = mirl::test::runHostAndSignalWhen(
        {"render", in.getFullPathName(), path("out.wav"), "--set", "oversampling=High Quality 4x", "--block",
         "32"},
        [&] { return !partials().isEmpty(); }, SIGKILL);
    // A process ended by a signal is given the code a shell would give it: 128 + 9 = 137 for
    // SIGKILL, which also shows that the run had not finished by itself.
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.output;
    const auto left = partials();
    ASSERT_EQ(left.size(), 1) << "SIGKILL leaves the partial file";
    // Partial files of a process that still runs (this one) and of another target are not the run's to take.
    const auto ours = ".out.wav.partial-" + juce::String(getpid()) + "-7";
    // The number after `.partial-` is a process id. With this test's own id the file has an owner
    // that is still alive, so the run must leave it.
    ASSERT_TRUE(file(ours.toRawUTF8()).replaceWithText("still being written"));
    ASSERT_TRUE(file(".other.wav.partial-999999-0").replaceWithText("another target's"));

    // No `--overwrite` is needed: the killed run left its partial file but no out.wav.
    const auto run = runHost({"render", in.getFullPathName(), path("out.wav"), "--set", "bypass=On"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(file(left[0].toRawUTF8()).exists()) << "the killed run's partial file is removed";
    EXPECT_TRUE(file(ours.toRawUTF8()).exists());
    EXPECT_TRUE(file(".other.wav.partial-999999-0").exists());
}

TEST_F(HostFileSafety, ABundleMountedAtAnotherPathIsStillTheBundle)
{
    const auto bundle = file("Mirl Compressor.vst3");
    ASSERT_TRUE(juce::File(MIRL_TEST_BUNDLE).copyDirectoryTo(bundle));
    // A bind mount shows the same files under a second path with no link to resolve, so the path
    // alone does not give the bundle away. The shell gets the host as `$0`, the bundle as `$1` and
    // this folder as `$2`. `exec` puts the host in the shell's place, so the exit code is the
    // host's own. Making the mount needs the privilege to do so.
    ASSERT_TRUE(file("mounted").createDirectory());
    const auto before = bundle.findChildFiles(juce::File::findFilesAndDirectories, true).size();
    // The mount lives in a namespace of the run's own and ends with it.
    const auto run = mirl::test::runCommand(
        {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
         "mount --bind \"$1\" \"$2\" && exec \"$0\" curve \"$2/curves.png\" --bundle \"$1\"",
         MIRL_HOST_EXECUTABLE, bundle.getFullPathName(), path("mounted")});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(run.output.contains("lies inside the plug-in bundle")) << run.output;
    // Counted through the bundle's first path, where a picture written through the mount would
    // show up as well.
    EXPECT_EQ(bundle.findChildFiles(juce::File::findFilesAndDirectories, true).size(), before);
}
