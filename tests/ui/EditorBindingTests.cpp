/*
 * Checks that the panel shows what the parameters say. The fixture changes a parameter through the
 * host interface and reads the panel straight afterwards, with no message loop or timer in
 * between, so the editor has to update the panel within the call. The knee test goes the other
 * way, from the panel's callback to the parameter. The last test sets everything before an editor
 * exists, which covers the initial read instead of the change notices.
 */
#include "ModeCurves.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// An editor on a real processor whose parameters are changed as a host changes them.
class EditorBindings : public testing::Test
{
protected:
    // Converts from the parameter's own units to the 0 to 1 range that the host interface expects.
    // The id has to exist in the processor.
    void set(const char* id, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    [[nodiscard]] const mirl::CompPanel& panel() const { return editor.getPanel(); }
    // The slots used here are 1 for ratio, 2 for attack, 3 for release and 4 for knee.
    [[nodiscard]] juce::String slotText(int slot) const { return panel().params[(size_t)slot].text; }

    // Must stay declared before the editor, which is constructed from it and has to be destroyed
    // first.
    MirlProcessor processor;
    MirlEditor editor{processor};
};

TEST_F(EditorBindings, AttackReadsAsTheModeRunsIt)
{
    struct Case
    {
        float mode, attackMs;
        juce::String text;
    };
    // The same setting reads differently by mode: 250 ms stays 250 ms in mode 0, becomes 50.0 ms
    // in mode 3 and 5.74 ms in mode 2. Times are shown with three digits. The micro sign is not
    // ASCII, so that text has to be built with fromUTF8.
    const Case cases[] = {{2, 10.0f, juce::String::fromUTF8("833 \xc2\xb5s")},
                          {0, 10.0f, "10.0 ms"},
                          {1, 10.0f, "10.0 ms"},
                          {3, 10.0f, "10.0 ms"},
                          {4, 10.0f, "10.0 ms"},
                          {2, 250.0f, "5.74 ms"},
                          {3, 250.0f, "50.0 ms"},
                          {0, 250.0f, "250 ms"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.mode) + " " + juce::String(c.attackMs));
        set("mode", c.mode);
        set("attack", c.attackMs);
        EXPECT_EQ(slotText(2), c.text);
        const auto* attack = processor.valueTreeState.getParameter("attack");
        // The knob position stays the raw parameter value; the mode changes the text and not where
        // the knob points.
        EXPECT_FLOAT_EQ(panel().params[2].value, attack->getValue());
    }
}

TEST_F(EditorBindings, ReleaseReadsAutoOnlyInBusWithAutoRelease)
{
    set("release", 120.0f);
    struct Case
    {
        float mode;
        bool autoRelease;
        const char* text;
    };
    // The first case comes again at the end to show that AUTO returns after modes that show a
    // time.
    for (const auto& c : {Case{1, true, "AUTO"}, Case{2, true, "120 ms"}, Case{1, false, "120 ms"},
                          Case{0, true, "120 ms"}, Case{1, true, "AUTO"}})
    {
        SCOPED_TRACE(juce::String(c.mode) + (c.autoRelease ? " auto" : ""));
        set("mode", c.mode);
        set("autorelease", c.autoRelease ? 1.0f : 0.0f);
        EXPECT_EQ(slotText(3), c.text);
        // The flag follows the switch itself, so it is true in modes 0 and 2 as well, where the
        // text remains 120 ms.
        EXPECT_EQ(panel().autoRelease, c.autoRelease);
    }
}

TEST_F(EditorBindings, TheKneeComesBackAfterHardAndSoftAgain)
{
    // Checked before the calls below, as calling an empty std::function throws.
    ASSERT_TRUE(panel().onKneeToggle);
    editor.getPanel().onKneeToggle(false);
    // Hard is stored as a knee width of 0, so the soft width has to be remembered outside the
    // parameter.
    EXPECT_FLOAT_EQ(processor.valueTreeState.getRawParameterValue("knee")->load(), 0.0f);
    EXPECT_FALSE(panel().kneeOn);
    editor.getPanel().onKneeToggle(true);
    // No soft width has been set yet in this test, so 6 dB comes back.
    EXPECT_FLOAT_EQ(processor.valueTreeState.getRawParameterValue("knee")->load(), 6.0f);
    EXPECT_TRUE(panel().kneeOn);

    set("knee", 9.0f);
    // Now the remembered width must be the 9 dB set from the host and no longer the 6 dB from
    // before.
    editor.getPanel().onKneeToggle(false);
    editor.getPanel().onKneeToggle(true);
    EXPECT_FLOAT_EQ(processor.valueTreeState.getRawParameterValue("knee")->load(), 9.0f);
    EXPECT_EQ(slotText(4), "9.0 dB");
}

