/*
 * Gives the engine tests their prepared engines, repeatable signals, block-wise playback and level
 * measurements. A test builds Settings, gets an engine from makeEngine and passes Channels through
 * run, which leaves the output where the input was. The random helpers draw from one Random passed
 * by reference, so the seed and the order of calls fix the whole sequence and a failing case can
 * be replayed. In Channels, every channel must be at least as long as the first, whose length run
 * takes for all.
 */
#pragma once

#include "CompressorEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace mirl::enginetest
{

using Channels = std::vector<std::vector<float>>;

constexpr double pi = 3.141592653589793;

// Settings that leave a steady signal's level to the envelope alone: no colour, no knee, mix 100 %.
inline Settings plainSettings(int mode, int oversamplingFactor = 1)
{
    // The rest keeps its construction values, among them the mix of 1, a ratio of 4 and a
    // threshold of -18 dB.
    Settings s;
    s.mode = mode;
    s.oversamplingFactor = oversamplingFactor;
    s.colour = 0.0f;
    s.kneeDb = 0.0f;
    return s;
}

// The settings are handed over before prepare, so they are already waiting when the engine is set
// up.
inline std::unique_ptr<CompressorEngine> makeEngine(const Settings& settings, double sampleRate = 48000.0)
{
    auto engine = std::make_unique<CompressorEngine>();
    engine->handOver(settings);
    engine->prepare(ProcessSpec{sampleRate, 4096, 2});
    return engine;
}

inline std::vector<float> sine(double amplitude, double frequencyHz, int numSamples,
                               double sampleRate = 48000.0)
{
    std::vector<float> out(static_cast<std::size_t>(numSamples));
    // The phase comes from the index instead of a running sum, so rounding errors don't pile up.
    // At 1000 Hz and 48000 samples per second, sample 12 is the first crest.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * pi * frequencyHz * static_cast<double>(i) / sampleRate));
    return out;
}

inline Channels stereo(const std::vector<float>& left, const std::vector<float>& right)
{
    return {left, right};
}

// Deterministic white noise in -amplitude..amplitude.
inline std::vector<float> noise(double amplitude, int numSamples, std::uint32_t seed)
{
    std::vector<float> out(static_cast<std::size_t>(numSamples));
    // The added 1 gives seed 0 a state other than zero, from which the shifts below would bring
    // nothing but zeros.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& sample : out)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        sample = static_cast<float>(amplitude * (static_cast<double>(state) / 2147483648.0 - 1.0));
    }
    return out;
}

// Runs the engine over the whole signal in place, in blocks of blockSize, and returns the block reports.
inline std::vector<BlockReport> run(CompressorEngine& engine, Channels& audio, int blockSize,
                                    const Channels* sidechain = nullptr)
{
    std::vector<BlockReport> reports;
    const int numSamples = static_cast<int>(audio[0].size());
    std::vector<float*> main(audio.size());
    std::vector<const float*> side(sidechain != nullptr ? sidechain->size() : 0);
    for (int pos = 0; pos < numSamples; pos += blockSize)
    {
        // The last block takes what is left: 1000 samples in blocks of 300 run as 300, 300, 300
        // and 100. A blockSize of zero would never advance.
        const int n = std::min(blockSize, numSamples - pos);
        for (std::size_t c = 0; c < audio.size(); ++c)
            main[c] = audio[c].data() + pos;
        // The key is read at the same position as the audio, so it must be at least as long.
        for (std::size_t c = 0; c < side.size(); ++c)
            side[c] = (*sidechain)[c].data() + pos;
        reports.push_back(engine.process(main.data(), static_cast<int>(main.size()), n,
                                         side.empty() ? nullptr : side.data(),
                                         static_cast<int>(side.size())));
    }
    return reports;
}

// Small deterministic generator for randomised tables.
class Random
{
public:
    explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 12345u) {}

    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Dividing by 2^32 gives 0 up to just under 1, so lo can come up and hi is left out, apart
    // from rounding.
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 4294967296.0); }
    // Both ends are included: integer(-1, 6) takes the remainder by 8, so 0 gives -1 and 7 gives
    // 6. hi must not lie below lo.
    int integer(int lo, int hi)
    {
        return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1));
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

private:
    std::uint32_t state;
};

