/*
 * Runs the mirl-host executable on damaged, odd or unwritable inputs and checks its exit code, its
 * printed text and the files it leaves. Exit code 2 marks a command refused before any work, 1 a
 * run broken off under way or a batch with a bad input, and 0 a finished run, even one that
 * warned. Inputs are built in the fixture's scratch folder, reached through file() and path().
 * Hidden files there are the sign of partial output: tests count them after a run, and two tests
 * wait for one to appear before they disturb the live process. One test calls PendingFile and
 * commitAll directly, without a child process.
 */
#include "HostTest.h"
#include "base/PendingFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using mirl::test::runHost;

// Plain text, not audio, so a comparison after the run shows at once whether an output that should
// have survived was written over.
constexpr const char* earlierTake = "an earlier take";

// Runs mirl-host with stdout and stderr on a pipe whose reader has already gone, as after `| head -1`,
// with the closed pipe's signal at its default; returns the exit code as a shell reports it.
int runHostIntoClosedPipe(const juce::StringArray& args)
{
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return -1;
    ::close(ends[0]);
    // The read end is closed before the child starts, so even the child's first write finds no
    // reader.
    juce::StringArray command{MIRL_HOST_EXECUTABLE};
    command.addArray(args);
    mirl::test::expectListed(command);
    const mirl::test::SpawnArguments argv(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams share the one write end, so an error message meets the closed pipe just as
    // normal output does.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits ignored signals across exec. Without this set, a test process that ignores
    // SIGPIPE would pass that on, and the run would not meet the signal's default action.
    sigset_t closedPipe;
    sigemptyset(&closedPipe);
    sigaddset(&closedPipe, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &closedPipe);
    // The default set has no effect unless this flag is set too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.get()[0], &actions, &attributes, argv.get(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    int status = 0;
    // The order matters: after a failed spawn pid is not a child to wait for, and waitpid with 0
    // would wait for any child of the process group.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // A child killed by SIGPIPE, signal 13, would show as 128 + 13 = 141, which the caller can
    // tell from a clean 0.
    return mirl::test::shellExitCode(status);
}

// Adds to the common host fixture a count of leftover hidden files, a genuine saved state to
// damage, and access to the scratch folder for another user.
class HostHostileInput : public mirl::test::HostTest
{
protected:
    // Hidden files in a folder: partial files and kept old files a run must not leave behind.
    static int hiddenFilesIn(const juce::File& folder)
    {
        // Looks only at the folder itself, so files in subfolders need a call of their own. A
        // folder that does not exist counts as 0.
        int hidden = 0;
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, false))
            hidden += f.getFileName().startsWithChar('.');
        return hidden;
    }

    // A host state saved by mirl-host itself, as the document inside its binary wrapper.
    std::unique_ptr<juce::XmlElement> savedHostState()
    {
        // Leaves state-source.wav, its rendered output and saved.state in the scratch folder, so
        // callers cannot expect that folder to hold only their own files.
        const auto in = writeSine("state-source.wav", -12.0, 440.0, 0.1);
        const auto run = runHost({"render", in.getFullPathName(), path("state-source-out.wav"), "--set",
                                  "threshold=-33", "--save-state", path("saved.state")});
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one
        // to return.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        juce::MemoryBlock blob;
        EXPECT_TRUE(file("saved.state").loadFileAsData(blob));
        // Gives null when the data lacks the wrapper's header, so callers assert on the pointer
        // before they use it.
        return juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize());
    }

    // Lets a user without privileges read the scratch folder's inputs and run into its folders.
    void openScratchFolderToOthers() const { ASSERT_EQ(::chmod(dir.getFullPathName().toRawUTF8(), 0755), 0); }
};

