/*
 * Checks the plug-in's parameters as a host meets them: order, names, defaults, ranges, and the
 * conversions between values and text. The fixture builds a real processor for each test and looks
 * parameters up by id, so nothing set in one test reaches the next. Its helpers go through the
 * normalised 0 to 1 value that JUCE parameters hold, which means that each text case exercises the
 * parameter's range together with its text function. The last two tests need no processor and call
 * the formatting and naming functions directly.
 */
#include "DuckNames.h"
#include "ParameterLayout.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// The plug-in's parameters exactly as the host gets them, built by the processor from the layout.
class ParameterLayoutTest : public testing::Test
{
protected:
    // Looks the parameter up in the processor's value tree state, so the reference lasts only as
    // long as the fixture's processor.
    juce::RangedAudioParameter& param(const char* id)
    {
        auto* p = processor.valueTreeState.getParameter(id);
        EXPECT_NE(p, nullptr) << id;
        return *p;
    }

    // Takes the value in the parameter's own units and normalises it first, because getText
    // expects 0 to 1. The 64 is the longest text asked for, more than any expected text needs.
    juce::String textAt(const char* id, float value)
    {
        auto& p = param(id);
        return p.getText(p.convertTo0to1(value), 64);
    }

    // The reverse of textAt: getValueForText answers with a normalised value, which is turned back
    // into the parameter's own units for comparison. The text goes through fromUTF8 because some
    // cases spell the micro sign in bytes beyond ASCII.
    float valueFor(const char* id, const char* text)
    {
        auto& p = param(id);
        return p.convertFrom0to1(p.getValueForText(juce::String::fromUTF8(text)));
    }

    // Owns the parameters that the helpers hand out by reference.
    MirlProcessor processor;
};

// Spelled as UTF-8 bytes and decoded explicitly, since a juce::String built straight from a char
// pointer expects plain ASCII.
const juce::String micro = juce::String::fromUTF8("\xc2\xb5");

// Compares the processor's list with the table index by index, then checks the rows written out
// here against the same list. The second half spells its texts out, so a wrong name or default in
// the table can't confirm itself.
TEST_F(ParameterLayoutTest, EveryParameterOfTheTableInLayoutOrderWithNamesAndDefaults)
{
    struct Expected
    {
        const char* id;
        const char* name;
        const char* defaultText;
        bool automatable;
    };
    // Rows stand in the host's order, and each row's index has to be higher than the one before.
    const Expected expected[] = {
        {"mode", "Mode", "BUS", true},
        {"threshold", "Threshold", "-18.0 dB", true},
        {"ratio", "Ratio", "4.0:1", true},
        {"attack", "Attack", "10.0 ms", true},
        {"release", "Release", "120 ms", true},
        {"knee", "Knee", "6.0 dB", true},
        {"makeup", "Makeup", "+0.0 dB", true},
        {"mix", "Mix", "100%", true},
        {"colour", "Colour", "50%", true},
        {"schpf", "Sidechain HPF", "Off", true},
        {"hold", "Hold", "Off", true},
        {"range", "Range", "Off", true},
        {"lookahead", "Lookahead", "Off", false},
        {"auto", "Auto Makeup", "Off", true},
        {"autorelease", "Auto Release", "Off", true},
        {"rms", "RMS Detector", "Off", true},
        {"extkey", "External Sidechain", "Off", true},
        {"oversampling", "Quality", "High Quality", false},
        {"bypass", "Bypass", "Off", true},
        {"duck", "Duck", "Off", true},
        {"duckrate", "Duck Rate", "1/4", true},
        {"duckdepth", "Duck Depth", "100%", true},
        {"ducklength", "Duck Length", "50%", true},
        {"duckshape", "Duck Shape", "SMOOTH", true},
    };
    const auto& params = processor.getParameters();
    // Must stop the test on a mismatch, as the loop below indexes both the processor's list and
    // the table up to count.
    ASSERT_EQ(params.size(), mirl::params::count);
    for (int i = 0; i < mirl::params::count; ++i)
        EXPECT_EQ(dynamic_cast<juce::RangedAudioParameter&>(*params[i]).getParameterID(),
                  mirl::params::table[i].id);
    // Starts below zero so that the first row may lie at index 0.
    int previous = -1;
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.id);
        const int index = mirl::params::indexOf(e.id);
        EXPECT_GT(index, previous) << "in the host's order";
        previous = index;
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[index]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getName(64), e.name);
        // Both calls work on the normalised scale, so the default needs no conversion here.
        EXPECT_EQ(p->getText(p->getDefaultValue(), 64), e.defaultText);
        EXPECT_EQ(p->isAutomatable(), e.automatable);
        // The units are already in the text, as in "-18.0 dB", and a host that appends the label
        // would otherwise show them twice.
        EXPECT_EQ(p->getLabel(), "");
    }
}

