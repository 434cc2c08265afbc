#include "BlockMath.h"
#include "DoubleBits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace mirl::blockmath
{
namespace
{
constexpr double ln10Over20 = 2.302585092994046 / 20.0;
constexpr double twentyOverLn10 = 20.0 / 2.302585092994046;
constexpr double log2e = 1.4426950408889634;
constexpr double ln2Hi = 0x1.62e42fee00000p-1;
constexpr double ln2Lo = 0x1.a39ef35793c76p-33;
// Adding 1.5 * 2^52 rounds to an integer and leaves it in the low mantissa bits.
constexpr double roundingShift = 0x1.8p52;
constexpr double expLimit = 708.0; // e^-708 is the last normal result
constexpr std::uint64_t exponentBias = 1023;
constexpr int mantissaBits = 52;
// Bits of sqrt(1/2): subtracting them puts the mantissa in [sqrt(1/2), sqrt(2)), where log is smallest.
constexpr std::uint64_t sqrtHalfBits = 0x3fe6a09e667f3bcdULL;
constexpr std::uint64_t biasedExponentOne = exponentBias << mantissaBits;
// 2^52 as bits: an exponent field ORed into its mantissa reads as 2^52 + that field.
constexpr std::uint64_t twoTo52Bits = 0x4330000000000000ULL;
constexpr double twoTo52 = 0x1p52;
constexpr std::uint64_t signBit = 0x8000000000000000ULL;
constexpr double tanhLimit = 20.0; // from here on tanh rounds to 1

using doublebits::bitsOf;
using doublebits::fromBits;

// e^x = scale * (1 + p) for |x| <= expLimit (and NaN): x = n ln2 + r with |r| <= ln2 / 2, scale = 2^n, and
// p = e^r - 1 by its Taylor series to r^11, whose next term stays below 7e-15 of e^r.
struct ExpParts
{
    double scale;
    double p;
};

[[nodiscard]] inline ExpParts expPartsInRange(double x) noexcept
{
    const double shifted = x * log2e + roundingShift;
    const double n = shifted - roundingShift;
    const double r = (x - n * ln2Hi) - n * ln2Lo;
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double p23 = 1.0 / 2 + r * (1.0 / 6);
    const double p45 = 1.0 / 24 + r * (1.0 / 120);
    const double p67 = 1.0 / 720 + r * (1.0 / 5040);
    const double p89 = 1.0 / 40320 + r * (1.0 / 362880);
    const double pAB = 1.0 / 3628800 + r * (1.0 / 39916800);
    const double p = r + r2 * (p23 + r2 * p45) + r4 * r2 * ((p67 + r2 * p89) + r4 * pAB);
    // The low bits of shifted hold n; moved into the exponent field with the bias they give 2^n.
    return {fromBits((bitsOf(shifted) + exponentBias) << mantissaBits), p};
}

[[nodiscard]] inline double expInRange(double x) noexcept
{
    const ExpParts e = expPartsInRange(x);
    return e.scale + e.scale * e.p;
}

// ln x for a positive normal x: x = 2^k m with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(u) with
// u = (m - 1) / (m + 1), |u| <= 0.172, by its series to u^15, whose next term stays below 1e-14.
[[nodiscard]] inline double logOfNormal(double x) noexcept
{
    const std::uint64_t bits = bitsOf(x);
    const std::uint64_t exponentField = (bits - sqrtHalfBits + biasedExponentOne) >> mantissaBits;
    const double k = fromBits(exponentField | twoTo52Bits) - (twoTo52 + exponentBias);
    const double m = fromBits(bits - ((exponentField - exponentBias) << mantissaBits));
    const double u = (m - 1.0) / (m + 1.0);
    const double u2 = u * u;
    const double u4 = u2 * u2;
    const double u8 = u4 * u4;
    const double series = ((1.0 + u2 * (1.0 / 3)) + u4 * (1.0 / 5 + u2 * (1.0 / 7))) +
                          u8 * ((1.0 / 9 + u2 * (1.0 / 11)) + u4 * (1.0 / 13 + u2 * (1.0 / 15)));
    return k * ln2Hi + (2.0 * u * series + k * ln2Lo);
}
} // namespace

// The widest vector unit of the machine runs these loops, chosen once when the program loads; where it has
// AVX2, with fused multiply-adds, which round once where a product and a sum round twice. Built with
// MIRL_PORTABLE_VECTORS, only the portable form exists, so that its tests can run on any machine.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(MIRL_PORTABLE_VECTORS)
#define MIRL_WIDEST_VECTORS __attribute__((target_clones("avx512f", "arch=x86-64-v3", "default")))
#else
#define MIRL_WIDEST_VECTORS
#endif

MIRL_WIDEST_VECTORS void dbToGain(const double* __restrict db, double* __restrict gain, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // std::max and std::min keep a NaN, which then runs through as NaN.
        gain[i] = expInRange(std::min(std::max(db[i] * ln10Over20, -expLimit), expLimit));
    }
}

// tanh |x| = m / (m + 2) with m = e^(2|x|) - 1 = (scale - 1) + scale p, which keeps its precision near 0,
// where scale is 1; the sign of x is put back after.
MIRL_WIDEST_VECTORS void tanh(const double* __restrict x, double* __restrict t, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const ExpParts e = expPartsInRange(2.0 * std::min(std::abs(x[i]), tanhLimit));
        const double m = (e.scale - 1.0) + e.scale * e.p;
        t[i] = fromBits(bitsOf(m / (m + 2.0)) | (bitsOf(x[i]) & signBit));
    }
}

// Every sample computes all three regions of the curve and keeps the one its level falls in, so that no
// branch waits on the level.
MIRL_WIDEST_VECTORS void loopStaticGain(double thresholdDb, double loopGain, double kneeWidth,
                                        const double* __restrict level, double* __restrict gain,
                                        int count) noexcept
{
    const double k = loopGain;
    const double h = kneeWidth / 2.0;
    const double q = k / (2.0 * kneeWidth);
    for (int i = 0; i < count; ++i)
    {
        const double over = level[i] - thresholdDb;
        const double s = over + h;
        const double u = 2.0 * s / (std::sqrt(4.0 * q * s + 1.0) + 1.0);
        const double knee = -q * u * u;
        const double above = -k * over / (k + 1.0);
        const double curve = over >= (k + 1.0) * h ? above : knee;
        // A non-finite level counts as silence.
        gain[i] = over > -h && level[i] <= std::numeric_limits<double>::max() ? curve : 0.0;
    }
}

MIRL_WIDEST_VECTORS void atanh(const double* __restrict x, double* __restrict y, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        y[i] = 0.5 * logOfNormal((1.0 + x[i]) / (1.0 - x[i]));
}

MIRL_WIDEST_VECTORS void gainToDb(const double* gain, double* db, int count, double floor,
                                  double floorDb) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const double x = gain[i];
        const double d = twentyOverLn10 * logOfNormal(std::max(x, floor));
        db[i] = x > floor ? d : floorDb;
    }
}

} // namespace mirl::blockmath
