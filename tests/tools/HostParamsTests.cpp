/*
 * Compares what mirl-host prints about the plug-in's parameters with what a hosted instance of the
 * plug-in says itself. The first test walks the JSON document entry by entry against the fixture's
 * parameters, in order; the second checks that the text of info and params shows readable ranges
 * and choice names.
 */
#include "HostedMirl.h"
#include "ParameterTable.h"
#include "RunHost.h"
#include "base/Json.h"

namespace
{
using mirl::host::Json;
using mirl::test::runHost;
using mirl::test::runHostSplit;

using HostParams = mirl::test::HostedMirlTest;

// Choices are spread evenly over 0 to 1: with five of them, index 2 is 2 / 4 = 0.5. The parameter
// needs at least two steps, or the divisor is zero.
float normalisedForIndex(const juce::AudioProcessorParameter& p, int index)
{
    return (float)index / (float)(p.getNumSteps() - 1);
}

TEST_F(HostParams, JsonHoldsEveryParameterAsThePluginDefinesIt)
{
    const auto run = runHostSplit({"params", "--json", "--bundle", MIRL_TEST_BUNDLE});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = Json::parse(run.out.toStdString());
    EXPECT_EQ(doc["plugin"]["name"], "Mirl Compressor");
    const auto& parameters = doc["parameters"];
    ASSERT_EQ(parameters.size(), (size_t)mirl::params::count);
    const auto order = ids->allIds();
    // These counts are fixed here and not asked of the plug-in, so a choice that disappears from
    // both the plug-in and the document is still noticed. Ids that are not listed just skip the
    // count.
    const std::map<juce::String, size_t> choiceCounts{{"mode", 5},      {"oversampling", 3}, {"duckrate", 4},
                                                      {"duckshape", 5}, {"bypass", 2},       {"extkey", 2}};
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& entry = parameters[i];
        const juce::String id(entry["id"].get<std::string>());
        SCOPED_TRACE(id);
        EXPECT_EQ(id, order[(int)i]);
        auto& p = param(id.toRawUTF8());
        EXPECT_EQ(entry["name"].get<std::string>(), p.getName(64).toStdString());
        EXPECT_EQ(entry["default"].get<std::string>(), p.getText(p.getDefaultValue(), 64).toStdString());
        EXPECT_FLOAT_EQ(entry["defaultNormalised"].get<float>(), p.getDefaultValue());
        EXPECT_FALSE(juce::String(entry.dump()).containsIgnoreCase("reserved")) << entry.dump();
        if (entry["kind"] == "continuous")
        {
            // The normalised ends 0 and 1 must print as the range's limits; such entries have no
            // choices, so the loop moves on.
            EXPECT_EQ(entry["minimum"].get<std::string>(), p.getText(0.0f, 64).toStdString());
            EXPECT_EQ(entry["maximum"].get<std::string>(), p.getText(1.0f, 64).toStdString());
            continue;
        }
        for (const auto& choice : entry["choices"])
            EXPECT_EQ(choice["name"].get<std::string>(),
                      p.getText(normalisedForIndex(p, choice["index"].get<int>()), 64).toStdString());
        if (const auto it = choiceCounts.find(id); it != choiceCounts.end())
        {
            EXPECT_EQ(entry["choices"].size(), it->second);
        }
    }
    // The entries from here on are found by position, which ties these checks to the order of the
    // parameters.
    const auto& quality = parameters[17];
    EXPECT_EQ(quality["takesIndex"], false);
    EXPECT_EQ(quality["choices"][0]["factor"], "1x");
    EXPECT_EQ(quality["choices"][1]["factor"], "2x");
    EXPECT_EQ(quality["choices"][2]["factor"], "4x");
    EXPECT_EQ(parameters[0]["takesIndex"], true);
    // The expected units are parsed as JSON so that the whole array is compared, its order
    // included.
    EXPECT_EQ(parameters[1]["units"], Json::parse(R"(["dB", "dBFS"])"));
    EXPECT_EQ(parameters[5]["units"], Json::parse(R"(["dB"])")) << "a knee is no level against full scale";
}

TEST_F(HostParams, InfoAndParamsShowRangesAndChoicesInsteadOfStepCounts)
{
    for (const char* command : {"info", "params"})
    {
        SCOPED_TRACE(command);
        const auto run = runHost({command});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(run.output.contains("steps")) << run.output;
        // That number is the largest 32-bit int, which JUCE gives as the step count of a
        // continuous parameter; it means nothing to a reader.
        EXPECT_FALSE(run.output.contains("2147483647")) << run.output;
        EXPECT_FALSE(run.output.containsIgnoreCase("reserved")) << run.output;
        for (const char* shown : {"CLEAN, BUS, FET, OPTO, VARI-MU", "-60.0 dB .. 0.0 dB",
                                  "Performance, High Quality, High Quality 4x", "1/8, 1/4, 1/2, 1/1",
                                  "Off .. 500 Hz", "1.0:1 .. 100.0:1"})
            EXPECT_TRUE(run.output.contains(juce::String(shown))) << shown;
        // The two escaped bytes are the micro sign in UTF-8, so the text is built with fromUTF8
        // and not from a plain literal.
        EXPECT_TRUE(run.output.contains(juce::String::fromUTF8("20 \xc2\xb5s .. 250 ms"))) << run.output;
    }
}
} // namespace
