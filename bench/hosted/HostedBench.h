#pragma once

#include <string>

namespace mirl::bench
{
// Prints every hosted case measured so far: its paired ratio to the reference, how it compares with its
// goal, and the block-size table.
void printHostedSummary();

// Runs `frames` stereo frames of the benchmark's signal through one hosted case, for counting instructions
// under callgrind. CASE is "reference" or "MODE,FACTOR,COLOUR", optionally followed by "@BLOCK" (512 when
// absent). Returns false, with a reason on stderr, when the case is unknown or the bundle does not load.
bool runHostedFrames(const std::string& caseText, long frames);
} // namespace mirl::bench
