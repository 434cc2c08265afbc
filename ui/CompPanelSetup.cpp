#include "CompPanel.h"

namespace mirl
{
void CompPanel::paintStatusWords(juce::Graphics&) const {}

void CompPanel::paintSetupPage(juce::Graphics&) const {}
} // namespace mirl
