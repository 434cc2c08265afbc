#include "Lv2TestSupport.h"
#include "ParameterTable.h"
#include "RunHost.h"
#include "hosting/Presets.h"
#include "hosting/StateFiles.h"

#include <algorithm>
#include <tuple>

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
        ASSERT_EQ(vst3.size(), (size_t)mirl::params::count);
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

TEST_F(Lv2PresetTest, EachPresetSetsTheHostsPortsToItsValues)
{
    // Hosts that know only control ports (Audacity, lv2file) take a preset's port values, and every host's
    // generic controls show them.
    lv2::Instance lv2(world(), 48000.0, 512);
    for (const auto& name : sourceNames())
    {
        SCOPED_TRACE(name);
        const auto vst3 = vst3ValuesOfPreset(name);
        ASSERT_EQ(vst3.size(), (size_t)mirl::params::count);
        ASSERT_TRUE(lv2.applyPreset(uriOfPreset(name)));
        for (const auto& [id, value] : vst3)
            EXPECT_FLOAT_EQ(lv2.portValue(id), (float)value) << id;

        // A fresh instance that hears only the ports ends up where the preset is.
        lv2::Instance portsOnly(world(), 48000.0, 512);
        for (const auto& [id, value] : vst3)
            portsOnly.setParameter(id, lv2.portValue(id));
        portsOnly.activate();
        juce::AudioBuffer<float> main(2, 64), sidechain(2, 64);
        main.clear();
        sidechain.clear();
        portsOnly.run(main.getArrayOfWritePointers(), sidechain.getArrayOfReadPointers(), 64);
        EXPECT_EQ(valuesOf(portsOnly.saveState()), vst3);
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

TEST_F(Lv2PresetTest, PluginAndPresetBundlesValidateAgainstTheLv2Vocabularies)
{
    const auto presets = juce::File(MIRL_TEST_LV2_PRESET_BUNDLE);
    const auto presetFiles =
        presets.findChildFiles(juce::File::findFiles, false, "*.ttl", juce::File::FollowSymlinks::no);
    ASSERT_EQ(presetFiles.size(), 15); // the manifest and one file a preset
    const auto plugin = juce::File(MIRL_TEST_LV2_BUNDLE);
    const auto pluginFiles =
        plugin.findChildFiles(juce::File::findFiles, false, "*.ttl", juce::File::FollowSymlinks::no);
    ASSERT_EQ(pluginFiles.size(), 3); // manifest, plug-in and editor

    // lv2_validate splits its arguments at spaces, which the bundles' names have: it reads the bundles
    // through links.
    ASSERT_TRUE(scratch.createDirectory());
    juce::StringArray command{"lv2_validate"};
    for (const auto& [bundle, files, name] :
         {std::make_tuple(plugin, pluginFiles, "plugin"), std::make_tuple(presets, presetFiles, "presets")})
    {
        const auto link = scratch.getChildFile(name);
        ASSERT_TRUE(bundle.createSymbolicLink(link, true));
        for (const auto& file : files)
            command.add(link.getChildFile(file.getFileName()).getFullPathName());
    }
    const auto run = runCommand(command);

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains("Found 0 errors")) << run.output;
}
} // namespace
} // namespace mirl::test
