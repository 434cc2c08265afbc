#pragma once

#include "RenderJob.h"
#include "base/Paths.h"

#include <map>
#include <vector>

namespace mirl::host
{
// A preset as text, in the form the factory set's sources and `state show` use: one "key = value" per
// line, '#' starting a comment. A parameter's value is its text as --set takes it; the keys "name",
// "purpose" and "material" describe the preset, and keys starting "measured " hold its measured figures.
struct PresetText
{
    juce::String name, purpose, material;
    std::vector<Setting> settings;
    std::map<juce::String, double> figures; // "measured mean reduction" -> its number (dB, LU)
};

bool parsePresetText(const juce::String& text, PresetText& preset, juce::String& error);

// The factory set, in its listing order.
[[nodiscard]] const std::vector<PresetText>& factoryPresets();

// The factory preset of that name (any case), or nullptr.
[[nodiscard]] const PresetText* findFactoryPreset(const juce::String& name);

// The file --preset names when the text is not the name of a factory preset; none for a factory name.
[[nodiscard]] juce::File presetFileFor(const juce::String& nameOrFile);

// The files a run reads for its starting state, each with the words its messages use: the --state file
// and the file --preset names, where given.
[[nodiscard]] std::vector<NamedPath> startingStateFiles(const juce::File& state, const juce::String& preset);

// --preset and --state each give the whole state, so a run takes one of them.
bool checkOneStartingState(const RenderSettings& settings, juce::String& error);

// Sets the hosted plug-in to a preset: a factory preset by name, or a file (a preset as text, a VST3
// preset or a host state). A file that is damaged or not the plug-in's is refused.
bool applyPreset(juce::AudioPluginInstance& plugin, const juce::String& nameOrFile, juce::String& error);
} // namespace mirl::host
