#include "Lv2TestSupport.h"
#include "ParameterTable.h"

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
        lv2::Instance first(world(), 48000.0, 512);
        first.activate();
        for (const auto& [id, value] : lv2Settings)
            first.setParameter(id, value);
        runSilence(first);
        saved = valuesOf(first.saveState());
        session = first.saveSession();
    }
    ASSERT_EQ(saved.size(), (size_t)mirl::params::count);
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

TEST_F(Lv2StateTest, RestoredSessionGivesTheHostsPortsItsValuesAndThePortsLeadAfterwards)
{
    std::string session;
    {
        lv2::Instance first(world(), 48000.0, 512);
        first.activate();
        for (const auto& [id, value] : lv2Settings)
            first.setParameter(id, value);
        runSilence(first);
        session = first.saveSession();
    }

    lv2::Instance second(world(), 48000.0, 512);
    ASSERT_TRUE(second.restoreSession(session));
    second.activate();
    // What a host's generic controls show after reopening the session.
    for (const auto& [id, value] : lv2Settings)
        EXPECT_NEAR(second.portValue(id), value, 1e-4) << id;
    runSilence(second);
    auto values = valuesOf(second.saveState());
    for (const auto& [id, value] : lv2Settings)
        EXPECT_NEAR(values.at(id), value, 1e-4) << id;

    // A host that sets a port after the restore (lv2file's -p after its -P) is heard.
    lv2::Instance third(world(), 48000.0, 512);
    ASSERT_TRUE(third.restoreSession(session));
    third.setParameter("threshold", -44.0f);
    third.activate();
    runSilence(third);
    values = valuesOf(third.saveState());
    EXPECT_EQ(values.at("threshold"), -44.0);
    EXPECT_EQ(values.at("mode"), 3.0);
}

TEST_F(Lv2StateTest, SessionSavedBeforeTheParametersHadPortsRestoresItsValues)
{
    // Saved by the build whose parameters were LV2 properties: its values live in the state alone, and the
    // host's ports, which the session does not know, hold their defaults.
    const auto folder = juce::File(MIRL_SOURCE_DIR).getChildFile("tests/lv2/sessions/before-control-ports");
    const auto stateText = folder.getChildFile("state.ttl").loadFileAsString();
    const auto base64 = stateText.fromFirstOccurrenceOf(":StateString> \"", false, false)
                            .upToFirstOccurrenceOf("\"", false, false);
    juce::MemoryBlock savedBlob;
    ASSERT_TRUE(savedBlob.fromBase64Encoding(base64));
    const auto saved = valuesOf(savedBlob);
    ASSERT_EQ(saved.size(), 24u);
    EXPECT_EQ(saved.at("mode"), 3.0);
    EXPECT_EQ(saved.at("threshold"), -31.5);
    EXPECT_EQ(saved.at("duckshape"), 3.0);

    // A parameter the session predates takes its default.
    lv2::Instance fresh(world(), 48000.0, 512);
    auto expected = valuesOf(fresh.saveState());
    for (const auto& [id, value] : saved)
        expected[id] = value;

    lv2::Instance lv2(world(), 48000.0, 512);
    ASSERT_TRUE(lv2.restoreSessionFolder(folder));
    lv2.activate();
    runSilence(lv2);
    runSilence(lv2);
    EXPECT_EQ(valuesOf(lv2.saveState()), expected);
    // 4x below 80 kHz and 4.5 ms at 48 kHz: the session's quality and lookahead, not the ports' defaults.
    EXPECT_EQ(lv2.latency(), 4 + 216);

    // From then on the ports lead, as for any session.
    lv2.setParameter("threshold", -12.0f);
    runSilence(lv2);
    EXPECT_EQ(valuesOf(lv2.saveState()).at("threshold"), -12.0);
}

TEST_F(Lv2StateTest, DamagedStateTextChangesNothing)
{
    // JUCE's text form is the byte count, a dot and six bits a character; a count that the text cannot
    // hold once made the plug-in size its block by the count alone, and the host abort.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"negative length", "-5.VMjLgj3"},
        {"length past what the text holds", "2000000000.VMjLgj3"},
        {"length past 32 bits", "99999999999999.VMjLgj3"},
        {"no length", ".VMjLgj3"},
        {"no dot", "VMjLgj3"},
        {"letters for a length", "x1.VMjLgj3"},
        {"empty", ""}};
    lv2::Instance lv2(world(), 48000.0, 512);
    lv2.activate();
    lv2.setParameter("threshold", -25.0f);
    runSilence(lv2);
    const auto before = valuesOf(lv2.saveState());
    ASSERT_EQ(before.at("threshold"), -25.0);
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(lv2.restoreStateText(text));
        runSilence(lv2);
        EXPECT_EQ(valuesOf(lv2.saveState()), before);
    }
}

TEST_F(Lv2StateTest, Vst3AndLv2StatesOfTheSameSettingsHoldTheSameValues)
{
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

    ASSERT_EQ(vst3.size(), (size_t)mirl::params::count);
    ASSERT_EQ(fromLv2.size(), (size_t)mirl::params::count);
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
