#include "AudioFiles.h"
#include "Commands.h"
#include "HostSettings.h"
#include "HostedPlugin.h"
#include "MeterTap.h"
#include "OfflinePlayback.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace mirl::host
{
namespace
{
std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int)
{
    interrupted = true;
}

struct RenderOptions
{
    juce::File input, output, sidechain, bundle = defaultBundle(), stateIn, stateOut;
    std::vector<Setting> settings;
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
    int blockSize = 512;
    bool floatOutput = false;
};

bool parseOptions(const juce::StringArray& args, RenderOptions& o, juce::String& error)
{
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto next = [&](juce::String& value)
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        static const juce::StringArray valueOptions{
            "--set",    "--sidechain", "--state",          "--save-state",
            "--bundle", "--bpm",       "--time-signature", "--block"};
        juce::String value;
        if (arg == "--float")
            o.floatOutput = true;
        else if (!arg.startsWith("--"))
            positional.add(arg);
        else if (!valueOptions.contains(arg))
        {
            error = "unknown option " + arg;
            return false;
        }
        else if (!next(value))
            return false;
        else if (arg == "--set")
        {
            if (!parseSetting(value, o.settings, error))
                return false;
        }
        else if (arg == "--sidechain")
            o.sidechain = resolve(value);
        else if (arg == "--state")
            o.stateIn = resolve(value);
        else if (arg == "--save-state")
            o.stateOut = resolve(value);
        else if (arg == "--bundle")
            o.bundle = resolve(value);
        else if (arg == "--bpm")
        {
            o.bpm = value.getDoubleValue();
            if (!value.containsOnly("0123456789.") || !(o.bpm >= 10.0 && o.bpm <= 1000.0))
            {
                error = "--bpm must be a tempo from 10 to 1000, got '" + value + "'";
                return false;
            }
        }
        else if (arg == "--time-signature")
        {
            o.numerator = value.upToFirstOccurrenceOf("/", false, false).getIntValue();
            o.denominator = value.fromFirstOccurrenceOf("/", false, false).getIntValue();
            if (!value.containsOnly("0123456789/") || o.numerator < 1 || o.denominator < 1 ||
                o.numerator > 64 || o.denominator > 64)
            {
                error = "--time-signature expects N/D such as 6/8, got '" + value + "'";
                return false;
            }
        }
        else if (arg == "--block")
        {
            o.blockSize = value.getIntValue();
            if (!value.containsOnly("0123456789") || o.blockSize < 1 || o.blockSize > 65536)
            {
                error = "--block must be a block size from 1 to 65536, got '" + value + "'";
                return false;
            }
        }
    }
    if (positional.size() != 2)
    {
        error = "expected an input and an output file";
        return false;
    }
    o.input = resolve(positional[0]);
    o.output = resolve(positional[1]);
    return true;
}

bool sameFile(const juce::File& a, const juce::File& b)
{
    std::error_code ec;
    if (a.exists() && b.exists())
        return std::filesystem::equivalent(a.getFullPathName().toStdString(),
                                           b.getFullPathName().toStdString(), ec);
    return a == b;
}

// Our meter tap on the hosted plug-in's processor, when it offers one.
class MeterReader
{
public:
    explicit MeterReader(juce::AudioPluginInstance& instance)
        : meters(static_cast<mirl::IMeterTap*>(queryProcessorInterface(instance, mirl::meterTapIid)))
    {
    }
    ~MeterReader()
    {
        if (meters != nullptr)
            meters->release();
    }
    MeterReader(const MeterReader&) = delete;
    MeterReader& operator=(const MeterReader&) = delete;

    bool take(mirl::MeterReading& reading)
    {
        return meters != nullptr && meters->takeMeters(&reading) == Steinberg::kResultOk;
    }
    [[nodiscard]] bool available() const { return meters != nullptr; }

private:
    mirl::IMeterTap* meters = nullptr;
};

struct Levels
{
    double peak = 0.0, sumSquares = 0.0;
    juce::int64 count = 0;

    void add(const juce::AudioBuffer<float>& b, int start, int n)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = start; i < start + n; ++i)
            {
                const double x = b.getSample(c, i);
                peak = std::max(peak, std::abs(x));
                sumSquares += x * x;
            }
        count += (juce::int64)n * b.getNumChannels();
    }
    static juce::String db(double v)
    {
        return juce::String(juce::Decibels::gainToDecibels(v, -120.0), 1) + " dBFS";
    }
    [[nodiscard]] juce::String describe() const
    {
        return "peak " + db(peak) + ", RMS " + db(count > 0 ? std::sqrt(sumSquares / (double)count) : 0.0);
    }
};

