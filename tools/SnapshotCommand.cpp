#include "Commands.h"
#include "HostSettings.h"
#include "HostedPlugin.h"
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

struct SnapshotOptions
{
    juce::File output, bundle = defaultBundle(), state;
    std::vector<Setting> settings;
    EditorSnapshotRequest request;
};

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
            if (!parseSetting(value, o.settings, error))
                return false;
        }
        else if (arg == "--state")
            o.state = resolve(value);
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
bool writeSnapshot(juce::AudioPluginInstance& plugin, const EditorSnapshotRequest& request,
                   const juce::File& file)
{
    auto* snapshot = static_cast<IEditorSnapshot*>(queryProcessorInterface(plugin, editorSnapshotIid));
    if (snapshot == nullptr)
        return false;
    const bool written =
        snapshot->writeEditorPng(&request, file.getFullPathName().toRawUTF8()) == Steinberg::kResultOk;
    snapshot->release();
    return written;
}
} // namespace

int runSnapshot(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    SnapshotOptions o;
    juce::String error;
    if (!parseOptions(args, o, error))
        return fail(err, error + " (mirl-host --help shows the options)");
    if (!o.output.hasFileExtension("png"))
        return fail(err, "output must be a .png file: " + o.output.getFullPathName());
    if (!o.output.getParentDirectory().isDirectory())
        return fail(err, "no such directory: " + o.output.getParentDirectory().getFullPathName());

    auto hosted = loadBundle(o.bundle, snapshotSampleRate, snapshotBlockSize, error);
    if (hosted.instance == nullptr)
        return fail(err, error);
    auto& plugin = *hosted.instance;
    if ((o.state != juce::File() && !applyState(plugin, o.state, error)) ||
        !applySettings(plugin, o.settings, error))
        return fail(err, error);

    const juce::TemporaryFile temporary(o.output);
    if (!writeSnapshot(plugin, o.request, temporary.getFile()))
        return fail(err, "the plug-in could not draw its editor", exitFailure);
    if (!temporary.overwriteTargetFileWithTemporary())
        return fail(err, "cannot write " + o.output.getFullPathName(), exitFailure);
    out << "Wrote " << o.output.getFullPathName() << "\n";
    return exitOk;
}
} // namespace mirl::host
