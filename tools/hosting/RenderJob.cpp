/*
 * Renders an audio file offline through a hosted plug-in, with an optional sidechain, state file
 * and plot. renderFile opens the inputs, creates the pending outputs, configures the plug-in,
 * optionally searches for the makeup that matches loudness, streams the audio and commits the
 * outputs together. Configuration runs in the order state, preset, single settings, so a later one
 * overrides an earlier one. The same stream function serves the measuring passes, which have no
 * writer, and the final render, and it prepares and releases the plug-in around each run.
 */
#include "RenderJob.h"

#include "MeterTap.h"
#include "OfflinePlayback.h"
#include "ParameterText.h"
#include "Presets.h"
#include "StateFiles.h"
#include "audio/SampleRates.h"
#include "base/ExitCodes.h"
#include "base/StopSignals.h"
#include "base/TextNumbers.h"
#include "pictures/RenderPlot.h"

#include <array>
#include <optional>

namespace mirl::host
{
namespace
{
// Frames read and written per file access: a few hundred kilobytes, whatever the file's length.
constexpr int framesPerChunk = 16384;
// How close --match-loudness brings the output to the input (half the makeup's 0.1 dB step), and how
// many renders it may measure.
constexpr double matchToleranceLu = 0.05;
// A --ceiling adds two passes to these, see matchMakeup.
constexpr int maxMatchingPasses = 4;
// applyTransportOption spells these limits out in its message, so a change here needs one there
// too.
constexpr double minBpm = 10.0, maxBpm = 1000.0;
constexpr int maxMetrePart = 64;
// checkSettings loads the plug-in without opening an input, so there is no file rate to use.
constexpr double checkSampleRate = 48000.0;

// Our meter taps on the hosted plug-in's processor, when it offers them: the meters since the last
// reading, and the gain of every control tick.
class MeterReader
{
public:
    explicit MeterReader(juce::AudioPluginInstance& instance)
        : meters(static_cast<mirl::IMeterTap*>(queryProcessorInterface(instance, mirl::meterTapIid))),
          history(
              static_cast<mirl::IGainHistoryTap*>(queryProcessorInterface(instance, mirl::gainHistoryTapIid)))
    {
        // A call with room for no ticks tests whether the history can be read and fetches the tick
        // length. If it fails, the tap is let go, and hasHistory() then sends stream to the
        // per-block readings instead.
        Steinberg::int32 count = 0;
        if (history != nullptr &&
            history->takeGainHistory(ticks.data(), 0, &count, &samplesPerTick) != Steinberg::kResultOk)
        {
            history->release();
            history = nullptr;
        }
    }
    ~MeterReader()
    {
        if (meters != nullptr)
            meters->release();
        if (history != nullptr)
            history->release();
    }
    // The reader holds a reference to each tap and releases it once; a copy would release the same
    // reference again.
    MeterReader(const MeterReader&) = delete;
    MeterReader& operator=(const MeterReader&) = delete;

    bool take(mirl::MeterReading& reading)
    {
        return meters != nullptr && meters->takeMeters(&reading) == Steinberg::kResultOk;
    }
    [[nodiscard]] bool available() const { return meters != nullptr; }
    [[nodiscard]] bool hasHistory() const { return history != nullptr; }

    // Hands every tick since the last call to `visit(firstSample, samples, tick)`, where samples count
    // from the start of the render at the plug-in's input.
    template <typename Visit> void takeTicks(Visit&& visit)
    {
        // Needs hasHistory(), as `history` is used unchecked. A full array may mean that more
        // ticks wait, so the loop asks again until a call returns fewer than 1024.
        Steinberg::int32 count = 0;
        do
        {
            if (history->takeGainHistory(ticks.data(), (Steinberg::int32)ticks.size(), &count,
                                         &samplesPerTick) != Steinberg::kResultOk)
                return;
            for (Steinberg::int32 i = 0; i < count; ++i, tickStart += samplesPerTick)
                visit(tickStart, (int)samplesPerTick, ticks[(size_t)i]);
        } while (count == (Steinberg::int32)ticks.size());
    }

private:
    mirl::IMeterTap* meters = nullptr;
    mirl::IGainHistoryTap* history = nullptr;
    std::array<mirl::GainTick, 1024> ticks{};
    Steinberg::int32 samplesPerTick = 0;
    // Runs on across takeTicks calls and is not reset, so a render needs a reader of its own. At
    // 64 samples per tick, say, ticks start at 0, 64, 128 and so on, whichever block they were
    // collected in.
    juce::int64 tickStart = 0;
};

// The plug-in's reduction over a render: per control tick where the plug-in tells it, else per block.
struct ReductionTally
{
    // `deepest` starts at zero, so a render without reduction reports 0 dB.
    double sum = 0.0, deepest = 0.0;
    juce::int64 count = 0;

