#pragma once

#include <algorithm>
#include <iterator>

namespace mirl
{

// The gain as the oversampled path meets it: delayed by the half-band filters' fractional delay and ramped
// across the oversampled samples of each base sample instead of stepping once per base sample, and delayed
// by their whole-sample latency for the aligned base-rate path. Its write slot also indexes the engine's
// ring of aligned dry samples.
class GainAlignment
{
public:
    static constexpr int ringSize = 8;

    [[nodiscard]] static int wrap(int index) noexcept { return index & (ringSize - 1); }

    // gainDelay in base-rate samples, latencySamples below ringSize.
    void configure(double gainDelay, int latencySamples) noexcept
    {
        delayWhole = static_cast<int>(gainDelay);
        delayFraction = gainDelay - delayWhole;
        latency = latencySamples;
    }

    // Every slot and the start of the next ramp at gain; the write slot back to the first.
    void fill(double gain) noexcept
    {
        for (auto& slot : history)
            slot = gain;
        previous = gain;
        index = 0;
    }

    // Takes count gains: writes the Factor gains of each one's ramp and the gain delayed by the latency. The
    // ring and the ramp's start are held in locals, which the rows written cannot alias.
    template <int Factor> void push(const double* gain, int count, double (*ramp)[4], double* latent) noexcept
    {
        double ring[ringSize];
        std::copy(std::begin(history), std::end(history), ring);
        double start = previous;
        int at = index;
        const int whole = delayWhole;
        const double fraction = delayFraction;
        const int latencyNow = latency;
        for (int i = 0; i < count; ++i)
        {
            ring[at] = gain[i];
            const double d0 = ring[wrap(at - whole)];
            const double d1 = ring[wrap(at - whole - 1)];
            const double delayed = d0 + (d1 - d0) * fraction;
            for (int k = 0; k < Factor; ++k)
                ramp[i][k] = start + (k + 1) * (delayed - start) / Factor;
            latent[i] = ring[wrap(at - latencyNow)];
            start = delayed;
            at = wrap(at + 1);
        }
        std::copy(ring, ring + ringSize, std::begin(history));
        previous = start;
        index = at;
    }

    // The slot the next push writes.
    [[nodiscard]] int slot() const noexcept { return index; }
    [[nodiscard]] int latencySamples() const noexcept { return latency; }

private:
    double history[ringSize] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    double previous = 1.0;
    int index = 0;
    int delayWhole = 0;
    double delayFraction = 0.0;
    int latency = 0;
};

} // namespace mirl
