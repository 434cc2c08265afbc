#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// The two channels of a stereo signal side by side, so that their filters and saturators, which share
// every coefficient and differ only in state, run in one SIMD register.
namespace mirl
{

#if defined(__GNUC__) || defined(__clang__)
typedef double StereoPair __attribute__((vector_size(16)));
#else
struct StereoPair
{
    double lanes[2] = {};

    StereoPair() = default;
    StereoPair(double left, double right) noexcept : lanes{left, right} {}
    StereoPair(double both) noexcept : lanes{both, both} {}

    double& operator[](int i) noexcept { return lanes[i]; }
    double operator[](int i) const noexcept { return lanes[i]; }

    friend StereoPair operator+(StereoPair a, StereoPair b) noexcept { return {a[0] + b[0], a[1] + b[1]}; }
    friend StereoPair operator-(StereoPair a, StereoPair b) noexcept { return {a[0] - b[0], a[1] - b[1]}; }
    friend StereoPair operator*(StereoPair a, StereoPair b) noexcept { return {a[0] * b[0], a[1] * b[1]}; }
    friend StereoPair operator/(StereoPair a, StereoPair b) noexcept { return {a[0] / b[0], a[1] / b[1]}; }
    StereoPair& operator+=(StereoPair b) noexcept { return *this = *this + b; }
};
#endif

// What fast transcendentals need lane by lane, for one sample (double) or a stereo pair alike.
namespace lanes
{
[[nodiscard]] inline double abs(double x) noexcept
{
    return std::abs(x);
}

[[nodiscard]] inline double copySign(double magnitude, double sign) noexcept
{
    return std::copysign(magnitude, sign);
}

[[nodiscard]] inline bool allBelow(double x, double limit) noexcept
{
    return x < limit;
}

template <typename Function> [[nodiscard]] double map(double x, Function&& f) noexcept
{
    return f(x);
}

// table[position truncated]; grid receives the truncated position.
[[nodiscard]] inline double lookUp(const double* table, double position, double& grid) noexcept
{
    const int j = static_cast<int>(position);
    grid = j;
    return table[j];
}

#if defined(__GNUC__) || defined(__clang__)
typedef std::uint64_t StereoBits __attribute__((vector_size(16)));
constexpr std::uint64_t signBit = 0x8000000000000000ULL;

[[nodiscard]] inline StereoPair abs(StereoPair x) noexcept
{
    return reinterpret_cast<StereoPair>(reinterpret_cast<StereoBits>(x) & ~signBit);
}

[[nodiscard]] inline StereoPair copySign(StereoPair magnitude, StereoPair sign) noexcept
{
    return reinterpret_cast<StereoPair>((reinterpret_cast<StereoBits>(magnitude) & ~signBit) |
                                        (reinterpret_cast<StereoBits>(sign) & signBit));
}
#else
[[nodiscard]] inline StereoPair abs(StereoPair x) noexcept
{
    return {std::abs(x[0]), std::abs(x[1])};
}

[[nodiscard]] inline StereoPair copySign(StereoPair magnitude, StereoPair sign) noexcept
{
    return {std::copysign(magnitude[0], sign[0]), std::copysign(magnitude[1], sign[1])};
}
#endif

[[nodiscard]] inline bool allBelow(StereoPair x, double limit) noexcept
{
    return x[0] < limit && x[1] < limit;
}

#if defined(__GNUC__) || defined(__clang__)
typedef std::int64_t StereoMask __attribute__((vector_size(16)));

// x where it is finite, 0 where not.
[[nodiscard]] inline StereoPair finiteOrZero(StereoPair x) noexcept
{
    const StereoMask finite = abs(x) <= std::numeric_limits<double>::max();
    return reinterpret_cast<StereoPair>(reinterpret_cast<StereoMask>(x) & finite);
}

// The larger of the two in each lane; where candidate is NaN, current.
[[nodiscard]] inline StereoPair max(StereoPair current, StereoPair candidate) noexcept
{
    return candidate > current ? candidate : current;
}

// Both lanes finite and no further from 0 than limit.
[[nodiscard]] inline bool allWithin(StereoPair x, double limit) noexcept
{
    const StereoMask within = abs(x) <= limit;
#if defined(__SSE2__)
    // Both sign bits of the mask in one instruction, rather than each lane taken out on its own.
    return __builtin_ia32_movmskpd(reinterpret_cast<StereoPair>(within)) == 3;
#else
    return within[0] != 0 && within[1] != 0;
#endif
}
#else
[[nodiscard]] inline StereoPair finiteOrZero(StereoPair x) noexcept
{
    return {std::isfinite(x[0]) ? x[0] : 0.0, std::isfinite(x[1]) ? x[1] : 0.0};
}

[[nodiscard]] inline StereoPair max(StereoPair current, StereoPair candidate) noexcept
{
    return {candidate[0] > current[0] ? candidate[0] : current[0],
            candidate[1] > current[1] ? candidate[1] : current[1]};
}

[[nodiscard]] inline bool allWithin(StereoPair x, double limit) noexcept
{
    return std::abs(x[0]) <= limit && std::abs(x[1]) <= limit;
}
#endif

template <typename Function> [[nodiscard]] StereoPair map(StereoPair x, Function&& f) noexcept
{
    return StereoPair{f(x[0]), f(x[1])};
}

[[nodiscard]] inline StereoPair lookUp(const double* table, StereoPair position, StereoPair& grid) noexcept
{
    const int j0 = static_cast<int>(position[0]);
    const int j1 = static_cast<int>(position[1]);
    grid = StereoPair{static_cast<double>(j0), static_cast<double>(j1)};
    return StereoPair{table[j0], table[j1]};
}
} // namespace lanes

} // namespace mirl
