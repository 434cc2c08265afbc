#include "PluginEditor.h"

namespace
{
constexpr double openAspect = 1072.0 / 452.0;
constexpr double closedAspect = 1072.0 / 272.0;
constexpr int minWidth = 804;
constexpr int maxWidth = 2144;
constexpr int defaultWidth = 1072;
// About a second after a height change, enough for a host to have granted or refused it.
constexpr int drawerSettleTicks = 30;
// The body and the first 135 units of the drawer tray: less than that hides the drawer's controls.
constexpr float openNeededUnits = 407.0f;
constexpr float closedNeededUnits = 227.0f;
} // namespace

MirlEditor::MirlEditor(MirlProcessor& p) : juce::AudioProcessorEditor(p), processor(p)
{
    addAndMakeVisible(panel);

    auto& telemetry = processor.getTelemetry();
    panel.onDrawerChange = [this](bool open, int page)
    {
        auto& t = processor.getTelemetry();
        t.drawerOpen.exchange(open);
        t.drawerPage.exchange(page);
        applyWindowShape();
    };
    panel.setDrawer(telemetry.drawerOpen.load(), telemetry.drawerPage.load());

    setResizable(true, true);
    applyWindowShape();
    startTimerHz(30);
}

MirlEditor::~MirlEditor() = default;

void MirlEditor::resized()
{
    panel.setBounds(getLocalBounds());
}

void MirlEditor::timerCallback()
{
    // A drawer state restored by the host reaches an open editor here.
    auto& telemetry = processor.getTelemetry();
    const bool open = telemetry.drawerOpen.load();
    const int page = telemetry.drawerPage.load();
    if (open != panel.drawerOpen || page != panel.drawerPage)
    {
        panel.setDrawer(open, page);
        applyWindowShape();
    }

    if (resizeSettleTicks > 0 && --resizeSettleTicks == 0 && panel.drawerOpen && drawerIsCutOff())
    {
        telemetry.drawerOpen.exchange(false);
        panel.setDrawer(false, panel.drawerPage);
        applyWindowShape();
    }
}

void MirlEditor::applyWindowShape()
{
    const double aspect = panel.drawerOpen ? openAspect : closedAspect;
    if (auto* limits = getConstrainer())
    {
        limits->setFixedAspectRatio(aspect);
        limits->setSizeLimits(minWidth, juce::roundToInt(minWidth / aspect), maxWidth,
                              juce::roundToInt(maxWidth / aspect));
    }
    const int width = getWidth() < 1 ? defaultWidth : getWidth();
    const int height = juce::roundToInt(width / aspect);
    const int previousHeight = getHeight();
    setSize(width, height);
    if (previousHeight != height)
        resizeSettleTicks = panel.drawerOpen ? drawerSettleTicks : 0;
}

bool MirlEditor::drawerIsCutOff() const
{
    int visible = getHeight();
    if (auto* parent = getParentComponent())
        visible = juce::jmin(visible, getLocalArea(parent, parent->getLocalBounds()).getHeight());
    const float needed = panel.drawerOpen ? openNeededUnits : closedNeededUnits;
    return (float)getWidth() / 1072.0f * needed > (float)visible;
}
