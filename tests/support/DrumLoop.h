#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace mirl::test
{
// Kick on beats one and three, snare on two and four, hats on every eighth, at 120 BPM: the transients
// and held lows that keep a compressor's meters and key trace moving. Each fill continues the last.
class DrumLoop
{
public:
    explicit DrumLoop(double sampleRateIn) : sampleRate(sampleRateIn) {}

    // Fills the first `channels` channels of `buffer` with the next samples and clears the others.
    void fill(juce::AudioBuffer<float>& buffer, int channels)
    {
        const auto beat = (juce::int64)(sampleRate / 2.0);
        const auto eighth = beat / 2;
        const double twoPi = juce::MathConstants<double>::twoPi;
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++sample)
        {
            const double tk = (double)(sample % beat) / sampleRate;
            const double te = (double)(sample % eighth) / sampleRate;
            double x = (sample / beat) % 2 == 0
                           ? 0.9 * std::sin(twoPi * (50.0 * tk + 2.0 * (1.0 - std::exp(-tk * 30.0)))) *
                                 std::exp(-tk * 9.0)
                           : 0.6 * noise() * std::exp(-tk * 18.0);
            x += 0.15 * noise() * std::exp(-te * 60.0);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample(c, i, c < channels ? (float)x : 0.0f);
        }
    }

private:
    double noise() { return random.nextDouble() * 2.0 - 1.0; }
    double sampleRate;
    juce::int64 sample = 0;
    juce::Random random{1234};
};
} // namespace mirl::test
