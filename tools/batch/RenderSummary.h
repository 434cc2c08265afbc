#pragma once

#include "base/Json.h"
#include "hosting/RenderJob.h"

#include <ostream>

namespace mirl::host
{
// In dBFS; digital silence is -inf.
struct LevelFigures
{
    double peakDbfs = 0.0, rmsDbfs = 0.0;
};

// What a render tells of one file: the lines for people and the JSON for scripts both print from it,
// so a figure added here appears in both.
struct RenderSummary
{
    juce::File input, output, sidechain, plot, savedState;
    double seconds = 0.0;
    juce::int64 frames = 0;
    SampleFormat format;
    int latencySamples = 0;
    bool metered = false;
    double meanReductionDb = 0.0, maxReductionDb = 0.0;
    LevelFigures inputLevels, outputLevels;
    Loudness inputLoudness, outputLoudness;
    juce::int64 clippedSamples = 0;
    DitherRequest dither = DitherRequest::off;
    std::optional<LoudnessMatch> match;
    std::optional<double> ceilingDbtp;
    juce::StringArray warnings;
};

[[nodiscard]] RenderSummary summarise(const RenderSettings& settings, const juce::File& input,
                                      const juce::File& output, const RenderReport& report);

// The lines for people: what was written, the latency, the reduction, the levels and the loudness.
void printSummary(const RenderSummary& summary, std::ostream& out);

[[nodiscard]] Json summaryJson(const RenderSummary& summary);
} // namespace mirl::host
