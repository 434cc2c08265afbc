/*
 * Synthesises a drum pattern or a sine and writes it to a WAV in chunks. Options are parsed and
 * checked first, then the output is checked and opened, and one loop fills a reused buffer and
 * hands it to the writer. Both generators work from the absolute frame number, so chunk borders
 * leave no seam. The drums also carry a noise generator from call to call, so their chunks must be
 * made once each and in order. Only a finished file is committed.
 */
#include "CommandTable.h"
#include "Commands.h"
#include "audio/AudioFiles.h"
#include "audio/SampleRates.h"
#include "base/Paths.h"
#include "base/StopSignals.h"
#include "base/TextNumbers.h"
#include "hosting/HostedPlugin.h"

#include <map>

namespace mirl::host
{
namespace
{
constexpr double demoBpm = 120.0;
constexpr int demoBits = 24;
constexpr int framesPerChunk = 16384;
// This is 14400 seconds, the figure the error text in parseOptions gives.
constexpr double maxSeconds = 4.0 * 3600.0;

struct GenerateOptions
{
    juce::String kind;
    juce::File target;
    double seconds = 4.0, rate = 48000.0, hz = 1000.0, levelDb = -6.0;
    int channels = 2;
    bool overwrite = false;
    juce::StringArray warnings;
};

// A bar pattern of kick, snare and hats at 120 BPM: transients and sustained lows that show what a
// compressor does. Made in pieces, each continuing where the last one ended.
class Drums
{
public:
    explicit Drums(double sampleRate) : rate(sampleRate) {}

    // Writes n frames starting at absolute frame first; n must not exceed the buffer's length. The
    // noise advances with each frame, so skipping or repeating a chunk changes all the noise after
    // it.
    void fill(juce::AudioBuffer<float>& b, juce::int64 first, int n)
    {
        // At 48000 Hz a beat is 24000 frames and an eighth 12000. Fractions are cut off: at 11025
        // Hz a beat is 5512 frames, not 5512.5.
        const auto beat = (juce::int64)(rate * 60.0 / demoBpm);
        const juce::int64 eighth = beat / 2;
        for (int i = 0; i < n; ++i)
        {
            const juce::int64 s = first + i;
            // Seconds since the last beat and since the last eighth. Both return to zero at each
            // hit, which restarts the decays.
            const double tk = (double)(s % beat) / rate, te = (double)(s % eighth) / rate;
            const auto beatIndex = (s / beat) % 4;
            double x = 0.0;
            // Beats 0 and 2 are kicks, 1 and 3 snares. The kick's phase is the integral of 50 + 60
            // * exp(-30 t) Hz, so its pitch slides from 110 Hz down to 50 Hz without a jump.
            if (beatIndex == 0 || beatIndex == 2)
                x += 0.9 *
                     std::sin(2.0 * juce::MathConstants<double>::pi *
                              (50.0 * tk + 60.0 * (1.0 - std::exp(-tk * 30.0)) / 30.0)) *
                     std::exp(-tk * 9.0);
            else
                x +=
                    0.6 * (noise.nextFloat() * 2.0f - 1.0f) * std::exp(-tk * 18.0) +
                    0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 190.0 * tk) * std::exp(-tk * 25.0);
            // The hat sounds on every eighth, on top of the kick or snare.
            x += 0.15 * (noise.nextFloat() * 2.0f - 1.0f) * std::exp(-te * 60.0);
            // The second channel is 5 % lower, so the two sides are not identical.
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.setSample(c, i, (float)(x * headroom * (c == 0 ? 1.0 : 0.95)));
        }
    }

private:
    // A hit and a hat at their peaks together reach 1.05: scaled, the loudest moment stays below full scale.
    static constexpr double headroom = 0.9;
    double rate;
    // The fixed seed makes each run with the same options produce the same samples.
    juce::Random noise{1234};
};

void sine(juce::AudioBuffer<float>& b, juce::int64 first, int n, const GenerateOptions& o)
{
    // -6 dB gives about 0.501; -200 dB or less gives exact silence.
    const double amplitude = juce::Decibels::decibelsToGain(o.levelDb, -200.0);
    for (int i = 0; i < n; ++i)
    {
        // Keeps just the fraction of the cycle, so the sine's argument stays small and precise in
        // long files. At 1000 Hz and 48000 Hz, frame 60 is 1.25 cycles, which becomes 0.25, the
        // peak.
        const double phase = std::fmod(o.hz * (double)(first + i) / o.rate, 1.0);
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample(c, i, (float)(amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * phase)));
    }
}

// Rounds to the nearest frame: 4 s at 48000 Hz is 192000, while 0.00001 s is 0.48 and becomes 0,
// which parseOptions rejects.
juce::int64 frameCount(const GenerateOptions& o)
{
    return (juce::int64)std::llround(o.seconds * o.rate);
}

