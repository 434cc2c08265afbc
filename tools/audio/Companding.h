#pragma once

#include <vector>

namespace mirl::host
{
// What each 16-bit step comes back as from libsndfile's u-law or A-law encoding (`subtype`), in full
// scale, indexed by the step plus 32768: the samples a companded file really holds.
[[nodiscard]] std::vector<float> companderSteps(int subtype);
} // namespace mirl::host
