/*
 * Checks that mouse actions on the panel reach the host as properly bracketed gestures with the
 * right values. PanelMouse acts on the editor's panel, the editor writes to the parameters, and
 * HostRecord listens at the processor and counts begins, ends and changes per parameter. A test
 * arranges its state first and clears the record, because the set helper changes values with no
 * gesture around them. After the action it compares the parameter and calls expectBalanced.
 */
#include "PanelMouseSupport.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
using mirl::test::PanelMouse;
using Point = juce::Point<float>;

// What the host sees of each parameter: gesture brackets and value changes, and whether every change
// arrived inside an open gesture.
class HostRecord : public juce::AudioProcessorListener
{
public:
    struct Counts
    {
        // The count of open gestures goes up on begin and down on end. lowestOpen falls below 0 if
        // an end arrives before its begin, which equal totals would hide.
        int begins = 0, ends = 0, changes = 0, changesOutsideGestures = 0, open = 0, lowestOpen = 0;
    };

    explicit HostRecord(MirlProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostRecord() override { processor.removeListener(this); }

    // Looking up an id that the host never heard of creates an entry of zeros, so a test can read
    // it without checking first.
    std::map<juce::String, Counts> byId;

    void clear() { byId.clear(); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        auto& c = byId[id(index)];
        ++c.changes;
        if (c.open <= 0)
            ++c.changesOutsideGestures;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        auto& c = byId[id(index)];
        ++c.begins;
        ++c.open;
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        auto& c = byId[id(index)];
        ++c.ends;
        // The decrement comes first, so the minimum includes the count after this end.
        c.lowestOpen = std::min(c.lowestOpen, --c.open);
    }

private:
    juce::String id(int index) const
    {
        const auto* param = processor.getParameters()[index];
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(param);
        // Parameters without an id are filed under their index, so their events are still counted.
        return withId != nullptr ? withId->paramID : juce::String(index);
    }

    MirlProcessor& processor;
};

class EditorGestures : public testing::Test
{
public:
    EditorGestures()
    {
        // The members are initialised before this body runs, so the host record is already
        // listening when the editor is built.
        editor = std::make_unique<MirlEditor>(processor);
        mouse = std::make_unique<PanelMouse>(editor->getPanel());
    }

    // The parameter's value in its own units.
    float value(const char* id) { return processor.valueTreeState.getRawParameterValue(id)->load(); }

    void set(const char* id, float v)
    {
        auto* param = processor.valueTreeState.getParameter(id);
        param->setValueNotifyingHost(param->convertTo0to1(v));
    }

    // Every gesture the host saw was opened before it was closed and closed in the end, and every change
    // came inside one.
    void expectBalanced()
    {
        for (const auto& [id, c] : host.byId)
        {
            SCOPED_TRACE(id);
            EXPECT_EQ(c.begins, c.ends);
            EXPECT_EQ(c.open, 0);
            // Equal begins and ends could also come from a reversed pair, which this line catches.
            EXPECT_GE(c.lowestOpen, 0);
            EXPECT_EQ(c.changesOutsideGestures, 0);
        }
    }

    // Sets the state directly instead of clicking, so arranging a case produces no host events.
    void openSetup() { editor->getPanel().setupOpen = true; }
    void openDrawer(int page) { editor->getPanel().openDrawer(true, page); }

