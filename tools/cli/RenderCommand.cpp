/*
 * Runs one render command line from its arguments to the printed summary. parseOptions fills a
 * RenderOptions record, the path checks and checkSettings then go over it, and only when they have
 * passed does the work start, through renderFile for a single render or runBatch for a batch.
 * Failures travel as a message in a string beside a bool or an exit code, and runRender prints
 * them to the error stream. Warnings about options are collected on the way and printed once the
 * run is accepted.
 */
#include "CommandTable.h"
#include "Commands.h"
#include "base/Paths.h"
#include "base/StopSignals.h"
#include "base/TextNumbers.h"
#include "batch/BatchRender.h"
#include "batch/RenderSummary.h"
#include "hosting/Presets.h"
#include "hosting/RenderJob.h"

#include <unistd.h>

namespace mirl::host
{
namespace
{
// These limits are spelled out again as text in the messages of applyOption and applyBatchOption,
// so a change here needs the same change there.
constexpr int maxBlock = 65536;
constexpr int minPlotSide = 200, maxPlotSide = 8000;

constexpr int maxJobs = 128;
constexpr double minCeilingDbtp = -30.0, maxCeilingDbtp = 0.0;

// In a single render, input and output are copies of the first two entries of batch.inputs. In a
// batch they stay empty files, and the paths come from batch.inputs and batch.outDir.
struct RenderOptions
{
    RenderSettings settings;
    juce::File input, output;
    BatchOptions batch;
    bool isBatch = false, json = false;
    juce::StringArray warnings;
};

// A relative path counts from the current folder; an absolute one comes back as it is, because
// getChildFile does not append absolute paths.
juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Applies one option with its value; on a bad value returns the message for it.
juce::String applyOption(const juce::String& option, const juce::String& value, RenderSettings& s)
{
    if (option == "--set")
        return parseSetting(value, s.settings) ? "" : "--set expects ID=VALUE, got '" + value + "'";
    if (option == "--format")
    {
        // Only the text is kept. The parse merely tests it here, so that a bad format is refused
        // along with the other options, and checkOutputName gets the text later.
        s.format = value;
        juce::String error;
        return parseFormatRequest(value, error) ? "" : error;
    }
    if (option == "--dither")
    {
        s.ditherGiven = true;
        return parseDitherRequest(value, s.dither)
                   ? ""
                   : "--dither expects off, tpdf or shaped, got '" + value + "'";
    }
    if (option == "--ceiling")
    {
        double db = 0.0;
        juce::String unit;
        // A bare number or one with the unit dBTP in any letter case passes, so "-1" and "-1dbtp"
        // both give -1. "-1dB" fails on its unit and "1" on the upper limit; -30 and 0 themselves
        // are allowed.
        if (!splitLeadingNumber(value, db, unit) || (unit.isNotEmpty() && !unit.equalsIgnoreCase("dBTP")) ||
            db < minCeilingDbtp || db > maxCeilingDbtp)
            return "--ceiling must be a true peak from -30 to 0 dBTP, got '" + value + "'";
        s.ceilingDbtp = db;
    }
    else if (option == "--sidechain")
        s.sidechain = resolve(value);
    else if (option == "--state")
        s.stateIn = resolve(value);
    else if (option == "--save-state")
        s.stateOut = resolve(value);
    else if (option == "--preset")
        s.preset = value;
    else if (option == "--bundle")
        s.bundle = resolve(value);
    else if (option == "--bpm" || option == "--time-signature")
        return applyTransportOption(option, value, s);
    else if (option == "--block" && !parseWholeNumber(value, 1, maxBlock, s.blockSize))
        return "--block must be a block size from 1 to 65536, got '" + value + "'";
    else if (option == "--plot")
        s.plot = resolve(value);
    else if ((option == "--plot-width" && !parseWholeNumber(value, minPlotSide, maxPlotSide, s.plotWidth)) ||
             (option == "--plot-height" && !parseWholeNumber(value, minPlotSide, maxPlotSide, s.plotHeight)))
        return option + " must be from 200 to 8000 pixels, got '" + value + "'";
    // An accepted --block, --plot-width or --plot-height ends here too: its condition is false
    // once the number has parsed, so the chain runs on without a match.
    return {};
}

// Called for --out-dir and --jobs alone, so whatever is not --out-dir is read as the job count.
// Either option makes the run a batch; parseOptions refuses --jobs without a folder once all
// options are in.
juce::String applyBatchOption(const juce::String& option, const juce::String& value, RenderOptions& o)
{
    o.isBatch = true;
    if (option == "--out-dir")
        o.batch.outDir = resolve(value);
    else if (!parseWholeNumber(value, 1, maxJobs, o.batch.jobs))
        return "--jobs must be from 1 to 128, got '" + value + "'";
    return {};
}

// Returns false with the message in error at the first problem. Rules between options wait until
// the loop has seen the whole command line, so the order in which options are typed does not
// matter to them.
bool parseOptions(const juce::StringArray& args, RenderOptions& o, juce::String& error)
{
    ParsedArguments parsed;
    if (!parseArguments(*findCommand("render"), args, parsed, error))
        return false;
    for (const auto& [option, value] : parsed.options)
    {
        if (option == "--float")
            o.settings.floatOutput = true;
        else if (option == "--no-metadata")
            o.settings.copyMetadata = false;
        else if (option == "--match-loudness")
            o.settings.matchLoudness = true;
        else if (option == "--overwrite")
            o.batch.overwrite = o.settings.overwrite = true;
        else if (option == "--json")
            o.json = true;
        else if (option == "--out-dir" || option == "--jobs")
            error = applyBatchOption(option, value, o);
        else
            error = applyOption(option, value, o.settings);
        if (error.isNotEmpty())
            return false;
    }
    const auto& positional = parsed.positional;
    // The missing folder is tested first, so the next message can name it. checkOneStartingState
    // sits in the chain as a condition: when it passes, the test is false and control moves on to
    // the count of files.
    if (o.isBatch && o.batch.outDir == juce::File())
        error = "--jobs renders into a folder given by --out-dir";
    else if (error.isEmpty() && o.isBatch && positional.isEmpty())
        error = "expected input files to render into " + o.batch.outDir.getFullPathName();
    else if (error.isEmpty() && o.isBatch &&
             (o.settings.plot != juce::File() || o.settings.stateOut != juce::File()))
        error = "--plot and --save-state take a single input and output";
    else if (error.isEmpty() && !checkOneStartingState(o.settings, error))
        return false;
    else if (error.isEmpty() && !o.isBatch && positional.size() != 2)
        error = "expected an input and an output file";
    if (error.isNotEmpty())
        return false;
    for (const auto& p : positional)
        o.batch.inputs.push_back(resolve(p));
    // The count check above has made sure of exactly two paths here, which is what makes both
    // indexes valid.
    if (!o.isBatch)
    {
        o.input = o.batch.inputs[0];
        o.output = o.batch.inputs[1];
    }
    if (o.settings.ceilingDbtp && !o.settings.matchLoudness)
        o.warnings.add(
            "--ceiling has no effect without --match-loudness, which it holds under that true peak");
    // The sizes are looked up by name because the stored width and height cannot tell a typed
    // value from a default one.
    if (o.settings.plot == juce::File())
        for (const char* size : {"--plot-width", "--plot-height"})
            if (parsed.has(size))
                o.warnings.add(juce::String(size) + " has no effect without --plot");
    o.warnings.addArray(repeatedSettingWarnings(o.settings.settings));
    return true;
}

// Without --overwrite a single render keeps every file that exists: the output, the picture, the state.
bool checkExisting(const RenderOptions& o, juce::String& error)
{
    // Past this line the run has no --overwrite, which is why checkOverwrite is given false below.
    // A batch is not tested for existing files here.
    if (o.batch.overwrite || o.isBatch)
        return true;
    for (const auto& f : {o.output, o.settings.plot, o.settings.stateOut})
        if (f != juce::File() && !checkOverwrite(f, false, error))
            return false;
    return true;
}

// No file the run reads may be written, no two outputs may be one file, and every output must be one
// the run can put in place.
bool checkPaths(const RenderOptions& o, juce::String& error)
{
    const auto& s = o.settings;
    std::vector<NamedPath> reads, writes;
    if (o.isBatch)
        for (const auto& in : o.batch.inputs)
        {
            reads.push_back({"an input", in});
            // The label carries the input's path, so a clash between two outputs can be traced to
            // the inputs behind them.
            writes.push_back({"the output of " + in.getFullPathName(), batchOutputFor(o.batch, in)});
        }
    else
    {
        reads.push_back({"the input", o.input});
        writes.push_back({"the output", o.output});
    }
    if (s.sidechain != juce::File())
        reads.push_back({"the sidechain", s.sidechain});
    for (const auto& f : startingStateFiles(s.stateIn, s.preset))
        reads.push_back(f);
    if (s.stateOut != juce::File())
        writes.push_back({"--save-state", s.stateOut});
    if (s.plot != juce::File())
        writes.push_back({"--plot", s.plot});
    if (!checkDistinct(reads, writes, error) || !checkOutsideBundle(s.bundle, writes, error))
        return false;
    // A folder the batch is yet to make holds nothing to replace, and making it is the batch's first step; an
    // existing file is only written with --overwrite (see checkExisting).
    for (const auto& w : writes)
    {
        const bool notWritten =
            (o.isBatch && !o.batch.outDir.isDirectory()) || (w.file.exists() && !o.batch.overwrite);
        if (!notWritten && !checkReplaceable(w.file, error))
            return false;
    }
    return true;
}

// Redraws a single line by starting each print with a carriage return, and prints only when the
// whole percent has changed. The destructor ends that line, so the object must be gone before
// other text goes to stderr.
class ProgressBar
{
public:
    explicit ProgressBar(bool show) : visible(show) {}
    // The fraction has to lie between 0 and 1, since both cell counts are cast to an unsigned
    // size.
    void update(double fraction)
    {
        const int percent = juce::roundToInt(fraction * 100.0);
        if (!visible || percent == shown)
            return;
        shown = percent;
        // The division rounds down: 50 percent fills 20 of the 40 cells and 99 percent fills 39,
        // so the bar is full only at 100.
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string((size_t)filled, '#').c_str(),
                     std::string((size_t)(width - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    ~ProgressBar()
    {
        if (visible && shown >= 0)
            std::fprintf(stderr, "\n");
    }

private:
    static constexpr int width = 40;
    bool visible;
    // -1 equals no percent in range, so a first update at 0 is still drawn, and the destructor can
    // tell that nothing was.
    int shown = -1;
};

int fail(std::ostream& err, const juce::String& message, int code = exitBadInput)
{
    err << "mirl-host: " << message << "\n";
    return code;
}
} // namespace

int runRender(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    catchStopSignals();
    RenderOptions o;
    juce::String error;
    if (!parseOptions(args, o, error))
        return usageError(err, "render", error);
    // Only a single render has an output name typed by the user to hold against the chosen format;
    // a batch gets its names from batchOutputFor.
    if ((!o.isBatch && !checkOutputName(o.output, {o.settings.format, o.settings.floatOutput}, error)) ||
        !checkPaths(o, error))
        return fail(err, error);
    if (o.settings.plot != juce::File() && !o.settings.plot.hasFileExtension("png"))
        return fail(err, "--plot writes a .png picture: " + o.settings.plot.getFullPathName());
    // Comes after checkPaths, so an output that is also the input is reported as that clash and
    // not merely as an existing file.
    if (!checkExisting(o, error))
        return fail(err, error);
    // Declared out here because a single render passes the same object to checkSettings and later
    // to renderFile. A batch passes nullptr.
    HostedPlugin checked;
    if (!checkSettings(o.settings, error, o.isBatch ? nullptr : &checked))
        return usageError(err, "render", error);
    for (const auto& warning : o.warnings)
        err << "mirl-host: warning: " << warning << "\n";

    if (o.isBatch)
    {
        o.batch.json = o.json;
        o.batch.warnings = o.warnings;
        return runBatch(o.settings, o.batch, out, err);
    }

    RenderReport report;
    int code = exitOk;
    {
        // The braces end the bar's line before any warning is printed. The bar shows only when
        // stderr is a terminal, so a redirected log gets no carriage returns.
        ProgressBar progress(isatty(STDERR_FILENO) != 0);
        code = renderFile(
            o.settings, o.input, o.output, report, error, true,
            [&progress](double fraction) { progress.update(fraction); }, nullptr, &checked);
    }
    // Printed before the exit code is looked at, so a failed render shows its warnings too.
    for (const auto& warning : report.warnings)
        err << "mirl-host: warning: " << warning << "\n";
    if (code != exitOk)
        return fail(err, error, code);

    auto summary = summarise(o.settings, o.input, o.output, report);
    auto warnings = o.warnings;
    warnings.addArray(summary.warnings);
    summary.warnings = warnings;
    // With --json stdout is kept for the document alone, so the readable summary moves to stderr.
    printSummary(summary, o.json ? err : out);
    if (report.clippedSamples > 0)
    {
        const auto clipping =
            clippingWarning(report, "the " + juce::String(report.output.bitsPerSample) + "-bit output");
        err << "mirl-host: warning: " << clipping << "\n";
        // Added after printSummary, so people see it once, from the line above, while the JSON
        // document still carries it.
        summary.warnings.add(clipping);
    }
    if (o.json)
        out << summaryJson(summary).dump(2) << "\n";
    return exitOk;
}
} // namespace mirl::host
