#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace mirl::host
{
// The rates the plug-in is built and tested for; a file at any other rate is refused before the
// plug-in prepares, since its buffers grow with the rate.
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 384000.0;

inline bool checkSupportedRate(double rate, const juce::File& file, juce::String& error)
{
    if (rate >= minSampleRate && rate <= maxSampleRate)
        return true;
    error = file.getFullPathName() + " runs at " + juce::String((juce::int64)std::llround(rate)) +
            " Hz; the plug-in runs at 8000 to 384000 Hz";
    return false;
}
} // namespace mirl::host
