#include "CompPanel.h"

namespace mirl
{
void CompPanel::paintDrawer(juce::Graphics&, juce::Rectangle<int>, float) const {}

void CompPanel::paintSidechainPicture(juce::Graphics&, float) const {}

void CompPanel::paintDuckPicture(juce::Graphics&, float) const {}

juce::Path duckPath(int, juce::Rectangle<float>, float, float, double)
{
    return {};
}
} // namespace mirl
