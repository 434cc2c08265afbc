/*
 * Draws static transfer and gain-reduction curves into a PNG without running any audio. Options
 * become settings, the settings go to a hosted plug-in, and the values it then shows are read back
 * as plain numbers. Each drawn mode gets an object that feeds those numbers to the engine's own
 * model, and the painting code asks that object for decibels. The output is reserved before the
 * bundle loads, the values are read only after the settings are applied, and success is reported
 * only after the commit.
 */
#include "CommandTable.h"
#include "Commands.h"
#include "EnvelopeModel.h"
#include "ModeCurves.h"
#include "audio/AudioFiles.h"
#include "base/Paths.h"
#include "base/StopSignals.h"
#include "base/TextNumbers.h"
#include "hosting/RenderJob.h"
#include "pictures/PlotGeometry.h"

namespace mirl::host
{
namespace
{
// Used both to load the bundle and to prepare the models, so the two work at the same rate.
constexpr double curveSampleRate = 48000.0;
constexpr int curveBlockSize = 512;
// Stands for "no limit" when the range parameter is missing or shows no number. It is still a real
// cap in reductionDb, and the picture's title mentions a range only below it.
constexpr double unlimitedRangeDb = 60.0;
// The error text in parseOptions spells these limits out, so change both together.
constexpr int minSide = 300, maxSide = 8000;
using plotStyle::background, plotStyle::grid, plotStyle::label, plotStyle::panel;

struct CurveOptions
{
    juce::File target, bundle = defaultBundle();
    std::vector<Setting> settings;
    // With allModes set, the mode setting no longer selects what is drawn.
    bool allModes = false, overwrite = false;
    int width = 1200, height = 560;
    juce::StringArray warnings;
};

// The values the plug-in holds after the settings, in its own units.
struct PluginValues
{
    Mode mode = Mode::Clean;
    double thresholdDb = 0.0, ratio = 1.0, kneeDb = 0.0, makeupDb = 0.0, rangeDb = unlimitedRangeDb;
    bool autoMakeup = false;
};

// One mode's static curve as the engine computes it.
class ModeCurve
{
public:
    // The model must be prepared and configured before the last line here, because the automatic
    // makeup is measured on it.
    ModeCurve(Mode curveMode, const PluginValues& v)
        : mode(curveMode), values(v), model(modes::row(curveMode).makeModel())
    {
        model->prepare(curveSampleRate);
        model->configure(ModelParams{v.thresholdDb, v.ratio, v.kneeDb});
        model->reset();
        effective = modes::effectiveCurve(mode, v.thresholdDb, v.ratio, v.kneeDb);
        // Automatic makeup gives back half of the reduction at 0 dB input, after the range cap. If
        // the model reduces by 13.5 dB there, 6.75 dB is added; with a range of 6 dB it is 3 dB.
        // reductionDb leaves makeup out, so it can be called before makeupDb is set.
        makeupDb = v.makeupDb + (v.autoMakeup ? 0.5 * reductionDb(0.0) : 0.0);
    }

    // The model reports gain, which is negative when it turns down, so the sign is flipped: -9 dB
    // of gain is 9 dB of reduction. The range limits only how deep it goes.
    [[nodiscard]] double reductionDb(double inputDb) const
    {
        return std::min(values.rangeDb, -model->staticGainDb(inputDb));
    }
    // For example, -6 dB in with 9 dB of reduction and 3 dB of makeup gives -12 dB out.
    [[nodiscard]] double outputDb(double inputDb) const { return inputDb - reductionDb(inputDb) + makeupDb; }

