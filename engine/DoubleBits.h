#pragma once

#include <cstdint>
#include <cstring>

// A double's bit pattern and back, for the fast maths that work on exponent and mantissa fields.
namespace mirl::doublebits
{
[[nodiscard]] inline std::uint64_t bitsOf(double x) noexcept
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

[[nodiscard]] inline double fromBits(std::uint64_t bits) noexcept
{
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
} // namespace mirl::doublebits
