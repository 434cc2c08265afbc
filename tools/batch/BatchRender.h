#pragma once

#include "hosting/RenderJob.h"

#include <ostream>

namespace mirl::host
{
// Many files rendered with the same settings, each output named after its input in one folder.
struct BatchOptions
{
    std::vector<juce::File> inputs;
    juce::File outDir;
    int jobs = 0; // 0: one per core
    bool overwrite = false;
    // The summary as JSON on stdout, the table for people on stderr.
    bool json = false;
    juce::StringArray warnings;
};

// The input's name in the output folder; a lossy input's as .flac.
[[nodiscard]] juce::File batchOutputFor(const BatchOptions& b, const juce::File& input);

// Renders every input with one plug-in instance per job; a file that fails fails alone. Returns exitOk
// when all rendered, exitFailure when any failed, exitBadInput when nothing could start.
int runBatch(const RenderSettings& settings, const BatchOptions& batch, std::ostream& out, std::ostream& err);
} // namespace mirl::host