    const Mode mode;
    modes::Curve effective;

private:
    PluginValues values;
    std::unique_ptr<EnvelopeModel> model;
    double makeupDb = 0.0;
};

// The parameters the static curves are drawn from; any other setting changes nothing in the picture.
const juce::StringArray curveParameters{"mode", "threshold", "ratio", "knee", "makeup", "range", "auto"};

// Expects an empty error on entry, since any text in it counts as failure. Warnings do not fail
// the parse; the caller prints them once it has succeeded.
bool parseOptions(const juce::StringArray& args, CurveOptions& o, juce::String& error)
{
    ParsedArguments parsed;
    if (!parseArguments(*findCommand("curve"), args, parsed, error))
        return false;
    for (const auto& [arg, value] : parsed.options)
    {
        double number = 0.0;
        // parseSetting runs inside the condition. When it succeeds, the chain goes on, but no
        // later branch matches "--set", so nothing else happens.
        if (arg == "--set" && !parseSetting(value, o.settings))
            error = "--set expects ID=VALUE, got '" + value + "'";
        else if (arg == "--overwrite")
            o.overwrite = true;
        else if (arg == "--mode" && value == "all")
            o.allModes = true;
        else if (arg == "--mode")
            o.settings.push_back({"mode", value});
        else if (arg == "--bundle")
            o.bundle = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if ((arg == "--width" || arg == "--height") && parseNumber(value, number) &&
                 number == std::floor(number) && number >= minSide && number <= maxSide)
            (arg == "--width" ? o.width : o.height) = (int)number;
        else if (arg == "--width" || arg == "--height")
            error = arg + " must be from 300 to 8000 pixels, got '" + value + "'";
        // Stops at the first bad option, so a later one cannot overwrite its message.
        if (error.isNotEmpty())
            return false;
    }
    if (parsed.positional.size() != 1)
    {
        error = "expected one output picture";
        return false;
    }
    // A relative name is taken from the working directory; getChildFile keeps an absolute path as
    // it is.
    o.target = juce::File::getCurrentWorkingDirectory().getChildFile(parsed.positional[0]);
    if (!o.target.hasFileExtension("png"))
        error = "curve writes a .png picture: " + o.target.getFullPathName();
    o.warnings = repeatedSettingWarnings(o.settings);
    // Settings without effect are kept and only warned about. They still reach the plug-in, so a
    // wrong value among them can still be refused there.
    for (const auto& s : o.settings)
        if (!curveParameters.contains(s.id))
            o.warnings.add("--set " + s.id + " has no effect: the static curves are drawn from " +
                           curveParameters.joinIntoString(", "));
        else if (s.id == "mode" && o.allModes)
            o.warnings.add("mode " + s.value + " has no effect with --mode all: every mode is drawn");
    return error.isEmpty();
}

// Reads the number from the text the plug-in displays, which gives its own units instead of the
// normalised 0 to 1 value: "-18.0 dB" becomes -18. The unit is dropped, so this suits only
// parameters whose text keeps to one unit. A missing parameter or a text without a leading number
// gives the fallback.
double numberShown(const ParameterIds& ids, const char* id, double otherwise)
{
    double number = 0.0;
    juce::String unit;
    const auto* p = ids.find(id);
    return p != nullptr && splitLeadingNumber(p->getCurrentValueAsText(), number, unit) ? number : otherwise;
}

PluginValues readValues(juce::AudioPluginInstance& plugin)
{
    const ParameterIds ids(plugin);
    PluginValues v;
    // The normalised value is spread over the steps and rounded: with 5 steps, 0.5 * 4 gives index
    // 2. The lower bound of 1 keeps the factor from becoming zero or negative. Without a mode
    // parameter the default mode stays.
    const auto* mode = ids.find("mode");
    if (mode != nullptr)
        v.mode =
            modeFromIndex((int)std::lround(mode->getValue() * (float)juce::jmax(1, mode->getNumSteps() - 1)));
    v.thresholdDb = numberShown(ids, "threshold", -18.0);
    v.ratio = numberShown(ids, "ratio", 4.0);
    v.kneeDb = numberShown(ids, "knee", 6.0);
    v.makeupDb = numberShown(ids, "makeup", 0.0);
    // A range text without a number falls back to the unlimited value, so the curve is then drawn
    // without a user limit.
    v.rangeDb = numberShown(ids, "range", unlimitedRangeDb);
    const auto* autoMakeup = ids.find("auto");
    v.autoMakeup = autoMakeup != nullptr && autoMakeup->getValue() >= 0.5f;
    return v;
}

// Shows the mode's effective values, which may differ from the ones set. The legend and the
// command's text output share it, so they agree.
juce::String describe(const ModeCurve& c)
{
    return juce::String(modes::modeName(c.mode)) + ": threshold " + juce::String(c.effective.thresholdDb, 1) +
           " dB, ratio " + juce::String(c.effective.ratio, 1) + ":1, knee " +
           juce::String(c.effective.kneeDb, 1) + " dB";
}

// Must run before the curves, because it fills both panels and would cover them.
void drawAxes(juce::Graphics& g, const CurveGeometry& geo)
{
    g.setColour(panel);
    g.fillRect(geo.transfer);
    g.fillRect(geo.reduction);
    // Both panels share the input scale, so one loop draws the vertical lines for both. The output
    // lines below belong to the transfer panel alone; the reduction panel has its own vertical
    // scale.
    for (double db = CurveGeometry::lowDb; db <= CurveGeometry::highDb; db += 12.0)
        for (const auto& area : {geo.transfer, geo.reduction})
        {
            const float x = geo.xForInputDb(area, db);
            g.setColour(grid);
            g.drawVerticalLine((int)x, (float)area.getY(), (float)area.getBottom());
            g.setColour(label);
            g.drawSingleLineText(juce::String((int)db), (int)x, area.getBottom() + 16,
                                 juce::Justification::horizontallyCentred);
        }
    for (double db = CurveGeometry::lowDb; db <= CurveGeometry::highDb; db += 12.0)
    {
        const float y = geo.yForOutputDb(db);
        g.setColour(grid);
        g.drawHorizontalLine((int)y, (float)geo.transfer.getX(), (float)geo.transfer.getRight());
        g.setColour(label);
        g.drawSingleLineText(juce::String((int)db) + " dB", geo.transfer.getX() - 8, (int)y + 4,
                             juce::Justification::right);
    }
    drawReductionGrid(g, geo.reduction, geo.reductionRangeDb, 4);
    g.setColour(label);
    g.drawSingleLineText("input (dBFS) against output (dBFS)", geo.transfer.getX(), geo.transfer.getY() - 6);
    g.drawSingleLineText("input (dBFS) against gain reduction (dB)", geo.reduction.getX(),
                         geo.reduction.getY() - 6);
    // The line where output equals input. Without makeup, the vertical gap between it and a curve
    // is the gain reduction.
    juce::Path unity;
    unity.startNewSubPath(geo.xForInputDb(geo.transfer, CurveGeometry::lowDb),
                          geo.yForOutputDb(CurveGeometry::lowDb));
    unity.lineTo(geo.xForInputDb(geo.transfer, CurveGeometry::highDb),
                 geo.yForOutputDb(CurveGeometry::highDb));
    juce::Path dashed;
    const float dashes[] = {4.0f, 4.0f};
    // Two lengths: 4 pixels drawn, 4 left out. The result is already the outline of the dashes, so
    // it is filled below, not stroked.
    juce::PathStrokeType(1.0f).createDashedStroke(dashed, unity, dashes, 2);
    g.setColour(grid.brighter(0.4f));
    g.fillPath(dashed);
}

void drawCurve(juce::Graphics& g, const CurveGeometry& geo, const ModeCurve& c)
{
    const auto colour = curveColour(c.mode);
    // The knee: the input levels over which the curve bends, around the effective threshold.
    for (const auto& area : {geo.transfer, geo.reduction})
    {
        // Half the knee lies on each side: a threshold of -18 dB with a 6 dB knee shades -21 to
        // -15 dB. A knee of zero still gets a band one pixel wide through the jmax below.
        const float kneeLeft = geo.xForInputDb(area, c.effective.thresholdDb - c.effective.kneeDb / 2.0);
        const float kneeRight = geo.xForInputDb(area, c.effective.thresholdDb + c.effective.kneeDb / 2.0);
        g.setColour(colour.withAlpha(0.10f));
        g.fillRect(juce::Rectangle<float>(kneeLeft, (float)area.getY(),
                                          juce::jmax(1.0f, kneeRight - kneeLeft), (float)area.getHeight()));
        g.setColour(colour.withAlpha(0.55f));
        const float x = geo.xForInputDb(area, c.effective.thresholdDb);
        // Draws a dashed threshold line by hand, 4 pixels in every 8. The last dash is cut at the
        // panel's bottom edge.
        for (int y = area.getY(); y < area.getBottom(); y += 8)
            g.drawVerticalLine((int)x, (float)y, (float)juce::jmin(y + 4, area.getBottom()));
    }
    juce::Path transfer, reduction;
    // One point per pixel of width, with both ends included so the curve reaches the right edge.
    // At half the width the input is the middle of the range. The same levels serve both panels.
    for (int px = 0; px <= geo.transfer.getWidth(); ++px)
    {
        const double in = CurveGeometry::lowDb +
                          (CurveGeometry::highDb - CurveGeometry::lowDb) * px / geo.transfer.getWidth();
        const float xt = geo.xForInputDb(geo.transfer, in), xr = geo.xForInputDb(geo.reduction, in);
        const float yt = geo.yForOutputDb(c.outputDb(in)), yr = geo.yForReductionDb(c.reductionDb(in));
        // The first point has to open the path; the others extend it.
        px == 0 ? transfer.startNewSubPath(xt, yt) : transfer.lineTo(xt, yt);
        px == 0 ? reduction.startNewSubPath(xr, yr) : reduction.lineTo(xr, yr);
    }
    g.setColour(colour);
    g.strokePath(transfer, juce::PathStrokeType(2.0f));
    g.strokePath(reduction, juce::PathStrokeType(2.0f));
}

juce::Image paint(const CurveOptions& o, const std::vector<std::unique_ptr<ModeCurve>>& curves,
                  const PluginValues& v)
{
    // The reduction scale follows the deepest curve: 9 dB and 13.5 dB give 13.5. Sampling only the
    // highest input level relies on the reduction not falling as the input rises.
    double deepest = 0.0;
    for (const auto& c : curves)
        deepest = std::max(deepest, c->reductionDb(CurveGeometry::highDb));
    const auto geo = curveGeometry(o.width, o.height, deepest);
    juce::Image image(juce::Image::RGB, o.width, o.height, true);
    juce::Graphics g(image);
    g.setFont(plotStyle::font());
    g.fillAll(background);
    g.setColour(label);
    // The title gives the values as set in the plug-in, while the legend gives each mode's
    // effective ones.
    g.drawSingleLineText(
        "Static curves   |   set: threshold " + juce::String(v.thresholdDb, 1) + " dB, ratio " +
            juce::String(v.ratio, 1) + ":1, knee " + juce::String(v.kneeDb, 1) + " dB, makeup " +
            juce::String(v.makeupDb, 1) + " dB" + (v.autoMakeup ? " + auto" : "") +
            (v.rangeDb < unlimitedRangeDb ? ", range " + juce::String(v.rangeDb, 1) + " dB" : ""),
        geo.transfer.getX(), 17);
    drawAxes(g, geo);
    for (const auto& c : curves)
        drawCurve(g, geo, *c);
    int y = geo.transfer.getY() + 20;
    for (const auto& c : curves)
    {
        g.setColour(curveColour(c->mode));
        g.fillRect(geo.transfer.getX() + 10, y - 8, 14, 6);
        g.setColour(label);
        g.drawSingleLineText(describe(*c), geo.transfer.getX() + 30, y);
        y += 18;
    }
    return image;
}
} // namespace

int runCurve(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    catchStopSignals();
    CurveOptions o;
    juce::String error;
    if (!parseOptions(args, o, error))
        return usageError(err, "curve", error);
    for (const auto& w : o.warnings)
        err << "mirl-host: warning: " << w << "\n";
    // Opened before the bundle is loaded, so an unusable output is reported without waiting for
    // the plug-in.
    PendingFile file;
    if (!checkOutputs({}, {{"the output", o.target}}, o.bundle, o.overwrite, error) ||
        !file.create(o.target, o.overwrite, error))
    {
        err << "mirl-host: " << error << "\n";
        return exitBadInput;
    }
    auto hosted = loadBundle(o.bundle, curveSampleRate, curveBlockSize, error);
    if (hosted.instance == nullptr)
    {
        err << "mirl-host: " << error << "\n";
        return exitBadInput;
    }
    // A refused setting comes from the command line, hence a usage error and not the bad-input
    // code used for files.
    if (!applySettings(*hosted.instance, o.settings, error))
        return usageError(err, "curve", error);
    const auto values = readValues(*hosted.instance);
    std::vector<std::unique_ptr<ModeCurve>> curves;
    // Curves follow the mode index, which also fixes the drawing and legend order. All of them
    // share the same threshold, ratio, knee, makeup and range.
    for (int index = 0; index < modeCount; ++index)
        if (o.allModes || modeFromIndex(index) == values.mode)
            curves.push_back(std::make_unique<ModeCurve>(modeFromIndex(index), values));

    int code = writePng(paint(o, curves, values), file, error) ? exitOk : exitFailure;
    if (code == exitOk)
    {
        // The scope covers the commit alone and ends with this block. It is entered only once the
        // picture has been written.
        const CommitScope committing(true);
        code = exitCodeOf(file.commit(error));
    }
    if (code != exitOk)
    {
        err << "mirl-host: " << error << "\n";
        return code;
    }
    for (const auto& c : curves)
        out << describe(*c) << "\n";
    out << "Wrote " << o.target.getFullPathName() << "\n";
    return exitOk;
}
} // namespace mirl::host