// The step count includes places without a name yet, and the normalised value of an index depends
// on it. Index 1 of 8 steps lies at 1/7; with only 5 steps it would lie at 1/4, and a normalised
// value saved or automated by a host would then select something else.
TEST_F(ParameterLayoutTest, SteppedParametersKeepTheirFullWidth)
{
    struct Case
    {
        const char* id;
        int steps;
        float normalisedDefault;
    };
    // Each default is index / (steps - 1): index 1 of 4 steps gives 1/3, and index 0 gives 0 for
    // any width.
    const Case cases[] = {{"mode", 8, 1.0f / 7.0f},
                          {"oversampling", 4, 1.0f / 3.0f},
                          {"duckrate", 8, 1.0f / 7.0f},
                          {"duckshape", 8, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto& p = param(c.id);
        EXPECT_TRUE(p.isDiscrete());
        EXPECT_EQ(p.getNumSteps(), c.steps);
        EXPECT_FLOAT_EQ(p.getDefaultValue(), c.normalisedDefault);
    }
    // Full travel is index 7, past the five named modes.
    EXPECT_EQ(param("mode").getText(1.0f, 64), "(reserved)");
}

// Tests the skew by the value at half travel. A linear ratio range would have 50.5 in the middle,
// where 8 is wanted.
TEST_F(ParameterLayoutTest, RangesAndSkewsPutTheStatedPointsMidTravel)
{
    struct Case
    {
        const char* id;
        float lo, hi, mid;
    };
    // Attack and release have the geometric mean of their ends in the middle, about 2.24 ms and
    // 111.8 ms, while threshold and ducklength are linear.
    const Case cases[] = {{"ratio", 1.0f, 100.0f, 8.0f},
                          {"schpf", 20.0f, 500.0f, 120.0f},
                          {"hold", 0.0f, 500.0f, 50.0f},
                          {"threshold", -60.0f, 0.0f, -30.0f},
                          {"attack", 0.02f, 250.0f, std::sqrt(0.02f * 250.0f)},
                          {"release", 5.0f, 2500.0f, std::sqrt(5.0f * 2500.0f)},
                          {"ducklength", 20.0f, 100.0f, 60.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const auto& range = param(c.id).getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, c.lo);
        EXPECT_FLOAT_EQ(range.end, c.hi);
        // The tolerance is a thousandth of the middle value plus 0.06: about 0.17 for release at
        // 111.8. For threshold the first part is negative, which leaves 0.03.
        EXPECT_NEAR(range.convertFrom0to1(0.5f), c.mid, c.mid * 1e-3f + 0.06f);
    }
    // The time ranges are continuous: any value inside them is legal as it is.
    EXPECT_FLOAT_EQ(param("attack").getNormalisableRange().snapToLegalValue(3.14159f), 3.14159f);
    // A value beyond the end is clamped to the end, not rejected.
    EXPECT_FLOAT_EQ(param("release").getNormalisableRange().snapToLegalValue(9999.0f), 2500.0f);
}

TEST_F(ParameterLayoutTest, TextFromValue)
{
    struct Case
    {
        const char* id;
        float value;
        juce::String text;
    };
    // Many rows come in pairs on either side of a switch in the text. The sidechain filter reads
    // Off at 20.5 and shows a frequency from 20.6, and range is Off only at its top, 60, with 59.9
    // still a level. Index 5 is the first mode without a name.
    const Case cases[] = {
        {"mode", 0, "CLEAN"},
        {"mode", 4, "VARI-MU"},
        {"mode", 5, "(reserved)"},
        {"threshold", -18, "-18.0 dB"},
        {"knee", 0, "0.0 dB"},
        {"ratio", 100, "100.0:1"},
        {"makeup", 0, "+0.0 dB"},
        {"makeup", -3.5f, "-3.5 dB"},
        {"makeup", 24, "+24.0 dB"},
        {"mix", 49.6f, "50%"},
        {"schpf", 20.5f, "Off"},
        {"schpf", 20.6f, "21 Hz"},
        {"schpf", 500, "500 Hz"},
        {"hold", 0, "Off"},
        {"hold", 0.1f, "100 " + micro + "s"},
        {"hold", 500, "500 ms"},
        {"range", 59.9f, "59.9 dB"},
        {"range", 60, "Off"},
        {"lookahead", 0, "Off"},
        {"lookahead", 5, "5.0 ms"},
        {"attack", 0.02f, "20 " + micro + "s"},
        {"attack", 2.5f, "2.50 ms"},
        {"attack", 10, "10.0 ms"},
        {"release", 120, "120 ms"},
        {"oversampling", 0, "Performance"},
        {"oversampling", 2, "High Quality 4x"},
        {"oversampling", 3, "High Quality 4x (reserved)"},
        {"duckrate", 3, "1/1"},
        {"duckrate", 4, "(reserved)"},
        {"duckshape", 4, "SOFT"},
        {"duckshape", 7, "(reserved)"},
        {"duck", 1, "On"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " at " + juce::String(c.value));
        EXPECT_EQ(textAt(c.id, c.value), c.text);
    }
    auto& attack = param("attack");
    EXPECT_EQ(attack.getText(0.5f, 64), "2.24 ms"); // the geometric mean of 20 us and 250 ms
}

TEST_F(ParameterLayoutTest, ValueFromText)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    // Names match whatever their case and surrounding spaces. A number is taken as an index and
    // limited, but the limits differ: mode "9" gives 4, the last named one, while duckrate "9"
    // gives 7, the last step. Unknown or empty duckrate text falls back to its default index, 1.
    // Both Unicode characters used for micro, the micro sign and the Greek mu, are accepted.
    const Case cases[] = {
        {"mode", " opto ", 3},
        {"mode", "VARI-MU", 4},
        {"mode", "9", 4},
        {"mode", "(reserved)", 0},
        {"mode", "-3", 0},
        {"attack", "20 us", 0.02f},
        {"attack", "20 \xc2\xb5s", 0.02f},
        {"attack", "20 \xce\xbcs", 0.02f},
        {"attack", "10 ms", 10},
        {"release", "300", 300},
        {"hold", "OFF", 0},
        {"hold", "300 us", 0.3f},
        {"hold", "120 ms", 120},
        {"range", "off", 60},
        {"range", "12.5 dB", 12.5f},
        {"threshold", "-24 dB", -24},
        {"makeup", "+3", 3},
        {"oversampling", "HQ 4x", 2},
        {"oversampling", "1x", 0},
        {"oversampling", "7", 3},
        {"oversampling", "perf", 0},
        {"oversampling", "off", 0},
        {"oversampling", "0", 0},
        {"oversampling", "2x", 1},
        {"oversampling", "hq", 1},
        {"oversampling", "high quality 4x (reserved)", 3},
        {"duckrate", "9", 7},
        {"duckrate", "1/2", 2},
        {"duckrate", "(reserved)", 4},
        {"duckrate", "", 1},
        {"duckrate", "fast", 1},
        {"duckshape", "late", 2},
        {"duckshape", "(RESERVED)", 5},
        {"duckshape", "", 0},
        {"duckshape", "3", 3},
        {"duckshape", "x1", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " from '" + juce::String::fromUTF8(c.text) + "'");
        // The value has been through a normalised float, so the tolerance grows with it: 0.0001
        // near zero and 0.0004 at 300.
        EXPECT_NEAR(valueFor(c.id, c.text), c.value, 1e-4f + std::abs(c.value) * 1e-6f);
    }
}

