/*
 * Loads the plug-in, sets it up, and has it draw its own editor into a PNG. parseOptions collects
 * the settings and an EditorSnapshotRequest; runSnapshot loads the bundle and applies buses, state
 * and settings in that order, then reaches the plug-in's snapshot interface through
 * SnapshotClient. With an input file, playThrough first runs the audio and the editor side by
 * side, so the picture shows the display after playing. The same request goes to the opening of
 * the editor and to the drawing. The picture is written to a temporary file that replaces the
 * target only at the end.
 */
#include "AudioFiles.h"
#include "Commands.h"
#include "HostSettings.h"
#include "HostedPlugin.h"
#include "OfflinePlayback.h"
#include "SnapshotTap.h"

namespace mirl::host
{
namespace
{
constexpr int minWidth = 804;
constexpr int maxWidth = 2144;
constexpr double minScale = 0.5;
constexpr double maxScale = 4.0;
constexpr double snapshotSampleRate = 48000.0;
constexpr int snapshotBlockSize = 512;
constexpr double inputTempo = 120.0;

struct SnapshotOptions
{
    juce::File output, bundle = defaultBundle(), state, input;
    std::vector<Setting> settings;
    EditorSnapshotRequest request;
};

// An unknown name leaves `drawer` as it was and puts the message in `error`.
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

// Stops at the first bad argument. Options before it are already stored in `o`, so `o` is not to
// be used after false.
bool parseOptions(const juce::StringArray& args, SnapshotOptions& o, juce::String& error)
{
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        static const juce::StringArray valueOptions{"--width", "--scale",  "--drawer", "--set",
                                                    "--state", "--bundle", "--input"};
        if (!arg.startsWith("--"))
        {
            positional.add(arg);
            continue;
        }
        if (!valueOptions.contains(arg))
        {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= args.size())
        {
            error = arg + " needs a value";
            return false;
        }
        // Taking the value moves the index past it, so a value that itself starts with "--" is not
        // read as an option.
        const auto value = args[++i];
        if (arg == "--width")
        {
            o.request.width = value.getIntValue();
            // The text is checked as well as the number, because getIntValue ignores trailing
            // characters: "900px" would read as 900. Five digits at most keeps the number far from
            // overflow, and empty text reads as 0, below the minimum.
            if (!value.containsOnly("0123456789") || value.length() > 5 || o.request.width < minWidth ||
                o.request.width > maxWidth)
            {
                error = "--width must be a window width from 804 to 2144 pixels, got '" + value + "'";
                return false;
            }
        }
        else if (arg == "--scale")
        {
            const double scale = value.getDoubleValue();
            // The character test refuses signs and exponents. Empty text reads as 0 and fails the
            // range.
            if (!value.containsOnly("0123456789.") || !(scale >= minScale && scale <= maxScale))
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
        else if (arg == "--set")
        {
            if (!parseSetting(value, o.settings, error))
                return false;
        }
        else if (arg == "--state")
            o.state = resolve(value);
        else if (arg == "--input")
            o.input = resolve(value);
        else
            o.bundle = resolve(value);
    }
    if (positional.size() != 1)
    {
        error = "expected one output file";
        return false;
    }
    o.output = resolve(positional[0]);
    return true;
}

// Our snapshot interface on the hosted plug-in's processor, when it offers one.
class SnapshotClient
{
public:
    // The pointer is null when the query finds no such interface, so get() must be tested before
    // use.
    explicit SnapshotClient(juce::AudioPluginInstance& instance)
        : snapshot(static_cast<IEditorSnapshot*>(queryProcessorInterface(instance, editorSnapshotIid)))
    {
    }
    ~SnapshotClient()
    {
        if (snapshot != nullptr)
            snapshot->release();
    }
    // A copy would release the same reference a second time.
    SnapshotClient(const SnapshotClient&) = delete;
    SnapshotClient& operator=(const SnapshotClient&) = delete;

