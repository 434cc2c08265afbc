/*
 * Checks the factory presets at two stages: the text sources, and the .vstpreset files kept under
 * the presets' names in the generated folder. The tests start from the parsed sources and look up
 * a generated file from there. One fixture compares the sources, as display texts, with the
 * parameter table and the README. The other decodes the generated bytes by hand, then has JUCE's
 * VST3 host load them and compares the plug-in's saved state with the one that the source's
 * settings produce.
 */
#include "HostedMirl.h"
#include "ParameterTable.h"
#include "hosting/Presets.h"
#include "hosting/RenderJob.h"
#include "hosting/Vst3Preset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
// The factory set's sources, as the build reads them.
std::vector<mirl::host::PresetText> sources()
{
    std::vector<mirl::host::PresetText> presets;
    // Subfolders are not searched, and the order is whatever the file system gives, so a test may
    // not depend on which preset comes first. An empty folder gives an empty list, which the
    // preset count catches.
    for (const auto& file :
         juce::File(MIRL_PRESET_SOURCE_DIR)
             .findChildFiles(juce::File::findFiles, false, "*.preset", juce::File::FollowSymlinks::no))
    {
        mirl::host::PresetText preset;
        juce::String error;
        // GoogleTest's ASSERT macros cannot stand in a function that returns a value, so a file
        // that fails to parse is reported and its preset still joins the list.
        EXPECT_TRUE(mirl::host::parsePresetText(file.loadFileAsString(), preset, error))
            << file.getFileName() << ": " << error;
        presets.push_back(preset);
    }
    return presets;
}

// The file goes by the preset's name field, not by its source's file name, so renaming a preset
// changes which file is looked for.
juce::File presetFile(const mirl::host::PresetText& preset)
{
    return juce::File(MIRL_FACTORY_PRESET_DIR).getChildFile(preset.name + ".vstpreset");
}

// A preset's value for a parameter as the plug-in shows it: what its source names, or the default of a
// parameter it leaves out.
struct FactoryPresetSources : mirl::test::HostedMirlTest
{
    // Both ways out give display text, so callers compare with strings such as "Off" or "0%". The
    // default is turned into text by the parameter itself, at most 64 characters long.
    juce::String settingOf(const mirl::host::PresetText& preset, const char* id)
    {
        for (const auto& s : preset.settings)
            if (s.id == id)
                return s.value;
        auto& p = param(id);
        return p.getText(p.getDefaultValue(), 64);
    }
};

// The fields of a VST3 preset file, read here byte by byte as the SDK's definition lays them out.
struct RawPreset
{
    juce::String magic, classId, listId, chunkId;
    juce::int32 version = 0, entryCount = 0;
    juce::int64 listOffset = 0, chunkOffset = 0, chunkSize = 0, fileSize = 0;
};

// Reads the header of 4 + 4 + 32 + 8 = 48 bytes, then jumps to the list it points at and takes the
// first entry. Numbers are little-endian. On a file cut short JUCE's stream yields zeros and
// shorter texts instead of failing, so the caller's comparisons have to reveal it.
RawPreset readRaw(const juce::MemoryBlock& data)
{
    RawPreset raw;
    juce::MemoryInputStream in(data, false);
    auto text = [&in](int n)
    {
        juce::MemoryBlock b;
        in.readIntoMemoryBlock(b, n);
        return b.toString();
    };
    raw.fileSize = (juce::int64)data.getSize();
    raw.magic = text(4);
    raw.version = in.readInt();
    raw.classId = text(32);
    raw.listOffset = in.readInt64();
    in.setPosition(raw.listOffset);
    raw.listId = text(4);
    raw.entryCount = in.readInt();
    raw.chunkId = text(4);
    raw.chunkOffset = in.readInt64();
    raw.chunkSize = in.readInt64();
    return raw;
}

struct FactoryPresetFileTest : mirl::test::HostedMirlTest
{
    // Values of the plug-in's own saved state, by parameter ID, exactly as it writes them.
    std::map<juce::String, juce::String> savedValues()
    {
        // Keyed by ID, so two states compare equal whatever the order of their elements. A missing
        // state leaves the map empty, but has then already failed the test.
        std::map<juce::String, juce::String> values;
        const auto state = mirl::host::pluginStateXml(plugin());
        EXPECT_NE(state, nullptr);
        if (state != nullptr)
            for (const auto* p : state->getChildWithTagNameIterator("PARAM"))
                values[p->getStringAttribute("id")] = p->getStringAttribute("value");
        return values;
    }