// Reads every option first and judges them together, so their order does not matter.
bool parseOptions(const juce::StringArray& args, GenerateOptions& o, juce::String& error)
{
    ParsedArguments parsed;
    if (!parseArguments(*findCommand("generate"), args, parsed, error))
        return false;
    const auto& positional = parsed.positional;
    if (positional.size() != 2 || (positional[0] != "drums" && positional[0] != "sine"))
    {
        error = "expected drums or sine and an output file";
        return false;
    }
    o.kind = positional[0];
    o.target = juce::File::getCurrentWorkingDirectory().getChildFile(positional[1]);
    // Maps each numeric option to the variable it fills. Channels go through a double so that 1.5
    // is refused and not cut to 1.
    std::map<juce::String, double*> numbers{
        {"--seconds", &o.seconds}, {"--rate", &o.rate}, {"--freq", &o.hz}, {"--level", &o.levelDb}};
    double channels = o.channels;
    numbers["--channels"] = &channels;
    for (const auto& [option, value] : parsed.options)
    {
        // Has to come before the lookup, because at() throws for a name that is not in the map.
        if (option == "--overwrite")
            o.overwrite = true;
        else if (!parseNumber(value, *numbers.at(option)))
        {
            error = option + " needs a number, got '" + value + "'";
            return false;
        }
        if (o.kind == "drums" && (option == "--freq" || option == "--level"))
            o.warnings.add(option + " has no effect on drums; it sets the sine");
    }
    // The negated form also rejects a NaN, which fails every comparison. Order counts: the
    // frequency and frame checks use a rate already found valid. The default 1000 Hz passes at
    // every accepted rate, so drums cannot fail on it.
    if (!(o.seconds > 0.0 && o.seconds <= maxSeconds))
        error = "--seconds must be above 0 and at most 14400";
    else if (!(o.rate >= minSampleRate && o.rate <= maxSampleRate) || o.rate != std::floor(o.rate))
        error = "--rate must be a whole rate from 8000 to 384000 Hz";
    else if (channels != 1.0 && channels != 2.0)
        error = "--channels must be 1 or 2";
    else if (!(o.hz > 0.0 && o.hz < o.rate / 2.0))
        error = "--freq must lie between 0 and half the rate (" + juce::String(o.rate / 2.0) + " Hz)";
    else if (!(o.levelDb <= 24.0))
        error = "--level must be at most +24 dBFS";
    else if (frameCount(o) < 1)
        error = "--seconds " + juce::String(o.seconds) + " gives no audio at " + juce::String(o.rate, 0) +
                " Hz; the shortest signal is one frame, " + juce::String(1.0 / o.rate) + " s";
    o.channels = (int)channels;
    return error.isEmpty();
}
} // namespace

int runGenerate(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    catchStopSignals();
    GenerateOptions o;
    juce::String error;
    if (!parseOptions(args, o, error) || !checkOutputName(o.target, {}, error))
        return usageError(err, "generate", error);
    if (!checkOutputs({}, {{"the output", o.target}}, defaultBundle(), o.overwrite, error))
    {
        err << "mirl-host: " << error << "\n";
        return exitBadInput;
    }
    for (const auto& w : o.warnings)
        err << "mirl-host: warning: " << w << "\n";
    const auto frames = frameCount(o);
    AudioFileWriter writer;
    if (!writer.create(o.target, {o.rate, o.channels, demoBits, false}, frames, o.overwrite, error))
    {
        err << "mirl-host: " << error << "\n";
        return exitBadInput;
    }
    // One object for the whole file, because it holds the noise state.
    Drums drums(o.rate);
    juce::AudioBuffer<float> chunk(o.channels, framesPerChunk);
    bool ok = true;
    for (juce::int64 first = 0; ok && first < frames; first += framesPerChunk)
    {
        // The last chunk may be short: 192000 frames make 11 full chunks and one of 11776.
        const int n = (int)std::min<juce::int64>(framesPerChunk, frames - first);
        if (o.kind == "drums")
            drums.fill(chunk, first, n);
        else
            sine(chunk, first, n, o);
        ok = writer.write(chunk, 0, n, error);
    }
    // finish is skipped after a failed write, so the write's message is the one reported.
    int code = ok && writer.finish(error) ? exitOk : exitFailure;
    if (code == exitOk)
    {
        const CommitScope committing(true);
        code = exitCodeOf(writer.commit(error));
    }
    if (code != exitOk)
    {
        err << "mirl-host: " << error << "\n";
        return code;
    }
    out << "Wrote " << o.target.getFullPathName() << "\n";
    // The total counts samples, not frames, so a stereo file has two per frame.
    if (const auto clipped = writer.clippedSamples(); clipped > 0)
        err << "mirl-host: warning: " << clipped << " of " << frames * o.channels
            << " samples clipped at 0 dBFS in " << o.target.getFullPathName()
            << (o.kind == "sine" ? "; a --level below 0 dBFS does not clip" : "") << "\n";
    return exitOk;
}
} // namespace mirl::host
