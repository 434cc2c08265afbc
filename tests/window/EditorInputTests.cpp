/*
 * Drives a hosted plug-in's editor window with real X pointer events and checks that parameters,
 * host notifications and panel texts follow. The fixture opens the editor on the desktop. XMouse
 * turns design points into screen positions, runs xdotool for each action and then lets the
 * message loop run so the editor can react. One test counts the gesture brackets the host hears
 * during a drag and a click; the other clicks through a list of controls, keeping a running set of
 * expected settings that the panel's readout has to match after each step.
 */
#include "DependentTexts.h"
#include "HostedMirl.h"
#include "ProgramTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
// Gesture brackets and changes the host receives, per hosted parameter.
class GestureRecord : public juce::AudioProcessorListener
{
public:
    struct Counts
    {
        // `open` is begins minus ends so far, so it is above zero exactly while a gesture is in
        // progress.
        int begins = 0, ends = 0, changes = 0, changesOutsideGestures = 0, open = 0;
    };

    explicit GestureRecord(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~GestureRecord() override { processor.removeListener(this); }

    // A parameter the host has heard nothing about gets an entry of zeros. References stay valid
    // while other parameters are added, as std::map does not move its elements.
    Counts& of(const juce::AudioProcessorParameter& param) { return counts[param.getParameterIndex()]; }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        auto& c = counts[index];
        ++c.changes;
        // A begin must have arrived before the change, and its end must not have; a change after
        // the closing end counts as outside.
        if (c.open <= 0)
            ++c.changesOutsideGestures;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        ++counts[index].begins;
        ++counts[index].open;
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        ++counts[index].ends;
        --counts[index].open;
    }

private:
    juce::AudioProcessor& processor;
    std::map<int, Counts> counts;
};

bool runToSuccess(const juce::StringArray& command)
{
    std::vector<std::string> words;
    for (const auto& word : command)
        words.push_back(word.toStdString());
    mirl::test::expectListed(words);
    juce::ChildProcess process;
    // The exit code is read only once the process has started and ended within 10 seconds; a
    // failure at any stage gives false.
    return process.start(command) && process.waitForProcessToFinish(10000) && process.getExitCode() == 0;
}

// Real X input, as a user's mouse makes it.
class XMouse
{
public:
    // The origin is taken once, so the window must stay where it is for as long as this object is
    // used.
    explicit XMouse(juce::Point<int> panelOrigin) : origin(panelOrigin) {}

    // With --sync the command returns only after the pointer has moved, so a press that follows
    // lands at the new place.
    void moveTo(juce::Point<float> design) { xdotool({"mousemove", "--sync", x(design), y(design)}); }
    void press() { xdotool({"mousedown", "1"}); }
    void release() { xdotool({"mouseup", "1"}); }
    void click(juce::Point<float> design)
    {
        moveTo(design);
        press();
        release();
    }

private:
    // At a width of 1072 a design point (x, y) lies at panel pixel (x + 20, y − 14).
    juce::String x(juce::Point<float> design) const
    {
        // With the origin at x = 40, design x 520.8 becomes 40 + round(540.8) = 581.
        return juce::String(origin.x + juce::roundToInt(design.x + 20.0f));
    }
    juce::String y(juce::Point<float> design) const
    {
        return juce::String(origin.y + juce::roundToInt(design.y - 14.0f));
    }