TEST_F(HostHostileInput, EveryCommandRefusesAnOutputThatIsOneOfItsInputsBeforeAnyWork)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    // Taken before any run, so that each case compares with the untouched input and not with what
    // an earlier case left.
    const juce::MemoryBlock inBytes = [&]
    {
        juce::MemoryBlock b;
        in.loadFileAsData(b);
        return b;
    }();
    ASSERT_TRUE(file("take.state").replaceWithText(earlierTake));
    // createSymbolicLink is called on the target and given the link. The links have other names
    // than the inputs, so comparing path text finds no clash; only following the link does.
    ASSERT_TRUE(in.createSymbolicLink(file("linked-to-input.png"), true));
    ASSERT_TRUE(file("take.state").createSymbolicLink(file("linked-to-state.png"), true));
    struct Case
    {
        const char* label;
        juce::StringArray args;
        const char* mentions;
    };
    const Case cases[] = {
        {"snapshot onto its --input through a link",
         {"snapshot", path("linked-to-input.png"), "--input", in.getFullPathName()},
         "would overwrite the --input file"},
        {"snapshot onto its --state through a link",
         {"snapshot", path("linked-to-state.png"), "--state", path("take.state")},
         "would overwrite the --state file"},
        {"render's picture onto its input through a link",
         {"render", in.getFullPathName(), path("out.wav"), "--plot", path("linked-to-input.png")},
         "--plot would overwrite the input"},
    };
    // The links and inputs are shared by all cases, so damage done by one case would also show in
    // the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto run = runHost(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        juce::MemoryBlock now;
        // Reads the input by its own name: a write through the link would have changed these
        // bytes.
        ASSERT_TRUE(in.loadFileAsData(now));
        EXPECT_EQ(now, inBytes);
        EXPECT_EQ(file("take.state").loadFileAsString(), earlierTake);
        // The render case names a harmless audio output besides the clashing picture. It must not
        // appear either, as the whole command is refused.
        EXPECT_FALSE(file("out.wav").exists());
        EXPECT_EQ(hiddenFilesIn(dir), 0);
    }
}

TEST_F(HostHostileInput, TwoBatchInputsOfOneNameAreBothNamedWhenRefused)
{
    ASSERT_TRUE(file("one").createDirectory());
    ASSERT_TRUE(file("two").createDirectory());
    // The tone is copied to the first folder and then moved to the second, which leaves two inputs
    // called take.wav. Under --out-dir both would become out/take.wav.
    ASSERT_TRUE(writeSine("tone.wav", -12.0, 440.0, 0.1).copyFileTo(file("one/take.wav")));
    ASSERT_TRUE(file("tone.wav").moveFileTo(file("two/take.wav")));
    const auto run =
        runHost({"render", path("one/take.wav"), path("two/take.wav"), "--out-dir", path("out")});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(run.output.contains(path("one/take.wav")) && run.output.contains(path("two/take.wav")))
        << run.output;
    // The clash is found before the output folder is created.
    EXPECT_FALSE(file("out").exists());
}

TEST_F(HostHostileInput, ARunWhoseLastOutputCannotBeMovedLeavesEveryExistingOutputAsItWas)
{
    // Twenty seconds of audio, with 4x oversampling and blocks of 32 set below, keep the run going
    // long enough for the folder to be moved while it still works.
    const auto in = writeSine("in.wav", -12.0, 440.0, 20.0);
    ASSERT_TRUE(file("out.wav").replaceWithText(earlierTake));
    ASSERT_TRUE(file("take.state").replaceWithText(earlierTake));
    ASSERT_TRUE(file("plots").createDirectory());
    // Once the picture's partial file exists, its folder moves away: the picture, moved last, cannot be put
    // in place after the work.
    const auto plotStarted = [this] { return hiddenFilesIn(file("plots")) > 0; };
    const auto run = mirl::test::runHostAndActWhen(
        {"render", in.getFullPathName(), path("out.wav"), "--set", "oversampling=High Quality 4x", "--block",
         "32", "--save-state", path("take.state"), "--plot", path("plots/out.png"), "--overwrite"},
        plotStarted, [this](pid_t) { ASSERT_TRUE(file("plots").moveFileTo(file("plots-moved"))); });
    // 1 and not 2, since the failure comes when the finished files are moved, after the command
    // was accepted.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.output.contains("moving into place")) << run.output;
    // Sound and state have sound targets, but a run's outputs count as one set: if the picture
    // fails, neither of the other two may stay replaced.
    EXPECT_EQ(file("out.wav").loadFileAsString(), earlierTake);
    EXPECT_EQ(file("take.state").loadFileAsString(), earlierTake);
    // Partial files lie beside their targets, so this folder is where those of out.wav and
    // take.state would be left.
    EXPECT_EQ(hiddenFilesIn(dir), 0);
}

