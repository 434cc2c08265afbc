/*
 * Synthesises a test signal, a drum pattern or a sine, and writes it as a WAV file. The command
 * checks its arguments first, then allocates one buffer for the whole signal, lets the chosen
 * generator fill it and hands it to the atomic writer. The generators overwrite every sample and
 * take the length and channel count from the buffer.
 */
#include "AudioFiles.h"
#include "Commands.h"

namespace mirl::host
{
namespace
{
constexpr double demoRate = 48000.0;
constexpr double demoBpm = 120.0;

// A bar pattern of kick, snare and hats at 120 BPM: transients and sustained lows that show what a
// compressor does.
void drums(juce::AudioBuffer<float>& b)
{
    // The fixed seed makes each run produce the same noise. Snare beats draw two values per sample
    // and kick beats one, so adding or moving a draw changes all later noise.
    juce::Random noise(1234);
    // 48000 * 60 / 120 gives 24000 samples per beat, so a four-beat bar lasts 96000 samples, or 2
    // seconds.
    const int beat = (int)(demoRate * 60.0 / demoBpm);
    const int eighth = beat / 2;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const int inBeat = i % beat, inEighth = i % eighth;
        const int beatIndex = (i / beat) % 4;
        const double tk = inBeat / demoRate, te = inEighth / demoRate;
        // The kick's phase is the integral of 50 + 60 * exp(-30 * tk) Hz, so its pitch glides from
        // 110 Hz down towards 50 Hz without a phase jump.
        double x = 0.0;
        if (beatIndex == 0 || beatIndex == 2)
            x += 0.9 *
                 std::sin(2.0 * juce::MathConstants<double>::pi *
                          (50.0 * tk + 60.0 * (1.0 - std::exp(-tk * 30.0)) / 30.0)) *
                 std::exp(-tk * 9.0);
        else
            x += 0.6 * (noise.nextFloat() * 2.0f - 1.0f) * std::exp(-tk * 18.0) +
                 0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 190.0 * tk) * std::exp(-tk * 25.0);
        x += 0.15 * (noise.nextFloat() * 2.0f - 1.0f) * std::exp(-te * 60.0);
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample(c, i, (float)(x * (c == 0 ? 1.0 : 0.95)));
    }
}

void sine(juce::AudioBuffer<float>& b, double rate, double hz, double levelDb)
{
    // A level of -200 dB or lower becomes a gain of 0, which is silence; -6 dB gives about 0.5.
    const double amplitude = juce::Decibels::decibelsToGain(levelDb, -200.0);
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample(c, i,
                        (float)(amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
}
} // namespace

int runGenerate(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (args.size() < 2 || args.size() % 2 != 0 || (args[0] != "drums" && args[0] != "sine"))
    {
        err << generateUsage;
        return exitBadInput;
    }
    double seconds = 4.0, rate = demoRate, hz = 1000.0, levelDb = -6.0;
    int channels = 2;
    // A repeated option takes its last value. The limit for --freq uses the rate read so far, so
    // 30000 Hz needs a higher --rate before it.
    for (int i = 2; i + 1 < args.size(); i += 2)
    {
        const auto value = args[i + 1].getDoubleValue();
        if (args[i] == "--seconds" && value > 0 && value <= 3600)
            seconds = value;
        else if (args[i] == "--rate" && value >= 8000 && value <= 384000)
            rate = value;
        else if (args[i] == "--channels" && (value == 1 || value == 2))
            channels = (int)value;
        else if (args[i] == "--freq" && value > 0 && value < rate / 2)
            hz = value;
        else if (args[i] == "--level" && value <= 24)
            levelDb = value;
        else
        {
            err << "mirl-host: bad option " << args[i] << " " << args[i + 1] << "\n" << generateUsage;
            return exitBadInput;
        }
    }
    // The pattern's timing is computed from demoRate, so another rate would shift its tempo and
    // pitch.
    if (args[0] == "drums")
        rate = demoRate;
    // The longest request, 3600 s at 384000 Hz, is 1382400000 frames and still fits an int.
    juce::AudioBuffer<float> samples(channels, (int)std::lround(seconds * rate));
    if (args[0] == "drums")
        drums(samples);
    else
        sine(samples, rate, hz, levelDb);

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(args[1]);
    juce::String error;
    if (!writeAudioFileAtomically(target, samples, rate, 24, error))
    {
        err << "mirl-host: " << error << "\n";
        return exitBadInput;
    }
    out << "Wrote " << target.getFullPathName() << "\n";
    return exitOk;
}
} // namespace mirl::host