// Hosts may send any float to an on/off parameter, so the held value must be exactly 0 or 1, and
// the value tree and the text must agree with it.
TEST_F(ParameterLayoutTest, OnOffParametersHoldOnlyZeroOrOneWhateverRawValueTheyAreGiven)
{
    struct Case
    {
        float raw;
        float held;
    };
    // The split is at 0.5, which counts as on, and values outside 0 to 1 go to the nearer end.
    const Case cases[] = {{0.568f, 1.0f}, {0.3f, 0.0f}, {0.5f, 1.0f},  {0.49999f, 0.0f},
                          {1.0f, 1.0f},   {0.0f, 0.0f}, {-0.2f, 0.0f}, {1.7f, 1.0f}};
    for (const char* id : {"auto", "autorelease", "rms", "extkey", "bypass", "duck"})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(id) + " given " + juce::String(c.raw));
            auto& p = param(id);
            p.setValueNotifyingHost(c.raw);
            EXPECT_EQ(p.getValue(), c.held);
            // This is the atomic copy kept by the value tree state, which has to follow the
            // rounding too.
            EXPECT_EQ(*processor.valueTreeState.getRawParameterValue(id), c.held);
            EXPECT_EQ(p.getCurrentValueAsText(), c.held > 0.5f ? "On" : "Off");
            auto* onOff = dynamic_cast<mirl::params::OnOff*>(&p);
            ASSERT_NE(onOff, nullptr);
            // True only where rounding changed something, so 1.0 and 0.0 report false. The call
            // also clears the mark, so the next case starts fresh.
            EXPECT_EQ(onOff->takeRounded(), c.raw != c.held) << "a rounded value is told back once";
            EXPECT_FALSE(onOff->takeRounded());
        }
}

