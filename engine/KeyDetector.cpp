#include "KeyDetector.h"

#include "BlockMath.h"
#include "Settings.h"
#include "StereoFrames.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirl
{

namespace
{
constexpr double meanSquareTimeS = 0.01;
constexpr double peakReleaseMs = 3.0;
constexpr double hpfRetuneToleranceHz = 0.001;
// Keeps the corner below Nyquist, where the cookbook high-pass would turn unstable.
constexpr double hpfMaxCornerPerRate = 0.49;
constexpr double butterworthTwoQ = 1.41421356;
constexpr float inputLimit = 64.0f;       // +36 dBFS
constexpr double levelCap = 15.848931925; // +24 dBFS
constexpr double sineRmsToPeak = 1.4142135623730951;
constexpr double levelFloor = 1e-6;
constexpr double levelFloorDb = -120.0;
constexpr double twoPi = 6.283185307179586;
// Samples whose levels are converted to dB together.
constexpr int chunkSamples = 32;

// The magnitude of the input limited to +36 dBFS, 0 for a non-finite one: |clamp(x)| without the sign, which
// only the high-pass filter needs.
[[nodiscard]] float limitedMagnitude(float x) noexcept
{
    const float magnitude = std::abs(x);
    return magnitude <= std::numeric_limits<float>::max() ? std::min(magnitude, inputLimit) : 0.0f;
}
} // namespace

void KeyDetector::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    hpfFrequency = -1.0f;
    meanSquareCoef = 1.0 - std::exp(-1.0 / (meanSquareTimeS * sampleRate));
    releaseCoef = releaseMs > 0.0 ? std::exp(-1.0 / (releaseMs * 0.001 * sampleRate)) : 0.0;
    reset();
}

void KeyDetector::reset() noexcept
{
    clearHighPassState();
    meanSquare = 0.0;
    peakHold = 0.0;
    blockPeak = 0.0;
}

void KeyDetector::clearHighPassState() noexcept
{
    for (auto& channel : hpfState)
    {
        channel[0] = 0.0f;
        channel[1] = 0.0f;
    }
}

void KeyDetector::setHighPass(double scHpfHz) noexcept
{
    const bool on = scHpfHz > limits::scHpfOffHz;
    if (on && !hpfOn)
        clearHighPassState();
    hpfOn = on;
    if (!on)
        return;

    const double cornerHz = std::min(scHpfHz, hpfMaxCornerPerRate * sampleRate);
    if (std::abs(cornerHz - static_cast<double>(hpfFrequency)) >= hpfRetuneToleranceHz)
    {
        hpfFrequency = static_cast<float>(cornerHz);
        computeHighPass();
    }
}

void KeyDetector::computeHighPass() noexcept
{
    const double w = static_cast<double>(hpfFrequency) * twoPi / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / butterworthTwoQ;
    const double a0 = 1.0 + alpha;
    b0 = static_cast<float>((1.0 + cosW) / 2.0 / a0);
    b1 = static_cast<float>(-(1.0 + cosW) / a0);
    b2 = b0;
    a1 = static_cast<float>(-2.0 * cosW / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}

void KeyDetector::setDetection(bool rmsDetection, bool peakRelease) noexcept
{
    rms = rmsDetection;
    if (peakRelease)
    {
        if (!(releaseMs > 0.0))
            peakHold = 0.0;
        releaseMs = peakReleaseMs;
        releaseCoef = std::exp(-1.0 / (sampleRate * peakReleaseMs * 0.001));
    }
    else
    {
        releaseMs = 0.0;
        releaseCoef = 0.0;
    }
}

void KeyDetector::process(const float* const* inputs, int numInputs, int startSample, int numSamples,
                          double* levelDb) noexcept
{
    // The filter keeps state for two channels only: a stereo key is all the engine ever passes.
    const int channels = std::clamp(numInputs, 0, 2);
    for (int done = 0; done < numSamples; done += chunkSamples)
    {
        const int start = startSample + done;
        const int count = std::min(chunkSamples, numSamples - done);
        double* const out = levelDb + done;
        if (channels == 2)
            hpfOn ? run<2, true>(inputs, start, count, out) : run<2, false>(inputs, start, count, out);
        else if (channels == 1)
            hpfOn ? run<1, true>(inputs, start, count, out) : run<1, false>(inputs, start, count, out);
        else
            run<0, false>(inputs, start, count, out);
    }
}

// The channel count and the filter fixed at compile time, so that the per-sample loop has no branch on them.
template <int Channels, bool HighPass>
void KeyDetector::run(const float* const* inputs, int startSample, int numSamples, double* levelDb) noexcept
{
    // The state lives in locals during the loop: stores through levelDb could otherwise alias it.
    float state[2][2] = {{hpfState[0][0], hpfState[0][1]}, {hpfState[1][0], hpfState[1][1]}};
    double square = meanSquare;
    double hold = peakHold;
    double peak = blockPeak;
    const double squareCoef = meanSquareCoef;
    const double release = releaseCoef;
    const bool rmsLevel = rms;
    const bool peakRelease = release > 0.0;
    // A stereo input without the filter gives its levels without recursion: all of them first, several at
    // once.
    constexpr bool levelsFirst = Channels == 2 && !HighPass;
    double magnitude[chunkSamples];
    if (levelsFirst)
        frames::loudest(inputs[0] + startSample, inputs[1] + startSample, numSamples, inputLimit, levelCap,
                        magnitude);

    // Linear levels first, through the recursions; then their logs all at once.
    double level[chunkSamples];
    for (int i = 0; i < numSamples; ++i)
    {
        float loudest = 0.0f;
        for (int j = 0; j < (levelsFirst ? 0 : Channels); ++j)
        {
            const float input = inputs[j][startSample + i];
            if (HighPass)
            {
                const float x = std::isfinite(input) ? std::clamp(input, -inputLimit, inputLimit) : 0.0f;
                float* st = state[j];
                const float o = b0 * x + st[0];
                st[0] = b1 * x - a1 * o + st[1];
                st[1] = b2 * x - a2 * o;
                loudest = std::max(loudest, std::abs(o));
            }
            else
            {
                loudest = std::max(loudest, limitedMagnitude(input));
            }
        }

        const double c = levelsFirst ? magnitude[i] : std::min(static_cast<double>(loudest), levelCap);
        peak = std::max(peak, c);
        square += (c * c - square) * squareCoef;

        if (rmsLevel)
        {
            level[i] = std::sqrt(square) * sineRmsToPeak;
        }
        else if (peakRelease)
        {
            hold = std::max(c, hold * release);
            level[i] = hold;
        }
        else
        {
            level[i] = c;
        }
    }
    blockmath::gainToDb(level, levelDb, numSamples, levelFloor, levelFloorDb);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k)
            hpfState[j][k] = state[j][k];
    meanSquare = square;
    peakHold = hold;
    blockPeak = peak;
}

double KeyDetector::takeBlockPeak() noexcept
{
    const double peak = blockPeak;
    blockPeak = 0.0;
    return peak;
}

} // namespace mirl
