/*
 * Draws a plug-in's editor into a PNG file, after playing audio through the plug-in when --input
 * is given. runSnapshot takes the arguments through parsing, path checks and checkSettings, loads
 * the plug-in and reaches its editor through SnapshotClient. With an input, playThrough advances
 * audio and editor block by block on the same instance that is drawn afterwards. The picture is
 * held in memory and goes out through a PendingFile, which is created before anything plays and
 * committed last.
 */
#include "CommandTable.h"
#include "Commands.h"
#include "SnapshotTap.h"
#include "audio/AudioFiles.h"
#include "audio/SampleRates.h"
#include "base/Paths.h"
#include "base/StopSignals.h"
#include "base/TextNumbers.h"
#include "hosting/HostedPlugin.h"
#include "hosting/OfflinePlayback.h"
#include "hosting/Presets.h"
#include "hosting/RenderJob.h"

namespace mirl::host
{
namespace
{
// Both limits also stand as text in the --scale message and must change with it.
constexpr double minScale = 0.5;
constexpr double maxScale = 4.0;
// Used to load the plug-in when there is no --input; otherwise the file's own rate is used.
constexpr double snapshotSampleRate = 48000.0;
constexpr int snapshotBlockSize = 512;

// The plugin member is the render command's settings record, so that checkSettings and
// loadConfigured can take it. This command sets only the parts its own options cover.
struct SnapshotOptions
{
    juce::File output, input;
    RenderSettings plugin;
    EditorSnapshotRequest request;
    bool overwrite = false;
    juce::StringArray warnings;
};

juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Matches the exact lower-case words; for any other text the drawer is left as it was and error
// says why.
bool parseDrawer(const juce::String& value, SnapshotDrawer& drawer, juce::String& error)
{
    if (value == "off")
        drawer = SnapshotDrawer::closed;
    else if (value == "sidechain")
        drawer = SnapshotDrawer::sidechain;
    else if (value == "duck")
        drawer = SnapshotDrawer::duck;
    else
    {
        error = "--drawer must be off, sidechain or duck, got '" + value + "'";
        return false;
    }
    return true;
}

bool parsePage(const juce::String& value, SnapshotPage& page, juce::String& error)
{
    if (value == "main")
        page = SnapshotPage::main;
    else if (value == "setup")
        page = SnapshotPage::setup;
    else
    {
        error = "--page must be main or setup, got '" + value + "'";
        return false;
    }
    return true;
}

bool parseOptions(const juce::StringArray& args, SnapshotOptions& o, juce::String& error)
{
    ParsedArguments parsed;
    if (!parseArguments(*findCommand("snapshot"), args, parsed, error))
        return false;
    const auto& positional = parsed.positional;
    // The last branch takes whatever is not named before it as --bundle, so an option added to the
    // command table needs a branch of its own here.
    for (const auto& [arg, value] : parsed.options)
    {
        if (arg == "--width")
        {
            // getIntValue stops at the first character that is no digit, so "900px" would read as
            // 900 if containsOnly did not refuse it. Five digits at most keep the number well
            // inside an int. An empty value passes containsOnly but reads as 0, which is left to
            // the minimum to refuse.
            o.request.width = value.getIntValue();
            if (!value.containsOnly("0123456789") || value.length() > 5 || o.request.width < editorMinWidth ||
                o.request.width > editorMaxWidth)
            {
                error = "--width must be a window width from " + juce::String(editorMinWidth) + " to " +
                        juce::String(editorMaxWidth) + " pixels, got '" + value + "'";
                return false;
            }
        }
        else if (arg == "--scale")
        {
            double scale = 0.0;
            // The range is written as a negated test so that NaN, for which both comparisons are
            // false, is refused as well.
            if (!parseNumber(value, scale) || !(scale >= minScale && scale <= maxScale))
            {
                error = "--scale must be a pixel scale from 0.5 to 4, got '" + value + "'";
                return false;
            }
            o.request.scale = (float)scale;
        }
        else if (arg == "--drawer")
        {
            if (!parseDrawer(value, o.request.drawer, error))
                return false;
        }
        else if (arg == "--page")
        {
            if (!parsePage(value, o.request.page, error))
                return false;
        }
        else if (arg == "--set")
        {
            if (!parseSetting(value, o.plugin.settings))
            {
                error = "--set expects ID=VALUE, got '" + value + "'";
                return false;
            }
        }
        else if (arg == "--bpm" || arg == "--time-signature")
        {
            error = applyTransportOption(arg, value, o.plugin);
            if (error.isNotEmpty())
                return false;
        }
        else if (arg == "--state")
            o.plugin.stateIn = resolve(value);
        else if (arg == "--preset")
            o.plugin.preset = value;
        else if (arg == "--overwrite")
            o.overwrite = true;
        else if (arg == "--input")
            o.input = resolve(value);
        else if (arg == "--sidechain")
            o.plugin.sidechain = resolve(value);
        else
            o.plugin.bundle = resolve(value);
    }
    if (positional.size() != 1)
    {
        error = "expected one output file";
        return false;
    }
    if (!checkOneStartingState(o.plugin, error))
        return false;
    o.output = resolve(positional[0]);
    o.warnings.addArray(repeatedSettingWarnings(o.plugin.settings));
    // These options only earn a warning, since runSnapshot clears what they set before it loads
    // the plug-in.
    if (o.input == juce::File())
        for (const char* option : {"--sidechain", "--bpm", "--time-signature"})
            if (parsed.has(option))
                o.warnings.add(juce::String(option) + " has no effect without --input: no audio plays");
    return true;
}

// Our snapshot interface on the hosted plug-in's processor, when it offers one.
class SnapshotClient
{
public:
    explicit SnapshotClient(juce::AudioPluginInstance& instance)
        : snapshot(static_cast<IEditorSnapshot*>(queryProcessorInterface(instance, editorSnapshotIid)))
    {
    }
    // Gives back the interface reference obtained in the constructor. Copying is deleted because
    // two owners would release it twice.
    ~SnapshotClient()
    {
        if (snapshot != nullptr)
            snapshot->release();
    }
    SnapshotClient(const SnapshotClient&) = delete;
    SnapshotClient& operator=(const SnapshotClient&) = delete;