    [[nodiscard]] IEditorSnapshot* get() const { return snapshot; }

private:
    IEditorSnapshot* snapshot = nullptr;
};

// Plays the file through the plug-in as a host's transport would, with the editor open and its display
// running in step with the audio, so its meters and key trace stand as they would at the end.
bool playThrough(juce::AudioPluginInstance& plugin, IEditorSnapshot& snapshot, const AudioFileData& in,
                 const EditorSnapshotRequest& request, juce::String& error)
{
    // The plug-in is handed the address of this local object, so it must be detached before the
    // function returns.
    RenderPlayHead playHead(in.sampleRate, inputTempo, 4, 4);
    plugin.setPlayHead(&playHead);
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(in.sampleRate, snapshotBlockSize);
    // A failed open skips the loop but still reaches the clean-up below.
    bool ok = snapshot.openEditor(&request) == Steinberg::kResultOk;

    const int length = in.samples.getNumSamples();
    // processBlock reads its inputs from and writes its outputs to one buffer, so that buffer
    // needs the larger of the two channel counts.
    const int bufferChannels =
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(bufferChannels, snapshotBlockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; ok && pos < length; pos += snapshotBlockSize)
    {
        // The last block may be short: 1200 samples run as 512, 512 and 176.
        const int n = juce::jmin(snapshotBlockSize, length - pos);
        // The last argument avoids reallocation, so the shorter final block reuses the memory.
        block.setSize(bufferChannels, n, false, false, true);
        // The buffer still holds the previous block's output. Clearing it leaves channels the file
        // does not fill silent.
        block.clear();
        for (int c = 0; c < in.samples.getNumChannels(); ++c)
            block.copyFrom(c, 0, in.samples, c, pos, n);
        // The transport must stand at the block's first sample before the plug-in processes it.
        playHead.moveTo(pos);
        plugin.processBlock(block, midi);
        // The editor moves on by exactly the audio just played, not by real time: 512 samples at
        // 48000 Hz are about 10.7 ms.
        ok = snapshot.advanceEditor((double)n / in.sampleRate) == Steinberg::kResultOk;
    }
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
    if (!ok)
        error = "the plug-in could not run its editor";
    return ok;
}
} // namespace

int runSnapshot(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    SnapshotOptions o;
    juce::String error;
    if (!parseOptions(args, o, error))
        return fail(err, error + " (mirl-host --help shows the options)");
    // The output name and folder are checked first, so a mistake there shows before a file is read
    // or the plug-in loaded.
    if (!o.output.hasFileExtension("png"))
        return fail(err, "output must be a .png file: " + o.output.getFullPathName());
    if (!o.output.getParentDirectory().isDirectory())
        return fail(err, "no such directory: " + o.output.getParentDirectory().getFullPathName());

    AudioFileData in;
    const bool hasInput = o.input != juce::File();
    if (hasInput && !readAudioFile(o.input, in, error))
        return fail(err, error);

    // With an input, the plug-in is loaded at the file's own sample rate, the one playThrough
    // prepares it for.
    auto hosted =
        loadBundle(o.bundle, hasInput ? in.sampleRate : snapshotSampleRate, snapshotBlockSize, error);
    if (hosted.instance == nullptr)
        return fail(err, error);
    auto& plugin = *hosted.instance;
    // The order matters: buses are set before the state, and single settings come last so that
    // they override values from the state. The first failure skips the rest.
    if ((hasInput && !configureBuses(plugin, in.samples.getNumChannels(), 0, error)) ||
        (o.state != juce::File() && !applyState(plugin, o.state, error)) ||
        !applySettings(plugin, o.settings, error))
        return fail(err, error);

    // Declared after `hosted`, so it is destroyed first and releases the interface while the
    // plug-in still exists.
    const SnapshotClient snapshot(plugin);
    // From here on failures return exitFailure, setting them apart from the argument and loading
    // errors above.
    if (snapshot.get() == nullptr)
        return fail(err, "the plug-in could not draw its editor", exitFailure);
    if (hasInput && !playThrough(plugin, *snapshot.get(), in, o.request, error))
        return fail(err, error, exitFailure);
    // An existing picture stays untouched unless drawing succeeds; the temporary file is deleted
    // when this object goes.
    const juce::TemporaryFile temporary(o.output);
    if (snapshot.get()->writeEditorPng(&o.request, temporary.getFile().getFullPathName().toRawUTF8()) !=
        Steinberg::kResultOk)
        return fail(err, "the plug-in could not draw its editor", exitFailure);
    if (!temporary.overwriteTargetFileWithTemporary())
        return fail(err, "cannot write " + o.output.getFullPathName(), exitFailure);
    out << "Wrote " << o.output.getFullPathName() << "\n";
    return exitOk;
}
} // namespace mirl::host
