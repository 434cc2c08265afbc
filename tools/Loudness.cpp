/*
 * Measures loudness, loudness range and true peak with libebur128 on a worker thread, so the
 * caller mostly just copies samples. Audio is interleaved into one buffer, which is swapped with a
 * second one when full; the worker measures that one while the first fills again. The pending
 * flag, guarded by the lock, tells whose turn the second buffer is. The filling side has no lock,
 * so adding and finishing must not overlap.
 */
#include "Loudness.h"

#include <ebur128.h>

namespace mirl::host
{
namespace
{
// Frames measured at a time: large enough that handing them over costs nothing worth counting.
constexpr size_t framesPerHandover = 32768;
constexpr int modes = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
} // namespace

struct LoudnessMeter::State
{
    ebur128_state* meter;
    ~State() { ebur128_destroy(&meter); }
};

LoudnessMeter::LoudnessMeter(int numChannels, double sampleRate)
    : channels(numChannels), filling(framesPerHandover * (size_t)numChannels), measuring(filling.size())
{
    // If this fails, state stays null and no worker starts: add then ignores its input and finish
    // returns an unmeasured result. The worker starts last because it uses state.
    if (auto* meter = ebur128_init((unsigned)numChannels, (unsigned long)sampleRate, modes))
    {
        state.reset(new State{meter});
        worker = std::thread([this] { run(); });
    }
}

LoudnessMeter::~LoudnessMeter()
{
    {
        // Set under the lock so the worker cannot miss it between testing its condition and going
        // to sleep.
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
        return;
    while (n > 0)
    {
        // With 20000 frames already held and 30000 arriving, 12768 complete the block and 17232 go
        // into the next.
        const int run = (int)std::min<size_t>((size_t)n, framesPerHandover - fillingFrames);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = b.getReadPointer(c, start);
            // Samples are interleaved: in stereo with 10 frames held, channel 1 starts at index
            // 21.
            float* out = filling.data() + fillingFrames * (size_t)channels + (size_t)c;
            for (int i = 0; i < run; ++i)
                out[(size_t)i * (size_t)channels] = in[i];
        }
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
    // Blocks the caller while the previous block is still being measured; swapping earlier would
    // change the buffer under the worker.
    changed.wait(guard, [this] { return !pending; });
    std::swap(filling, measuring);
    measuringFrames = fillingFrames;
    fillingFrames = 0;
    pending = true;
    guard.unlock();
    changed.notify_all();
}

void LoudnessMeter::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;)
    {
        changed.wait(guard, [this] { return pending || stopping; });
        // Pending work goes before stopping, so a block already handed over is still measured.
        if (!pending)
            return;
        // Measuring runs unlocked; pending stays true meanwhile, which keeps hand from swapping
        // the buffers.
        guard.unlock();
        ebur128_add_frames_float(state->meter, measuring.data(), measuringFrames);
        guard.lock();
        pending = false;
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
    // Once nothing is pending the worker no longer touches the meter, so it can be read here.
    changed.wait(guard, [this] { return !pending; });
    double value = 0.0;
    if (ebur128_loudness_global(state->meter, &value) == EBUR128_SUCCESS)
        result.integratedLufs = value;
    if (ebur128_loudness_range(state->meter, &value) == EBUR128_SUCCESS)
        result.rangeLu = value;
    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
        if (ebur128_true_peak(state->meter, (unsigned)c, &value) == EBUR128_SUCCESS)
            peak = std::max(peak, value);
    // The loudest channel counts: a linear peak of 0.5 gives about -6.02, and silence gives minus
    // infinity.
    result.truePeakDbtp = peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    result.measured = true;
    return result;
}

juce::String formatDb(double value, const char* unit, int decimals)
{
    // Rounded first, so that a level just under zero reads "0.0" rather than "-0.0".
    const double scale = std::pow(10.0, decimals);
    // At one decimal, -0.04 rounds to negative zero, which adding 0.0 turns positive. Any
    // non-finite value prints as "-inf".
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