class ProgressBar
{
public:
    explicit ProgressBar(bool show) : visible(show) {}
    void update(double fraction)
    {
        const int percent = juce::roundToInt(fraction * 100.0);
        if (!visible || percent == shown)
            return;
        shown = percent;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string((size_t)filled, '#').c_str(),
                     std::string((size_t)(width - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    void finish()
    {
        if (visible)
            std::fprintf(stderr, "\n");
    }

private:
    static constexpr int width = 40;
    bool visible;
    int shown = -1;
};

struct RenderResult
{
    juce::AudioBuffer<float> output;
    int latency = 0;
    double meanReductionDb = 0.0, maxReductionDb = 0.0;
    bool metered = false;
};

// Runs the input through the plug-in block by block, as a host's offline bounce does, and drops the
// first `latency` output samples so the result lines up with the input.
bool render(juce::AudioPluginInstance& plugin, const AudioFileData& in, const AudioFileData* key,
            const RenderOptions& o, RenderResult& result, juce::String& error)
{
    const int mainChannels = in.samples.getNumChannels();
    RenderPlayHead playHead(in.sampleRate, o.bpm, o.numerator, o.denominator);
    plugin.setPlayHead(&playHead);
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(in.sampleRate, o.blockSize);
    result.latency = reportedLatency(plugin);

    MeterReader meters(plugin);
    mirl::MeterReading reading;
    meters.take(reading); // start from fresh meters
    result.metered = meters.available();

    const int length = in.samples.getNumSamples();
    const juce::int64 total = (juce::int64)length + result.latency;
    const int bufferChannels =
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(bufferChannels, o.blockSize);
    juce::MidiBuffer midi;
    result.output.setSize(mainChannels, length);
    ProgressBar progress(isatty(STDERR_FILENO) != 0 && length > 5.0 * in.sampleRate);
    double reductionSum = 0.0;
    int meteredBlocks = 0;

    for (juce::int64 pos = 0; pos < total; pos += o.blockSize)
    {
        if (interrupted)
        {
            error = "interrupted";
            progress.finish();
            return false;
        }
        const int n = (int)std::min<juce::int64>(o.blockSize, total - pos);
        block.setSize(bufferChannels, n, false, false, true);
        block.clear();
        auto copyIn = [&](const juce::AudioBuffer<float>& source, int firstChannel)
        {
            const int available = (int)juce::jlimit<juce::int64>(0, n, source.getNumSamples() - pos);
            for (int c = 0; c < source.getNumChannels() && available > 0; ++c)
                block.copyFrom(firstChannel + c, 0, source, c, (int)pos, available);
        };
        copyIn(in.samples, 0);
        if (key != nullptr)
            copyIn(key->samples, mainChannels);

        playHead.moveTo(pos);
        plugin.processBlock(block, midi);

        const juce::int64 outStart = std::max<juce::int64>(pos, result.latency);
        for (juce::int64 s = outStart; s < pos + n; ++s)
            for (int c = 0; c < mainChannels; ++c)
                result.output.setSample(c, (int)(s - result.latency), block.getSample(c, (int)(s - pos)));

        if (meters.take(reading))
        {
            reductionSum += reading.gainReductionDb;
            result.maxReductionDb = std::max(result.maxReductionDb, (double)reading.gainReductionDb);
            ++meteredBlocks;
        }
        progress.update((double)(pos + n) / (double)total);
    }
    progress.finish();
    result.meanReductionDb = meteredBlocks > 0 ? reductionSum / meteredBlocks : 0.0;
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
    return true;
}

bool saveState(juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock blob;
    plugin.getStateInformation(blob);
    const juce::TemporaryFile temporary(file);
    if (!temporary.getFile().replaceWithData(blob.getData(), blob.getSize()) ||
        !temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write the state file " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace

int runRender(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    RenderOptions o;
    juce::String error;
    if (!parseOptions(args, o, error))
        return fail(err, error + " (mirl-host --help shows the options)");
    if (sameFile(o.input, o.output))
        return fail(err, "the output would overwrite the input: " + o.output.getFullPathName());
    if (!isWritableAudioExtension(o.output))
        return fail(err, "output must be a .wav or .aiff file: " + o.output.getFullPathName());

    AudioFileData in, key;
    if (!readAudioFile(o.input, in, error))
        return fail(err, error);
    const bool hasKey = o.sidechain != juce::File();
    if (hasKey && !readAudioFile(o.sidechain, key, error))
        return fail(err, error);
    if (hasKey && key.sampleRate != in.sampleRate)
        return fail(err, "the sidechain runs at " + juce::String(key.sampleRate) + " Hz, the input at " +
                             juce::String(in.sampleRate) + " Hz");

    auto hosted = loadBundle(o.bundle, in.sampleRate, o.blockSize, error);
    if (hosted.instance == nullptr)
        return fail(err, error);
    auto& plugin = *hosted.instance;
    if (!configureBuses(plugin, in.samples.getNumChannels(), hasKey ? key.samples.getNumChannels() : 0,
                        error) ||
        (o.stateIn != juce::File() && !applyState(plugin, o.stateIn, error)) ||
        !applySettings(plugin, o.settings, error))
        return fail(err, error);

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    RenderResult result;
    if (!render(plugin, in, hasKey ? &key : nullptr, o, result, error))
        return fail(err, error, exitFailure);

    const int bits = o.floatOutput ? 32 : in.bitsPerSample;
    if (!writeAudioFileAtomically(o.output, result.output, in.sampleRate, bits, error))
        return fail(err, error, exitFailure);
    if (o.stateOut != juce::File() && !saveState(plugin, o.stateOut, error))
        return fail(err, error, exitFailure);

    Levels inLevels, outLevels;
    inLevels.add(in.samples, 0, in.samples.getNumSamples());
    outLevels.add(result.output, 0, result.output.getNumSamples());
    out << "Rendered " << o.input.getFileName() << " -> " << o.output.getFullPathName() << " ("
        << juce::String(in.samples.getNumSamples() / in.sampleRate, 2) << " s, "
        << in.samples.getNumChannels() << " ch, " << in.sampleRate << " Hz, " << bits << "-bit)\n"
        << "Latency:        " << result.latency << " samples (compensated)\n";
    if (result.metered)
        out << "Gain reduction: mean " << juce::String(result.meanReductionDb, 2) << " dB, max "
            << juce::String(result.maxReductionDb, 2) << " dB\n";
    out << "Input:          " << inLevels.describe() << "\n"
        << "Output:         " << outLevels.describe() << "\n";
    return exitOk;
}
} // namespace mirl::host
