#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mirl::host
{
// Reads a value typed for a parameter the way the plug-in itself reads it, into the parameter's
// normalised value. Refuses what the plug-in would silently bend: a name it does not know, a step it
// does not have, a number with stray characters, a number beyond an end of the range.
bool normalisedForText(juce::AudioProcessorParameter& p, const juce::String& text, float& normalised,
                       juce::String& error);
} // namespace mirl::host