TEST(ParameterTextFunctions, MillisecondsFormatAndParse)
{
    struct Case
    {
        double ms;
        juce::String text;
    };
    // The number of decimals follows the rounded result, so three significant digits are kept
    // across a switch: 9.995 would round to 10.00 with two decimals and is shown as 10.0, and
    // 99.95 becomes 100.
    const Case cases[] = {{0.02, "20 " + micro + "s"}, {0.994, "994 " + micro + "s"},
                          {0.996, "1.00 ms"},          {2.5, "2.50 ms"},
                          {9.995, "10.0 ms"},          {99.94, "99.9 ms"},
                          {99.95, "100 ms"},           {2500, "2500 ms"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(mirl::params::formatMs(c.ms), c.text);
    }
    // A bare number counts as milliseconds, units match in either case, and text without a number
    // gives 0.
    EXPECT_DOUBLE_EQ(mirl::params::parseMs("10"), 10.0);
    EXPECT_NEAR(mirl::params::parseMs("20 US"), 0.02, 1e-9);
    EXPECT_DOUBLE_EQ(mirl::params::parseMs("garbage"), 0.0);
}

// Four rates and five shapes have names. An index on either side of those, negative ones included,
// must give the reserved text and not a read outside the list.
TEST(DuckNames, NamedIndicesAndReservedOutside)
{
    EXPECT_STREQ(mirl::duck::rateName(0), "1/8");
    EXPECT_STREQ(mirl::duck::rateName(3), "1/1");
    EXPECT_STREQ(mirl::duck::rateName(4), "(reserved)");
    EXPECT_STREQ(mirl::duck::rateName(-1), "(reserved)");
    EXPECT_STREQ(mirl::duck::shapeName(0), "SMOOTH");
    EXPECT_STREQ(mirl::duck::shapeName(4), "SOFT");
    EXPECT_STREQ(mirl::duck::shapeName(5), "(reserved)");
    EXPECT_STREQ(mirl::duck::shapeName(-7), "(reserved)");
}
} // namespace
