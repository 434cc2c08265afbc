#pragma once

#include "PendingFile.h"

namespace mirl::host
{
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitBadInput = 2;

// A file that appeared at a target while the run worked is refused as one there at the start would be.
[[nodiscard]] inline int exitCodeOf(CommitResult result)
{
    return result == CommitResult::done           ? exitOk
           : result == CommitResult::targetExists ? exitBadInput
                                                  : exitFailure;
}
} // namespace mirl::host