    // Reaches setPreset through JUCE's extension visitor. The callback runs before getExtensions
    // returns, so the visitor may hold a mere reference to the data. For an instance that is not a
    // VST3 the callback never comes and the result stays false.
    bool loadThroughJuceHost(const juce::MemoryBlock& presetData)
    {
        struct Visitor final : juce::ExtensionsVisitor
        {
            explicit Visitor(const juce::MemoryBlock& d) : data(d) {}
            void visitVST3Client(const VST3Client& client) override { loaded = client.setPreset(data); }
            const juce::MemoryBlock& data;
            bool loaded = false;
        } visitor(presetData);
        plugin().getExtensions(visitor);
        return visitor.loaded;
    }

    // The host hears of a loaded preset's values once the load has returned, from the message loop, as a
    // DAW's does between its UI events: lets it run until the host's texts are the preset's.
    void letHostHearOf(const std::vector<mirl::host::Setting>& settings)
    {
        auto heard = [&]
        {
            return std::all_of(settings.begin(), settings.end(),
                               [&](const mirl::host::Setting& s)
                               { return param(s.id.toRawUTF8()).getCurrentValueAsText() == s.value; });
        };
        // Gives up after 500 rounds of 10 ms without a failure of its own; the caller's
        // comparisons then show which value did not arrive.
        for (int waited = 0; waited < 5000 && !heard(); waited += 10)
            pumpMessages(10);
    }
};

TEST_F(FactoryPresetSources, TwelveToSixteenPresetsEachNamingParametersAtMostOnceAndCoveringTheFeatures)
{
    const auto presets = sources();
    EXPECT_GE(presets.size(), 12u);
    EXPECT_LE(presets.size(), 16u);
    std::set<juce::String> names, modes, qualities, used;
    for (const auto& preset : presets)
    {
        SCOPED_TRACE(preset.name.toStdString());
        EXPECT_TRUE(names.insert(preset.name).second) << "two presets share the name";
        EXPECT_TRUE(preset.purpose.isNotEmpty());
        // A parameter left out takes its default, so a new parameter needs no preset to name it.
        int previous = -1;
        // The table index must rise from setting to setting, which catches repeated and misplaced
        // parameters alike: rows 2, 5, 5 fail at the second 5.
        for (const auto& s : preset.settings)
        {
            const auto* row = std::find_if(std::begin(mirl::params::table), std::end(mirl::params::table),
                                           [&s](const auto& p) { return s.id == p.id; });
            ASSERT_NE(row, std::end(mirl::params::table)) << s.id << " is no parameter";
            const auto index = (int)(row - std::begin(mirl::params::table));
            EXPECT_GT(index, previous) << s.id << ": each parameter at most once, in the plug-in's order";
            previous = index;
        }
        EXPECT_EQ(settingOf(preset, "bypass"), "Off");
        modes.insert(settingOf(preset, "mode"));
        qualities.insert(settingOf(preset, "oversampling"));
        // A feature counts as used once a single preset shows it as something other than Off.
        for (const char* feature : {"schpf", "lookahead", "hold", "range", "extkey", "duck"})
            if (settingOf(preset, feature) != "Off")
                used.insert(feature);
        if (settingOf(preset, "colour") != "0%")
            used.insert("colour");
        EXPECT_EQ(preset.figures.size(), 8u) << "measured figures beside the preset";
    }
    EXPECT_EQ(modes, (std::set<juce::String>{"CLEAN", "BUS", "FET", "OPTO", "VARI-MU"}));
    EXPECT_EQ(qualities, (std::set<juce::String>{"Performance", "High Quality", "High Quality 4x"}));
    EXPECT_EQ(used,
              (std::set<juce::String>{"schpf", "lookahead", "hold", "range", "extkey", "duck", "colour"}));
}

// The README's table is read by people choosing a preset: it must say what the sources record.
TEST_F(FactoryPresetSources, TheReadmeTableShowsEveryPresetWithItsModeAndRecordedReduction)
{
    const auto readme = juce::StringArray::fromLines(
        juce::File(MIRL_PRESET_SOURCE_DIR).getSiblingFile("README.md").loadFileAsString());
    const int section = readme.indexOf("## Factory presets");
    ASSERT_GE(section, 0);
    // Two decimals are fixed, so a recorded 3.5 must stand in the README as 3.50.
    const auto figure = [](const mirl::host::PresetText& p, const char* key)
    { return juce::String(p.figures.at(juce::String("measured ") + key), 2); };
    for (const auto& preset : sources())
    {
        SCOPED_TRACE(preset.name.toStdString());
        juce::StringArray cells;
        // Splitting at the bars leaves an empty cell before the first bar and another after the
        // last, so the name is cell 1 and the mode cell 2. Nine columns have ten bars and give the
        // eleven cells asked for.
        for (int i = section; i < readme.size() && cells.isEmpty(); ++i)
            if (readme[i].startsWith("| " + preset.name + " |"))
                cells.addTokens(readme[i], "|", "");
        ASSERT_GE(cells.size(), 11) << "no row for the preset";
        cells.trim();
        EXPECT_EQ(cells[2], settingOf(preset, "mode"));
        EXPECT_EQ(cells[3], preset.purpose);
        EXPECT_EQ(cells[4], figure(preset, "drum demo reduction") + " dB");
        EXPECT_EQ(cells[6],
                  figure(preset, "mean reduction") + " / " + figure(preset, "max reduction") + " dB");
        EXPECT_EQ(cells[9], figure(preset, "peak in") + " → " + figure(preset, "peak out") + " dBFS");
    }
}

