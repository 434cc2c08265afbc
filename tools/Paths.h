#pragma once

#include <juce_core/juce_core.h>

namespace mirl::host
{
// The file a path names once symbolic links, "." and ".." are resolved; for a file that does not
// exist yet, the resolved folder it would be made in.
[[nodiscard]] juce::File resolvedFile(const juce::File& file);

// True when both paths name the same file, through links or different spellings.
[[nodiscard]] bool sameFile(const juce::File& a, const juce::File& b);
} // namespace mirl::host