    // Null when the plug-in does not offer the interface. playThrough and draw use the pointer
    // without a test, so callers must check it first, as runSnapshot does.
    [[nodiscard]] IEditorSnapshot* get() const { return snapshot; }

    // The plug-in writes the picture into a scratch file; the output itself goes through a pending
    // file like every other output.
    bool draw(const EditorSnapshotRequest& request, juce::MemoryBlock& png) const
    {
        const juce::TemporaryFile scratch(".png");
        // Success needs all three: the plug-in's own result, a readable file and at least one byte
        // in it. The scratch file is deleted on return, by which time png holds the data.
        return snapshot->writeEditorPng(&request, scratch.getFile().getFullPathName().toRawUTF8()) ==
                   Steinberg::kResultOk &&
               scratch.getFile().loadFileAsData(png) && png.getSize() > 0;
    }

private:
    IEditorSnapshot* snapshot = nullptr;
};

// The audio --input plays and, with --sidechain, the key beside it.
struct SnapshotSources
{
    // key is opened only when hasKey is set, so code that reads its format tests hasKey first.
    AudioFileReader main, key;
    bool hasKey = false;
};

// The chain stops at the first failure and leaves that message in error; each format is read only
// after its file has opened.
bool openSources(const SnapshotOptions& o, SnapshotSources& in, juce::String& error)
{
    in.hasKey = o.plugin.sidechain != juce::File();
    if (!in.main.open(o.input, error) || !checkSupportedRate(in.main.format().sampleRate, o.input, error) ||
        (in.hasKey && !in.key.open(o.plugin.sidechain, error)) ||
        !checkBusChannels(o.input, in.main.format().numChannels, o.plugin.sidechain,
                          in.hasKey ? in.key.format().numChannels : 0, error))
        return false;
    // playThrough takes the same number of frames from both files and does not resample, so
    // unequal rates would pull them apart: a 44100 Hz key beside a 48000 Hz input would be used up
    // at 48000 frames a second.
    if (in.hasKey && in.key.format().sampleRate != in.main.format().sampleRate)
    {
        error = "the sidechain runs at " + juce::String(in.key.format().sampleRate) + " Hz, the input at " +
                juce::String(in.main.format().sampleRate) + " Hz";
        return false;
    }
    return true;
}

// Plays the file through the plug-in as a host's transport would, with the editor open and its display
// running in step with the audio, so its meters and key trace stand as they would at the end.
bool playThrough(juce::AudioPluginInstance& plugin, IEditorSnapshot& snapshot, SnapshotSources& in,
                 const SnapshotOptions& o, juce::String& error)
{
    const auto& format = in.main.format();
    const int mainChannels = format.numChannels;
    const int keyChannels = in.hasKey ? in.key.format().numChannels : 0;
    RenderPlayHead playHead(format.sampleRate, o.plugin.bpm, o.plugin.numerator, o.plugin.denominator);
    // The play head is a local object, so it must be detached before this function returns. That
    // is why failures below leave the loop through ok or break, never by a return, and every path
    // reaches the clean-up.
    plugin.setPlayHead(&playHead);
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(format.sampleRate, snapshotBlockSize);
    bool ok = snapshot.openEditor(&o.request) == Steinberg::kResultOk;

    // processBlock reads and writes the same buffer, so it needs the larger of the two counts: a
    // plug-in with 4 inputs and 2 outputs gets 4 channels.
    const int bufferChannels =
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(bufferChannels, snapshotBlockSize);
    juce::AudioBuffer<float> key(juce::jmax(1, keyChannels), snapshotBlockSize);
    juce::MidiBuffer midi;
    // The length is as far as it is known: it shrinks should the audio end sooner, and the play ends there.
    for (juce::int64 pos = 0; ok && pos < in.main.lengthInFrames(); pos += snapshotBlockSize)
    {
        // The last block may be short: 1200 frames are asked for as 512, 512 and 176.
        const int wanted = (int)juce::jmin((juce::int64)snapshotBlockSize, in.main.lengthInFrames() - pos);
        block.setSize(bufferChannels, wanted, false, false, true);
        block.clear();
        int n = 0, keyGot = 0;
        // A read of 0 frames ends the play like the end of the file; whether it counts as a
        // failure depends on error, tested at the bottom.
        if (!in.main.read(block, wanted, n, error) || n == 0 ||
            (in.hasKey && !in.key.read(key, n, keyGot, error)))
            break;
        // Cuts the block to the frames really read and, unlike the call above, keeps its contents,
        // so the plug-in is not fed padding.
        block.setSize(bufferChannels, n, true, false, true);
        // The key sits directly behind the main channels: with a stereo input and a mono key it
        // goes into channel 2.
        for (int c = 0; c < keyChannels; ++c)
            block.copyFrom(mainChannels + c, 0, key, c, 0, n);
        playHead.moveTo(pos);
        plugin.processBlock(block, midi);
        // The editor's time moves by the length of the block just processed, about 10.7 ms for 512
        // frames at 48000 Hz.
        ok = snapshot.advanceEditor((double)n / format.sampleRate) == Steinberg::kResultOk;
        if (!ok)
            error = "the plug-in could not run its editor";
    }
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
    // A failed read breaks out with ok still true, so the message has to be tested too.
    return ok && error.isEmpty();
}

int fail(std::ostream& err, const juce::String& message, int code)
{
    err << "mirl-host: " << message << "\n";
    return code;
}
} // namespace

int runSnapshot(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    catchStopSignals();
    SnapshotOptions o;
    juce::String error;
    if (!parseOptions(args, o, error))
        return usageError(err, "snapshot", error);
    if (!o.output.hasFileExtension("png"))
        return fail(err, "output must be a .png file: " + o.output.getFullPathName(), exitBadInput);
    // Everything the run reads is listed, so checkOutputs can hold the output against it.
    std::vector<NamedPath> reads;
    if (o.input != juce::File())
        reads.push_back({"the --input file", o.input});
    if (o.plugin.sidechain != juce::File())
        reads.push_back({"the --sidechain file", o.plugin.sidechain});
    for (const auto& f : startingStateFiles(o.plugin.stateIn, o.plugin.preset))
        reads.push_back(f);
    if (!checkOutputs(reads, {{"the output", o.output}}, o.plugin.bundle, o.overwrite, error))
        return fail(err, error, exitBadInput);
    if (!checkSettings(o.plugin, error))
        return usageError(err, "snapshot", error);
    // Created ahead of the playing and drawing, so an output that cannot be created is refused
    // before that work is done.
    PendingFile file;
    if (!file.create(o.output, o.overwrite, error))
        return fail(err, error, exitBadInput);

    for (const auto& w : o.warnings)
        err << "mirl-host: warning: " << w << "\n";
    SnapshotSources in;
    const bool hasInput = o.input != juce::File();
    if (hasInput && !openSources(o, in, error))
        return fail(err, error, exitBadInput);

    juce::StringArray warnings;
    auto settings = o.plugin;
    // Nothing plays without an input, so the sidechain and transport choices are dropped, on a
    // copy that leaves o.plugin unchanged.
    if (!hasInput)
    {
        settings.sidechain = juce::File();
        settings.bpmGiven = settings.metreGiven = false;
    }
    auto hosted = loadConfigured(settings, hasInput ? in.main.format().sampleRate : snapshotSampleRate,
                                 warnings, error);
    for (const auto& w : warnings)
        err << "mirl-host: warning: " << w << "\n";
    if (hosted.instance == nullptr ||
        (hasInput && !configureBuses(*hosted.instance, in.main.format().numChannels,
                                     in.hasKey ? in.key.format().numChannels : 0, error)))
        return fail(err, error, exitBadInput);

    // Declared after hosted, so the interface is released before the plug-in instance is
    // destroyed.
    const SnapshotClient snapshot(*hosted.instance);
    if (snapshot.get() == nullptr)
        return fail(err, "the plug-in could not draw its editor", exitFailure);
    const bool played = !hasInput || playThrough(*hosted.instance, *snapshot.get(), in, o, error);
    // Printed before the result is judged, so the readers' warnings accompany a failed play too.
    for (const auto* reader : {&in.main, &in.key})
        for (const auto& warning : reader->warnings())
            err << "mirl-host: warning: " << warning << "\n";
    if (!played)
        return fail(err, error, exitFailure);
    juce::MemoryBlock png;
    if (!snapshot.draw(o.request, png))
        return fail(err, "the plug-in could not draw its editor", exitFailure);
    // The commit is reached only when the whole picture has been written and finished; a failure
    // in either step skips it.
    int code = file.write(png.getData(), png.getSize(), error) && file.finish(error) ? exitOk : exitFailure;
    if (code == exitOk)
    {
        const CommitScope committing(true);
        code = exitCodeOf(file.commit(error));
    }
    if (code != exitOk)
        return fail(err, error, code);
    out << "Wrote " << o.output.getFullPathName() << "\n";
    return exitOk;
}
} // namespace mirl::host
