#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mirl::params
{
// An integer parameter that hosts show as a stepped control rather than a continuous one.
class SteppedInt : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

juce::String formatMs(double ms);
double parseMs(const juce::String& text);
int qualityIndexFromText(const juce::String& text);
} // namespace mirl::params
