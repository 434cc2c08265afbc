#include "Loudness.h"

#include <ebur128.h>

#include <array>

namespace mirl::host
{
namespace
{
// Frames measured at a time: large enough that handing them over costs nothing worth counting.
constexpr size_t framesPerHandover = 16384;
constexpr int modes = EBUR128_MODE_I | EBUR128_MODE_LRA;
constexpr int tapsPerPhase = 12, maxFactor = 32, historyLength = tapsPerPhase - 1;
constexpr double kaiserBeta = 6.0;
// Samples per stretch of a chunk, measured or skipped as a whole.
constexpr size_t stretch = 8;

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 30; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

using PhaseTaps = std::array<std::array<float, tapsPerPhase>, maxFactor>;

// Wide vector units run these loops where the machine has them, chosen once when the program loads.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define MIRL_PEAK_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define MIRL_PEAK_VECTORS
#endif

// The largest magnitude in each stretch of `w`, lane by lane so that it vectorises without reordering.
MIRL_PEAK_VECTORS void stretchPeaks(const float* __restrict w, size_t stretches, float* __restrict loudest)
{
    for (size_t s = 0; s < stretches; ++s)
    {
        float lanes[stretch] = {};
        for (size_t j = 0; j < stretch; ++j)
            lanes[j] = std::max(lanes[j], std::abs(w[s * stretch + j]));
        float top = 0.0f;
        for (const float lane : lanes)
            top = std::max(top, lane);
        loudest[s] = top;
    }
}

// The interpolated points of one stretch: every phase, each a sum of taps over the samples around it.
MIRL_PEAK_VECTORS float stretchTruePeak(const float* __restrict w, const PhaseTaps& taps, int factor,
                                        float top)
{
    for (int p = 1; p < factor; ++p)
    {
        float acc[stretch] = {};
        for (int k = 0; k < tapsPerPhase; ++k)
        {
            const float h = taps[(size_t)p][(size_t)k];
            for (size_t j = 0; j < stretch; ++j)
                acc[j] += h * w[j + (size_t)k];
        }
        for (size_t j = 0; j < stretch; ++j)
            top = std::max(top, std::abs(acc[j]));
    }
    return top;
}

// Skips stretches whose samples are too small for any interpolated point between them to pass the peak
// so far: no phase can give more than the sum of its taps' magnitudes times the largest sample. A stretch's
// points reach over its own samples and the history before them, within three stretches of peaks.
float measureChunk(const float* w, size_t stretches, float* loudest, const PhaseTaps& taps, int factor,
                   float gainBound, float top)
{
    stretchPeaks(w, stretches + 2, loudest);
    for (size_t s = 0; s < stretches + 2; ++s)
        top = std::max(top, loudest[s]);
    for (size_t s = 0; s < stretches; ++s)
    {
        const float near = std::max(std::max(loudest[s], loudest[s + 1]), loudest[s + 2]);
        if (near * gainBound > top)
            top = stretchTruePeak(w + s * stretch, taps, factor, top);
    }
    return top;
}

// The interpolation that brings the rate to 192 kHz or more: 4 times at 48 kHz, as BS.1770 does, and more at
// lower rates, so that a crest between samples is missed by no more at 44.1 kHz than at 48 kHz.
int oversamplingFor(double rate)
{
    int factor = 1;
    while (rate * factor < 192000.0 && factor < maxFactor)
        factor *= 2;
    return factor;
}
} // namespace

// True peak as BS.1770 measures it: the largest magnitude of the signal interpolated to 192 kHz or more,
// by Kaiser-windowed sinc phases of 12 taps, normalised to unit gain.
// Written for wide vectors, it costs a small part of what libebur128's own true-peak filter does.
class TruePeak
{
public:
    explicit TruePeak(double rate) : factor(oversamplingFor(rate))
    {
        for (int p = 1; p < factor; ++p)
        {
            double sum = 0.0;
            for (int k = 0; k < tapsPerPhase; ++k)
            {
                const double t = (historyLength / 2 + (double)p / factor) - k;
                const double edge = t / (tapsPerPhase / 2.0);
                const double window =
                    std::abs(edge) < 1.0
                        ? besselI0(kaiserBeta * std::sqrt(1.0 - edge * edge)) / besselI0(kaiserBeta)
                        : 0.0;
                const double sinc = t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
                taps[(size_t)p][(size_t)k] = (float)(sinc * window);
                sum += sinc * window;
            }
            double magnitude = 0.0;
            for (auto& tap : taps[(size_t)p])
            {
                tap = (float)(tap / sum);
                magnitude += std::abs(tap);
            }
            gainBound = std::max(gainBound, (float)magnitude * 1.001f);
        }
    }

    // Measures a chunk at once: the points between its samples and those before it.
    void add(const float* x, size_t n)
    {
        const size_t stretches = (n + stretch - 1) / stretch;
        work.resize(historyLength + stretches * stretch + 2 * stretch);
        std::copy(x, x + n, work.begin() + historyLength);
        // The points after the last sample are measured against silence, not samples of a chunk before.
        std::fill(work.begin() + (std::ptrdiff_t)(historyLength + n), work.end(), 0.0f);
        loudest.resize(stretches + 2);
        largest = measureChunk(work.data(), stretches, loudest.data(), taps, factor, gainBound, largest);
        std::copy(work.begin() + (std::ptrdiff_t)n, work.begin() + (std::ptrdiff_t)(n + historyLength),
                  work.begin());
    }

