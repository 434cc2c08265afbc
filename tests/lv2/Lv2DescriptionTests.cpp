#include "Lv2TestSupport.h"
#include "ParameterTable.h"
#include "RunHost.h"

#include <algorithm>

namespace mirl::test
{
namespace
{
class Lv2DescriptionTest : public Lv2MirlTest
{
protected:
    // The VST3's values of every parameter with all of them at one normalised position, from its state.
    ParamValues vst3ValuesAt(float normalised)
    {
        for (auto* p : plugin().getParameters())
            p->setValueNotifyingHost(normalised);
        return vst3Values();
    }

    // What lv2info, the LV2 project's own inspection tool, prints about the built bundle, with the LV2
    // vocabularies installed beside it that name the plug-in classes.
    static juce::String lv2info()
    {
        const auto folder = juce::File(MIRL_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName();
        const auto run =
            runCommand({"/usr/bin/env", "LV2_PATH=" + folder + ":/usr/lib/lv2", "lv2info", MIRL_LV2_URI});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.output;
    }

    static void expectSameNumber(double lv2, double vst3, const std::string& what)
    {
        EXPECT_NEAR(lv2, vst3, 1e-5 * std::max(1.0, std::abs(vst3))) << what;
    }
};

TEST_F(Lv2DescriptionTest, ParametersAreTheVst3sWithTheirIdsAsSymbols)
{
    const auto vst3Ids = ids->allIds();
    ASSERT_EQ(vst3Ids.size(), mirl::params::count);
    const auto parameters = world().parameters();
    ASSERT_EQ(parameters.size(), (size_t)mirl::params::count);
    juce::StringArray symbols;
    for (const auto& p : parameters)
    {
        symbols.add(p.symbol);
        EXPECT_TRUE(juce::String(p.symbol).containsOnly("abcdefghijklmnopqrstuvwxyz")) << p.symbol;
        ASSERT_NE(ids->find(p.symbol), nullptr) << p.symbol;
        EXPECT_EQ(p.label, param(p.symbol.c_str()).getName(1024).toStdString()) << p.symbol;
    }
    symbols.sort(false);
    auto sortedIds = vst3Ids;
    sortedIds.sort(false);
    EXPECT_EQ(symbols, sortedIds);
}

TEST_F(Lv2DescriptionTest, ParameterPortsFollowTheSessionsPortsInTheVst3sOrder)
{
    // Hosts keep port values by index as well as by symbol: the ports sessions already know keep theirs.
    const std::vector<std::pair<const char*, uint32_t>> fixedPorts{
        {"audio_in_1", 0},  {"audio_in_2", 1},   {"audio_in_3", 2}, {"audio_in_4", 3},
        {"audio_out_1", 4}, {"audio_out_2", 5},  {"in", 6},         {"out", 7},
        {"latency", 8},     {"freeWheeling", 9}, {"enabled", 10}};
    for (const auto& [symbol, index] : fixedPorts)
        EXPECT_EQ(world().portIndexOf(symbol), index) << symbol;

    const auto parameters = world().parameters();
    juce::StringArray symbols;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        symbols.add(parameters[i].symbol);
        EXPECT_EQ(parameters[i].index, 11 + i) << parameters[i].symbol;
    }
    EXPECT_EQ(symbols, ids->allIds());
}

TEST_F(Lv2DescriptionTest, RangesAndDefaultsEqualTheVst3s)
{
    const auto defaults = vst3Values();
    const auto minima = vst3ValuesAt(0.0f);
    const auto maxima = vst3ValuesAt(1.0f);
    ASSERT_EQ(defaults.size(), (size_t)mirl::params::count);
    const auto parameters = world().parameters();
    ASSERT_EQ(parameters.size(), (size_t)mirl::params::count);
    for (const auto& p : parameters)
    {
        ASSERT_EQ(defaults.count(p.symbol), 1u) << p.symbol;
        expectSameNumber(p.minimum, minima.at(p.symbol), p.symbol + " minimum");
        expectSameNumber(p.maximum, maxima.at(p.symbol), p.symbol + " maximum");
        expectSameNumber(p.defaultValue, defaults.at(p.symbol), p.symbol + " default");
    }
}

TEST_F(Lv2DescriptionTest, ChoicesAreEnumerationsAndSwitchesToggledWithTheVst3sLabelsAtTheirValues)
{
    int enumerations = 0, switches = 0;
    const auto parameters = world().parameters();
    ASSERT_EQ(parameters.size(), (size_t)mirl::params::count);
    for (const auto& p : parameters)
    {
        auto& vst3 = param(p.symbol.c_str());
        // The switches: two values, which the VST3 names Off and On.
        const bool isSwitch =
            vst3.getNumSteps() == 2 && vst3.getText(0.0f, 16) == "Off" && vst3.getText(1.0f, 16) == "On";
        EXPECT_EQ(p.toggled, isSwitch) << p.symbol;
        EXPECT_EQ(p.enumeration, vst3.isDiscrete() && !isSwitch) << p.symbol;
        EXPECT_EQ(p.integer, vst3.isDiscrete() && !isSwitch) << p.symbol;
        switches += isSwitch;
        if (!vst3.isDiscrete())
        {
            EXPECT_TRUE(p.scalePoints.empty()) << p.symbol;
            continue;
        }
        enumerations += p.enumeration;
        // Every step the VST3 names is a choice at its own value; the reserved steps are no choices for a
        // host's list, but stay inside the port's range, so that saved values holding them still load.
        const int steps = vst3.getNumSteps();
        expectSameNumber(p.maximum - p.minimum, (float)(steps - 1), p.symbol + " range");
        std::vector<lv2::ScalePoint> named;
        for (int i = 0; i < steps; ++i)
        {
            const auto label = vst3.getText((float)i / (float)(steps - 1), 1024);
            if (!label.endsWith("(reserved)"))
                named.push_back({p.minimum + (float)i, label.toStdString()});
        }
        ASSERT_EQ(p.scalePoints.size(), named.size()) << p.symbol;
        for (size_t i = 0; i < named.size(); ++i)
        {
            EXPECT_FLOAT_EQ(p.scalePoints[i].value, named[i].value) << p.symbol;
            EXPECT_EQ(p.scalePoints[i].label, named[i].label) << p.symbol << " " << i;
        }
    }
    const auto ofKind = [](mirl::params::Kind kind)
    {
        return std::count_if(std::begin(mirl::params::table), std::end(mirl::params::table),
                             [kind](const auto& row) { return row.kind == kind; });
    };
    EXPECT_EQ(enumerations, ofKind(mirl::params::Kind::stepped)); // mode, quality, duck rate and shape
    EXPECT_EQ(switches, ofKind(mirl::params::Kind::onOff));
}

TEST_F(Lv2DescriptionTest, PortsCarryTheUnitsOfTheVst3sTextsAndItsAutomationRule)
{
    const std::string units = "http://lv2plug.in/ns/extensions/units#";
    std::map<std::string, std::string> expected{{"threshold", units + "db"}, {"ratio", ":1"},
                                                {"attack", units + "ms"},    {"release", units + "ms"},
                                                {"knee", units + "db"},      {"makeup", units + "db"},
                                                {"mix", units + "pc"},       {"colour", units + "pc"},
                                                {"schpf", units + "hz"},     {"hold", units + "ms"},
                                                {"range", units + "db"},     {"lookahead", units + "ms"},
                                                {"duckdepth", units + "pc"}, {"ducklength", units + "pc"}};
    // Any other parameter carries the unit of its texts, in LV2's words.
    const std::map<std::string, std::string> lv2Units{
        {"dB", units + "db"}, {"ms", units + "ms"}, {"%", units + "pc"}, {"Hz", units + "hz"}, {":1", ":1"}};
    for (const auto& row : mirl::params::table)
        if (const auto unit = juce::String(row.unit).trim().toStdString(); !unit.empty())
            expected.emplace(row.id, lv2Units.at(unit));
    const auto parameters = world().parameters();
    ASSERT_EQ(parameters.size(), (size_t)mirl::params::count);
    for (const auto& p : parameters)
    {
        const auto unit = expected.find(p.symbol);
        EXPECT_EQ(p.unit, unit != expected.end() ? unit->second : "") << p.symbol;
        // Hosts move attack and release along their logarithmic travel, as the panel's knobs do.
        EXPECT_EQ(p.logarithmic, mirl::params::table[mirl::params::indexOf(p.symbol)].travel ==
                                     mirl::params::Travel::logarithmic)
            << p.symbol;
        EXPECT_EQ(p.automatic, param(p.symbol.c_str()).isAutomatable()) << p.symbol;
    }
}

TEST_F(Lv2DescriptionTest, Lv2infoShowsTheLatencyOutputAndTheSidechainInputs)
{
    const auto text = lv2info();
    EXPECT_TRUE(text.contains("Name:              Mirl Compressor")) << text;
    EXPECT_TRUE(text.contains("Class:             Compressor Plugin")) << text;
    EXPECT_TRUE(text.contains("Has latency:       yes")) << text;
    EXPECT_TRUE(text.contains("http://lv2plug.in/ns/lv2core#reportsLatency")) << text;
    // Each sidechain port lists the property; the main ports list none.
    int sidechainPorts = 0;
    for (const auto& line : juce::StringArray::fromLines(text))
        sidechainPorts += line.contains("http://lv2plug.in/ns/lv2core#isSideChain");
    EXPECT_EQ(sidechainPorts, 2) << text;
    EXPECT_EQ(world().latencyPort(), "latency");
    // The plug-in has no programs: no blank preset in the host's list, only the named factory presets.
    for (const auto& preset : world().presets())
        EXPECT_FALSE(preset.label.empty()) << preset.uri;
    EXPECT_EQ(world().sidechainInputs(), (std::vector<std::string>{"audio_in_3", "audio_in_4"}));
}
} // namespace
} // namespace mirl::test
