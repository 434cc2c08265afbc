/*
 * Restores each factory preset in one instance of the plug-in, held by a StateCallHost, and
 * applies the same file to the fixture's own instance, whose parameter values then serve as the
 * reference. The notice that values changed must come after the state calls have returned, so it
 * is awaited before the two are compared. The remaining tests open a host of their own and read
 * its program names and factory information.
 */
#include "HostedMirl.h"
#include "ImposingHost.h"
#include "StateCallHost.h"
#include "hosting/Presets.h"
#include "hosting/Vst3Preset.h"

#include <algorithm>

namespace
{
using mirl::test::HostedMirlTest;
using mirl::test::StateCallHost;

std::vector<juce::File> factoryPresetFiles()
{
    const auto found =
        juce::File(MIRL_FACTORY_PRESET_DIR).findChildFiles(juce::File::findFiles, false, "*.vstpreset");
    std::vector<juce::File> files(found.begin(), found.end());
    // The order in which a directory is listed is up to the file system, so sorting keeps the
    // presets in the same order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

juce::MemoryBlock componentStateOf(const juce::File& presetFile)
{
    juce::MemoryBlock bytes;
    presetFile.loadFileAsData(bytes);
    mirl::host::Vst3Preset preset;
    juce::String error;
    EXPECT_TRUE(mirl::host::readVst3Preset(bytes, preset, error)) << error;
    return preset.componentState;
}

class HostCallTest : public HostedMirlTest
{
protected:
    // Loads every factory preset as a DAW does and checks that the host hears of it only after the state
    // calls have returned, with the values of the preset.
    void loadEachFactoryPreset(StateCallHost& host)
    {
        const auto presets = factoryPresetFiles();
        // Fixes the number of presets, so that a wrong or empty directory fails here instead of
        // letting the loop pass without checking anything.
        ASSERT_EQ(presets.size(), 14u);
        for (const auto& file : presets)
        {
            SCOPED_TRACE(file.getFileNameWithoutExtension().toStdString());
            const auto state = componentStateOf(file);
            const auto before = host.restartFlags();
            host.restoreComponentState(state);
            // The message is built only when the expectation fails, so front() is not called on an
            // empty list.
            EXPECT_TRUE(host.callsInsideStateCalls().empty())
                << "called inside a state call: " << host.callsInsideStateCalls().front();

            // The notice needs the message loop, which gets at most 2000 / 10 = 200 turns and is
            // left as soon as the flag is set.
            for (int waited = 0;
                 waited < 2000 && (host.restartFlags() & Steinberg::Vst::kParamValuesChanged) == 0;
                 waited += 10)
                pumpMessages(10);
            EXPECT_NE(host.restartFlags() & Steinberg::Vst::kParamValuesChanged, 0)
                << "the host never heard of the new values (flags before " << before << ")";

            juce::String error;
            ASSERT_TRUE(mirl::host::applyPreset(plugin(), file.getFullPathName(), error)) << error;
            for (auto* p : plugin().getParameters())
            {
                auto* hostedParam = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
                ASSERT_NE(hostedParam, nullptr);
                // The ID is the decimal text of an unsigned 32-bit number. It is read as 64 bits
                // because IDs from 2^31 upwards do not fit a signed int.
                const auto id = (Steinberg::Vst::ParamID)hostedParam->getParameterID().getLargeIntValue();
                EXPECT_NEAR(host.editController().getParamNormalized(id), p->getValue(), 1e-6)
                    << p->getName(64);
            }
        }
    }
};

TEST_F(HostCallTest, HostHearsOfAFactoryPresetOnlyAfterTheStateCallsReturn)
{
    StateCallHost host(juce::File(MIRL_TEST_BUNDLE));
    juce::String reason;
    ASSERT_TRUE(host.isOpen(reason)) << reason;
    loadEachFactoryPreset(host);
}

// With an editor open the host's own loop runs the plug-in's messages, so a notice that is not held back
// reaches the host at once, from inside the state call.
TEST_F(HostCallTest, HostHearsOfAFactoryPresetOnlyAfterTheStateCallsReturnWithTheEditorOpen)
{
    // Declared before the other host, so the editor stays open until that host has been destroyed.
    mirl::test::ImposingHost editor(plugin(), juce::File(MIRL_TEST_BUNDLE), true);
    juce::String reason;
    ASSERT_TRUE(editor.isOpen(reason)) << reason;
    StateCallHost host(juce::File(MIRL_TEST_BUNDLE));
    ASSERT_TRUE(host.isOpen(reason)) << reason;
    loadEachFactoryPreset(host);
}

TEST_F(HostCallTest, NamesEveryProgramItLists)
{
    StateCallHost host(juce::File(MIRL_TEST_BUNDLE));
    juce::String reason;
    ASSERT_TRUE(host.isOpen(reason)) << reason;
    const auto names = host.programNames();
    ASSERT_FALSE(names.empty());
    for (const auto& name : names)
        EXPECT_FALSE(name.endsWith(": ")) << name;
    EXPECT_EQ(names.front(), "Factory Presets: Default");
}

TEST_F(HostCallTest, FactoryGivesTheVendorsAddresses)
{
    StateCallHost host(juce::File(MIRL_TEST_BUNDLE));
    juce::String reason;
    ASSERT_TRUE(host.isOpen(reason)) << reason;
    Steinberg::PFactoryInfo info;
    // The call fills in info, so its fields are read only once it has succeeded.
    ASSERT_EQ(host.pluginFactory().getFactoryInfo(&info), Steinberg::kResultOk);
    EXPECT_STREQ(info.vendor, "Tolvane");
    EXPECT_STREQ(info.url, "https://tolvane.com");
    EXPECT_STREQ(info.email, "support@tolvane.com");
}
} // namespace