// Calls commitAll with two finished files, the second of which cannot be moved, and checks how the
// first is undone both when it replaced a file and when it was new.
TEST_F(HostHostileInput, ACommitThatFailsPartWayPutsBackEveryFileItReplaced)
{
    ASSERT_TRUE(file("a").createDirectory());
    ASSERT_TRUE(file("b").createDirectory());
    ASSERT_TRUE(file("a/old.wav").replaceWithText(earlierTake));
    struct Case
    {
        const char* label;
        bool firstExisted;
    };
    for (const auto& c :
         {Case{"the first output replaced a file", true}, Case{"the first output was new", false}})
    {
        SCOPED_TRACE(c.label);
        const auto first = file(c.firstExisted ? "a/old.wav" : "a/new.wav");
        // Declared inside the loop so that both are destroyed at the end of each round, which
        // removes what is still partial before the count after the loop.
        mirl::host::PendingFile one, two;
        juce::String error;
        ASSERT_TRUE(one.create(first, true, error)) << error;
        ASSERT_TRUE(two.create(file("b/out.png"), true, error)) << error;
        for (auto* f : {&one, &two})
            ASSERT_TRUE(f->write("new", 3, error) && f->finish(error)) << error;
        // The second output's folder goes away after the work, so it cannot be moved into place.
        ASSERT_TRUE(file("b").moveFileTo(file("b-gone")));

        // The first file can be moved and the second cannot, so this reaches the undo step and not
        // just an early failure.
        EXPECT_EQ(mirl::host::commitAll({&one, &two}, error), mirl::host::CommitResult::failed);
        EXPECT_TRUE(error.contains("moving into place")) << error;
        if (c.firstExisted)
            EXPECT_EQ(first.loadFileAsString(), earlierTake);
        else
            EXPECT_FALSE(first.exists());
        // Undoing a replacement restores the old file and leaves nothing hidden, hence 0. Undoing
        // a new file turns it back into a hidden partial one, hence 1, which stays until its
        // PendingFile is destroyed.
        EXPECT_EQ(hiddenFilesIn(file("a")), c.firstExisted ? 0 : 1) << "the put-back file is still partial";
        // The folder must be back for the next round's create, and before the second PendingFile
        // is destroyed at the end of this one.
        ASSERT_TRUE(file("b-gone").moveFileTo(file("b")));
    }
    EXPECT_EQ(hiddenFilesIn(file("a")), 0) << "partial files go with their owners";
}

