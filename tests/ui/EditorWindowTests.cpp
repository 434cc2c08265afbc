/*
 * Exercises the editor's window size, its drawer and the shape of the panel inside it. The fixture
 * writes a drawer state into the processor's telemetry, builds an editor on it, then resizes it,
 * toggles the drawer or ticks its timer by hand. That state is shared both ways: a new editor
 * starts from it, a tick picks up later changes, and opening or closing the drawer writes back to
 * it. The expected sizes are multiples of 1072 by 272 closed and 1072 by 452 open. A last test
 * compares a panel built without an editor with the parameters' default texts.
 */
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
class EditorWindow : public testing::Test
{
protected:
    // The telemetry must be set before the editor is constructed, because the tests expect the
    // saved drawer state in its very first size.
    std::unique_ptr<MirlEditor> open(bool drawerOpen, int drawerPage = 0)
    {
        processor.getTelemetry().drawerOpen = drawerOpen;
        processor.getTelemetry().drawerPage = drawerPage;
        return std::make_unique<MirlEditor>(processor);
    }

    // Calls the timer callback directly, so the number of ticks is exact and needs no running
    // message loop.
    static void tick(MirlEditor& editor, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            editor.timerCallback();
    }

    // Outlives the editors, which are locals of the test bodies and refer to it.
    MirlProcessor processor;
};

TEST_F(EditorWindow, OpensAtTheDefaultWidthWithTheSavedDrawer)
{
    struct Case
    {
        bool drawerOpen;
        int page, height;
    };
    for (const auto& c : {Case{true, 1, 452}, Case{false, 0, 272}, Case{true, 0, 452}})
    {
        SCOPED_TRACE(c.height);
        const auto editor = open(c.drawerOpen, c.page);
        EXPECT_EQ(editor->getWidth(), 1072);
        EXPECT_EQ(editor->getHeight(), c.height);
        EXPECT_EQ(editor->getPanel().drawerOpen, c.drawerOpen);
        EXPECT_EQ(editor->getPanel().drawerPage, c.page);
        EXPECT_EQ(editor->getPanel().getBounds(), editor->getLocalBounds());
        EXPECT_TRUE(editor->isResizable());
    }
}

TEST_F(EditorWindow, ResizingKeepsTheAspectWithinTheLimits)
{
    struct Case
    {
        bool drawerOpen;
        juce::Rectangle<int> asked;
        int width, height;
    };
    // Width decides and height follows: 2144 is twice 1072, so an open drawer gives 2 x 452 = 904
    // whatever height was asked. Widths are held between 804 and 2144; at 804, three quarters of
    // 1072, the heights are 339 open and 204 closed.
    const Case cases[] = {
        {true, {0, 0, 2144, 100}, 2144, 904}, {true, {0, 0, 3000, 2000}, 2144, 904},
        {true, {0, 0, 500, 100}, 804, 339},   {false, {0, 0, 2144, 100}, 2144, 544},
        {false, {0, 0, 10, 10}, 804, 204},    {false, {0, 0, 1340, 340}, 1340, 340},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.asked.toString() + (c.drawerOpen ? " open" : " closed"));
        const auto editor = open(c.drawerOpen);
        editor->setBoundsConstrained(c.asked);
        EXPECT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(editor->getHeight(), c.height);
        EXPECT_EQ(editor->getPanel().getBounds(), editor->getLocalBounds());
    }
}

TEST_F(EditorWindow, TheDrawerChangesTheHeightAndKeepsTheWidth)
{
    const auto editor = open(false);
    editor->setBoundsConstrained({0, 0, 2144, 544});
    // At double size the drawer adds 2 x 180 = 360 to the height, 544 to 904.
    editor->getPanel().openDrawer(true, 1);
    EXPECT_EQ(editor->getWidth(), 2144);
    EXPECT_EQ(editor->getHeight(), 904);
    EXPECT_TRUE(processor.getTelemetry().drawerOpen.load());
    EXPECT_EQ(processor.getTelemetry().drawerPage.load(), 1);

    editor->getPanel().openDrawer(false, 1);
    EXPECT_EQ(editor->getHeight(), 544);
    EXPECT_FALSE(processor.getTelemetry().drawerOpen.load());
}

TEST_F(EditorWindow, ARestoredDrawerStateReachesTheOpenEditor)
{
    const auto editor = open(false);
    processor.getTelemetry().drawerOpen = true;
    processor.getTelemetry().drawerPage = 1;
    // A single tick must carry the changed telemetry into the panel and resize the window.
    tick(*editor, 1);
    EXPECT_TRUE(editor->getPanel().drawerOpen);
    EXPECT_EQ(editor->getPanel().drawerPage, 1);
    EXPECT_EQ(editor->getHeight(), 452);
}

TEST_F(EditorWindow, ADrawerTheHostCannotShowClosesItselfAfterThirtyTicks)
{
    // Declared before the editor so that the editor, which it does not own, is destroyed first
    // while its parent still exists.
    juce::Component host;
    // Only 300 of the open editor's 452 rows fit.
    host.setSize(1072, 300);
    const auto editor = open(true);
    host.addAndMakeVisible(*editor);
    EXPECT_TRUE(editor->drawerIsCutOff());

    // The 29th tick must still leave the drawer open; the next one closes it.
    tick(*editor, 29);
    EXPECT_TRUE(editor->getPanel().drawerOpen);
    EXPECT_EQ(editor->getHeight(), 452);

    tick(*editor, 1);
    EXPECT_FALSE(editor->getPanel().drawerOpen);
    EXPECT_FALSE(processor.getTelemetry().drawerOpen.load());
    EXPECT_EQ(editor->getWidth(), 1072);
    EXPECT_EQ(editor->getHeight(), 272);

    // Further ticks must not bring the drawer back.
    tick(*editor, 60);
    EXPECT_EQ(editor->getHeight(), 272);
}

