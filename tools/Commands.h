#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace mirl::host
{
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitBadInput = 2;

constexpr const char* infoUsage = "usage: mirl-host info [BUNDLE]\n";
constexpr const char* renderUsage =
    "usage: mirl-host render IN.wav OUT.wav [--set ID=VALUE]... [--sidechain KEY.wav] [--bpm BPM]\n"
    "                        [--time-signature N/D] [--block N] [--state FILE] [--save-state FILE]\n"
    "                        [--float] [--bundle BUNDLE] [--preset NAME|FILE]\n"
    "                        [--plot OUT.png [--plot-width PX] [--plot-height PX]]\n"
    "       mirl-host render IN.wav... --out-dir DIR [--jobs N] [--overwrite] [options]\n";
constexpr const char* generateUsage =
    "usage: mirl-host generate drums|sine OUT.wav [--seconds S] [--rate HZ]\n"
    "                        [--channels 1|2] [--freq HZ] [--level DBFS]\n";

constexpr const char* curveUsage =
    "usage: mirl-host curve OUT.png [--set ID=VALUE]... [--mode NAME|all] [--width PX] [--height PX]\n"
    "                        [--bundle BUNDLE]\n";
constexpr const char* snapshotUsage =
    "usage: mirl-host snapshot OUT.png [--width W] [--scale S] [--drawer off|sidechain|duck]\n"
    "                        [--set ID=VALUE]... [--state FILE] [--input IN.wav] [--bundle BUNDLE]\n";

constexpr const char* presetsUsage = "usage: mirl-host presets\n";
constexpr const char* stateUsage =
    "usage: mirl-host state show FILE [--bundle BUNDLE]\n"
    "       mirl-host state make OUT [--preset NAME|FILE] [--set ID=VALUE]... [--bundle BUNDLE]\n";

// `mirl-host info [BUNDLE]`: what a host sees of the plug-in.
int runInfo(const juce::StringArray& args, std::ostream& out, std::ostream& err);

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