    MirlProcessor processor;
    std::unique_ptr<MirlEditor> editor;
    std::unique_ptr<PanelMouse> mouse;
    // Declared after the processor, so it is destroyed earlier and can still remove itself as a
    // listener.
    HostRecord host{processor};
};

TEST_F(EditorGestures, AThresholdDragIsOneHostGesture)
{
    set("threshold", -60.0f);
    host.clear();
    mouse->down({390, 144});
    // The offsets are measured from the point of the press, not from the previous move. The
    // release repeats the last one, so three moves give exactly three changes.
    for (const float dx : {5.0f, 40.0f, 95.0f})
        mouse->dragBy(dx, 0);
    mouse->upBy(95, 0);

    const auto& c = host.byId["threshold"];
    EXPECT_EQ(c.begins, 1);
    EXPECT_EQ(c.ends, 1);
    EXPECT_EQ(c.changes, 3);
    // 95 units to the right raise the threshold by 30 dB, from -60.
    EXPECT_NEAR(value("threshold"), -30.0f, 0.05f);
    EXPECT_EQ(editor->getPanel().params[0].text, "-30.0 dB");
    expectBalanced();
}

TEST_F(EditorGestures, AClickOnAKnobIsAGestureWithoutChange)
{
    mouse->click({656, 184});
    // The press alone opens the gesture and the release closes it, whether or not the value moves.
    EXPECT_EQ(host.byId["attack"].begins, 1);
    EXPECT_EQ(host.byId["attack"].ends, 1);
    EXPECT_EQ(host.byId["attack"].changes, 0);
    expectBalanced();
}

struct ClickCase
{
    const char* name;
    // Runs before the record is cleared, so its changes do not count as changes outside a gesture.
    std::function<void(EditorGestures&)> arrange;
    std::function<void(PanelMouse&)> act;
    const char* id;
    float expected;
};

class EditorClicks : public EditorGestures
{
public:
    void run(const ClickCase& c)
    {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        host.clear();
        c.act(*mouse);
        EXPECT_NEAR(value(c.id), c.expected, 1.0e-4f);
        // At least one instead of exactly one, since a double-click may press the control more
        // than once.
        EXPECT_GE(host.byId[c.id].begins, 1);
        expectBalanced();
    }
};

TEST_F(EditorClicks, EachPanelActionSetsItsParameterInsideAGesture)
{
    const auto nothing = [](EditorGestures&) {};
    const auto at = [](Point p) { return [p](PanelMouse& m) { m.click(p); }; };
    const auto mode = [](float v) { return [v](EditorGestures& t) { t.set("mode", v); }; };
    const auto setup = [](EditorGestures& t) { t.openSetup(); };
    const auto cleanSetup = [](EditorGestures& t)
    {
        t.set("mode", 0.0f);
        t.openSetup();
    };
    const auto sidechainPage = [](EditorGestures& t) { t.openDrawer(0); };
    const auto duckPage = [](EditorGestures& t) { t.openDrawer(1); };

    // The rows share one editor, so an opened setup or drawer and the values set earlier carry
    // over, and the order matters. The ratio starts at 8 so that the click on 4:1 is a real
    // change. Mode 6 steps as CLEAN does: up to 1 and down to 4. The HOLD key is 20 units into the
    // fourth key of 58 units, at x = 63 + 174 + 20 = 257.
    const ClickCase cases[] = {
        {"ratio key at 520.8", [](EditorGestures& t) { t.set("ratio", 8.0f); }, at({520.8f, 180}), "ratio",
         4.0f},
        {"ratio key 100:1", nothing, at({588, 180}), "ratio", 100.0f},
        {"mode down from CLEAN wraps to VARI-MU", mode(0), at({320, 49}), "mode", 4.0f},
        {"mode up from VARI-MU wraps to CLEAN", mode(4), at({460, 49}), "mode", 0.0f},
        {"mode 6 steps up to BUS", mode(6), at({460, 49}), "mode", 1.0f},
        {"mode 6 steps down to VARI-MU", mode(6), at({320, 49}), "mode", 4.0f},
        {"bypass button bypasses", nothing, at({944, 250}), "bypass", 1.0f},
        {"auto makeup", nothing, at({852, 250}), "auto", 1.0f},
        {"auto release", nothing, at({754, 250}), "autorelease", 1.0f},
        {"detector RMS in CLEAN", cleanSetup, at({560, 115}), "rms", 1.0f},
        {"knee HARD", setup, at({630, 115}), "knee", 0.0f},
        {"quality PERF is Performance", setup, at({750, 115}), "oversampling", 0.0f},
        {"external key ON", sidechainPage, at({120, 362}), "extkey", 1.0f},
        {"rate 1/8 turns ducking on", duckPage, at({100, 362}), "duck", 1.0f},
        {"rate 1/2", duckPage, at({155, 362}), "duckrate", 2.0f},
        {"duck shape HOLD", duckPage, at({63 + 58 * 3 + 20, 410}), "duckshape", 3.0f},
        {"double-click resets the attack", [](EditorGestures& t) { t.set("attack", 100.0f); },
         [](PanelMouse& m) {
             m.doubleClick({656, 184});
         },
         "attack", 10.0f},
        {"wheel on makeup", nothing,
         [](PanelMouse& m) {
             // A wheel movement of 0.05 raises the makeup gain by 0.3 dB.
             m.wheel({852, 184}, 0.05f);
         },
         "makeup", 0.3f},
    };
    for (const auto& c : cases)
        run(c);
}

TEST_F(EditorClicks, PowerIsTheInverseOfBypass)
{
    const auto bypass = [](PanelMouse& m) { m.click({944, 250}); };
    run({"first press bypasses", [](EditorGestures&) {}, bypass, "bypass", 1.0f});
    EXPECT_FALSE(editor->getPanel().power);
    // Nothing is arranged here, because this press needs the bypass left on by the first one.
    run({"second press plays again", [](EditorGestures&) {}, bypass, "bypass", 0.0f});
    EXPECT_TRUE(editor->getPanel().power);
}

TEST_F(EditorClicks, TheKneeReturnsToItsSoftWidth)
{
    set("knee", 9.0f);
    // Opened once for both clicks, as neither case below arranges it.
    openSetup();
    run({"hard", [](EditorGestures&) {}, [](PanelMouse& m) { m.click({630, 115}); }, "knee", 0.0f});
    run({"soft again", [](EditorGestures&) {}, [](PanelMouse& m) { m.click({670, 115}); }, "knee", 9.0f});
}

TEST_F(EditorClicks, TheDuckPictureDragMovesDepthAndLengthInTheirOwnGestures)
{
    openDrawer(1);
    host.clear();
    mouse->down({600, 380});
    mouse->dragBy(-10, -12);
    mouse->dragBy(-20, -24);
    mouse->upBy(-20, -24);
    // Dragging 24 units upwards makes the duck shallower, down to 80 percent, while the movement
    // to the left shortens it.
    EXPECT_NEAR(value("duckdepth"), 80.0f, 0.05f);
    EXPECT_LT(value("ducklength"), 50.0f);
    for (const char* id : {"duckdepth", "ducklength"})
    {
        SCOPED_TRACE(id);
        // One drag moves two parameters, and each gets its own single gesture with one change per
        // move.
        EXPECT_EQ(host.byId[id].begins, 1);
        EXPECT_EQ(host.byId[id].changes, 2);
    }
    expectBalanced();
}

TEST_F(EditorClicks, TheSidechainButtonOpensTheDrawerAndTheWindowGrows)
{
    ASSERT_EQ(editor->getHeight(), 272);
    mouse->click({390, 250});
    // The drawer state is read from the processor and not from the panel, so it does not depend on
    // the editor that changed it.
    EXPECT_TRUE(processor.getTelemetry().drawerOpen.load());
    // The open drawer adds 180 to the height.
    EXPECT_EQ(editor->getHeight(), 452);
    mouse->click({160, 323});
    EXPECT_EQ(processor.getTelemetry().drawerPage.load(), 1);
    // The same button closes the drawer again, and the height has to return to exactly its first
    // value.
    mouse->click({390, 250});
    EXPECT_FALSE(processor.getTelemetry().drawerOpen.load());
    EXPECT_EQ(editor->getHeight(), 272);
}
} // namespace
