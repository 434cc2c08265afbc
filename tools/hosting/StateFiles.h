#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace mirl::host
{
// A saved state of the plug-in as a file: a VST3 preset (.vstpreset) or the host state that --state
// reads, each carrying the component state the plug-in's getState writes.
struct StateFile
{
    juce::String kind; // "VST3 preset" or "host state"
    int presetVersion = 0;
    juce::MemoryBlock componentState;
    std::unique_ptr<juce::XmlElement> document; // the plug-in's own state document inside
    int stateVersion = 1;
};

// Reads and checks a state file of either kind: its container, the component state inside and the
// plug-in's document in that. A damaged or foreign file is refused with a one-line reason.
bool readStateData(const juce::MemoryBlock& data, StateFile& state, juce::String& error);
bool loadStateFile(const juce::File& file, StateFile& state, juce::String& error);

// Sets the hosted plug-in to the state, as a host restores a project.
void restoreState(juce::AudioPluginInstance& plugin, const StateFile& state);

// The hosted plug-in's component state right now.
bool componentStateOf(juce::AudioPluginInstance& plugin, juce::MemoryBlock& componentState,
                      juce::String& error);

[[nodiscard]] bool isVst3PresetName(const juce::File& file);

// What a state file named `target` holds of the hosted plug-in: a VST3 preset when the name ends in
// .vstpreset, the host state otherwise.
bool stateFileBytes(juce::AudioPluginInstance& plugin, const juce::File& target, juce::MemoryBlock& bytes,
                    juce::String& error);
} // namespace mirl::host
