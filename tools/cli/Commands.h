#pragma once

#include "base/ExitCodes.h"

#include <juce_core/juce_core.h>

#include <ostream>

namespace mirl::host
{
// `mirl-host info [BUNDLE]`: what a host sees of the plug-in.
int runInfo(const juce::StringArray& args, std::ostream& out, std::ostream& err);

// `mirl-host params [options]`: the parameters, their ranges or choices and the forms a value may take.
int runParams(const juce::StringArray& args, std::ostream& out, std::ostream& err);

// `mirl-host render IN OUT [options]`: the plug-in's main job offline, through the VST3 bundle.
int runRender(const juce::StringArray& args, std::ostream& out, std::ostream& err);

// `mirl-host generate drums|sine OUT.wav [options]`: test and demo signals.
int runGenerate(const juce::StringArray& args, std::ostream& out, std::ostream& err);

// `mirl-host curve OUT.png [options]`: the static curves the engine runs for the settings.
int runCurve(const juce::StringArray& args, std::ostream& out, std::ostream& err);

// `mirl-host snapshot OUT.png [options]`: the plug-in's own editor drawn into a PNG, without a display.
int runSnapshot(const juce::StringArray& args, std::ostream& out, std::ostream& err);

// `mirl-host presets`: the factory presets, one line each.
int runPresets(const juce::StringArray& args, std::ostream& out, std::ostream& err);

// `mirl-host state show FILE` / `state make OUT [options]`: saved states and presets as text and back.
int runState(const juce::StringArray& args, std::ostream& out, std::ostream& err);
} // namespace mirl::host
