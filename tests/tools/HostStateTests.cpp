/*
 * Drives the command-line host through runHost and judges it by its exit code, its printed text
 * and the files it leaves. Most tests get a state from a render or from `state make`, print it
 * with `state show` and compare the parameter lines of that listing, so one failure may lie in the
 * saving, the making or the showing. The refusal tests start from a good file and damage its raw
 * bytes, or unwrap its inner document, edit it as text and wrap it again. A refused input must
 * give exit code 2 and a message that says why, and the commands that would write a file must
 * leave none.
 */
#include "HostTest.h"
#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
using mirl::test::runHost;

class HostStateTest : public mirl::test::HostTest
{
protected:
    // The parameter lines of a `state show` listing, without its comments.
    static juce::StringArray parameterLines(const juce::String& listing)
    {
        // A note such as "# a = b" also holds " = ", hence the tests on how a line starts. The
        // order of the listing is kept, because callers compare two results whole.
        juce::StringArray lines;
        lines.addLines(listing);
        juce::StringArray parameters;
        for (const auto& line : lines)
            if (line.contains(" = ") && !line.startsWith("#") && !line.startsWith("mirl-host"))
                parameters.add(line);
        return parameters;
    }

    juce::String show(const juce::String& file)
    {
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        // After a failure the caller goes on with whatever text the run printed.
        const auto run = runHost({"state", "show", file});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.output;
    }

    // A state saved by a render with these settings.
    juce::File savedState(const char* name, const juce::StringArray& sets)
    {
        // The sound only gives the render something to process; the state file is what callers
        // want. in.wav and out.wav are shared by all calls in a test, so a second call needs
        // --overwrite to replace out.wav.
        const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
        juce::StringArray args{"render",       in.getFullPathName(), path("out.wav"),
                               "--save-state", path(name),           "--overwrite"};
        // Each setting gets its own --set: {"mode=FET"} becomes the two arguments --set and
        // mode=FET.
        for (const auto& s : sets)
            args.addArray({"--set", s});
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return file(name);
    }
};

// Values away from the defaults, so that a parameter lost on the way shows up: ratio is 2.7 where
// the default is 4.0, colour 12.5 where it is 50. Some carry more digits than the plug-in
// displays, and attack is typed with its unit.
const juce::StringArray typedSettings{
    "mode=OPTO",      "threshold=-31.4", "ratio=2.7",       "attack=3.14159 ms", "release=777",
    "colour=12.5",    "schpf=150",       "hold=40",         "range=18",          "lookahead=4.2",
    "rms=On",         "extkey=On",       "oversampling=4x", "duck=On",           "duckrate=1/8",
    "duckshape=LATE", "duckdepth=66",    "ducklength=33.3", "makeup=-2.5",       "knee=11"};

TEST_F(HostStateTest, ShowListsEveryValueAndMakeOfTheListingRestoresThem)
{
    // Two saved formats, each made again in two formats, give four round trips through the same
    // text.
    for (const char* saved : {"saved.state", "saved.vstpreset"})
    {
        SCOPED_TRACE(saved);
        const auto state = savedState(saved, typedSettings);
        const auto listing = show(state.getFullPathName());
        const auto lines = parameterLines(listing);
        // Fatal, because comparing listings later proves little if this one already lacks a
        // parameter.
        ASSERT_EQ(lines.size(), mirl::params::count) << listing;
        EXPECT_TRUE(listing.contains("# state format version 3")) << listing;
        EXPECT_TRUE(lines.contains("mode = OPTO")) << listing;
        // Typed as "4x" and listed under its full name, which `state make` must then accept as
        // well.
        EXPECT_TRUE(lines.contains("oversampling = High Quality 4x")) << listing;
        EXPECT_TRUE(lines.contains("attack = 3.14159 ms")) << "the digits the plug-in's text leaves out";

        // The listing is a preset as text: state make reads it back.
        ASSERT_TRUE(file("listing.txt").replaceWithText(listing));
        // The listing goes in whole, with its comment lines, so the preset reader has to skip what
        // parameterLines drops.
        for (const char* made : {"made.state", "made.vstpreset"})
        {
            SCOPED_TRACE(made);
            const auto run =
                runHost({"state", "make", path(made), "--preset", path("listing.txt"), "--overwrite"});
            ASSERT_EQ(run.exitCode, 0) << run.output;
            // Compares all lines in order, including the parameters that typedSettings doesn't
            // set.
            EXPECT_EQ(parameterLines(show(path(made))), lines);
        }
    }
}

