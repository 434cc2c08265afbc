#include "Commands.h"
#include "HostedPlugin.h"
#include "RenderJob.h"
#include "SnapshotTap.h"
#include "StopSignals.h"

namespace mirl::host
{
namespace
{
constexpr int minWidth = 804;
constexpr int maxWidth = 2144;
constexpr double minScale = 0.5;
constexpr double maxScale = 4.0;
constexpr double snapshotSampleRate = 48000.0;

struct SnapshotOptions
{
    juce::File output;
    RenderSettings plugin;
    EditorSnapshotRequest request;
};

juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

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

bool parseOptions(const juce::StringArray& args, SnapshotOptions& o, juce::String& error)
{
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        static const juce::StringArray valueOptions{"--width", "--scale", "--drawer",
                                                    "--set",   "--state", "--bundle"};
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
        const auto value = args[++i];
        if (arg == "--width")
        {
            o.request.width = value.getIntValue();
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
            if (!parseSetting(value, o.plugin.settings))
            {
                error = "--set expects ID=VALUE, got '" + value + "'";
                return false;
            }
        }
        else if (arg == "--state")
            o.plugin.stateIn = resolve(value);
        else
            o.plugin.bundle = resolve(value);
    }
    if (positional.size() != 1)
    {
        error = "expected one output file";
        return false;
    }
    o.output = resolve(positional[0]);
    return true;
}

// Our snapshot interface on the hosted plug-in's processor, when it offers one. The plug-in writes the
// picture into a scratch file; the output itself goes through a pending file like every other output.
bool drawSnapshot(juce::AudioPluginInstance& plugin, const EditorSnapshotRequest& request,
                  juce::MemoryBlock& png)
{
    auto* snapshot = static_cast<IEditorSnapshot*>(queryProcessorInterface(plugin, editorSnapshotIid));
    if (snapshot == nullptr)
        return false;
    const juce::TemporaryFile scratch(".png");
    const bool drawn =
        snapshot->writeEditorPng(&request, scratch.getFile().getFullPathName().toRawUTF8()) ==
            Steinberg::kResultOk &&
        scratch.getFile().loadFileAsData(png) && png.getSize() > 0;
    snapshot->release();
    return drawn;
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
        return fail(err, error + " (mirl-host --help shows the options)", exitBadInput);
    if (!o.output.hasFileExtension("png"))
        return fail(err, "output must be a .png file: " + o.output.getFullPathName(), exitBadInput);
    PendingFile file;
    if (!file.create(o.output, error))
        return fail(err, error, exitBadInput);

    juce::StringArray warnings;
    auto hosted = loadConfigured(o.plugin, snapshotSampleRate, warnings, error);
    for (const auto& w : warnings)
        err << "mirl-host: " << w << "\n";
    if (hosted.instance == nullptr)
        return fail(err, error, exitBadInput);

    juce::MemoryBlock png;
    if (!drawSnapshot(*hosted.instance, o.request, png))
        return fail(err, "the plug-in could not draw its editor", exitFailure);
    bool written = file.write(png.getData(), png.getSize(), error) && file.finish(error);
    if (written)
    {
        const CommitScope committing(true);
        written = file.commit(error);
    }
    if (!written)
        return fail(err, error, exitFailure);
    out << "Wrote " << o.output.getFullPathName() << "\n";
    return exitOk;
}
} // namespace mirl::host
