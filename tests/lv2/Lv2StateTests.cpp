/*
 * Checks that parameter values survive the ways a state reaches the LV2 plug-in: a session text
 * saved by the host, a state blob from the VST3, a document in the old format and a damaged blob.
 * The tests set values by parameter messages or by a state, save the state again and compare the
 * maps that valuesOf reads from it. Messages take effect only when a block runs, so runSilence
 * stands between setting a parameter and saving. A restored state can be read back without one.
 */
#include "Lv2TestSupport.h"

namespace mirl::test
{
namespace
{
class Lv2StateTest : public Lv2MirlTest
{
protected:
    // Runs one block of silence, in which the plug-in takes the parameter messages sent before it.
    static void runSilence(lv2::Instance& lv2)
    {
        juce::AudioBuffer<float> main(2, 256), sidechain(2, 256);
        main.clear();
        sidechain.clear();
        lv2.run(main.getArrayOfWritePointers(), sidechain.getArrayOfReadPointers(), 256);
    }

    // Settings away from the defaults in every kind of parameter, as plain values an LV2 host sends.
    const std::vector<std::pair<std::string, float>> lv2Settings{
        {"mode", 3.0f},      {"threshold", -31.5f}, {"ratio", 8.0f},      {"attack", 12.0f},
        {"release", 420.0f}, {"makeup", 3.5f},      {"mix", 70.0f},       {"schpf", 150.0f},
        {"lookahead", 4.5f}, {"autorelease", 1.0f}, {"extkey", 1.0f},     {"oversampling", 2.0f},
        {"duck", 1.0f},      {"duckrate", 2.0f},    {"duckdepth", 60.0f}, {"duckshape", 3.0f}};
};

TEST_F(Lv2StateTest, SessionSavedByTheHostRestoresEveryValueInANewInstance)
{
    juce::String session;
    ParamValues saved;
    {
        // The inner scope ends the first instance before the second is made, so only the session
        // text and the saved values cross over.
        lv2::Instance first(world(), 48000.0, 512);
        first.activate();
        for (const auto& [id, value] : lv2Settings)
            first.setParameter(id, value);
        runSilence(first);
        saved = valuesOf(first.saveState());
        session = first.saveSession();
    }
    ASSERT_EQ(saved.size(), 24u);
    // Sent values are compared with a small tolerance, as they pass through the plug-in's own
    // parameters. The second instance must match the saved map exactly.
    for (const auto& [id, value] : lv2Settings)
        EXPECT_NEAR(saved.at(id), value, 1e-4) << id;
    ASSERT_TRUE(session.contains(lv2::stateProperty())) << session;

    lv2::Instance second(world(), 48000.0, 512);
    ASSERT_TRUE(second.restoreSession(session.toStdString()));
    second.activate();
    EXPECT_EQ(valuesOf(second.saveState()), saved);
    EXPECT_EQ(second.latency(), 0); // not run yet
    runSilence(second);
    // 4x below 80 kHz and 4.5 ms at 48 kHz, taken at activation from the restored state.
    EXPECT_EQ(second.latency(), 4 + 216);
}

TEST_F(Lv2StateTest, Vst3AndLv2StatesOfTheSameSettingsHoldTheSameValues)
{
    // The same sixteen settings as lv2Settings, written as a user types them: OPTO stands for 3,
    // 1/2 for rate 2 and HOLD for shape 3. Change the two lists together.
    configureVst3({{"mode", "OPTO"},
                   {"threshold", "-31.5"},
                   {"ratio", "8"},
                   {"attack", "12 ms"},
                   {"release", "420 ms"},
                   {"makeup", "3.5"},
                   {"mix", "70"},
                   {"schpf", "150"},
                   {"lookahead", "4.5"},
                   {"autorelease", "On"},
                   {"extkey", "On"},
                   {"oversampling", "High Quality 4x"},
                   {"duck", "On"},
                   {"duckrate", "1/2"},
                   {"duckdepth", "60"},
                   {"duckshape", "HOLD"}});
    const auto vst3 = vst3Values();

    lv2::Instance lv2(world(), 48000.0, 512);
    lv2.activate();
    for (const auto& [id, value] : lv2Settings)
        lv2.setParameter(id, value);
    runSilence(lv2);
    const auto fromLv2 = valuesOf(lv2.saveState());

    ASSERT_EQ(vst3.size(), 24u);
    ASSERT_EQ(fromLv2.size(), 24u);
    // Goes through all 24 values, so the eight parameters that neither list sets must have equal
    // defaults on both sides.
    for (const auto& [id, value] : vst3)
        EXPECT_NEAR(fromLv2.at(id), value, 1e-4) << id;
}

TEST_F(Lv2StateTest, Vst3StateRestoresInLv2AndSavesTheSameValues)
{
    configureVst3({{"mode", "FET"}, {"threshold", "-12"}, {"duckshape", "SOFT"}, {"oversampling", "1x"}});
    const auto vst3 = vst3Values();

    lv2::Instance lv2(world(), 44100.0, 512);
    // Neither activated nor run: the state must be readable as soon as it is restored.
    ASSERT_TRUE(lv2.restoreState(vst3PluginBlob()));
    EXPECT_EQ(valuesOf(lv2.saveState()), vst3);
}

TEST_F(Lv2StateTest, OldFormatIsMigratedAndDamagedStateIgnoredThroughLv2)
{
    // A first-format document: no version, mode FET at 4x with ducking, which migration switches off.
    juce::XmlElement old("STATE");
    for (const auto& [id, value] : std::vector<std::pair<const char*, double>>{
             {"mode", 2}, {"oversampling", 2}, {"colour", 80}, {"duck", 1}, {"threshold", -40}})
    {
        auto* p = old.createNewChildElement("PARAM");
        p->setAttribute("id", id);
        p->setAttribute("value", value);
    }
    // Packed in JUCE's binary form, the same one vst3PluginBlob gives, so the old document takes
    // the usual way in.
    juce::MemoryBlock oldBlob;
    juce::AudioProcessor::copyXmlToBinary(old, oldBlob);

    lv2::Instance lv2(world(), 48000.0, 512);
    ASSERT_TRUE(lv2.restoreState(oldBlob));
    const auto migrated = valuesOf(lv2.saveState());
    // The document gave 2, 2, 80 and 1 for these four, so each 0 is the work of the migration. The
    // threshold must come through as it was.
    EXPECT_EQ(migrated.at("mode"), 0.0);
    EXPECT_EQ(migrated.at("oversampling"), 0.0);
    EXPECT_EQ(migrated.at("colour"), 0.0);
    EXPECT_EQ(migrated.at("duck"), 0.0);
    EXPECT_EQ(migrated.at("threshold"), -40.0);

    juce::MemoryBlock damaged(oldBlob);
    // Half the blob cuts the XML off in the middle, so it no longer parses. The result of the
    // restore is not looked at; what counts is that the migrated values are still there.
    damaged.setSize(damaged.getSize() / 2);
    lv2.restoreState(damaged);
    EXPECT_EQ(valuesOf(lv2.saveState()), migrated);
}
TEST_F(Lv2StateTest, BypassParameterAndTheHostsSwitchEachBypass)
{
    lv2::Instance lv2(world(), 48000.0, 512);
    lv2.activate();
    lv2.setParameter("bypass", 1.0f);
    runSilence(lv2);
    runSilence(lv2);
    EXPECT_EQ(valuesOf(lv2.saveState()).at("bypass"), 1.0);

    // The parameter goes back to off first, so that the 1 read below can only come from the host's
    // switch. That switch has the opposite sense: enabled false is bypass 1.
    lv2.setParameter("bypass", 0.0f);
    runSilence(lv2);
    lv2.setHostEnabled(false);
    runSilence(lv2);
    EXPECT_EQ(valuesOf(lv2.saveState()).at("bypass"), 1.0);
    lv2.setHostEnabled(true);
    runSilence(lv2);
    EXPECT_EQ(valuesOf(lv2.saveState()).at("bypass"), 0.0);

    // The third way in: a bypass held in a restored state must survive activation and a block.
    configureVst3({{"bypass", "On"}});
    lv2::Instance restored(world(), 48000.0, 512);
    ASSERT_TRUE(restored.restoreState(vst3PluginBlob()));
    restored.activate();
    runSilence(restored);
    EXPECT_EQ(valuesOf(restored.saveState()).at("bypass"), 1.0);
}
} // namespace
} // namespace mirl::test