    [[nodiscard]] float peak() const { return largest; }

private:
    int factor;
    PhaseTaps taps{};
    std::vector<float> work = std::vector<float>(historyLength, 0.0f), loudest;
    float largest = 0.0f, gainBound = 1.0f;
};

struct LoudnessMeter::State
{
    ebur128_state* meter;
    std::vector<TruePeak> peaks;
    std::vector<float> interleaved;
    ~State() { ebur128_destroy(&meter); }
};

LoudnessMeter::LoudnessMeter(int numChannels, double sampleRate) : channels(numChannels)
{
    for (auto& buffer : buffers)
        buffer.resize(framesPerHandover * (size_t)numChannels);
    if (auto* meter = ebur128_init((unsigned)numChannels, (unsigned long)sampleRate, modes))
    {
        state.reset(new State{meter, std::vector<TruePeak>((size_t)numChannels, TruePeak(sampleRate)),
                              std::vector<float>(framesPerHandover * (size_t)numChannels)});
        worker = std::thread([this] { run(); });
    }
}

LoudnessMeter::~LoudnessMeter()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

void LoudnessMeter::add(const juce::AudioBuffer<float>& b, int start, int n)
{
    if (state == nullptr)
    {
        measuredLevels.add(b, channels, start, n);
        return;
    }
    while (n > 0)
    {
        const int run = (int)std::min<size_t>((size_t)n, framesPerHandover - fillingFrames);
        // Channel by channel, as the buffer holds them: the measuring thread interleaves.
        for (int c = 0; c < channels; ++c)
            std::copy(b.getReadPointer(c, start), b.getReadPointer(c, start) + run,
                      buffers[(size_t)filling].data() + (size_t)c * framesPerHandover + fillingFrames);
        fillingFrames += (size_t)run;
        start += run;
        n -= run;
        if (fillingFrames == framesPerHandover)
            hand();
    }
}

void LoudnessMeter::hand()
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return queued < chunks - 1; });
    bufferFrames[(size_t)filling] = fillingFrames;
    filling = (filling + 1) % chunks;
    fillingFrames = 0;
    ++queued;
    guard.unlock();
    changed.notify_all();
}

void LoudnessMeter::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;)
    {
        changed.wait(guard, [this] { return queued > 0 || stopping; });
        if (queued == 0)
            return;
        const auto oldest = (size_t)((filling - queued + chunks) % chunks);
        guard.unlock();
        const size_t frames = bufferFrames[oldest];
        for (size_t c = 0; c < (size_t)channels; ++c)
        {
            const float* channel = buffers[oldest].data() + c * framesPerHandover;
            for (size_t i = 0; i < frames; ++i)
                state->interleaved[i * (size_t)channels + c] = channel[i];
            state->peaks[c].add(channel, frames);
            measuredLevels.addChannel(channel, (int)frames);
        }
        ebur128_add_frames_float(state->meter, state->interleaved.data(), frames);
        guard.lock();
        --queued;
        changed.notify_all();
    }
}

Loudness LoudnessMeter::finish()
{
    Loudness result;
    if (state == nullptr)
        return result;
    if (fillingFrames > 0)
        hand();
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return queued == 0; });
    double value = 0.0;
    if (ebur128_loudness_global(state->meter, &value) == EBUR128_SUCCESS)
        result.integratedLufs = value;
    if (ebur128_loudness_range(state->meter, &value) == EBUR128_SUCCESS)
        result.rangeLu = value;
    double peak = 0.0;
    for (const auto& p : state->peaks)
        peak = std::max(peak, (double)p.peak());
    result.truePeakDbtp = peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    result.measured = true;
    return result;
}

void Levels::add(const juce::AudioBuffer<float>& b, int numChannels, int start, int n)
{
    for (int c = 0; c < numChannels; ++c)
        addChannel(b.getReadPointer(c, start), n);
}

void Levels::addChannel(const float* x, int n)
{
    // Lane by lane, so that the loop vectorises without reordering any lane's sums.
    constexpr int lanes = 4;
    float peaks[lanes] = {};
    double sums[lanes] = {};
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        for (int j = 0; j < lanes; ++j)
        {
            peaks[j] = std::max(peaks[j], std::abs(x[i + j]));
            sums[j] += (double)x[i + j] * x[i + j];
        }
    for (; i < n; ++i)
    {
        peaks[0] = std::max(peaks[0], std::abs(x[i]));
        sums[0] += (double)x[i] * x[i];
    }
    for (int j = 0; j < lanes; ++j)
    {
        peak = std::max(peak, (double)peaks[j]);
        sumSquares += sums[j];
    }
    count += n;
}

double Levels::rms() const
{
    return count > 0 ? std::sqrt(sumSquares / (double)count) : 0.0;
}

juce::String formatDb(double value, const char* unit, int decimals)
{
    // Rounded first, so that a level just under zero reads "0.0" rather than "-0.0".
    const double scale = std::pow(10.0, decimals);
    return (std::isfinite(value) ? juce::String(std::round(value * scale) / scale + 0.0, decimals)
                                 : juce::String("-inf")) +
           " " + unit;
}

juce::String formatDbfs(double gain)
{
    return formatDb(gain > 0.0 ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity(), "dBFS");
}

juce::String describeLoudness(const Loudness& l)
{
    return formatDb(l.integratedLufs, "LUFS") + " integrated, " + formatDb(l.rangeLu, "LU") + " range, " +
           formatDb(l.truePeakDbtp, "dBTP") + " true peak";
}
} // namespace mirl::host
