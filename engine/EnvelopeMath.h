#pragma once

#include "FastMath.h"

#include <cmath>
#include <limits>

namespace mirl::envelope
{

// A non-finite key level counts as silence: below every threshold, so it only ever releases.
[[nodiscard]] inline double keyLevelOrSilence(double levelDb) noexcept
{
    return std::isfinite(levelDb) ? levelDb : -std::numeric_limits<double>::infinity();
}

// The linear excess 10^(reduction/20) - 1 in which the FET and opto models release.
[[nodiscard]] inline double excessFromReductionDb(double reductionDb) noexcept
{
    return fastmath::dbToGain(reductionDb) - 1.0;
}

[[nodiscard]] inline double reductionDbFromExcess(double excess) noexcept
{
    return fastmath::gainToDb(1.0 + excess);
}

} // namespace mirl::envelope
