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

// An on/off parameter that holds exactly 0 or 1, whatever raw value a host hands it, so that what it
// keeps, what the host reads back and what a save writes all agree. Texts as the framework's bool
// parameter: "On" and "Off"; on, yes, true, off, no, false or a number when typed.
class OnOff final : public juce::RangedAudioParameter
{
public:
    OnOff(const juce::ParameterID& id, const juce::String& displayName, bool defaultOn);

    // True once after a raw value other than 0 or 1 was rounded: the host still shows what it sent.
    [[nodiscard]] bool takeRounded() noexcept { return rounded.exchange(false); }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }
    float getValue() const override { return value.load(); }
    void setValue(float newValue) override;
    float getDefaultValue() const override { return defaultValue; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }
    float getValueForText(const juce::String& text) const override;
    juce::String getText(float normalisedValue, int maximumLength) const override;

private:
    const juce::NormalisableRange<float> range{0.0f, 1.0f, 1.0f};
    const float defaultValue;
    std::atomic<float> value;
    std::atomic<bool> rounded{false};
};

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

juce::String formatMs(double ms);
double parseMs(const juce::String& text);
int qualityIndexFromText(const juce::String& text);
} // namespace mirl::params