TEST_F(FactoryPresetFileTest, EachGeneratedFileHasTheHeaderChunkListAndClassIdOfTheBuiltProcessor)
{
    // The class ID JUCE's VST3 host found in the built bundle's factory, as the number it derives from it.
    const auto builtUniqueId = hosted.description.uniqueId;
    for (const auto& preset : sources())
    {
        SCOPED_TRACE(preset.name.toStdString());
        juce::MemoryBlock data;
        ASSERT_TRUE(presetFile(preset).loadFileAsData(data)) << presetFile(preset).getFullPathName();
        const auto raw = readRaw(data);
        EXPECT_EQ(raw.magic, "VST3");
        EXPECT_EQ(raw.version, 1);
        // The last sixteen of the 32 digits are two four-character codes in hex: "Mirl" becomes
        // 4D69726C. toHexString writes lower case, hence the conversion.
        EXPECT_EQ(raw.classId, "ABCDEF019182FAEB" + juce::String::toHexString("Tlvn", 4, 0).toUpperCase() +
                                   juce::String::toHexString("Mirl", 4, 0).toUpperCase());
        EXPECT_EQ(mirl::host::hostUniqueIdForClassId(raw.classId), builtUniqueId);
        EXPECT_EQ(raw.listId, "List");
        EXPECT_EQ(raw.entryCount, 1);
        EXPECT_EQ(raw.chunkId, "Comp");
        EXPECT_EQ(raw.chunkOffset, 48) << "the data follows the 48-byte header";
        EXPECT_EQ(raw.chunkOffset + raw.chunkSize, raw.listOffset) << "the list follows the data";
        // The 8 bytes are the list's ID and count, the 20 its entry: a 4-byte ID, an 8-byte offset
        // and an 8-byte size.
        EXPECT_EQ(raw.listOffset + 8 + 20, raw.fileSize) << "the list of one entry ends the file";

        // The chunk is the component state the plug-in itself writes: its binary XML state document.
        const auto document = juce::AudioProcessor::getXmlFromBinary(
            juce::addBytesToPointer(data.getData(), raw.chunkOffset), (int)raw.chunkSize);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->getTagName(), "STATE");
        EXPECT_EQ(document->getIntAttribute("stateVersion"), 3);
        EXPECT_EQ(document->getNumChildElements(), mirl::params::count);
    }
}

TEST_F(FactoryPresetFileTest, EachFileLoadsThroughJuceVst3HostWithExactlyTheValuesOfItsSource)
{
    for (const auto& preset : sources())
    {
        SCOPED_TRACE(preset.name.toStdString());
        load(48000.0, 512);
        juce::String error;
        ASSERT_TRUE(mirl::host::applySettings(plugin(), preset.settings, error)) << error;
        // The expected state. The plug-in is loaded again before the file is tried: were these
        // values still standing, the comparison would hold even for a file that changed nothing.
        const auto fromSource = savedValues();

        load(48000.0, 512);
        juce::MemoryBlock data;
        ASSERT_TRUE(presetFile(preset).loadFileAsData(data));
        ASSERT_TRUE(loadThroughJuceHost(data)) << "the SDK's preset reader refused the file";
        letHostHearOf(preset.settings);
        // The saved state also covers the parameters the source leaves out; the loop after it
        // checks the named ones as the host sees them.
        EXPECT_EQ(savedValues(), fromSource);
        for (const auto& s : preset.settings)
            EXPECT_EQ(param(s.id.toRawUTF8()).getCurrentValueAsText(), s.value) << s.id;
    }
}

// The untouched file is loaded first as a control, so the refusal afterwards can be put down to
// the one changed byte.
TEST_F(FactoryPresetFileTest, JuceHostRefusesTheFileWhenItsClassIdNamesAnotherPlugIn)
{
    juce::MemoryBlock data;
    ASSERT_TRUE(presetFile(sources().front()).loadFileAsData(data));
    EXPECT_TRUE(loadThroughJuceHost(data));
    // The class ID fills bytes 8 to 39, so index 39 is its 32nd digit, a C in the ID the files are
    // expected to carry.
    static_cast<char*>(data.getData())[39] = '0'; // the plug-in code's last digit
    EXPECT_FALSE(loadThroughJuceHost(data));
}
} // namespace