TEST_F(HostHostileInput, AnOutputTheRunCannotPutInPlaceIsRefusedBeforeAnyWork)
{
    // Only the superuser can start a process as another user, and only then do the files made here
    // belong to someone other than that process.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser, to run mirl-host as a user who does not own the files";
    // Without search permission on the scratch folder the other user could not reach the input,
    // and the runs would fail for the wrong reason.
    openScratchFolderToOthers();
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    ASSERT_TRUE(file("shared").createDirectory());
    // The leading 1 is the sticky bit: anyone may create files here, but only a file's owner, the
    // folder's owner or the superuser may rename or delete one.
    ASSERT_EQ(::chmod(path("shared").toRawUTF8(), 01777), 0);
    ASSERT_TRUE(file("shared/plot.png").replaceWithText(earlierTake));
    // Anyone may write to the file's contents, so a trial open for writing would succeed.
    // Replacing it by a rename is what the sticky folder forbids, and what has to be foreseen.
    ASSERT_EQ(::chmod(path("shared/plot.png").toRawUTF8(), 0666), 0);
    ASSERT_TRUE(file("locked").createDirectory());
    // Listing and entering are allowed, creating is not, so the command can see the folder but put
    // nothing in it.
    ASSERT_EQ(::chmod(path("locked").toRawUTF8(), 0555), 0);
    struct Case
    {
        const char* label;
        juce::StringArray args;
        const char* mentions;
    };
    const Case cases[] = {
        {"a picture another user owns in a sticky folder",
         {"render", in.getFullPathName(), path("shared/out.wav"), "--plot", path("shared/plot.png"),
          "--overwrite"},
         "another user owns it"},
        {"a batch into a read-only folder",
         {"render", in.getFullPathName(), "--out-dir", path("locked")},
         "cannot write into the folder"},
        {"a render into a read-only folder",
         {"render", in.getFullPathName(), path("locked/out.wav")},
         "cannot write into the folder"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto run = mirl::test::runHostAsNobody(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        // Matching the exit code is not enough: this text would show that audio was processed
        // before the refusal.
        EXPECT_FALSE(run.output.contains("Rendered")) << run.output;
        EXPECT_EQ(file("shared/plot.png").loadFileAsString(), earlierTake);
        // The count includes hidden files, so 1 means plot.png alone, with neither out.wav nor a
        // partial file beside it.
        EXPECT_EQ(file("shared").getNumberOfChildFiles(juce::File::findFiles), 1);
        EXPECT_EQ(file("locked").getNumberOfChildFiles(juce::File::findFiles), 0);
    }
}

TEST_F(HostHostileInput, ASampleRateThePlugInIsNotBuiltForIsRefusedBeforeAnyWork)
{
    // Two rates above the accepted range, the first being the largest 32-bit signed integer, and
    // one below its lower end of 8000.
    for (const int rate : {2147483647, 1000000, 4000})
    {
        SCOPED_TRACE(rate);
        mirl::test::RawWav wav;
        wav.rate = rate;
        // 400 zero bytes of audio: the file has content, so the rate is the thing to object to.
        wav.audio.setSize(400, true);
        ASSERT_TRUE(file("odd.wav").replaceWithData(wav.bytes().getData(), wav.bytes().getSize()));
        for (const auto& args : {juce::StringArray{"render", path("odd.wav"), path("out.wav")},
                                 juce::StringArray{"render", path("odd.wav"), "--out-dir", path("batch")},
                                 juce::StringArray{"snapshot", path("out.png"), "--input", path("odd.wav")}})
        {
            SCOPED_TRACE(args[0]);
            const auto run = runHost(args);
            // The batch counts a bad input as a failed item and ends with 1, while a command with
            // a single input is refused with 2.
            EXPECT_EQ(run.exitCode, args.contains("--out-dir") ? 1 : 2) << run.output;
            EXPECT_TRUE(run.output.contains("runs at " + juce::String(rate) + " Hz")) << run.output;
            EXPECT_TRUE(run.output.contains("8000 to 384000 Hz")) << run.output;
            // The one file is odd.wav, which each round writes anew under the same name.
            EXPECT_EQ(filesInFolder(), 1) << "no output, no partial file";
            EXPECT_EQ(file("batch").getNumberOfChildFiles(juce::File::findFiles), 0);
        }
    }
}

TEST_F(HostHostileInput, AStateWhoseLengthsExceedItsDataIsIgnoredWithAWarning)
{
    const auto state = savedHostState();
    ASSERT_NE(state, nullptr);
    const auto* component = state->getChildByName("IComponent");
    ASSERT_NE(component, nullptr);
    const auto base64 = component->getAllSubText();
    // A part's text is a decimal byte count, a dot and the encoded data. Keeping only what follows
    // the dot lets a false count be put before genuine data.
    const auto payload = base64.fromFirstOccurrenceOf(".", false, false);
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    // A negative count, one that fits 32 bits only when unsigned, the largest signed 32-bit value,
    // and one too large for 32 bits either way.
    for (const char* length : {"-1", "4000000000", "2147483647", "99999999999"})
    {
        SCOPED_TRACE(length);
        // A deep copy, so each length is tried on an otherwise intact state.
        auto damaged = std::make_unique<juce::XmlElement>(*state);
        auto* part = damaged->getChildByName("IComponent");
        part->deleteAllTextElements();
        part->addTextElement(juce::String(length) + "." + payload);
        juce::MemoryBlock blob;
        // Wrapping the document again keeps the outer layer valid, so reading gets as far as the
        // false count inside.
        juce::AudioProcessor::copyXmlToBinary(*damaged, blob);
        ASSERT_TRUE(file("damaged.state").replaceWithData(blob.getData(), blob.getSize()));

        // Each round succeeds and leaves out.wav behind, so the next needs --overwrite.
        const auto run = runHost({"render", in.getFullPathName(), path("out.wav"), "--state",
                                  path("damaged.state"), "--overwrite"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.output.contains("is not a usable state of this plug-in and was ignored"))
            << run.output;
        EXPECT_EQ(hiddenFilesIn(dir), 0);
    }
}

// Where --state warns and renders on, as the test above shows, the state commands and --preset
// must refuse the same kind of damage with 2.
TEST_F(HostHostileInput, AStateWhoseLengthIsNegativeOrHugeIsRefusedByEveryCommandThatReadsItWhole)
{
    const auto state = savedHostState();
    ASSERT_NE(state, nullptr);
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    // All four name the same path, whose contents are replaced for each kind of damage. Five kinds
    // and four commands make 20 runs.
    const juce::StringArray commands[] = {
        {"state", "show", path("damaged.state")},
        {"render", in.getFullPathName(), path("out.wav"), "--preset", path("damaged.state")},
        {"state", "make", path("made.state"), "--preset", path("damaged.state")},
        {"snapshot", path("panel.png"), "--preset", path("damaged.state")},
    };
    const struct
    {
        const char* part;
        const char* length;
    } damages[] = {{"IComponent", "-5"},
                   {"IComponent", "-2147483648"},
                   {"IComponent", "4000000000"},
                   {"IComponent", "2147483647"},
                   {"IEditController", "-5"}};
    for (const auto& d : damages)
    {
        auto damaged = std::make_unique<juce::XmlElement>(*state);
        // Taken from the component part even when the controller part is the one to damage, so the
        // false count always precedes real data.
        const auto payload =
            damaged->getChildByName("IComponent")->getAllSubText().fromFirstOccurrenceOf(".", false, false);
        // A state mirl-host saves carries no controller part; a host's may.
        auto* part = damaged->getChildByName(d.part);
        if (part == nullptr)
            part = damaged->createNewChildElement(d.part);
        part->deleteAllTextElements();
        part->addTextElement(juce::String(d.length) + "." + payload);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary(*damaged, blob);
        ASSERT_TRUE(file("damaged.state").replaceWithData(blob.getData(), blob.getSize()));
        for (const auto& command : commands)
        {
            SCOPED_TRACE(juce::String(d.part) + " " + d.length + ": " + command.joinIntoString(" "));
            const auto run = runHost(command);
            EXPECT_EQ(run.exitCode, 2) << run.output;
            EXPECT_TRUE(run.output.contains("damaged.state: the host state's")) << run.output;
            EXPECT_TRUE(run.output.contains("is damaged")) << run.output;
            EXPECT_FALSE(run.output.contains("mode = ")) << "nothing shown as if valid";
            // The outputs of all commands are checked after each one, so a file made by any
            // earlier command would show as well.
            for (const char* output : {"out.wav", "made.state", "panel.png"})
                EXPECT_FALSE(file(output).exists()) << output;
            EXPECT_EQ(hiddenFilesIn(dir), 0);
        }
    }
}

TEST_F(HostHostileInput, AStateIsReadOnlyFromARegularFileOfBoundedSize)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    ASSERT_TRUE(file("empty.state").create());
    ASSERT_TRUE(file("folder.state").createDirectory());
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. The host has to look at the file's type first or it would hang.
    ASSERT_EQ(::mkfifo(path("pipe.state").toRawUTF8(), 0644), 0);
    {
        // The block ends the stream's life, which flushes and closes the file before the host
        // reads it.
        juce::FileOutputStream big(file("big.state"));
        ASSERT_TRUE(big.openedOk());
        big.writeRepeatedByte('x', (2 << 20) + 1);
    }
    // The limit is inclusive: 1 << 20 is 1048576 bytes and is still read, while 1048577 is
    // refused.
    for (const auto& [name, bytes] : {std::pair<const char*, size_t>{"limit.state", 1 << 20},
                                      std::pair<const char*, size_t>{"past.state", (1 << 20) + 1}})
    {
        juce::FileOutputStream sized(file(name));
        ASSERT_TRUE(sized.openedOk());
        sized.writeRepeatedByte('x', bytes);
    }
    struct Case
    {
        const char* label;
        juce::String state;
        int exitCode;
        const char* mentions;
    };
    // Two files are readable but hold no state, so they give a warning and exit code 0. The others
    // are refused for their type or size before their contents matter.
    const Case cases[] = {
        {"a device without end", "/dev/zero", 2, "is not a regular file"},
        {"a folder", path("folder.state"), 2, "is not a regular file"},
        {"a pipe nobody writes", path("pipe.state"), 2, "is not a regular file"},
        {"a file larger than any state", path("big.state"), 2, "larger than 1 MiB"},
        {"an empty file", path("empty.state"), 0, "is not a usable state of this plug-in and was ignored"},
        {"a file of exactly 1 MiB", path("limit.state"), 0,
         "is not a usable state of this plug-in and was ignored"},
        {"a file one byte past 1 MiB", path("past.state"), 2, "larger than 1 MiB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto run = runHost({"render", in.getFullPathName(), path("out.wav"), "--state", c.state});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        // The output must exist exactly when the run succeeded: a refusal leaves none, a warning
        // does not prevent one.
        EXPECT_EQ(file("out.wav").existsAsFile(), c.exitCode == 0);
        EXPECT_EQ(hiddenFilesIn(dir), 0);
        // Removes the output of a successful case, which would otherwise be taken for output of
        // the next one.
        file("out.wav").deleteFile();
    }
}

TEST_F(HostHostileInput, EverySignalThatWouldEndARunRemovesItsPartialFiles)
{
    // Long input and slow settings keep the render running until the signal arrives.
    const auto in = writeSine("in.wav", -12.0, 440.0, 20.0);
    const juce::StringArray args{
        "render", in.getFullPathName(), path("out.wav"), "--set", "oversampling=High Quality 4x", "--block",
        "32",     "--overwrite"};
    struct Case
    {
        const char* label;
        int signal;
        int exitCode;
    };
    // Signals that ask a run to end lead to an ordinary exit with 1. The two faults clean up as
    // well but keep their signal's status, for example 128 + 6 = 134 for SIGABRT on Linux.
    const Case cases[] = {
        {"user signal 1", SIGUSR1, 1},
        {"user signal 2", SIGUSR2, 1},
        {"alarm", SIGALRM, 1},
        {"quit", SIGQUIT, 1},
        {"profiling timer", SIGPROF, 1},
        {"a real-time signal", SIGRTMIN + 3, 1},
        // Faults that no sanitizer takes over, so that the status is the same in every build.
        {"abort", SIGABRT, 128 + SIGABRT},
        {"illegal instruction", SIGILL, 128 + SIGILL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(file("out.wav").replaceWithText(earlierTake));
        // Waiting for a hidden file ensures there is something to remove. It relies on the
        // previous case having left none, or the signal would be sent too early.
        const auto partialExists = [this] { return hiddenFilesIn(dir) > 0; };
        const auto run = mirl::test::runHostAndSignalWhen(args, partialExists, c.signal);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(file("out.wav").loadFileAsString(), earlierTake);
        EXPECT_EQ(hiddenFilesIn(dir), 0) << "no partial file left behind";
    }
}

TEST_F(HostHostileInput, AClosedPipeOnTheOutputLosesNoBatchOutput)
{
    ASSERT_TRUE(file("in").createDirectory());
    juce::StringArray args{"render"};
    for (const char* name : {"in/a.wav", "in/b.wav", "in/c.wav"})
    {
        // The same scratch name is used for each tone and moved away at once, so only the three
        // inputs remain.
        ASSERT_TRUE(writeSine("tone.wav", -12.0, 440.0, 1.0).moveFileTo(file(name)));
        args.add(path(name));
    }
    // Two jobs for three files, so one worker has to go on to another file after output to the
    // pipe has already failed.
    args.addArray({"--out-dir", path("out"), "--jobs", "2"});
    EXPECT_EQ(runHostIntoClosedPipe(args), 0);
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
    {
        SCOPED_TRACE(name);
        // One second at 48000 Hz gives 48000 samples, so this shows that each file is whole and
        // not merely present.
        EXPECT_EQ(mirl::test::readWav(file("out").getChildFile(name)).samples.getNumSamples(), 48000);
    }
    EXPECT_EQ(hiddenFilesIn(file("out")), 0);
}

TEST_F(HostHostileInput, AnOutputNameTheFileSystemAllowsIsWritten)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    const juce::String twoByteLetter = juce::String::fromUTF8("\xc3\xa9");
    // In bytes these names take 251 + 4 = 255, 238 + 4 = 242, and 125 * 2 + 5 = 255. Common file
    // systems stop at 255, so a partial file's name cannot simply be the full name with something
    // added. The third has only 130 characters, which separates counting bytes from counting
    // characters.
    const juce::String names[] = {
        juce::String::repeatedString("a", 251) + ".wav",
        juce::String::repeatedString("b", 238) + ".wav",
        juce::String::repeatedString(twoByteLetter, 125) + "x.wav",
    };
    for (const auto& name : names)
    {
        SCOPED_TRACE(name.getNumBytesAsUTF8());
        const auto out = dir.getChildFile(name);
        for (int round = 0; round < 2; ++round) // once new, once replacing
        {
            const auto run = runHost({"render", in.getFullPathName(), out.getFullPathName(), "--overwrite"});
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_TRUE(out.existsAsFile());
        }
        EXPECT_EQ(hiddenFilesIn(dir), 0);
    }
}

TEST_F(HostHostileInput, AReplacedOutputKeepsItsModeOwnerAndGroup)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    // Only the superuser may give a file away, so other users check that their own ids are kept.
    const bool superuser = ::geteuid() == 0;
    // None of these is 0644, the mode a new file gets under the common umask 022, so under that
    // umask a match cannot come from the default.
    for (const int mode : {0600, 0640, 0664})
    {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(file("out.wav").replaceWithText(earlierTake));
        ASSERT_EQ(::chmod(path("out.wav").toRawUTF8(), (mode_t)mode), 0);
        if (superuser)
        {
            ASSERT_EQ(::chown(path("out.wav").toRawUTF8(), 65534, 65534), 0);
        }
        struct stat before = {};
        ASSERT_EQ(::stat(path("out.wav").toRawUTF8(), &before), 0);
        const auto run = runHost({"render", in.getFullPathName(), path("out.wav"), "--overwrite"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        struct stat after = {};
        ASSERT_EQ(::stat(path("out.wav").toRawUTF8(), &after), 0);
        // A changed inode shows that the file was replaced and not rewritten in place, so its mode
        // and owner had to be carried over on purpose.
        EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the old one's place";
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits.
        EXPECT_EQ(after.st_mode & 07777, (mode_t)mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
}

TEST_F(HostHostileInput, SnapshotScaleIsANumberAndNothingElse)
{
    // Several of these start with a number in range: a parser that stops at the first odd
    // character would take 1.2 from "1.2.3" and 2 from "2 2". C's strtod would also read "0x2" as
    // 2.
    for (const char* scale : {"1.2.3", "1.5x", "1e", "--1", "0x2", ".", "2 2"})
    {
        SCOPED_TRACE(scale);
        const auto run = runHost({"snapshot", path("out.png"), "--scale", scale});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains("--scale must be a pixel scale from 0.5 to 4")) << run.output;
        EXPECT_FALSE(file("out.png").exists());
    }
    // The counterpart to "1e" above: a complete exponent is a valid number, here 1.
    const auto run = runHost({"snapshot", path("out.png"), "--scale", "1e0"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(HostHostileInput, GenerateSaysWhenItClipsAndRefusesALengthWithoutFrames)
{
    const auto loud = runHost({"generate", "sine", path("loud.wav"), "--seconds", "0.1", "--level", "6"});
    EXPECT_EQ(loud.exitCode, 0) << loud.output;
    const auto written = mirl::test::readWav(file("loud.wav"));
    // Counts clipped samples in the file itself, to compare with the number the command prints.
    // The bound is the largest positive 24-bit value as a fraction of full scale; negative
    // clipping reaches 1.0 and passes it too.
    int clipped = 0;
    for (int c = 0; c < written.samples.getNumChannels(); ++c)
        for (int i = 0; i < written.samples.getNumSamples(); ++i)
            clipped += std::abs(written.samples.getSample(c, i)) >= 8388607.0f / 8388608.0f;
    // With no clipped samples the message check below would prove nothing. Its total of 9600 is
    // 0.1 s * 48000 Hz * 2 channels.
    ASSERT_GT(clipped, 0);
    EXPECT_TRUE(loud.output.contains(juce::String(clipped) + " of 9600 samples clipped at 0 dBFS"))
        << loud.output;

    const auto clean =
        runHost({"generate", "sine", path("clean.wav"), "--seconds", "0.1", "--level", "-0.1"});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    EXPECT_FALSE(clean.output.contains("clipped")) << clean.output;

    const auto drums = runHost({"generate", "drums", path("drums.wav"), "--seconds", "8"});
    EXPECT_EQ(drums.exitCode, 0) << drums.output;
    EXPECT_FALSE(drums.output.contains("clipped"))
        << "the demo pattern keeps below full scale: " << drums.output;

    // Both lengths are above zero but hold no whole frame: 0.00001 s * 48000 Hz is 0.48. Checking
    // only for a positive length would let them through.
    for (const char* seconds : {"1e-300", "0.00001"})
    {
        SCOPED_TRACE(seconds);
        const auto none = runHost({"generate", "sine", path("none.wav"), "--seconds", seconds});
        EXPECT_EQ(none.exitCode, 2) << none.output;
        EXPECT_TRUE(none.output.contains("gives no audio at 48000 Hz")) << none.output;
        EXPECT_FALSE(file("none.wav").exists());
    }
}
} // namespace

TEST_F(HostHostileInput, AnInputThatIsNotAnAudioFileIsRefusedForWhatItIs)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    ASSERT_TRUE(file("folder.wav").createDirectory());
    ASSERT_EQ(::mkfifo(path("pipe.wav").toRawUTF8(), 0644), 0);
    // The first call makes loop-b.wav point to loop-a.wav, which does not exist yet; the second
    // closes the circle.
    ASSERT_TRUE(file("loop-a.wav").createSymbolicLink(file("loop-b.wav"), true));
    ASSERT_TRUE(file("loop-b.wav").createSymbolicLink(file("loop-a.wav"), true));
    juce::AudioBuffer<float> wide(8, 480);
    wide.clear();
    mirl::test::writeWav(file("eight.wav"), wide, 48000.0, 16);
    // Only the channel count matters from here on, so the samples need not be kept or cleared.
    wide.setSize(3, 480);
    mirl::test::writeWav(file("three.wav"), wide, 48000.0, 16);
    struct Case
    {
        const char* label;
        juce::StringArray args;
        juce::String mentions;
    };
    const Case cases[] = {
        {"a folder", {"render", path("folder.wav"), path("out.wav")}, path("folder.wav") + " is a folder"},
        {"a named pipe nobody writes",
         {"render", path("pipe.wav"), path("out.wav")},
         path("pipe.wav") + " is a named pipe"},
        {"a pipe as the sidechain",
         {"render", in.getFullPathName(), path("out.wav"), "--sidechain", path("pipe.wav")},
         path("pipe.wav") + " is a named pipe"},
        {"a pipe played by snapshot",
         {"snapshot", path("out.png"), "--input", path("pipe.wav")},
         path("pipe.wav") + " is a named pipe"},
        {"a device", {"render", "/dev/zero", path("out.wav")}, "/dev/zero is a character device"},
        {"a loop of links",
         {"render", path("loop-a.wav"), path("out.wav")},
         path("loop-a.wav") + ": Too many levels of symbolic links"},
        {"three channels",
         {"render", path("three.wav"), path("out.wav")},
         path("three.wav") + " holds 3 channels; the plug-in takes mono or stereo"},
        {"eight channels in a batch",
         {"render", path("eight.wav"), "--out-dir", path("takes")},
         path("eight.wav") + " holds 8 channels"},
        {"eight sidechain channels",
         {"render", in.getFullPathName(), path("out.wav"), "--sidechain", path("eight.wav")},
         "the sidechain " + path("eight.wav") + " holds 8 channels"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A host that opened the pipe and waited for a writer would never return; the time limit
        // turns that into a failed test.
        const auto run = mirl::test::runHostWithin(c.args, 30000);
        EXPECT_EQ(run.exitCode, c.args.contains("--out-dir") ? 1 : 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        EXPECT_FALSE(file("out.wav").exists() || file("out.png").exists());
    }
}

// The shell's printf makes the byte from octal 377, because a juce::String holds text and cannot
// carry it. The script gets the host as $0, the input as $1 and the folder as $2, and exec makes
// the exit code the host's own.
TEST_F(HostHostileInput, ANameThatIsNotUtf8IsRefusedAsSuch)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    // The output's name holds the byte 0xff, which no UTF-8 text does.
    const auto run =
        mirl::test::runCommand({"/bin/sh", "-c", "exec \"$0\" render \"$1\" \"$2/out$(printf '\\377').wav\"",
                                MIRL_HOST_EXECUTABLE, in.getFullPathName(), dir.getFullPathName()});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    // The message shows the bad byte as the four characters \xff, so it stays readable text
    // itself.
    EXPECT_TRUE(run.output.contains("out\\xff.wav' is not UTF-8 text")) << run.output;
    // Only in.wav is left: no output was made under the bad name or a changed one.
    EXPECT_EQ(filesInFolder(), 1);
}
