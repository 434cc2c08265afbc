#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "DoubleBits.h"
#include "StereoPair.h"

// Transcendentals for the per-sample paths, close to double precision (a few ulp, see FastMathTests) at
// a fraction of the library's cost. Outside their fast ranges, and for non-finite inputs, they defer to the
// library, so their results at the extremes are the library's own.
namespace mirl::fastmath
{

namespace detail
{
using doublebits::bitsOf;
using doublebits::fromBits;

constexpr int expTableBits = 6;
constexpr int expTableSize = 1 << expTableBits;
constexpr double expTableSizeOverLn2 = expTableSize / 0.6931471805599453;
// ln 2 / 64 split so that n * hi is exact for every n of the fast range.
constexpr double ln2OverTableSizeHi = 0x1.62e42fee00000p-7;
constexpr double ln2OverTableSizeLo = 0x1.a39ef35793c76p-39;
// Adding 1.5 * 2^52 rounds to an integer and leaves it in the low mantissa bits.
constexpr double roundingShift = 0x1.8p52;
constexpr double expFastLimit = 708.0; // beyond this the result leaves the normal range

// 2^(j / 64), j = 0..63.
constexpr double expTable[expTableSize] = {
    1.0,
    1.0108892860517005,
    1.0218971486541166,
    1.0330248790212284,
    1.0442737824274138,
    1.0556451783605572,
    1.0671404006768237,
    1.0787607977571199,
    1.0905077326652577,
    1.102382583307841,
    1.1143867425958924,
    1.1265216186082418,
    1.1387886347566916,
    1.1511892299529827,
    1.1637248587775775,
    1.1763969916502812,
    1.189207115002721,
    1.202156731452703,
    1.215247359980469,
    1.22848053610687,
    1.241857812073484,
    1.255380757024691,
    1.2690509571917332,
    1.2828700160787783,
    1.2968395546510096,
    1.3109612115247644,
    1.3252366431597413,
    1.339667524053303,
    1.3542555469368927,
    1.3690024229745905,
    1.383909881963832,
    1.3989796725383112,
    1.4142135623730951,
    1.42961333839197,
    1.4451808069770467,
    1.460917794180647,
    1.4768261459394993,
    1.4929077282912648,
    1.5091644275934228,
    1.5255981507445384,
    1.5422108254079407,
    1.559004400237837,
    1.5759808451078865,
    1.593142151342267,
    1.6104903319492543,
    1.6280274218573478,
    1.645755478153965,
    1.6636765803267364,
    1.681792830507429,
    1.7001063537185235,
    1.718619298122478,
    1.7373338352737062,
    1.7562521603732995,
    1.7753764925265212,
    1.7947090750031072,
    1.8142521755003989,
    1.8340080864093424,
    1.8539791250833855,
    1.8741676341103,
    1.8945759815869656,
    1.9152065613971474,
    1.9360617934922943,
    1.9571441241754002,
    1.978456026387951,
};

// 2^(j / 64) - expTable[j]: the rounding of each entry.
constexpr double expTableLo[expTableSize] = {
    0.0,
    -1.5234778603368577e-17,
    5.109225028973444e-17,
    7.600838874027088e-18,
    8.551889705537965e-17,
    1.759325738772092e-18,
    -7.899853966841582e-17,
    -6.656660436056593e-17,
    -3.046782079812471e-17,
    5.2660368715706944e-17,
    1.0410278456845571e-16,
    5.165856758795457e-17,
    8.912812676025408e-17,
    3.250710218863827e-17,
    3.8292048369240935e-17,
    5.554203254218079e-17,
    3.982015231465646e-17,
    6.644981499252301e-17,
    -7.712630692681488e-17,
    -1.89878163130253e-17,
    4.658027591836937e-17,
    -6.7113898212968784e-18,
    2.667932131342186e-18,
    1.713594918243561e-17,
    2.5382502794888315e-17,
    -7.181536135519454e-17,
    -2.8587312100388614e-17,
    8.927282594831732e-17,
    7.70094837980299e-17,
    9.593797919118849e-17,
    -6.770511658794786e-17,
    -9.614213209051323e-17,
    -9.667293313452913e-17,
    -1.2031642489053655e-17,
    -3.0237581349939873e-17,
    -5.600377186075216e-17,
    -3.483994556892796e-17,
    1.4192920154284036e-17,
    -1.016455327754295e-16,
    -1.1024941712342561e-16,
    7.949834809697621e-17,
    3.7812070533575275e-17,
    -1.0136916471278304e-17,
    -1.0094406542311964e-16,
    2.4707192569797888e-17,
    -6.712955084707084e-17,
    -1.0125679913674773e-16,
    5.8909926967131e-17,
    8.199010020581497e-17,
    -8.0237193703977e-18,
    -1.851380418263111e-17,
    3.164389299292957e-17,
    2.960140695448873e-17,
    6.429731796556572e-17,
    1.8227458427912087e-17,
    -9.969531538920349e-17,
    3.283107224245627e-17,
    9.761887490727594e-17,
    -6.122763413004143e-17,
    3.4034035352165297e-17,
    -1.0619946056195963e-16,
    1.0332385960676326e-16,
    8.960767791036668e-17,
    4.0388753109278167e-17,
};

constexpr double ln2Hi = 0x1.62e42fee00000p-1;
constexpr double ln2Lo = 0x1.a39ef35793c76p-33;
// Bits of sqrt(1/2): subtracting them puts the mantissa in [sqrt(1/2), sqrt(2)), where log is smallest.
constexpr std::uint64_t sqrtHalfBits = 0x3fe6a09e667f3bcdULL;
constexpr std::uint64_t exponentMask = 0xfff0000000000000ULL;
constexpr int mantissaBits = 52;

// e^x = scale * (1 + p) + scaleLo: the table entry's rounding is added back before the result rounds.
struct ExpParts
{
    double scale;
    double scaleLo;
    double p;
};

// 2^k * 2^(j/64) and its rounding, for shifted = x * 64 / ln2 + roundingShift, whose low mantissa bits
// hold 64 k + j.
struct ExpScale
{
    double scale;
    double scaleLo;
};

[[nodiscard]] inline ExpScale expScale(double shifted) noexcept
{
    constexpr std::uint64_t exponentBias = 1023;
    const auto whole = static_cast<std::int64_t>(bitsOf(shifted) - bitsOf(roundingShift));
    const auto j = static_cast<int>(whole & (expTableSize - 1));
    // (whole - j) / 64 is k; shifted into the exponent field it gives 2^k.
    const std::uint64_t kExponent = static_cast<std::uint64_t>(whole - j) << (mantissaBits - expTableBits);
    const double twoToK = fromBits(kExponent + (exponentBias << mantissaBits));
    return {expTable[j] * twoToK, expTableLo[j] * twoToK};
}

// For |x| <= expFastLimit: x = (64 k + j) ln2 / 64 + r with |r| <= ln2 / 128, e^x = 2^k * 2^(j/64) * e^r.
[[nodiscard]] inline ExpParts reduceExp(double x) noexcept
{
    const double shifted = x * expTableSizeOverLn2 + roundingShift;
    const double n = shifted - roundingShift;
    const double r = (x - n * ln2OverTableSizeHi) - n * ln2OverTableSizeLo;
    const ExpScale scale = expScale(shifted);
    ExpParts e{scale.scale, scale.scaleLo, 0.0};
    // Taylor series of e^r - 1 to r^5, grouped in pairs (Estrin) for a shorter dependency chain: the next
    // term is below 4e-17 for |r| <= ln2 / 128.
    const double r2 = r * r;
    e.p = r * ((1.0 + r * (1.0 / 2)) + r2 * ((1.0 / 6 + r * (1.0 / 24)) + r2 * (1.0 / 120)));
    return e;
}

constexpr int tanhTableStepsPerUnit = 32;
constexpr double tanhTableEnd = 20.0; // from here on tanh rounds to 1
constexpr int tanhTableSize = 641;    // 20 * 32 + 1

struct TanhTable
{
    double values[tanhTableSize];
};

// tanh(j / 32) for j = 0..640, worked out in long double so that each entry rounds correctly. Filled when
// the program or plug-in loads rather than on first use, so that no audio thread waits on a guard for it.
[[nodiscard]] inline TanhTable makeTanhTable() noexcept
{
    TanhTable table{};
    for (int j = 0; j < tanhTableSize; ++j)
        table.values[j] = static_cast<double>(std::tanh(static_cast<long double>(j) / tanhTableStepsPerUnit));
    return table;
}

inline const TanhTable tanhTable = makeTanhTable();

constexpr int logTableStepsPerUnit = 32;
constexpr int logTableFirst = 22; // sqrt(1/2) * 32 rounds no lower
constexpr int logTableSize = 24;  // up to sqrt(2) * 32, rounded

struct LogTable
{
    double values[logTableSize];
};

// log((22 + i) / 32), the grid the mantissa is reduced to; filled like the tanh table.
[[nodiscard]] inline LogTable makeLogTable() noexcept
{
    LogTable table{};
    for (int i = 0; i < logTableSize; ++i)
        table.values[i] =
            static_cast<double>(std::log(static_cast<long double>(logTableFirst + i) / logTableStepsPerUnit));
    return table;
}

inline const LogTable logTable = makeLogTable();

// The library's functions for the rare arguments outside the fast ranges, kept out of line so that the
// per-sample loops around the fast paths hold their constants in registers rather than around a call.
[[gnu::cold, gnu::noinline]] inline double libraryExp(double x) noexcept
{
    return std::exp(x);
}

[[gnu::cold, gnu::noinline]] inline double libraryLog(double x) noexcept
{
    return std::log(x);
}
} // namespace detail

// e^x, to about 1 ulp.
[[nodiscard]] inline double exp(double x) noexcept
{
    if (!(std::abs(x) <= detail::expFastLimit))
        return detail::libraryExp(x);
    const auto e = detail::reduceExp(x);
    return e.scale + (e.scaleLo + e.scale * e.p);
}

// Natural logarithm, to about 3 ulp.
[[nodiscard]] inline double log(double x) noexcept
{
    using namespace detail;
    if (!(x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max()))
        return libraryLog(x);
    const std::uint64_t offset = bitsOf(x) - sqrtHalfBits;
    const auto k = static_cast<double>(static_cast<std::int64_t>(offset) >> mantissaBits);
    const double z = fromBits(bitsOf(x) - (offset & exponentMask));
    // log z = log c + 2 atanh(u) with c the nearest point of a 1/32 grid and u = (z - c) / (z + c), which
    // z - c, exact, keeps accurate: |u| <= 1/88, and the series to u^7 leaves < 3e-17 of it. At z near 1, c
    // is 1.
    const int j = static_cast<int>(z * logTableStepsPerUnit + 0.5);
    const double c = j * (1.0 / logTableStepsPerUnit);
    const double u = (z - c) / (z + c);
    const double u2 = u * u;
    const double atanhPart = 2.0 * u + 2.0 * u * (u2 * (1.0 / 3 + u2 * (1.0 / 5 + u2 * (1.0 / 7))));
    const double logZ = logTable.values[j - logTableFirst] + atanhPart;
    return k * ln2Hi + (logZ + k * ln2Lo);
}

// Hyperbolic tangent, to about 2 ulp also near 0: tanh(a + d) = (tanh a + tanh d) / (1 + tanh a tanh d), with
// a from a table on a 1/32 grid and d within 1/64 of it. Sample is double or StereoPair, lane by lane alike.
template <typename Sample> [[nodiscard]] Sample tanh(Sample x) noexcept;

namespace detail
{
// One lane of a pair one of whose lanes lies beyond the table.
[[nodiscard]] inline double tanhOfLane(double x) noexcept
{
    if (std::abs(x) < tanhTableEnd)
        return fastmath::tanh(x);
    return std::isnan(x) ? x : std::copysign(1.0, x);
}
} // namespace detail

template <typename Sample> Sample tanh(Sample x) noexcept
{
    using namespace detail;
    const Sample magnitude = lanes::abs(x);
    if (!lanes::allBelow(magnitude, tanhTableEnd))
        return lanes::map(x, tanhOfLane);
    Sample grid;
    const Sample a = lanes::lookUp(tanhTable.values, magnitude * tanhTableStepsPerUnit + 0.5, grid);
    const Sample d = magnitude - grid * (1.0 / tanhTableStepsPerUnit);
    const Sample d2 = d * d;
    // Taylor series of tanh d to d^7: what follows stays below 1e-16 of it for |d| <= 1/64.
    const Sample t = d + d * d2 * (-1.0 / 3 + d2 * (2.0 / 15 + d2 * (-17.0 / 315)));
    return lanes::copySign((a + t) / (1.0 + a * t), x);
}

constexpr double ln10Over20 = 2.302585092994046 / 20.0;
constexpr double twentyOverLn10 = 20.0 / 2.302585092994046;

[[nodiscard]] inline double dbToGain(double db) noexcept
{
    return fastmath::exp(db * ln10Over20);
}

[[nodiscard]] inline double gainToDb(double gain) noexcept
{
    return fastmath::log(gain) * twentyOverLn10;
}

} // namespace mirl::fastmath