    static void xdotool(juce::StringArray args)
    {
        args.insert(0, "xdotool");
        // A failed command is recorded and leaves only this function, so the calling test carries
        // on with its next action.
        ASSERT_TRUE(runToSuccess(args)) << args.joinIntoString(" ").toStdString();
        // The plug-in reads its X events on the host's run loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    }

    juce::Point<int> origin;
};

class EditorInput : public mirl::test::HostedMirlTest
{
protected:
    void SetUp() override
    {
        HostedMirlTest::SetUp();
        // The base set-up has to run first, because plugin() is used here.
        editor.reset(plugin().createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->setTopLeftPosition(40, 30);
        editor->addToDesktop(0);
        editor->setVisible(true);
        pumpMessages(400);
    }

    void TearDown() override
    {
        // The editor goes before the plug-in it belongs to, and the messages left by its closing
        // are then delivered.
        editor.reset();
        pumpMessages(50);
    }

    // The parameter's text as the host shows it.
    juce::String text(const char* id) { return param(id).getCurrentValueAsText(); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_F(EditorInput, TheOpenWindowIsPlayedWithRealMouseInput)
{
    ASSERT_EQ(editor->getWidth(), 1072);
    ASSERT_EQ(editor->getHeight(), 272);
    setText("threshold", "-60");
    setText("ratio", "10");
    pumpMessages(100);
    // Listening starts after the two setText calls, so the counts hold only what the mouse causes.
    GestureRecord host(plugin());
    XMouse mouse(editor->getScreenPosition());

    mouse.moveTo({390, 144});
    mouse.press();
    // Offsets are from the press point, not from each other: the pointer passes 400 and 430 and
    // ends at 485. The three moves with one button press must make a single gesture.
    for (const float dx : {10.0f, 40.0f, 95.0f})
        mouse.moveTo({390 + dx, 144});
    mouse.release();
    pumpMessages(100);
    EXPECT_EQ(text("threshold"), "-30.0 dB");
    const auto& threshold = host.of(param("threshold"));
    EXPECT_EQ(threshold.begins, 1);
    EXPECT_EQ(threshold.ends, 1);
    EXPECT_GE(threshold.changes, 1);
    EXPECT_EQ(threshold.changesOutsideGestures, 0);

    // The ratio was set to 10 above, so reading 4.0:1 shows that the click changed it.
    mouse.click({520.8f, 180});
    pumpMessages(100);
    EXPECT_EQ(text("ratio"), "4.0:1");
    EXPECT_EQ(host.of(param("ratio")).ends, 1);

    // This click makes the window 180 pixels taller at the same width.
    mouse.click({390, 250});
    pumpMessages(300);
    EXPECT_EQ(editor->getWidth(), 1072);
    EXPECT_EQ(editor->getHeight(), 452);
}
// The texts that depend on another parameter follow the panel's own gestures on that parameter.
TEST_F(EditorInput, DependentTextsFollowThePanelsOwnGestures)
{
    using namespace mirl::test;
    for (const auto& [id, text] : dependentStartTexts)
        setText(id, text);
    // The defaults of DependentSettings have to describe the same state as the start texts, or the
    // first wait fails.
    DependentSettings expected;
    mirl::PanelReadout shown;
    ASSERT_TRUE(waitForPanel([&](const auto& r) { return showsDependents(r, expected); }, shown))
        << describe(shown);
    XMouse mouse(editor->getScreenPosition());

    const juce::Point<float> modeNext{455, 49}, modePrev{325, 49}, autoRelease{754, 250},
        ratioFour{520.8f, 180}, setupChip{943, 52}, hardKnee{636, 115}, softKnee{673, 115};
    struct Step
    {
        const char* name;
        juce::Point<float> click;
        std::function<void(DependentSettings&)> change;
    };
    // The order matters: each change builds on the settings left by the steps before, and the
    // setup page is opened ahead of the knee clicks. Opening it alters no expected setting.
    const Step steps[] = {
        {"mode up to BUS", modeNext, [](DependentSettings& s) { s.mode = 1; }},
        {"mode up to FET", modeNext, [](DependentSettings& s) { s.mode = 2; }},
        {"mode up to OPTO", modeNext, [](DependentSettings& s) { s.mode = 3; }},
        {"mode down to FET", modePrev, [](DependentSettings& s) { s.mode = 2; }},
        {"mode down to BUS", modePrev, [](DependentSettings& s) { s.mode = 1; }},
        {"auto release off", autoRelease, [](DependentSettings& s) { s.autoRelease = false; }},
        {"auto release on", autoRelease, [](DependentSettings& s) { s.autoRelease = true; }},
        {"ratio key 4:1", ratioFour, [](DependentSettings& s) { s.ratio = 4.0; }},
        {"setup page", setupChip, [](DependentSettings&) {}},
        {"hard knee", hardKnee, [](DependentSettings& s) { s.kneeDb = 0.0; }},
        {"soft knee again", softKnee, [](DependentSettings& s) { s.kneeDb = 3.0; }},
        {"mode down to CLEAN", modePrev, [](DependentSettings& s) { s.mode = 0; }},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        // Off to bare metal first: a move to where the pointer already is never arrives.
        mouse.moveTo({-10, 20});
        mouse.click(step.click);
        step.change(expected);
        // The panel catches up in its own time, so the readout is awaited rather than read once. A
        // mismatch is reported and the remaining steps still run.
        EXPECT_TRUE(waitForPanel([&](const auto& r) { return showsDependents(r, expected); }, shown))
            << describe(shown) << " instead of " << describe(expected);
    }
}
} // namespace
