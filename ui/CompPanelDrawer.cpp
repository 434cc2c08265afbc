#include "CompPanel.h"

#include "Skin.h"

namespace mirl
{
juce::Font drawerStatusFont()
{
    return skin::font(9.0f, true).withExtraKerningFactor(0.03f);
}

void CompPanel::paintDrawer(juce::Graphics&, juce::Rectangle<int>, float) const {}

void CompPanel::paintSidechainPicture(juce::Graphics&, float) const {}

void CompPanel::paintDuckPicture(juce::Graphics&, float) const {}

juce::Path duckPath(int, juce::Rectangle<float>, float, float, double)
{
    return {};
}
} // namespace mirl
