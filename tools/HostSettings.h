#pragma once

#include "Commands.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <ostream>
#include <vector>

// What the commands that set up a hosted plug-in share: settings typed as ID=VALUE, saved states, errors.
namespace mirl::host
{
struct Setting
{
    juce::String id, value;
};

// A path as the user typed it, relative to the working directory.
[[nodiscard]] juce::File resolve(const juce::String& path);

// Parses the value of `--set ID=VALUE` onto `settings`.
bool parseSetting(const juce::String& text, std::vector<Setting>& settings, juce::String& error);

// Restores a state blob saved by a host (or by `render --save-state`).
bool applyState(juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& error);

// Sets each parameter by its text, refusing unknown IDs and values the parameter cannot take.
bool applySettings(juce::AudioPluginInstance& plugin, const std::vector<Setting>& settings,
                   juce::String& error);

// Prints the one-line error and returns the exit code.
int fail(std::ostream& err, const juce::String& message, int code = exitBadInput);
} // namespace mirl::host
