#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirl::host
{
// Loudness as EBU R 128 measures it; silence has -inf integrated loudness and true peak.
struct Loudness
{
    double integratedLufs = -std::numeric_limits<double>::infinity();
    double rangeLu = 0.0;
    double truePeakDbtp = -std::numeric_limits<double>::infinity();
    bool measured = false;
};

// Peak and RMS over all channels.
struct Levels
{
    double peak = 0.0, sumSquares = 0.0;
    juce::int64 count = 0;

    void add(const juce::AudioBuffer<float>& b, int numChannels, int start, int n);
    void addChannel(const float* x, int n);
    [[nodiscard]] double rms() const;
};

// Measures integrated loudness and loudness range through libebur128, and true peak, while a render
// streams. The measuring runs on a thread of its own, up to a few chunks behind the caller, so it costs
// the render no time where a core is free.
class LoudnessMeter
{
public:
    LoudnessMeter(int numChannels, double sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const juce::AudioBuffer<float>& b, int start, int n);
    // Measures what is left and gives the figures; nothing may be added after.
    Loudness finish();
    // The peak and RMS of all that was added, once finished: measured on the same thread.
    [[nodiscard]] const Levels& levels() const { return measuredLevels; }

private:
    void hand();
    void run();

    struct State;
    std::unique_ptr<State> state;
    int channels;
    // A ring of chunks: the caller fills one while the measuring thread works through those before it.
    static constexpr int chunks = 4;
    std::array<std::vector<float>, chunks> buffers;
    std::array<size_t, chunks> bufferFrames{};
    int filling = 0, queued = 0;
    size_t fillingFrames = 0;
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    Levels measuredLevels;
    std::thread worker;
};

// "-23.0 LUFS", "-inf LUFS".
[[nodiscard]] juce::String formatDb(double value, const char* unit, int decimals = 1);
// A gain as "-6.0 dBFS", digital silence as "-inf dBFS" as the panel shows it.
[[nodiscard]] juce::String formatDbfs(double gain);
// "-23.0 LUFS integrated, 4.2 LU range, -1.3 dBTP true peak".
[[nodiscard]] juce::String describeLoudness(const Loudness& l);
} // namespace mirl::host