TEST_F(HostStateTest, MakeAppliesSettingsOnTopOfAFactoryPreset)
{
    // The name is in lower case on purpose: the factory list prints "Drum Bus Glue", so the lookup
    // must ignore case. The --set values must win over the preset's own, while ratio, not set
    // here, has to come through from the preset.
    const auto run = runHost({"state", "make", path("mine.vstpreset"), "--preset", "drum bus glue", "--set",
                              "threshold=-30", "--set", "mix=80"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lines = parameterLines(show(path("mine.vstpreset")));
    EXPECT_TRUE(lines.contains("mode = BUS"));
    EXPECT_TRUE(lines.contains("ratio = 2.0:1")) << "from the preset";
    EXPECT_TRUE(lines.contains("threshold = -30.0 dB")) << "from --set";
    EXPECT_TRUE(lines.contains("mix = 80%"));
}

// A preset's source may leave parameters out: they take their defaults, so adding a parameter changes no
// preset.
TEST_F(HostStateTest, MakeGivesTheParametersAPresetLeavesOutTheirDefaults)
{
    // Gives two parameters and a name, which is no parameter. The state made from it must still
    // list the full count.
    ASSERT_TRUE(file("short.preset").replaceWithText("name = Short\nmode = FET\nthreshold = -30.0 dB\n"));
    const auto run = runHost({"state", "make", path("short.state"), "--preset", path("short.preset")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lines = parameterLines(show(path("short.state")));
    EXPECT_EQ(lines.size(), mirl::params::count);
    for (const char* line : {"mode = FET", "threshold = -30.0 dB", "ratio = 4.0:1", "colour = 50%",
                             "oversampling = High Quality", "duckshape = SMOOTH"})
        EXPECT_TRUE(lines.contains(line)) << line << "\n" << lines.joinIntoString("\n");
}

// A damaged copy of a good file.
using Damage = std::function<void(juce::MemoryBlock&)>;

// Writes v with its lowest byte first: 0x0102 puts 02 at `at`, 01 at `at + 1` and zeros in the
// other six. The block must already reach to at + 8, as nothing here enlarges it.
void setInt64(juce::MemoryBlock& b, size_t at, juce::int64 v)
{
    for (size_t i = 0; i < 8; ++i)
        b[at + i] = (char)((juce::uint64)v >> (8 * i));
}

// The state document inside a host state, changed as text and wrapped again.
Damage documentEdit(const juce::String& from, const juce::String& to)
{
    // Captures copies, because the returned function outlives the strings passed in.
    return [from, to](juce::MemoryBlock& b)
    {
        // There are two layers: an outer XML in JUCE's binary wrapping, whose IComponent child
        // holds base64 text, and inside that a second wrapped XML with the parameters. The base64
        // is MemoryBlock's own form, so it must be read and written with that class's pair of
        // methods.
        auto wrapper = juce::AudioProcessor::getXmlFromBinary(b.getData(), (int)b.getSize());
        auto* component = wrapper->getChildByName("IComponent");
        juce::MemoryBlock componentState;
        componentState.fromBase64Encoding(component->getAllSubText());
        auto document =
            juce::AudioProcessor::getXmlFromBinary(componentState.getData(), (int)componentState.getSize());
        // Replaces every occurrence, and changes nothing if `from` is not found. `from` therefore
        // has to match the text exactly as JUCE writes it, with its quotes and order of
        // attributes; the threshold case also relies on a saved value that begins with -18.
        auto text = document->toString().replace(from, to);
        auto edited = juce::XmlDocument::parse(text);
        // An edit that no longer parses leaves a bare STATE element, so there is always a document
        // to wrap again.
        if (edited == nullptr)
            edited = std::make_unique<juce::XmlElement>("STATE");
        juce::MemoryBlock changed;
        juce::AudioProcessor::copyXmlToBinary(*edited, changed);
        // The old text has to go first, since addTextElement appends and a reader would get both
        // base64 strings joined.
        component->deleteAllTextElements();
        component->addTextElement(changed.toBase64Encoding());
        b.reset();
        juce::AudioProcessor::copyXmlToBinary(*wrapper, b);
    };
}

TEST_F(HostStateTest, ShowRefusesADamagedFileWithAMessage)
{
    const auto preset = savedState("good.vstpreset", {"mode=FET"});
    const auto hostState = savedState("good.state", {"mode=FET"});
    juce::MemoryBlock presetBytes, hostBytes;
    ASSERT_TRUE(preset.loadFileAsData(presetBytes));
    ASSERT_TRUE(hostState.loadFileAsData(hostBytes));
    const auto size = presetBytes.getSize();
    // The chunk list closes the file and takes 28 bytes when it has one entry: a 4-byte tag, a
    // 4-byte count, then a 4-byte id, an 8-byte offset and an 8-byte size. A second chunk in the
    // saved preset would move this start.
    const auto listOffset = (size_t)(size - 28);

    struct Case
    {
        const char* label;
        // Picks both the good bytes to copy and the extension of the damaged file.
        bool vst3Preset;
        Damage damage;
        // A part of the message, so that a file refused for some other reason still fails the
        // test.
        const char* says;
    };
    // Offsets into the preset follow its 48-byte header: the version at 4, the class id from 8 to
    // 39, the list offset at 40, the component state from 48. listOffset + 20 is the size field of
    // the list's one entry, past tag, count, id and offset. Setting that size to listOffset makes
    // a chunk that starts at 48 end 48 bytes beyond the data.
    const Case cases[] = {
        {"empty file", true, [](juce::MemoryBlock& b) { b.reset(); }, "empty"},
        {"preset cut short", true, [](juce::MemoryBlock& b) { b.setSize(b.getSize() - 10); }, "chunk list"},
        {"preset cut in its data", true, [](juce::MemoryBlock& b) { b.setSize(200); }, "chunk list"},
        {"wrong format version", true, [](juce::MemoryBlock& b) { b[4] = 7; }, "format version 7"},
        {"another plug-in's class", true, [](juce::MemoryBlock& b) { b[39] = '0'; }, "another plug-in"},
        {"list offset past the end", true,
         [size](juce::MemoryBlock& b) { setInt64(b, 40, (juce::int64)size + 8); }, "chunk list"},
        {"chunk larger than the data", true,
         [listOffset](juce::MemoryBlock& b) { setInt64(b, listOffset + 20, (juce::int64)listOffset); },
         "outside the data"},
        {"component state overwritten", true, [](juce::MemoryBlock& b) { b[48] = 'x'; }, "not a complete"},
        {"host state cut short", false, [](juce::MemoryBlock& b) { b.setSize(b.getSize() / 2); },
         "cut short"},
        {"random bytes", false,
         [](juce::MemoryBlock& b)
         {
             // A fixed seed gives the same bytes on each run, so a failure can be repeated.
             juce::Random r(5);
             for (size_t i = 0; i < b.getSize(); ++i)
                 b[i] = (char)r.nextInt(256);
         },
         "cut short"},
        {"another document", false, documentEdit("<STATE", "<OTHER"), "not a Mirl Compressor state"},
        {"a value that is no number", false,
         documentEdit("id=\"threshold\" value=\"-18", "id=\"threshold\" value=\"x"), "not a number"},
        {"a parameter twice", false, documentEdit("id=\"knee\"", "id=\"ratio\""), "two values for ratio"},
        {"a version that is no number", false, documentEdit("stateVersion=\"3\"", "stateVersion=\"three\""),
         "format version 'three'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case, because the damage is done in place.
        auto bytes = c.vst3Preset ? presetBytes : hostBytes;
        c.damage(bytes);
        const auto damaged = file(c.vst3Preset ? "damaged.vstpreset" : "damaged.state");
        // An empty block would make replaceWithData delete the file.
        ASSERT_TRUE(bytes.isEmpty() ? damaged.deleteFile() && damaged.create().wasOk()
                                    : damaged.replaceWithData(bytes.getData(), bytes.getSize()));
        const auto run = runHost({"state", "show", damaged.getFullPathName()});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains("refused")) << run.output;
        EXPECT_TRUE(run.output.contains(c.says)) << run.output;
        EXPECT_FALSE(run.output.contains("mode = ")) << "nothing shown as if valid";

        // Despite its name this runs `state make`, to see that the same file is refused as a
        // preset too. No case may create x.state, so finding it always means that a refused run
        // wrote its output.
        const auto render =
            runHost({"state", "make", path("x.state"), "--preset", damaged.getFullPathName()});
        EXPECT_EQ(render.exitCode, 2) << render.output;
        EXPECT_FALSE(file("x.state").exists());
    }
}

TEST_F(HostStateTest, ShowNotesWhatThePlugInChangesAsItRestoresAState)
{
    const auto state = savedState("good.state", {"threshold=-20", "duckshape=FAST"});
    juce::MemoryBlock bytes;
    ASSERT_TRUE(state.loadFileAsData(bytes));
    // Only the start of the number is replaced; whatever digits follow -20 stay behind 75. The
    // result lies above the range, and the plug-in brings it back to 0.
    documentEdit("id=\"threshold\" value=\"-20", "id=\"threshold\" value=\"75")(bytes);
    // Renaming the id does two things at once: the state now lacks duckshape and holds an id
    // nobody knows, so two separate notes are due. FAST was saved, so reading SMOOTH below proves
    // that the default came in.
    documentEdit("id=\"duckshape\"", "id=\"notaparameter\"")(bytes);
    ASSERT_TRUE(file("changed.state").replaceWithData(bytes.getData(), bytes.getSize()));

    const auto run = runHost({"state", "show", path("changed.state")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lines = parameterLines(run.output);
    // The unknown id must not add a line, nor the missing one take a line away.
    EXPECT_EQ(lines.size(), mirl::params::count);
    EXPECT_TRUE(lines.contains("threshold = 0.0 dB")) << run.output;
    EXPECT_TRUE(lines.contains("duckshape = SMOOTH")) << "the default, for the value the state lacks";
    EXPECT_TRUE(run.output.contains("holds 75 for threshold, which the plug-in restores as 0")) << run.output;
    EXPECT_TRUE(run.output.contains("no value for duckshape")) << run.output;
    EXPECT_TRUE(run.output.contains("'notaparameter', which is no parameter")) << run.output;
}

TEST_F(HostStateTest, RenderTakesAFactoryPresetByNameOrFileWithSetOnTop)
{
    const auto in = writeSine("in.wav", -6.0, 220.0, 0.5);
    const auto presetFile =
        juce::File(MIRL_FACTORY_PRESET_DIR).getChildFile("Snare Crack.vstpreset").getFullPathName();
    // The name and the file's full path must lead to the same settings, attack from the preset and
    // threshold from --set.
    for (const auto& preset : {juce::String("Snare Crack"), presetFile})
    {
        SCOPED_TRACE(preset);
        const auto run =
            runHost({"render", in.getFullPathName(), path("out.wav"), "--preset", preset, "--set",
                     "threshold=-33", "--save-state", path("after.vstpreset"), "--overwrite"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto lines = parameterLines(show(path("after.vstpreset")));
        EXPECT_TRUE(lines.contains("mode = FET"));
        EXPECT_TRUE(lines.contains("attack = 15.0 ms"));
        EXPECT_TRUE(lines.contains("threshold = -33.0 dB"));
    }
    // --state takes a VST3 preset too, as a whole state.
    const auto fromState = runHost({"render", in.getFullPathName(), path("out.wav"), "--state", presetFile,
                                    "--save-state", path("after.state"), "--overwrite"});
    ASSERT_EQ(fromState.exitCode, 0) << fromState.output;
    EXPECT_TRUE(parameterLines(show(path("after.state"))).contains("attack = 15.0 ms"));

    // The last case names out.wav, which the renders above have written: the file exists but is no
    // preset, and the message has to name it. The output here is out2.wav, so that file stays as
    // it is.
    const struct
    {
        juce::StringArray extra;
        const char* says;
    } refused[] = {{{"--preset", "No Such Preset"}, "no factory preset named 'No Such Preset'"},
                   {{"--preset", "Snare Crack", "--state", presetFile}, "give one"},
                   {{"--preset", path("out.wav")}, "out.wav"}};
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.says);
        juce::StringArray args{"render", in.getFullPathName(), path("out2.wav")};
        args.addArray(r.extra);
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(r.says)) << run.output;
    }
}

TEST_F(HostStateTest, APresetTextGivingAKeyTwiceIsRefusedNamingBothLines)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    const struct
    {
        const char* text;
        const char* says;
    } cases[] = {
        {"threshold = -20\nratio = 4\n\nthreshold = -30\n",
         "line 4: threshold is given twice, here and on line 1"},
        {"name = A\n# a comment\nname = B\n", "line 3: name is given twice, here and on line 1"},
        {"measured mean reduction = 3 dB\nmode = FET\nmeasured mean reduction = 4 dB\n",
         "line 3: measured mean reduction is given twice, here and on line 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.says);
        ASSERT_TRUE(file("twice.txt").replaceWithText(c.text));
        // Both commands that read a preset text must refuse it with the same words.
        for (const auto& command :
             {juce::StringArray{"state", "make", path("made.state"), "--preset", path("twice.txt")},
              juce::StringArray{"render", in.getFullPathName(), path("out.wav"), "--preset",
                                path("twice.txt")}})
        {
            const auto run = runHost(command);
            EXPECT_EQ(run.exitCode, 2) << run.output;
            EXPECT_TRUE(run.output.contains(juce::String("twice.txt: ") + c.says)) << run.output;
            // Nothing earlier in this test writes either file, so one that exists comes from a
            // refused run.
            EXPECT_FALSE(file("made.state").exists());
            EXPECT_FALSE(file("out.wav").exists());
        }
    }
    // The counterpart: the first text without its repeated key is accepted, so it was the
    // repetition that got it refused.
    ASSERT_TRUE(file("once.txt").replaceWithText("threshold = -20\nratio = 4\n"));
    const auto run = runHost({"state", "make", path("made.state"), "--preset", path("once.txt")});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(HostStateTest, PresetsListsTheFactorySetOneLineEach)
{
    const auto run = runHost({"presets"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    juce::StringArray lines;
    // Without trimEnd the final line break would add an empty line and put the count one too high.
    lines.addLines(run.output.trimEnd());
    // The number comes from the preset sources on disk, so adding a preset needs no change here
    // unless it is listed ahead of Drum Bus Glue.
    EXPECT_EQ(lines.size(),
              juce::File(MIRL_PRESET_SOURCE_DIR).getNumberOfChildFiles(juce::File::findFiles, "*.preset"));
    EXPECT_TRUE(lines[0].startsWith("Drum Bus Glue")) << run.output;
    EXPECT_TRUE(run.output.contains("VARI-MU")) << run.output;
}
} // namespace
