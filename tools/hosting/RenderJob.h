#pragma once

#include "HostedPlugin.h"
#include "audio/AudioFiles.h"
#include "measurement/Loudness.h"

#include <functional>
#include <optional>
#include <vector>

namespace mirl::host
{
struct Setting
{
    juce::String id, value;
};

// What a render gives every file: the plug-in, its settings and the transport.
struct RenderSettings
{
    juce::File sidechain, bundle = defaultBundle(), stateIn, stateOut;
    juce::String preset; // a factory preset's name or a preset file, applied before the settings
    std::vector<Setting> settings;
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
    bool bpmGiven = false, metreGiven = false;
    int blockSize = 512;
    bool floatOutput = false;
    juce::String format;
    DitherRequest dither = DitherRequest::automatic;
    bool ditherGiven = false;
    bool copyMetadata = true;
    bool matchLoudness = false;
    // The true peak --match-loudness keeps the output under, when given.
    std::optional<double> ceilingDbtp;
    juce::File plot;
    int plotWidth = 1200, plotHeight = 600;
    // --overwrite: outputs may replace existing files, those there at the start and those made meanwhile.
    bool overwrite = false;
};

// What --match-loudness settled on, from the measuring render nearest the mark.
struct LoudnessMatch
{
    bool measured = false;
    double makeupDb = 0.0;
    // The output's integrated loudness less the input's: negative where it stayed quieter.
    double offLu = 0.0;
    double truePeakDbtp = -std::numeric_limits<double>::infinity();
    // Where --ceiling kept the makeup below the one that would have matched.
    bool heldByCeiling = false;
};

struct RenderReport
{
    SampleFormat output;
    juce::int64 frames = 0;
    int latency = 0;
    bool metered = false;
    double meanReductionDb = 0.0, maxReductionDb = 0.0;
    Levels inputLevels, outputLevels;
    Loudness inputLoudness, outputLoudness;
    juce::int64 clippedSamples = 0;
    DitherRequest dither = DitherRequest::off;
    std::optional<LoudnessMatch> match;
    juce::StringArray warnings;
};

// The warning for an integer output that clipped, naming where ("the 24-bit output", a file name).
[[nodiscard]] juce::String clippingWarning(const RenderReport& report, const juce::String& where);

// Reads "ID=VALUE" as typed after --set; false when it is not of that shape.
bool parseSetting(const juce::String& text, std::vector<Setting>& settings);

// Sets the plug-in's parameters from typed values, refusing any the plug-in cannot take.
bool applySettings(juce::AudioPluginInstance& plugin, const std::vector<Setting>& settings,
                   juce::String& error);

// Judges every --set value against the plug-in before any work, so that a value it refuses is reported as
// the wrong request it is. A bundle that does not load is left for the run to report in its turn. The
// instance judged on is handed to `checked` where given, so that a run need not load the bundle again.
bool checkSettings(const RenderSettings& settings, juce::String& error, HostedPlugin* checked = nullptr);

// Loads the plug-in and applies the state and settings every file of a run gets; on failure returns an
// empty instance with the reason in `error`.
HostedPlugin loadConfigured(const RenderSettings& settings, double sampleRate, juce::StringArray& warnings,
                            juce::String& error);

// Reads --bpm or --time-signature into the settings; on a bad value returns the message for it.
[[nodiscard]] juce::String applyTransportOption(const juce::String& option, const juce::String& value,
                                                RenderSettings& settings);

// The options given that the plug-in's settings leave without effect, each with what would give it one.
[[nodiscard]] juce::StringArray idleOptionWarnings(const RenderSettings& settings,
                                                   juce::AudioPluginInstance& plugin);

// A --set for an ID that a later --set sets again changes nothing.
[[nodiscard]] juce::StringArray repeatedSettingWarnings(const std::vector<Setting>& settings);

// Runs one file through a fresh instance of the plug-in, as a host's offline bounce does, streaming
// in blocks; the output is latency-compensated and appears only when complete. Returns exitOk, or
// exitBadInput / exitFailure with a one-line reason in `error`. `lastOutputs` tells whether this
// file's outputs are the run's last, after which a stop signal has nothing left to stop. A `prepared`
// instance from loadConfigured is used as it is; a `loaded` one, as checkSettings hands it, is configured
// as a fresh one would be and used in its place; without either, the file gets a fresh instance.
int renderFile(const RenderSettings& settings, const juce::File& input, const juce::File& output,
               RenderReport& report, juce::String& error, bool lastOutputs,
               const std::function<void(double fraction)>& progress = {},
               juce::AudioPluginInstance* prepared = nullptr, HostedPlugin* loaded = nullptr);
} // namespace mirl::host