TEST_F(EditorBindings, SwitchesAndModeReachThePanel)
{
    struct Case
    {
        const char* id;
        float value;
        std::function<bool(const mirl::CompPanel&)> shown;
    };
    // The cases run in order on one editor, so earlier settings remain in force. That is why
    // bypass goes on and then off again: the second case proves that power comes back. The
    // external key shows as on but not available, because nothing here reports a sidechain in the
    // telemetry. Mode 6 reads as CLEAN, as mode 0 does.
    const Case cases[] = {
        {"mode", 3.0f, [](const mirl::CompPanel& p) { return p.modeName == "OPTO" && !p.modeIsClean; }},
        {"mode", 6.0f, [](const mirl::CompPanel& p) { return p.modeName == "CLEAN" && p.modeIsClean; }},
        {"mode", 4.0f, [](const mirl::CompPanel& p) { return p.modeName == "VARI-MU"; }},
        {"auto", 1.0f, [](const mirl::CompPanel& p) { return p.autoMakeup; }},
        {"rms", 1.0f, [](const mirl::CompPanel& p) { return p.rms; }},
        {"bypass", 1.0f, [](const mirl::CompPanel& p) { return !p.power; }},
        {"bypass", 0.0f, [](const mirl::CompPanel& p) { return p.power; }},
        {"extkey", 1.0f, [](const mirl::CompPanel& p) { return p.extKeyOn && !p.extKeyAvailable; }},
        {"oversampling", 0.0f, [](const mirl::CompPanel& p) { return !p.highQuality; }},
        {"oversampling", 2.0f, [](const mirl::CompPanel& p) { return p.highQuality; }},
        {"duck", 1.0f, [](const mirl::CompPanel& p) { return p.duckOn; }},
        {"duckrate", 3.0f, [](const mirl::CompPanel& p) { return p.duckRate == 3; }},
        {"duckshape", 4.0f, [](const mirl::CompPanel& p) { return p.duckShape == 4; }},
        {"ratio", 10.0f,
         [](const mirl::CompPanel& p)
         { return std::abs(p.ratio - 10.0f) < 1e-3f && p.params[1].text == "10.0:1"; }},
        {"knee", 0.0f, [](const mirl::CompPanel& p) { return !p.kneeOn; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " " + juce::String(c.value));
        set(c.id, c.value);
        EXPECT_TRUE(c.shown(panel()));
    }
}

TEST_F(EditorBindings, TheKeyThresholdIsTheOneTheModeApplies)
{
    for (const float mode : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f})
    {
        SCOPED_TRACE(mode);
        set("mode", mode);
        set("threshold", -30.0f);
        set("ratio", 8.0f);
        set("knee", 3.0f);
        // The expected value comes from the same function the modes provide, so the test pins that
        // the panel is given the right inputs and does not check the formula itself.
        const auto curve = mirl::modes::effectiveCurve(static_cast<mirl::Mode>((int)mode), -30.0, 8.0, 3.0);
        EXPECT_FLOAT_EQ(panel().effectiveThreshold, (float)curve.thresholdDb);
    }
}

// Only the mode changes here, so the texts that depend on it must be worked out from its new value.
TEST_F(EditorBindings, TextsThatDependOnTheModeFollowAModeChange)
{
    set("attack", 250.0f);
    set("release", 120.0f);
    set("autorelease", 1.0f);
    set("threshold", -30.0f);
    set("ratio", 8.0f);
    set("knee", 3.0f);
    struct Case
    {
        float mode;
        const char* attack;
        const char* release;
    };
    // Modes 1 and 2 appear more than once and are reached from different modes, so a text left
    // over from the previous mode would be noticed.
    const Case cases[] = {{1, "250 ms", "AUTO"},   {2, "5.74 ms", "120 ms"}, {3, "50.0 ms", "120 ms"},
                          {1, "250 ms", "AUTO"},   {4, "250 ms", "120 ms"},  {0, "250 ms", "120 ms"},
                          {2, "5.74 ms", "120 ms"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        set("mode", c.mode);
        EXPECT_EQ(slotText(2), c.attack);
        EXPECT_EQ(slotText(3), c.release);
        // Worked out from the values set before the loop, which shows that the threshold follows
        // the mode even though its own parameter stays put.
        const auto curve = mirl::modes::effectiveCurve(static_cast<mirl::Mode>((int)c.mode), -30.0, 8.0, 3.0);
        EXPECT_FLOAT_EQ(panel().effectiveThreshold, (float)curve.thresholdDb);
    }
}

TEST(EditorOpening, ThePanelStartsFromTheParametersAsSaved)
{
    MirlProcessor processor;
    // Used while there is no editor to hear the changes, so the panel can only get these values by
    // reading them when it is built.
    auto setRaw = [&](const char* id, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    };
    setRaw("mode", 2.0f);
    setRaw("attack", 10.0f);
    setRaw("makeup", 4.5f);
    setRaw("bypass", 1.0f);
    setRaw("rms", 1.0f);
    setRaw("autorelease", 0.0f);
    setRaw("duck", 1.0f);
    setRaw("duckshape", 2.0f);
    // Set before the editor is built, since no timer tick runs here that could pick the flag up
    // later.
    processor.getTelemetry().extKeyAvailable = true;
    setRaw("extkey", 1.0f);

    MirlEditor editor(processor);
    const auto& panel = editor.getPanel();
    EXPECT_EQ(panel.modeName, "FET");
    // The text already has to be the one for mode 2: the saved 10 ms reads as 833 microseconds.
    EXPECT_EQ(panel.params[2].text, juce::String::fromUTF8("833 \xc2\xb5s"));
    EXPECT_EQ(panel.params[5].text, "+4.5 dB");
    EXPECT_FALSE(panel.power);
    EXPECT_TRUE(panel.rms);
    EXPECT_FALSE(panel.autoRelease);
    EXPECT_TRUE(panel.duckOn);
    EXPECT_EQ(panel.duckShape, 2);
    EXPECT_TRUE(panel.extKeyOn);
    EXPECT_TRUE(panel.extKeyAvailable);
    // A panel that is not on screen shows the key's accent at once.
    EXPECT_FLOAT_EQ(panel.accentFade, 1.0f);
}
} // namespace
