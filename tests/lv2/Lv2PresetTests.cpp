#include "Lv2TestSupport.h"
#include "Presets.h"
#include "RunHost.h"
#include "StateFiles.h"

#include <algorithm>

namespace mirl::test
{
namespace
{
class Lv2PresetTest : public Lv2MirlTest
{
protected:
    void TearDown() override
    {
        scratch.deleteRecursively();
        Lv2MirlTest::TearDown();
    }

    // A folder of the test's own, gone after it. CTest runs these tests side by side in separate processes,
    // so the name must be unique across processes, not only absent when the fixture is made.
    const juce::File scratch = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getChildFile("mirl-lv2-presets-" + juce::Uuid().toString());

    // The names of the factory presets, from their sources, in the order of their numbers.
    static std::vector<std::string> sourceNames()
    {
        auto files =
            juce::File(MIRL_PRESET_SOURCE_DIR)
                .findChildFiles(juce::File::findFiles, false, "*.preset", juce::File::FollowSymlinks::no);
        files.sort();
        std::vector<std::string> names;
        for (const auto& file : files)
        {
            host::PresetText preset;
            juce::String error;
            EXPECT_TRUE(host::parsePresetText(file.loadFileAsString(), preset, error)) << error;
            names.push_back(preset.name.toStdString());
        }
        return names;
    }

    static std::string uriOfPreset(const std::string& name)
    {
        const auto presets = world().presets();
        const auto found = std::find_if(presets.begin(), presets.end(),
                                        [&name](const lv2::PresetInfo& p) { return p.label == name; });
        return found != presets.end() ? found->uri : std::string();
    }

    // The VST3 with the .vstpreset the build made of the preset loaded, as a host's preset browser does.
    ParamValues vst3ValuesOfPreset(const std::string& name)
    {
        host::StateFile state;
        juce::String error;
        const auto file = juce::File(MIRL_FACTORY_PRESET_DIR).getChildFile(juce::String(name) + ".vstpreset");
        EXPECT_TRUE(host::loadStateFile(file, state, error)) << error;
        host::restoreState(plugin(), state);
        return vst3Values();
    }
};

TEST_F(Lv2PresetTest, LilvListsEveryFactoryPresetForThePluginByName)
{
    auto names = sourceNames();
    ASSERT_EQ(names.size(), 14u);
    std::vector<std::string> labels, uris;
    for (const auto& preset : world().presets())
    {
        labels.push_back(preset.label);
        uris.push_back(preset.uri);
    }
    std::sort(names.begin(), names.end());
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, names);
    EXPECT_EQ(std::unique(uris.begin(), uris.end()), uris.end());
}

TEST_F(Lv2PresetTest, EachPresetGivesThePluginTheValuesOfItsVst3Preset)
{
    // One instance goes through the whole set, as a user steps through a host's preset menu: each preset
    // sets every parameter, whatever the one before left.
    lv2::Instance lv2(world(), 48000.0, 512);
    auto previous = valuesOf(lv2.saveState());
    for (const auto& name : sourceNames())
    {
        SCOPED_TRACE(name);
        const auto vst3 = vst3ValuesOfPreset(name);
        ASSERT_EQ(vst3.size(), 24u);
        const auto uri = uriOfPreset(name);
        ASSERT_FALSE(uri.empty());
        ASSERT_TRUE(lv2.applyPreset(uri));
        const auto applied = valuesOf(lv2.saveState());
        EXPECT_EQ(applied, vst3);
        // Neighbouring presets differ, so a preset that restored nothing cannot pass for its own values.
        EXPECT_NE(applied, previous);
        previous = applied;
    }
}

TEST_F(Lv2PresetTest, NameWithQuoteBackslashAndAccentReachesHostsAsWritten)
{
    // A folder of the built plug-in and a bundle the build's tool makes of one source under an awkward name.
    const auto lv2Folder = scratch.getChildFile("lv2");
    ASSERT_TRUE(lv2Folder.createDirectory());
    const auto pluginLink = lv2Folder.getChildFile("Mirl Compressor.lv2");
    ASSERT_TRUE(juce::File(MIRL_TEST_LV2_BUNDLE).createSymbolicLink(pluginLink, true));
    const juce::String name = juce::CharPointer_UTF8("Say \"Hi\" \\ to cr\xc3\xa8me");
    const auto original = juce::File(MIRL_PRESET_SOURCE_DIR).getChildFile("01-drum-bus-glue.preset");
    const auto source = scratch.getChildFile("99-awkward-name.preset");
    ASSERT_TRUE(source.replaceWithText(
        original.loadFileAsString().replace("name = Drum Bus Glue", "name = " + name), false, false, "\n"));
    const auto run = runCommand(
        {MIRL_LV2_PRESETS_EXECUTABLE, lv2Folder.getChildFile("Awkward.lv2").getFullPathName(), MIRL_LV2_URI,
         source.getFullPathName(),
         juce::File(MIRL_FACTORY_PRESET_DIR).getChildFile("Drum Bus Glue.vstpreset").getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    lv2::World awkward(pluginLink);
    const auto presets = awkward.presets();
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].label, name.toStdString());
    EXPECT_EQ(presets[0].uri, MIRL_LV2_URI "/presets/awkward-name");
    lv2::Instance lv2(awkward, 48000.0, 512);
    ASSERT_TRUE(lv2.applyPreset(presets[0].uri));
    EXPECT_EQ(valuesOf(lv2.saveState()), vst3ValuesOfPreset("Drum Bus Glue"));
}

TEST_F(Lv2PresetTest, PresetBundleValidatesAgainstTheLv2Vocabularies)
{
    const auto bundle = juce::File(MIRL_TEST_LV2_PRESET_BUNDLE);
    const auto files =
        bundle.findChildFiles(juce::File::findFiles, false, "*.ttl", juce::File::FollowSymlinks::no);
    ASSERT_EQ(files.size(), 15); // the manifest and one file a preset

    // lv2_validate splits its arguments at spaces, which the bundle's name has: it reads the bundle
    // through a link. The validator faults JUCE's own description of the plug-in for things of JUCE's;
    // a stand-in says what the presets need of it, that it is a plug-in.
    ASSERT_TRUE(scratch.createDirectory());
    const auto link = scratch.getChildFile("presets");
    ASSERT_TRUE(bundle.createSymbolicLink(link, true));
    const auto plugin = scratch.getChildFile("plugin.ttl");
    ASSERT_TRUE(plugin.replaceWithText("<" MIRL_LV2_URI "> a <http://lv2plug.in/ns/lv2core#Plugin> ;\n"
                                       "\t<http://usefulinc.com/ns/doap#name> \"Mirl Compressor\" .\n"));
    juce::StringArray command{"lv2_validate", plugin.getFullPathName()};
    for (const auto& file : files)
        command.add(link.getChildFile(file.getFileName()).getFullPathName());
    const auto run = runCommand(command);

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains("Found 0 errors")) << run.output;
}
} // namespace
} // namespace mirl::test
