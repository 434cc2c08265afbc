/*
 * Turns a duck rate or shape step into its display text; the unsigned cast sends negative steps to
 * "(reserved)" along with those past the end.
 */
#pragma once

#include <iterator>

namespace mirl::duck
{
inline const char* rateName(int index)
{
    static constexpr const char* names[] = {"1/8", "1/4", "1/2", "1/1"};
    return static_cast<unsigned>(index) < std::size(names) ? names[index] : "(reserved)";
}

inline const char* shapeName(int index)
{
    static constexpr const char* names[] = {"SMOOTH", "FAST", "LATE", "HOLD", "SOFT"};
    return static_cast<unsigned>(index) < std::size(names) ? names[index] : "(reserved)";
}
} // namespace mirl::duck