TEST_F(EditorWindow, ADrawerTheHostShowsStaysOpen)
{
    struct Case
    {
        const char* name;
        int hostHeight;
    };
    // At 407 the bottom 45 rows are hidden, yet that does not count as cut off.
    for (const auto& c :
         {Case{"room for the whole drawer", 452}, Case{"room for the drawer's controls", 407}})
    {
        SCOPED_TRACE(c.name);
        juce::Component host;
        host.setSize(1072, c.hostHeight);
        const auto editor = open(true);
        host.addAndMakeVisible(*editor);
        EXPECT_FALSE(editor->drawerIsCutOff());
        tick(*editor, 40);
        EXPECT_TRUE(editor->getPanel().drawerOpen);
        EXPECT_TRUE(processor.getTelemetry().drawerOpen.load());
        EXPECT_EQ(editor->getHeight(), 452);
    }
}

TEST_F(EditorWindow, AWindowKeptShortByItsOwnSizeAlsoClosesTheDrawer)
{
    const auto editor = open(true);
    // A host that refused to grow the window: the editor is held at the closed height.
    editor->setSize(1072, 300);
    EXPECT_TRUE(editor->drawerIsCutOff());
    editor->getPanel().openDrawer(false, 0);
    editor->getPanel().openDrawer(true, 0);
    // Toggling the drawer changes the height, so the short size is imposed again before the ticks.
    editor->setSize(1072, 300);
    tick(*editor, 30);
    EXPECT_FALSE(editor->getPanel().drawerOpen);
    EXPECT_EQ(editor->getHeight(), 272);
}
// A size the editor cannot refuse: the panel keeps its aspect, centred, and the rest is the body colour.
TEST_F(EditorWindow, AtASizeItDoesNotTakeThePanelIsLetterboxedWhole)
{
    struct Case
    {
        bool drawerOpen;
        int width, height;
        juce::Rectangle<int> panel;
        juce::Point<int> nearest;
    };
    // The panel takes the largest fit up to 2144 wide. For 1300 by 566 closed, 1300 x 272 / 1072
    // rounds to 330, leaving (566 - 330) / 2 = 118 above. At 500 by 500 the panel shrinks below
    // the 804 minimum, while the nearest window size does not.
    const Case cases[] = {
        {true, 1300, 466, {97, 0, 1105, 466}, {1106, 466}},
        {false, 1300, 566, {0, 118, 1300, 330}, {1300, 330}},
        {false, 2400, 700, {128, 78, 2144, 544}, {2144, 544}},
        {true, 500, 500, {0, 144, 500, 211}, {804, 339}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + "x" + juce::String(c.height) +
                     (c.drawerOpen ? " open" : " closed"));
        const auto editor = open(c.drawerOpen);
        // Unlike setBoundsConstrained, setSize bypasses the size limits.
        editor->setSize(c.width, c.height);
        EXPECT_EQ(editor->getPanel().getBounds(), c.panel);
        EXPECT_EQ(editor->nearestWindowSize({c.width, c.height}), c.nearest);

        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        const juce::Colour letterbox{0xffc8c8c8u};
        const auto centre = c.panel.getCentre();
        for (const auto& outside :
             {juce::Point<int>{c.panel.getX() / 2, centre.y}, juce::Point<int>{centre.x, c.panel.getY() / 2}})
        {
            // Where the panel touches an edge there is no strip on that side, and the probe falls
            // inside the panel: with x at 0, half of it is still 0.
            if (!c.panel.contains(outside))
            {
                EXPECT_EQ(image.getPixelAt(outside.x, outside.y), letterbox) << outside.toString();
            }
        }
        // The body's metal just inside the panel's top edge, not the letterbox.
        EXPECT_NE(image.getPixelAt(centre.x, c.panel.getY() + 2), letterbox);
        EXPECT_NE(image.getPixelAt(centre.x, c.panel.getBottom() - 2), letterbox);
    }
}

TEST_F(EditorWindow, ALetterboxedDrawerThatKeepsItsLeastWidthStaysOpen)
{
    const auto editor = open(true);
    editor->setSize(1300, 466);
    EXPECT_FALSE(editor->drawerIsCutOff());
    // Fitting 452 rows into 300 leaves the panel about 711 wide, under the 804 minimum, whereas
    // 1300 by 466 gave 1105.
    editor->setSize(1072, 300);
    EXPECT_TRUE(editor->drawerIsCutOff());
}
} // namespace

namespace
{
// Before the editor's first updates the panel shows the texts of the parameters' defaults.
TEST(PanelSlots, StartWithTheTextsOfTheirParametersDefaults)
{
    MirlProcessor processor;
    const mirl::CompPanel panel;
    for (size_t slot = 0; slot < mirl::layout::slotParameterIds.size(); ++slot)
    {
        const auto* id = mirl::layout::slotParameterIds[slot];
        SCOPED_TRACE(id);
        auto* parameter = processor.valueTreeState.getParameter(id);
        // Stops here on an unknown ID, before the pointer is used.
        ASSERT_NE(parameter, nullptr);
        // Both calls work on the normalised value; 64 is the longest text allowed.
        EXPECT_EQ(panel.params[slot].text, parameter->getText(parameter->getDefaultValue(), 64));
    }
}
} // namespace
