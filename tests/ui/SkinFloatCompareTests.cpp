/*
 * Fixes the results of mirl::approximatelyEqual for ordinary, tiny, huge and non-finite floats. A
 * table of pairs is run through the function in both argument orders, so the comparison must also
 * be symmetric.
 */
#include "FloatCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using limits = std::numeric_limits<float>;

TEST(ApproximatelyEqual, FollowsThePanelsRuleWhereJuceDiffers)
{
    struct Case
    {
        const char* name;
        float a;
        float b;
        bool equal;
    };
    const float inf = limits::infinity();
    const float nan = limits::quiet_NaN();
    // Near 1 the tolerance is one epsilon, and it grows with the values: the neighbours of -18 are
    // 16 epsilons away and still equal. Near zero a difference up to and including the smallest
    // normal float counts as equal. Infinities equal only themselves, although inf - inf is NaN,
    // and NaN equals nothing.
    const Case cases[] = {
        {"identical", 0.5f, 0.5f, true},
        {"signed zeros", 0.0f, -0.0f, true},
        {"-18 and the next float towards zero", -18.0f, std::nextafter(-18.0f, 0.0f), true},
        {"-18 and the next float away from zero", -18.0f, std::nextafter(-18.0f, -inf), true},
        {"one epsilon above 1", 1.0f, 1.0f + limits::epsilon(), true},
        {"two epsilons above 1", 1.0f, 1.0f + 2.0f * limits::epsilon(), false},
        {"difference of exactly the smallest normal", 0.0f, limits::min(), true},
        {"difference just over the smallest normal", 0.0f, std::nextafter(limits::min(), 1.0f), false},
        {"a denormal and zero", limits::denorm_min(), 0.0f, true},
        {"values far apart", 0.25f, 0.5f, false},
        {"opposite largest finites", limits::max(), -limits::max(), false},
        {"infinity and infinity", inf, inf, true},
        {"minus infinity and minus infinity", -inf, -inf, true},
        {"infinities of opposite sign", inf, -inf, false},
        {"infinity and the largest finite", inf, limits::max(), false},
        {"NaN and NaN", nan, nan, false},
        {"NaN and zero", nan, 0.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mirl::approximatelyEqual(c.a, c.b), c.equal);
        EXPECT_EQ(mirl::approximatelyEqual(c.b, c.a), c.equal);
    }
}
} // namespace
