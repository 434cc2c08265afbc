/*
 * Supplies the transport position for audio run through a hosted plug-in and sets up its buses.
 * The play head derives time, beat and bar from the sample last given to moveTo, so the caller has
 * to move it as playback advances. checkBusChannels judges the files' channel counts alone, while
 * configureBuses puts the layout to the plug-in itself.
 */
#include "OfflinePlayback.h"

#include <cmath>

namespace mirl::host
{
juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
{
    PositionInfo info;
    const double seconds = (double)samplePosition / rate;
    const double ppq = seconds * bpm / 60.0;
    // Bar length in quarter notes: 6/8 gives 3. At 120 bpm, 5 seconds are 10 quarter notes, so in
    // 3/4 the last bar starts at floor(10 / 3) * 3 = 9.
    const double bar = numerator * 4.0 / denominator;
    info.setIsPlaying(true);
    info.setBpm(bpm);
    info.setTimeSignature(TimeSignature{numerator, denominator});
    info.setTimeInSamples(samplePosition);
    info.setTimeInSeconds(seconds);
    info.setPpqPosition(ppq);
    info.setPpqPositionOfLastBarStart(std::floor(ppq / bar) * bar);
    return info;
}

bool checkBusChannels(const juce::File& input, int inputChannels, const juce::File& sidechain,
                      int sidechainChannels, juce::String& error)
{
    const auto refuse = [&error](const juce::String& what, int channels)
    {
        error = what + " holds " + juce::String(channels) +
                " channels; the plug-in takes mono or stereo: mix it down or split its channels first";
        return false;
    };
    if (inputChannels > 2)
        return refuse(input.getFullPathName(), inputChannels);
    if (sidechainChannels > 2)
        return refuse("the sidechain " + sidechain.getFullPathName(), sidechainChannels);
    return true;
}

bool configureBuses(juce::AudioPluginInstance& plugin, int mainChannels, int sidechainChannels,
                    juce::String& error)
{
    auto set = [](int n)
    { return n == 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet(n); };
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set(mainChannels));
    // A layout has to match the plug-in's bus count, so the sidechain is listed only where a
    // second input bus exists.
    if (plugin.getBusCount(true) > 1)
        layout.inputBuses.add(set(sidechainChannels));
    layout.outputBuses.add(set(mainChannels));
    if (mainChannels > 2 || sidechainChannels > 2 || !plugin.setBusesLayout(layout))
    {
        error = "the plug-in does not take " + juce::String(mainChannels) + " main and " +
                juce::String(sidechainChannels) + " sidechain channels (mono or stereo only)";
        return false;
    }
    return true;
}

} // namespace mirl::host
