#pragma once

namespace mirl
{

// Turns the key signal into one level in dB per sample: optional sidechain high-pass, channel link by
// the loudest channel, a +24 dBFS cap, then peak (with an optional short release) or RMS detection.
class KeyDetector
{
public:
    void prepare(double sampleRate) noexcept;
    void reset() noexcept;

    // Off at or below limits::scHpfOffHz, where the control reads "Off".
    void setHighPass(double scHpfHz) noexcept;
    // peakRelease gives the peak a 3 ms release so the envelope does not see the ripple of each cycle.
    void setDetection(bool rms, bool peakRelease) noexcept;

    void process(const float* const* inputs, int numInputs, int startSample, int numSamples,
                 double* levelDb) noexcept;

    // The largest capped key sample since the last call, for the key meter and the key history.
    [[nodiscard]] double takeBlockPeak() noexcept;

    [[nodiscard]] bool isHighPassOn() const noexcept { return hpfOn; }
    [[nodiscard]] float highPassFrequency() const noexcept { return hpfFrequency; }
    [[nodiscard]] double releaseTimeMs() const noexcept { return releaseMs; }

private:
    // At most 32 samples.
    template <int Channels, bool HighPass>
    void run(const float* const* inputs, int startSample, int numSamples, double* levelDb) noexcept;
    void computeHighPass() noexcept;
    void clearHighPassState() noexcept;

    double sampleRate = 44100.0;
    float hpfFrequency = -1.0f;
    bool hpfOn = false;
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float hpfState[2][2] = {};
    // A step: the mean square moves this share of the way to each new square.
    double meanSquareCoef = 0.0;
    double meanSquare = 0.0;
    double releaseMs = 0.0;
    // A keep factor: the held peak keeps this share of itself per sample.
    double releaseCoef = 0.0;
    double peakHold = 0.0;
    double blockPeak = 0.0;
    bool rms = false;
};

} // namespace mirl
