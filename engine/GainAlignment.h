#pragma once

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

    // Writes the Factor gains of the ramp and returns the gain delayed by the latency.
    template <int Factor> double push(double gain, double* ramp) noexcept
    {
        history[index] = gain;
        const double d0 = history[wrap(index - delayWhole)];
        const double d1 = history[wrap(index - delayWhole - 1)];
        const double delayed = d0 + (d1 - d0) * delayFraction;
        for (int k = 0; k < Factor; ++k)
            ramp[k] = previous + (k + 1) * (delayed - previous) / Factor;
        const double latent = history[wrap(index - latency)];
        previous = delayed;
        index = wrap(index + 1);
        return latent;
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
