#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// What the commands that run audio through a hosted plug-in share.
namespace mirl::host
{
// The transport an arranger would give: playing from bar 1 at a fixed tempo and metre.
class RenderPlayHead final : public juce::AudioPlayHead
{
public:
    RenderPlayHead(double sampleRate, double tempo, int num, int den)
        : rate(sampleRate), bpm(tempo), numerator(num), denominator(den)
    {
    }

    void moveTo(juce::int64 sample) { samplePosition = sample; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    double rate, bpm;
    int numerator, denominator;
    juce::int64 samplePosition = 0;
};

// The plug-in takes mono or stereo on each bus: an input or a sidechain file of more channels is refused,
// named, before any work.
bool checkBusChannels(const juce::File& input, int inputChannels, const juce::File& sidechain,
                      int sidechainChannels, juce::String& error);

// Mono or stereo main buses and a sidechain of 0 to 2 channels; false with a one-line reason otherwise.
bool configureBuses(juce::AudioPluginInstance& plugin, int mainChannels, int sidechainChannels,
                    juce::String& error);
} // namespace mirl::host
