/*
 * Converts between separate float channels and double stereo pairs, applies gains to the pairs,
 * and reduces two channels to one level per frame. Each function works through whole groups of
 * four frames in vectors and leaves the rest to a loop over single frames with the same
 * arithmetic, so the result does not depend on where the groups end. Peaks enter through a
 * reference, are carried in vector lanes and are folded back into one pair, so successive calls
 * accumulate. The arrays belong to the caller, and no state stays here between calls.
 */
#include "StereoFrames.h"

#include "WetDry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace mirl::frames
{
namespace
{
// Four frames of one channel, or two frames of a pair.
typedef double Four __attribute__((vector_size(32)));
typedef float FourFloats __attribute__((vector_size(16)));
// Comparing two Fours gives this type, with all bits set in a lane where the comparison holds and
// none where it fails, so ANDing it with a value keeps or zeroes that lane.
typedef long long FourMask __attribute__((vector_size(32)));
// One step is one Four per separate channel, but two Fours of interleaved pairs.
constexpr int framesPerStep = 4;

[[gnu::always_inline]] inline Four loadFloats(const float* p) noexcept
{
    FourFloats f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, Four);
}

// Copying through memcpy asks for no more alignment than a double has; dereferencing a Four
// pointer would require 32 bytes.
[[gnu::always_inline]] inline Four load(const double* p) noexcept
{
    Four x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

[[gnu::always_inline]] inline void store(double* p, Four x) noexcept
{
    std::memcpy(p, &x, sizeof x);
}

[[gnu::always_inline]] inline void storeFloats(float* p, Four x) noexcept
{
    const FourFloats f = __builtin_convertvector(x, FourFloats);
    std::memcpy(p, &f, sizeof f);
}

[[gnu::always_inline]] inline Four magnitude(Four x) noexcept
{
    const FourMask noSign = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                             0x7fffffffffffffffLL};
    return reinterpret_cast<Four>(reinterpret_cast<FourMask>(x) & noSign);
}

// As lanes::max: the candidate where it is larger.
[[gnu::always_inline]] inline Four larger(Four current, Four candidate) noexcept
{
    return candidate > current ? candidate : current;
}

[[gnu::always_inline]] inline StereoPair lowPair(Four x) noexcept
{
    return StereoPair{x[0], x[1]};
}

[[gnu::always_inline]] inline StereoPair highPair(Four x) noexcept
{
    return StereoPair{x[2], x[3]};
}
} // namespace

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
// GCC builds each marked function twice, for AVX2 and for the baseline, and the processor decides
// at run time which one is called. The small helpers above are forced inline so that they become
// part of each version.
#define MIRL_FRAME_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define MIRL_FRAME_VECTORS
#endif

MIRL_FRAME_VECTORS void read(const float* left, const float* right, int count, double* lineLeft,
                             double* lineRight, StereoPair* path, StereoPair& peak) noexcept
{
    const Four finiteLimit = Four{} + std::numeric_limits<double>::max();
    // Lanes: left, right, left, right of the pairs written.
    Four peaks = {peak[0], peak[1], peak[0], peak[1]};
    int i = 0;
    for (; i + framesPerStep <= count; i += framesPerStep)
    {
        Four l = loadFloats(left + i);
        Four r = loadFloats(right + i);
        // A NaN fails every comparison and an infinity exceeds the largest double, so both get an
        // empty mask and become 0 before they reach the lines, the path or the peak.
        l = reinterpret_cast<Four>(reinterpret_cast<FourMask>(l) & (magnitude(l) <= finiteLimit));
        r = reinterpret_cast<Four>(reinterpret_cast<FourMask>(r) & (magnitude(r) <= finiteLimit));
        store(lineLeft + i, l);
        store(lineRight + i, r);
        // Interleaves the channels: first becomes L0 R0 L1 R1 and second L2 R2 L3 R3, the memory
        // layout of four consecutive pairs.
        const Four first = __builtin_shufflevector(l, r, 0, 4, 1, 5);
        const Four second = __builtin_shufflevector(l, r, 2, 6, 3, 7);
        store(reinterpret_cast<double*>(path + i), first);
        store(reinterpret_cast<double*>(path + i + 2), second);
        peaks = larger(larger(peaks, magnitude(first)), magnitude(second));
    }
    // Lanes 0 and 2 both hold left peaks, lanes 1 and 3 right peaks, so the two halves reduce to
    // one pair.
    StereoPair p = lanes::max(lowPair(peaks), highPair(peaks));
    for (; i < count; ++i)
    {
        const StereoPair x = lanes::finiteOrZero(StereoPair{left[i], right[i]});
        lineLeft[i] = x[0];
        lineRight[i] = x[1];
        path[i] = x;
        p = lanes::max(p, lanes::abs(x));
    }
    peak = p;
}

