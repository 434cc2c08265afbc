#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirl
{
// Equal, or apart by no more than the smallest normal float or than the larger magnitude times the float
// epsilon. An infinity or a NaN is only equal to a value it compares equal with.
[[nodiscard]] inline bool approximatelyEqual(float a, float b) noexcept
{
    if (a == b)
        return true;
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    const float difference = std::abs(a - b);
    return difference <= std::numeric_limits<float>::min() ||
           difference <= std::max(std::abs(a), std::abs(b)) * std::numeric_limits<float>::epsilon();
}
} // namespace mirl