// Any finite settings record, including values outside the parameter ranges that the engine must clamp.
inline Settings randomSettings(Random& random)
{
    Settings s;
    s.mode = random.integer(-1, 6);
    s.thresholdDb = static_cast<float>(random.uniform(-70.0, 5.0));
    s.ratio = static_cast<float>(random.uniform(0.5, 120.0));
    s.kneeDb = static_cast<float>(random.uniform(0.0, 40.0));
    s.attackMs = static_cast<float>(random.uniform(0.0, 300.0));
    s.releaseMs = static_cast<float>(random.uniform(0.0, 3000.0));
    s.makeupDb = static_cast<float>(random.uniform(-24.0, 24.0));
    s.mix = static_cast<float>(random.uniform(-0.2, 1.2));
    s.colour = static_cast<float>(random.uniform(0.0, 1.0));
    s.scHpfHz = static_cast<float>(random.uniform(10.0, 600.0));
    s.lookaheadMs = static_cast<float>(random.uniform(-2.0, 25.0));
    s.holdMs = static_cast<float>(random.uniform(-10.0, 600.0));
    s.rangeDb = static_cast<float>(random.uniform(0.0, 60.0));
    s.oversamplingFactor = random.integer(0, 5);
    s.rmsDetector = random.chance(0.5);
    s.autoRelease = random.chance(0.5);
    s.autoMakeup = random.chance(0.5);
    s.externalKey = random.chance(0.3);
    s.bypass = random.chance(0.1);
    s.duck = random.chance(0.4);
    s.duckRate = random.integer(-1, 7);
    s.duckDepth = static_cast<float>(random.uniform(0.0, 1.0));
    s.duckLength = static_cast<float>(random.uniform(0.1, 1.1));
    s.duckShape = random.integer(-1, 7);
    return s;
}

// A sample that is usually ordinary audio and sometimes anything a broken host could deliver.
inline float randomSample(Random& random)
{
    // Numbers 5 to 19 lead to ordinary audio, so about a quarter of the samples are unusual.
    switch (random.integer(0, 19))
    {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return random.chance(0.5) ? std::numeric_limits<float>::infinity()
                                      : -std::numeric_limits<float>::infinity();
        case 2:
            return random.chance(0.5) ? std::numeric_limits<float>::max()
                                      : -std::numeric_limits<float>::max();
        case 3:
            return static_cast<float>(random.uniform(-1e30, 1e30));
        case 4:
            return std::numeric_limits<float>::denorm_min() * static_cast<float>(random.integer(-100, 100));
        default:
            return static_cast<float>(random.uniform(-1.5, 1.5));
    }
}

inline Transport randomTransport(Random& random)
{
    Transport t;
    t.isPlaying = random.chance(0.7);
    t.hasPpqPosition = random.chance(0.9);
    t.ppqPosition =
        random.chance(0.05) ? std::numeric_limits<double>::quiet_NaN() : random.uniform(-4.0, 1000.0);
    t.hasBarStart = random.chance(0.7);
    // The bar start lies on a grid of four quarters whatever bar length is drawn below: 10.5 gives
    // 8, and floor takes -1 to -4. A NaN position makes it NaN too.
    t.ppqPositionOfLastBarStart = std::floor(t.ppqPosition / 4.0) * 4.0;
    t.bpm = random.chance(0.05) ? 0.0 : random.uniform(20.0, 300.0);
    t.barLengthQuarters = random.chance(0.1) ? 0.0 : random.integer(1, 14) * 0.5;
    return t;
}

// Finite samples at the edges of what a double path meets: beyond any float, the largest float, subnormals,
// and two ordinary values between them.
inline std::vector<double> extremeFiniteSamples()
{
    const double big = static_cast<double>(std::numeric_limits<float>::max());
    return {1e30,
            -1e30,
            big,
            -big,
            std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::min() / 4.0,
            0.0,
            0.5};
}

// Covers from up to but not including to, cut at the end of x; an empty range gives 0. A NaN
// sample doesn't show in the result, since std::max keeps the earlier peak when the comparison
// with NaN is false.
inline double peakOf(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double peak = 0.0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i)
        peak = std::max(peak, static_cast<double>(std::abs(x[i])));
    return peak;
}

// The ratio is one of amplitudes: 0.5 gives about -6.02 dB, 0 gives minus infinity and a negative
// ratio NaN.
inline double toDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

} // namespace mirl::enginetest