MIRL_FRAME_VECTORS bool write(const StereoPair* path, const double* gain, const double* duck, int count,
                              double limit, float* left, float* right, StereoPair& peak, int& done) noexcept
{
    const Four limits = Four{} + limit;
    Four peaks = {peak[0], peak[1], peak[0], peak[1]};
    bool within = true;
    int i = 0;
    for (; i + framesPerStep <= count; i += framesPerStep)
    {
        // The shuffles below double each frame's gain, g0 g0 g1 g1 and g2 g2 g3 g3, so that both
        // channels of a frame get the same factor.
        const Four g = load(gain + i);
        Four first =
            load(reinterpret_cast<const double*>(path + i)) * __builtin_shufflevector(g, g, 0, 0, 1, 1);
        Four second =
            load(reinterpret_cast<const double*>(path + i + 2)) * __builtin_shufflevector(g, g, 2, 2, 3, 3);
        if (duck != nullptr)
        {
            const Four d = load(duck + i);
            first = first * __builtin_shufflevector(d, d, 0, 0, 1, 1);
            second = second * __builtin_shufflevector(d, d, 2, 2, 3, 3);
        }
        // Tested before anything is stored, so a step that fails leaves its outputs and the peaks
        // untouched. A NaN fails the comparison as well.
        const FourMask inside = (magnitude(first) <= limits) & (magnitude(second) <= limits);
        // The frames of this step one at a time, below, to find the one beyond.
        if (!(inside[0] && inside[1] && inside[2] && inside[3]))
            break;
        // Undoes the interleaving: the even lanes of both vectors are left, the odd ones right.
        storeFloats(left + i, __builtin_shufflevector(first, second, 0, 2, 4, 6));
        storeFloats(right + i, __builtin_shufflevector(first, second, 1, 3, 5, 7));
        peaks = larger(larger(peaks, magnitude(first)), magnitude(second));
    }
    StereoPair p = lanes::max(lowPair(peaks), highPair(peaks));
    // Takes the leftover frames as well as a step given up above. With count 10 and frame 6 beyond
    // the limit, the vectors write frames 0 to 3, this loop writes 4 and 5 and stops, and done
    // becomes 6.
    for (; within && i < count; ++i)
    {
        StereoPair out = path[i] * gain[i];
        if (duck != nullptr)
            out = out * duck[i];
        if (!lanes::allWithin(out, limit))
        {
            within = false;
            break;
        }
        left[i] = static_cast<float>(out[0]);
        right[i] = static_cast<float>(out[1]);
        p = lanes::max(p, lanes::abs(out));
    }
    peak = p;
    done = i;
    return within;
}
MIRL_FRAME_VECTORS void mixGained(StereoPair* path, const double* gain, const double* mix,
                                  const double* makeup, int count) noexcept
{
    int i = 0;
    for (; i + framesPerStep <= count; i += framesPerStep)
    {
        const Four g = load(gain + i);
        const Four m = load(mix + i);
        const Four u = load(makeup + i);
        // Four frames of pairs fill two Fours, so each half takes two frames and the matching two
        // entries of every control vector. Each half is loaded in full before it is overwritten,
        // which is what allows working in place.
        for (int half = 0; half < 2; ++half)
        {
            double* const at = reinterpret_cast<double*>(path + i + 2 * half);
            const Four x = load(at);
            const Four gains = half == 0 ? __builtin_shufflevector(g, g, 0, 0, 1, 1)
                                         : __builtin_shufflevector(g, g, 2, 2, 3, 3);
            const Four mixes = half == 0 ? __builtin_shufflevector(m, m, 0, 0, 1, 1)
                                         : __builtin_shufflevector(m, m, 2, 2, 3, 3);
            const Four makeups = half == 0 ? __builtin_shufflevector(u, u, 0, 0, 1, 1)
                                           : __builtin_shufflevector(u, u, 2, 2, 3, 3);
            store(at, wetDry(x, x * gains, makeups, mixes));
        }
    }
    for (; i < count; ++i)
        path[i] = wetDry(path[i], path[i] * gain[i], makeup[i], mix[i]);
}
MIRL_FRAME_VECTORS void loudest(const float* left, const float* right, int count, float inputLimit,
                                double levelCap, double* level) noexcept
{
    typedef int FourIntMask __attribute__((vector_size(16)));
    const FourFloats finite = FourFloats{} + std::numeric_limits<float>::max();
    const FourFloats limit = FourFloats{} + inputLimit;
    const Four cap = Four{} + levelCap;
    const FourIntMask noSign = FourIntMask{} + 0x7fffffff;
    auto limited = [&](FourFloats x)
    {
        const FourFloats m = reinterpret_cast<FourFloats>(reinterpret_cast<FourIntMask>(x) & noSign);
        const FourFloats clamped = limit < m ? limit : m;
        // The mask tests m, not clamped: an infinity has already been clamped to the limit by then
        // and would pass as a loud but valid sample. With a limit of 8, a left of infinity and a
        // right of -3 give 0 and 3, hence a level of 3.
        return reinterpret_cast<FourFloats>(reinterpret_cast<FourIntMask>(clamped) & (m <= finite));
    };
    int i = 0;
    for (; i + framesPerStep <= count; i += framesPerStep)
    {
        FourFloats l;
        FourFloats r;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        const FourFloats ml = limited(l);
        const FourFloats mr = limited(r);
        const FourFloats larger = ml < mr ? mr : ml;
        const Four wide = __builtin_convertvector(larger, Four);
        store(level + i, cap < wide ? cap : wide);
    }
    for (; i < count; ++i)
    {
        float m = 0.0f;
        for (const float x : {left[i], right[i]})
        {
            const float magnitude = std::abs(x);
            m = std::max(m, magnitude <= std::numeric_limits<float>::max() ? std::min(magnitude, inputLimit)
                                                                           : 0.0f);
        }
        level[i] = std::min(static_cast<double>(m), levelCap);
    }
}
} // namespace mirl::frames