    void add(float reductionDb)
    {
        sum += reductionDb;
        deepest = std::max(deepest, (double)reductionDb);
        ++count;
    }
};

// The host's inputs: the main file and, when given, the sidechain key.
struct Sources
{
    // `key` is opened, and its format asked for, only when `hasKey` is set.
    AudioFileReader main, key;
    bool hasKey = false;
};

int openSources(const RenderSettings& s, const juce::File& input, Sources& sources, juce::String& error)
{
    sources.hasKey = s.sidechain != juce::File();
    if (!sources.main.open(input, error) || (sources.hasKey && !sources.key.open(s.sidechain, error)))
        return exitBadInput;
    const double rate = sources.main.format().sampleRate;
    if (!checkSupportedRate(rate, input, error) ||
        !checkBusChannels(input, sources.main.format().numChannels, s.sidechain,
                          sources.hasKey ? sources.key.format().numChannels : 0, error))
        return exitBadInput;
    // Nothing here resamples: stream reads both files frame for frame, so unequal rates would make
    // the key drift against the input.
    if (sources.hasKey && sources.key.format().sampleRate != rate)
    {
        error = "the sidechain runs at " + juce::String(sources.key.format().sampleRate) +
                " Hz, the input at " + juce::String(rate) + " Hz";
        return exitBadInput;
    }
    return exitOk;
}

bool applyState(juce::AudioPluginInstance& plugin, const juce::File& file, juce::StringArray& warnings,
                juce::String& error)
{
    // A VST3 preset is checked as a whole and refused when damaged, as --preset does.
    if (isVst3PresetName(file))
        return applyPreset(plugin, file.getFullPathName(), error);
    juce::MemoryBlock blob;
    if (!readStateFile(file, blob, error))
        return false;
    // An unusable state is a warning, not a failure: the function still returns true and the
    // render goes on with the plug-in as it was. A file that cannot be read ends the run.
    if (isUsableState(plugin, blob))
        plugin.setStateInformation(blob.getData(), (int)blob.getSize());
    else
        warnings.add("the state in " + file.getFullPathName() +
                     " is not a usable state of this plug-in and was ignored");
    return true;
}

// Streams the input through the plug-in block by block and writes the output from the first
// `latency` samples on, so the result lines up with the input.
// A DAW that compensates the plug-in's latency L and plays from the timeline's start first feeds the
// plug-in the first L samples, in blocks of their own that report the start, and from then on reports with
// each block the position of the output it makes: its input's position less L (as Ardour does). The
// control ticks and CLEAN's hold chunks then fall where they fall in the DAW's bounce.
void playLikeADaw(juce::AudioPluginInstance& plugin, RenderPlayHead& playHead,
                  juce::AudioBuffer<float>& block, juce::MidiBuffer& midi, juce::int64 inputPosition,
                  int latency)
{
    // The part of this block that still falls within the latency. With a latency of 300 and blocks
    // of 512, the first block splits into 300 and 212 samples. With a latency of 1000, the first
    // block is pre-roll as a whole and is not split, and the second splits into 488 and 24.
    const int n = block.getNumSamples();
    const int preRoll = (int)juce::jlimit<juce::int64>(0, n, latency - inputPosition);
    if (preRoll > 0 && preRoll < n)
    {
        // Both buffers point into `block`, so the processed audio lands where the caller reads it,
        // just as without the split.
        juce::AudioBuffer<float> first(block.getArrayOfWritePointers(), block.getNumChannels(), 0, preRoll);
        juce::AudioBuffer<float> rest(block.getArrayOfWritePointers(), block.getNumChannels(), preRoll,
                                      n - preRoll);
        // One move serves both parts: the pre-roll reports the start, and the output made from the
        // rest begins at position 0 too.
        playHead.moveTo(0);
        plugin.processBlock(first, midi);
        plugin.processBlock(rest, midi);
        return;
    }
    playHead.moveTo(std::max<juce::int64>(0, inputPosition - latency));
    plugin.processBlock(block, midi);
}

// Runs the whole input through the plug-in and fills the report's measurements. `writer` and
// `plot` may be null; a measuring pass has neither. Failures inside the loop clear `ok` rather
// than return, so that the clean-up at the end still runs.
bool stream(juce::AudioPluginInstance& plugin, Sources& sources, const RenderSettings& s,
            AudioFileWriter* writer, RenderPlot* plot, RenderReport& report, juce::String& error,
            const std::function<void(double)>& progress)
{
    const auto& format = sources.main.format();
    const int mainChannels = format.numChannels;
    const int keyChannels = sources.hasKey ? sources.key.format().numChannels : 0;
    RenderPlayHead playHead(format.sampleRate, s.bpm, s.numerator, s.denominator);
    plugin.setPlayHead(&playHead);
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(format.sampleRate, s.blockSize);
    // Read after prepareToPlay, because a plug-in may settle its latency there, for this rate and
    // block size.
    report.latency = reportedLatency(plugin);

    // Created after prepareToPlay and once per render, so its tick count starts at the render's
    // first sample.
    MeterReader meters(plugin);
    mirl::MeterReading reading;
    meters.take(reading); // start from fresh meters
    report.metered = meters.available();

    // The length is what the input holds as far as it is known; it shrinks should the audio end sooner,
    // and the output ends with the audio read.
    juce::int64 length = sources.main.lengthInFrames();
    // A whole number of blocks, so that no block straddles two chunks. Blocks of 480 give 34 * 480
    // = 16320 frames; a block larger than framesPerChunk makes a chunk by itself.
    const int chunk = s.blockSize * juce::jmax(1, framesPerChunk / s.blockSize);
    // processBlock works in place, so the buffer must hold whichever side has more channels,
    // inputs or outputs.
    const int bufferChannels =
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> mainChunk(mainChannels, chunk), keyChunk(juce::jmax(1, keyChannels), chunk);
    juce::AudioBuffer<float> block(bufferChannels, s.blockSize);
    juce::MidiBuffer midi;
    LoudnessMeter inputLoudness(mainChannels, format.sampleRate),
        outputLoudness(mainChannels, format.sampleRate);
    ReductionTally reduction;

    bool ok = true;
    // Runs `latency` frames past the input's end to flush what the plug-in still holds. An input
    // of 1000 frames at a latency of 64 feeds 1064 frames and keeps 1000.
    for (juce::int64 chunkStart = 0; ok && chunkStart < length + report.latency; chunkStart += chunk)
    {
        int got = 0;
        ok = sources.main.read(
            mainChunk, (int)std::min<juce::int64>(chunk, length + report.latency - chunkStart), got, error);
        // Asked again after each read, since reading may reveal an earlier end; `n` and `present`
        // below must follow the new length. `got` is not used for this.
        length = sources.main.lengthInFrames();
        const int n = (int)std::min<juce::int64>(chunk, length + report.latency - chunkStart);
        ok = ok && (!sources.hasKey || sources.key.read(keyChunk, n, got, error));
        // Frames of real input, without the flush at the end. With a length of 20000 and a latency
        // of 100, the chunk at 16384 has n = 3716 and present = 3616, so the last 100 frames stay
        // out of the input's loudness and plot.
        const int present = (int)juce::jlimit<juce::int64>(0, n, length - chunkStart);
        inputLoudness.add(mainChunk, 0, present);
        if (plot != nullptr)
            plot->addInput(mainChunk, mainChannels, 0, present, chunkStart);
        for (int offset = 0; ok && offset < n; offset += s.blockSize)
        {
            const int m = std::min(s.blockSize, n - offset);
            const juce::int64 pos = chunkStart + offset;
            // The last block may be shorter; the final `true` lets the buffer shrink without a new
            // allocation.
            block.setSize(bufferChannels, m, false, false, true);
            // Channels that get no input below would otherwise still hold the previous block's
            // output.
            block.clear();
            // The main channels come first and the key's follow directly, so the key's first
            // channel sits at index mainChannels.
            for (int c = 0; c < mainChannels; ++c)
                block.copyFrom(c, 0, mainChunk, c, offset, m);
            for (int c = 0; c < keyChannels; ++c)
                block.copyFrom(mainChannels + c, 0, keyChunk, c, offset, m);

            playLikeADaw(plugin, playHead, block, midi, pos, report.latency);

            float reductionDb = 0.0f;
            // Taken for every block even when there is a history, but tallied only without one, or
            // the reduction would count twice.
            if (meters.take(reading))
            {
                reductionDb = reading.gainReductionDb;
                if (!meters.hasHistory())
                    reduction.add(reductionDb);
            }
            // Drops the output made during the latency. At a latency of 300 the first block of 512
            // skips 300 samples and writes 212, which land at output frame 0 + 300 - 300 = 0.
            const int skip = (int)juce::jlimit<juce::int64>(0, m, report.latency - pos);
            // The output is measured as the file holds it, after dither, rounding and clipping.
            ok = writer == nullptr || writer->write(block, skip, m - skip, error);
            // Must follow the write, which leaves the file's samples in the block. Without a
            // writer the plug-in's unrounded output is measured.
            outputLoudness.add(block, skip, m - skip);
            if (plot != nullptr)
                plot->addOutput(block, mainChannels, skip, m - skip, pos + skip - report.latency);
            // Ticks count where their audio lands in the output, as the block readings do not.
            if (meters.hasHistory())
                meters.takeTicks(
                    [&](juce::int64 first, int samples, const mirl::GainTick& tick)
                    {
                        // Ticks count from the plug-in's input, so the latency is taken off to get
                        // the output frame. Ticks before frame 0 or past the end stay out of the
                        // mean and maximum, though the plot is still handed them.
                        const juce::int64 frame = first - report.latency;
                        if (frame >= 0 && frame < length)
                            reduction.add(tick.reductionDb);
                        if (plot != nullptr)
                            plot->addGain(frame, samples, tick.reductionDb, tick.duckGainDb);
                    });
            else if (plot != nullptr && report.metered)
                plot->addGain(pos + skip - report.latency, m - skip, reductionDb, 0.0f);
        }
        if (progress)
            progress((double)(chunkStart + n) / (double)(length + report.latency));
    }
    for (const auto* reader : {&sources.main, &sources.key})
        report.warnings.addArray(reader->warnings());
    // Without a single reading the mean is reported as 0 rather than divided by zero.
    report.meanReductionDb = reduction.count > 0 ? reduction.sum / (double)reduction.count : 0.0;
    report.maxReductionDb = reduction.deepest;
    report.inputLoudness = inputLoudness.finish();
    report.outputLoudness = outputLoudness.finish();
    report.inputLevels = inputLoudness.levels();
    report.outputLevels = outputLoudness.levels();
    plugin.releaseResources();
    // The play head is a local of this function, so the plug-in must let go of it before the
    // return.
    plugin.setPlayHead(nullptr);
    return ok;
}

juce::String shortLoudness(const Loudness& l)
{
    return formatDb(l.integratedLufs, "LUFS") + ", LRA " + formatDb(l.rangeLu, "LU") + ", " +
           formatDb(l.truePeakDbtp, "dBTP");
}

// Needs a finished report, as it quotes latency, reduction and loudness. `ducked` comes from the
// plot and brings in the tempo even where none was given.
juce::StringArray plotCaption(const RenderSettings& s, const juce::File& input, const RenderReport& r,
                              bool ducked)
{
    juce::StringArray settings;
    for (const auto& setting : s.settings)
        settings.add(setting.id + "=" + setting.value);
    // Both insert at the front, so the state or preset comes before the single settings, in the
    // order they were applied.
    if (s.stateIn != juce::File())
        settings.insert(0, "state " + s.stateIn.getFileName());
    if (s.preset.isNotEmpty())
        settings.insert(0, "preset " + s.preset);
    const double latencyMs = 1000.0 * r.latency / r.output.sampleRate;
    juce::StringArray parts{input.getFileName(),
                            settings.isEmpty() ? "default settings" : settings.joinIntoString(" ")};
    if (s.sidechain != juce::File())
        parts.add("sidechain " + s.sidechain.getFileName());
    // Trailing zeros go first, then the point: "120.00" becomes "120." and then "120", while
    // "92.50" becomes "92.5".
    if (ducked || s.bpmGiven || s.metreGiven)
        parts.add("tempo " + juce::String(s.bpm, 2).trimCharactersAtEnd("0").trimCharactersAtEnd(".") +
                  " BPM " + juce::String(s.numerator) + "/" + juce::String(s.denominator));
    parts.add("latency " + juce::String(r.latency) + " samples (" + juce::String(latencyMs, 2) +
              " ms, compensated)");
    parts.add("reduction mean " + juce::String(r.meanReductionDb, 1) + " dB, max " +
              juce::String(r.maxReductionDb, 1) + " dB");
    if (r.inputLoudness.measured)
    {
        parts.add("in " + shortLoudness(r.inputLoudness));
        parts.add("out " + shortLoudness(r.outputLoudness));
    }
    return parts;
}

// Fetches the state and finishes the pending file, but does not commit it; renderFile does that
// together with the other outputs. `target` is passed on for making the bytes, which are written
// to `file`.
bool writeState(juce::AudioPluginInstance& plugin, const juce::File& target, PendingFile& file,
                juce::String& error)
{
    juce::MemoryBlock blob;
    return stateFileBytes(plugin, target, blob, error) && file.write(blob.getData(), blob.getSize(), error) &&
           file.finish(error);
}
} // namespace

// Settings are applied in order, so the last of a repeated ID holds. It stops at the first bad
// one, and those before it stay applied; parameters not listed are left alone.
bool applySettings(juce::AudioPluginInstance& plugin, const std::vector<Setting>& settings,
                   juce::String& error)
{
    const ParameterIds ids(plugin);
    for (const auto& s : settings)
    {
        auto* p = ids.find(s.id);
        if (p == nullptr)
        {
            error = "unknown parameter '" + s.id + "'; the IDs are " + ids.allIds().joinIntoString(", ") +
                    " ('mirl-host params' describes them)";
            return false;
        }
        float normalised = 0.0f;
        if (!normalisedForText(*p, factsOf(*p, s.id), s.value, normalised, error))
        {
            error = s.id + ": " + error;
            return false;
        }
        // The gesture brackets the change as a host's own control would, so the plug-in sees a
        // complete edit.
        p->beginChangeGesture();
        p->setValueNotifyingHost(normalised);
        p->endChangeGesture();
    }
    return true;
}

juce::String clippingWarning(const RenderReport& report, const juce::String& where)
{
    const auto n = report.clippedSamples;
    auto warning = juce::String(n) + (n == 1 ? " sample" : " samples") + " clipped in " + where;
    // The match's peak is minus infinity where no pass was kept, and the plain advice is given
    // then. A peak of 1.30 dBTP reads as 1.30 dB of headroom missing, since 0 dBTP is full scale.
    if (report.match && std::isfinite(report.match->truePeakDbtp))
        warning << ": matched in loudness, the output's true peak is " +
                       formatDb(report.match->truePeakDbtp, "dBTP", 2) + ", " +
                       formatDb(report.match->truePeakDbtp, "dB", 2) +
                       " of headroom missing; --ceiling -1 matches as near as it can under -1 dBTP, "
                       "--float keeps the peaks";
    else
        warning << "; --float keeps the peaks above 0 dBFS";
    return warning;
}

bool parseSetting(const juce::String& text, std::vector<Setting>& settings)
{
    // Splits at the first '=', so a value may hold more of them and may be empty. "attack = 10 ms"
    // gives "attack" and "10 ms". On failure the list is left unchanged.
    const auto id = text.upToFirstOccurrenceOf("=", false, false).trim();
    if (!text.containsChar('=') || id.isEmpty())
        return false;
    settings.push_back({id, text.fromFirstOccurrenceOf("=", false, false).trim()});
    return true;
}

namespace
{
// Applies the state and settings every file of a run gets; on failure empties the instance.
void configure(HostedPlugin& hosted, const RenderSettings& s, juce::StringArray& warnings,
               juce::String& error)
{
    // The order decides what wins: single settings come last and override the state or preset. The
    // chain stops at the first failure. An instance that is already null is passed over, which
    // keeps the loader's error.
    if (hosted.instance != nullptr &&
        ((s.stateIn != juce::File() && !applyState(*hosted.instance, s.stateIn, warnings, error)) ||
         (s.preset.isNotEmpty() && !applyPreset(*hosted.instance, s.preset, error)) ||
         !applySettings(*hosted.instance, s.settings, error)))
        hosted.instance.reset();
    // Asked after the settings are in, because the warnings depend on the parameters' final
    // values.
    if (hosted.instance != nullptr)
        warnings.addArray(idleOptionWarnings(s, *hosted.instance));
}
} // namespace

// The caller tells failure by an empty instance, with the reason in `error`.
HostedPlugin loadConfigured(const RenderSettings& s, double sampleRate, juce::StringArray& warnings,
                            juce::String& error)
{
    auto hosted = loadBundle(s.bundle, sampleRate, s.blockSize, error);
    configure(hosted, s, warnings, error);
    return hosted;
}

bool checkSettings(const RenderSettings& s, juce::String& error, HostedPlugin* checked)
{
    if (s.settings.empty())
        return true;
    // A plug-in that fails to load does not fail this check: its message is dropped and the result
    // is true. Loading it again for the render then gives the error.
    juce::String loadError;
    auto hosted = loadBundle(s.bundle, checkSampleRate, s.blockSize, loadError);
    if (hosted.instance != nullptr && !applySettings(*hosted.instance, s.settings, error))
        return false;
    // Lets the caller pass the loaded plug-in on to renderFile, which configures it again in full.
    // It is empty after a failed load, and renderFile then loads afresh.
    if (checked != nullptr)
        *checked = std::move(hosted);
    return true;
}

// Returns the error message, or an empty string on success. Anything but "--bpm" is handled as the
// time signature, so callers must pass just those two options.
juce::String applyTransportOption(const juce::String& option, const juce::String& value, RenderSettings& s)
{
    if (option == "--bpm")
    {
        // Recorded apart from the value, so that a tempo typed equal to the default still counts
        // as given in the caption and the warnings.
        s.bpmGiven = true;
        if (!parseNumberWithin(value, minBpm, maxBpm, s.bpm))
            return "--bpm must be a tempo from 10 to 1000, got '" + value + "'";
    }
    else
    {
        s.metreGiven = true;
        if (!parseTimeSignature(value, maxMetrePart, s.numerator, s.denominator))
            return "--time-signature expects N/D such as 6/8, got '" + value + "'";
    }
    return {};
}

juce::StringArray idleOptionWarnings(const RenderSettings& s, juce::AudioPluginInstance& plugin)
{
    const ParameterIds ids(plugin);
    // A parameter the plug-in lacks does not count as off, so plug-ins without these IDs get no
    // warning.
    const auto isOff = [&ids](const char* id)
    {
        const auto* p = ids.find(id);
        return p != nullptr && p->getValue() < 0.5f;
    };
    juce::StringArray warnings;
    if (s.sidechain != juce::File() && isOff("extkey"))
        warnings.add(
            "--sidechain has no effect while External Sidechain is Off; --set extkey=On listens to it");
    for (const auto& [given, option] :
         {std::pair{s.bpmGiven, "--bpm"}, std::pair{s.metreGiven, "--time-signature"}})
        if (given && isOff("duck"))
            warnings.add(
                juce::String(option) +
                " has no effect while Duck is Off; only the ducker follows the tempo (--set duck=On)");
    return warnings;
}

juce::StringArray repeatedSettingWarnings(const std::vector<Setting>& settings)
{
    juce::StringArray warnings, seen;
    // Walks backwards because the last setting of an ID is the one that holds. For ratio=2,
    // ratio=4, ratio=8 the first two are reported, and inserting at the front keeps them in the
    // order typed.
    for (auto it = settings.rbegin(); it != settings.rend(); ++it)
    {
        if (seen.contains(it->id))
            warnings.insert(0, "--set " + it->id + "=" + it->value + " has no effect: a later --set " +
                                   it->id + " replaces it");
        seen.add(it->id);
    }
    return warnings;
}

namespace
{
// Sets makeup so that the output's integrated loudness equals the input's, measuring renders that write
// nothing until one lands; the output's loudness moves with makeup one for one unless mix blends in the
// dry signal, so the first correction usually lands. Under a --ceiling, a pass whose true peak passes
// it lowers the makeup by the excess and no pass may raise it past the room left, so the run keeps the
// loudest makeup that stayed under.
bool matchMakeup(juce::AudioPluginInstance& plugin, const RenderSettings& s, const juce::File& input,
                 RenderReport& report, juce::String& error)
{
    auto* makeup = ParameterIds(plugin).find("makeup");
    auto* autoMakeup = ParameterIds(plugin).find("auto");
    if (makeup == nullptr)
    {
        error = "--match-loudness needs the plug-in's makeup parameter";
        return false;
    }
    const auto facts = factsOf(*makeup, "makeup");
    // Reads the value back from the plug-in's own text, so it is the step really set, not the
    // number asked for.
    const auto makeupDb = [makeup] { return makeup->getText(makeup->getValue(), 64).getDoubleValue(); };
    const auto setMakeup = [&](double db)
    {
        float normalised = 0.0f;
        if (!normalisedForText(*makeup, facts, juce::String(db, 3), normalised, error))
            return false;
        makeup->setValueNotifyingHost(normalised);
        return true;
    };
    const auto lowest = makeup->getText(0.0f, 64).getDoubleValue(),
               highest = makeup->getText(1.0f, 64).getDoubleValue();
    // Makeup moves in steps; under a ceiling it may round down to one, never up.
    const auto setMakeupAtMost = [&](double db)
    {
        // With steps of 0.1 dB, 2.37 may land on 2.4, which is too loud; asking again for 2.37 -
        // 0.05 = 2.32 gives 2.3. The 1e-6 absorbs rounding in the comparison.
        if (!setMakeup(db))
            return false;
        return makeupDb() <= db + 1e-6 || setMakeup(std::max(lowest, db - matchToleranceLu));
    };
    // The makeup that came nearest, measured; makeup moves in steps, so a pass may land beside the mark.
    LoudnessMatch best;
    // Infinite, so that the first pass under the ceiling is kept however far it misses.
    double bestMissLu = std::numeric_limits<double>::infinity();
    bool heldBack = false;
    // Getting under a ceiling can use up passes before the loudness is approached, hence two more.
    const int passes = maxMatchingPasses + (s.ceilingDbtp ? 2 : 0);
    for (int pass = 0; pass < passes; ++pass)
    {
        // Opened anew for each pass, so that each starts at the first frame. renderFile's own
        // readers are not touched and are still at the start for the final render.
        Sources sources;
        RenderReport measured;
        if (openSources(s, input, sources, error) != exitOk ||
            !stream(plugin, sources, s, nullptr, nullptr, measured, error, {}))
            return false;
        const double target = measured.inputLoudness.integratedLufs,
                     reached = measured.outputLoudness.integratedLufs,
                     truePeak = measured.outputLoudness.truePeakDbtp;
        // Silence gives no finite loudness. The result is still true, so the file is rendered with
        // the makeup as it stands and with no match in the report.
        if (!std::isfinite(target) || !std::isfinite(reached))
        {
            report.warnings.add(
                "--match-loudness has no loudness to match: the input or the output is silent "
                "below the -70 LUFS gate");
            return true;
        }
        const double current = makeupDb();
        // A pass over the ceiling cannot become the best one, however close its loudness.
        const bool underCeiling = !s.ceilingDbtp || truePeak <= *s.ceilingDbtp;
        if (underCeiling && std::abs(target - reached) < bestMissLu)
        {
            bestMissLu = std::abs(target - reached);
            best = {true, current, reached - target, truePeak, heldBack};
        }
        if (underCeiling && bestMissLu <= matchToleranceLu)
            break;
        // With makeup at 1 dB, a target of -18 LUFS and -20.5 reached, 1 + 2.5 = 3.5 dB is wanted.
        double wanted = current + target - reached;
        // One formula covers excess and room. With a ceiling of -1, makeup at 3 and a peak of
        // -0.4, the limit is 3 - 0.6 = 2.4 dB; with a peak of -1.5 it is 3 + 0.5 = 3.5 dB.
        const bool capped = s.ceilingDbtp && wanted > current - (truePeak - *s.ceilingDbtp);
        if (capped)
        {
            wanted = current - (truePeak - *s.ceilingDbtp);
            heldBack = true;
        }
        const double limited = juce::jlimit(lowest, highest, wanted);
        if (!(s.ceilingDbtp ? setMakeupAtMost(limited) : setMakeup(limited)))
            return false;
        // Here the makeup's range is the limit, not the ceiling, so further passes could not come
        // closer. If 26 dB were wanted and 24 the highest, the match would record -2 and the
        // warning would say 2.0 LU quieter.
        if (limited != wanted && !capped)
        {
            const bool autoOn = autoMakeup != nullptr && autoMakeup->getValue() > 0.5f;
            report.warnings.add(
                "--match-loudness needs " + juce::String(wanted, 1) + " dB of makeup, beyond its range of " +
                juce::String(lowest, 0) + " to +" + juce::String(highest, 0) + " dB" +
                (autoOn ? " (AUTO makeup adds its own on top)" : "") + "; rendered with " +
                juce::String(limited, 1) + " dB, " + juce::String(std::abs(wanted - limited), 1) + " LU " +
                (wanted > limited ? "quieter" : "louder") + " than the input");
            report.match = LoudnessMatch{false, makeupDb(), limited - wanted,
                                         -std::numeric_limits<double>::infinity(), false};
            return true;
        }
        // The correction was smaller than a step, so another pass would measure the same render
        // again.
        if (makeupDb() == current)
            break;
    }
    // Reached only with a ceiling: without one, the first measured pass always becomes the best.
    // So ceilingDbtp has a value here.
    if (!best.measured)
    {
        report.warnings.add("--ceiling " + formatDb(*s.ceilingDbtp, "dBTP") +
                            " cannot be held: the output passes it even at the lowest makeup, " +
                            juce::String(lowest, 0) + " dB; rendered with that");
        report.match = LoudnessMatch{false, lowest, 0.0, -std::numeric_limits<double>::infinity(), true};
        return setMakeup(lowest);
    }
    report.match = best;
    // The last pass tried need not be the best, so the best makeup is set again before the final
    // render.
    return setMakeup(best.makeupDb);
}
} // namespace

// Renders one file and returns an exit code, with `error` set on failure. A `prepared` plug-in is
// used as it is, without applying state, preset or settings. One handed over in `loaded` is moved
// from and configured here. With neither, the bundle is loaded for the input's rate.
int renderFile(const RenderSettings& s, const juce::File& input, const juce::File& output,
               RenderReport& report, juce::String& error, bool lastOutputs,
               const std::function<void(double)>& progress, juce::AudioPluginInstance* prepared,
               HostedPlugin* loaded)
{
    Sources sources;
    if (const int code = openSources(s, input, sources, error); code != exitOk)
        return code;
    const auto& in = sources.main.format();
    // The length as far as it is known before reading; it is set again once the audio has been
    // streamed.
    report.frames = sources.main.lengthInFrames();
    juce::String note;
    if (!chooseOutputFormat(in, output, {s.format, s.floatOutput}, report.frames, report.output, note, error))
        return exitBadInput;
    if (note.isNotEmpty())
        report.warnings.add(note);

    AudioFileWriter writer;
    PendingFile stateFile, plotFile;
    // Must stay in this scope until the writer is created, because the options hold a pointer to
    // it.
    const auto metadata = s.copyMetadata ? std::optional<Metadata>(readMetadata(input)) : std::nullopt;
    // Seeded by the input's name, so that one input renders alike into any name and stems summed later
    // do not carry the same noise.
    const AudioFileWriter::Options writing{s.dither, Dither::seedFor(input.getFileName()),
                                           metadata ? &*metadata : nullptr};
    // Outputs are created before the plug-in is loaded, so a target that is refused ends the run
    // early.
    if (!writer.create(output, report.output, report.frames, s.overwrite, error, writing) ||
        (s.stateOut != juce::File() && !stateFile.create(s.stateOut, s.overwrite, error)) ||
        (s.plot != juce::File() && !plotFile.create(s.plot, s.overwrite, error)))
        return exitBadInput;
    report.warnings.addArray(writer.metadataLeftOut());
    std::optional<RenderPlot> plot;
    if (s.plot != juce::File())
        plot.emplace(report.frames, in.sampleRate, s.plotWidth, s.plotHeight);

    HostedPlugin hosted;
    if (prepared == nullptr && loaded != nullptr && loaded->instance != nullptr)
    {
        hosted = std::move(*loaded);
        configure(hosted, s, report.warnings, error);
        if (hosted.instance == nullptr)
            return exitBadInput;
    }
    else if (prepared == nullptr)
    {
        hosted = loadConfigured(s, in.sampleRate, report.warnings, error);
        if (hosted.instance == nullptr)
            return exitBadInput;
    }
    auto& plugin = prepared != nullptr ? *prepared : *hosted.instance;
    // Buses are set before matching, so that the measuring passes and the final render use the
    // same layout.
    if (!configureBuses(plugin, in.numChannels, sources.hasKey ? sources.key.format().numChannels : 0, error))
        return exitBadInput;

    // Matching changes the plug-in's makeup, so it must come before the final stream and before
    // writeState, which then saves the makeup found.
    if (s.matchLoudness && !matchMakeup(plugin, s, input, report, error))
        return exitFailure;
    report.dither = writer.dither();
    // Warns only where dither was asked for and the writer turned it off; a default that does not
    // apply stays silent.
    if (s.ditherGiven && s.dither != DitherRequest::off && report.dither == DitherRequest::off)
        report.warnings.add("--dither has no effect on " + describeFormat(report.output.fileFormat) +
                            " output: only integer PCM up to 24 bits is dithered");
    const bool streamed =
        stream(plugin, sources, s, &writer, plot ? &*plot : nullptr, report, error, progress);
    // The frames really read, which may be fewer than expected when the file ended early.
    report.frames = sources.main.lengthInFrames();
    if (streamed && report.frames == 0)
    {
        error = input.getFullPathName() + " holds no audio: it ended before its first frame was read";
        return exitFailure;
    }
    // Each output is finished here but not yet committed, so a failure in one returns before any
    // is committed. The state and caption come after the stream, since they take the plug-in and
    // the report as the render left them.
    if (!streamed || !writer.finish(error) ||
        (s.stateOut != juce::File() && !writeState(plugin, s.stateOut, stateFile, error)) ||
        (plot && !writePng(plot->paint(plotCaption(s, input, report, plot->ducked())), plotFile, error)))
        return exitFailure;
    report.clippedSamples = writer.clippedSamples();
    // The matching passes measured the output before dither and rounding, while this peak is of
    // the samples as written, so it can end slightly above a ceiling that the passes kept.
    if (s.ceilingDbtp && report.match && report.outputLoudness.truePeakDbtp > *s.ceilingDbtp)
        report.warnings.add("the output's true peak, " +
                            formatDb(report.outputLoudness.truePeakDbtp, "dBTP", 2) + ", passes --ceiling " +
                            formatDb(*s.ceilingDbtp, "dBTP", 2) +
                            " by what rounding to the output's steps added");
    // Must be alive while commitAll runs. Outputs that were not asked for are passed as null.
    const CommitScope committing(lastOutputs);
    return exitCodeOf(commitAll(
        {&writer.output(), s.stateOut != juce::File() ? &stateFile : nullptr, plot ? &plotFile : nullptr},
        error));
}
} // namespace mirl::host
