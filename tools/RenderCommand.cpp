/*
 * Turns the arguments of a render into settings, checks them, and runs one render or a batch.
 * parseOptions fills a RenderOptions; checkPaths then compares each planned output with the files
 * to be read and with the other outputs, before any audio work starts. runRender drives these
 * steps in that order, then hands over to runBatch when a batch option was given, or else calls
 * renderFile itself and prints the report. Errors travel as a string in which empty means success,
 * and fail prints the message and passes back the exit code.
 */
#include "BatchRender.h"
#include "Commands.h"
#include "Paths.h"
#include "Presets.h"
#include "RenderJob.h"
#include "StopSignals.h"
#include "TextNumbers.h"

#include <unistd.h>

namespace mirl::host
{
namespace
{
constexpr double minBpm = 10.0, maxBpm = 1000.0;
constexpr int maxMetre = 64, maxBlock = 65536;
constexpr int minPlotSide = 200, maxPlotSide = 8000;

constexpr int maxJobs = 128;

struct RenderOptions
{
    RenderSettings settings;
    juce::File input, output;
    BatchOptions batch;
    bool isBatch = false;
};

juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Both ends of the range are included and fractions such as 92.5 pass. `value` may already be
// changed when this returns false.
bool parseWhole(const juce::String& text, double lo, double hi, double& value)
{
    return parseNumber(text, value) && value >= lo && value <= hi;
}

// Digits only, so the sign, point and exponent that parseNumber takes are refused: "1e3" is a
// number but no block size. `value` is written only on success.
bool parseInteger(const juce::String& text, int lo, int hi, int& value)
{
    double number = 0.0;
    if (!text.containsOnly("0123456789") || !parseWhole(text, lo, hi, number))
        return false;
    value = (int)number;
    return true;
}

// "6/8" splits into two parts and passes; "6" gives one part and "6/8/4" three, and both are
// refused. The numerator may already be written when the denominator fails.
bool parseTimeSignature(const juce::String& text, int& numerator, int& denominator)
{
    juce::StringArray parts;
    parts.addTokens(text, "/", {});
    return parts.size() == 2 && parseInteger(parts[0], 1, maxMetre, numerator) &&
           parseInteger(parts[1], 1, maxMetre, denominator);
}

// Applies one option with its value; on a bad value returns the message for it.
juce::String applyOption(const juce::String& option, const juce::String& value, RenderSettings& s)
{
    // In the chain below, options with a range are parsed inside their condition: a good value is
    // stored, the condition turns false, and control falls through the remaining tests to the
    // empty return. Only a bad value enters the branch.
    if (option == "--set")
        return parseSetting(value, s.settings) ? "" : "--set expects ID=VALUE, got '" + value + "'";
    if (option == "--sidechain")
        s.sidechain = resolve(value);
    else if (option == "--state")
        s.stateIn = resolve(value);
    else if (option == "--save-state")
        s.stateOut = resolve(value);
    else if (option == "--preset")
        s.preset = value;
    else if (option == "--bundle")
        s.bundle = resolve(value);
    else if (option == "--bpm" && !parseWhole(value, minBpm, maxBpm, s.bpm))
        return "--bpm must be a tempo from 10 to 1000, got '" + value + "'";
    else if (option == "--time-signature" && !parseTimeSignature(value, s.numerator, s.denominator))
        return "--time-signature expects N/D such as 6/8, got '" + value + "'";
    else if (option == "--block" && !parseInteger(value, 1, maxBlock, s.blockSize))
        return "--block must be a block size from 1 to 65536, got '" + value + "'";
    else if (option == "--plot")
        s.plot = resolve(value);
    else if ((option == "--plot-width" && !parseInteger(value, minPlotSide, maxPlotSide, s.plotWidth)) ||
             (option == "--plot-height" && !parseInteger(value, minPlotSide, maxPlotSide, s.plotHeight)))
        return option + " must be from 200 to 8000 pixels, got '" + value + "'";
    return {};
}

// Either batch option alone makes the run a batch. parseOptions sends only --out-dir and --jobs
// here, so whatever is not --out-dir is taken as --jobs.
juce::String applyBatchOption(const juce::String& option, const juce::String& value, RenderOptions& o)
{
    o.isBatch = true;
    if (option == "--out-dir")
        o.batch.outDir = resolve(value);
    else if (!parseInteger(value, 1, maxJobs, o.batch.jobs))
        return "--jobs must be from 1 to 128, got '" + value + "'";
    return {};
}

// `error` must be empty on entry: the loop runs only while it is, and any text in it makes the
// result false.
bool parseOptions(const juce::StringArray& args, RenderOptions& o, juce::String& error)
{
    static const juce::StringArray batchOptions{"--out-dir", "--jobs"};
    static const juce::StringArray valueOptions{
        "--set",   "--sidechain", "--state",      "--save-state",  "--bundle", "--bpm", "--time-signature",
        "--block", "--plot",      "--plot-width", "--plot-height", "--preset"};
    juce::StringArray positional;
    for (int i = 0; i < args.size() && error.isEmpty(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--float")
            o.settings.floatOutput = true;
        else if (arg == "--overwrite")
            o.batch.overwrite = true;
        else if (!arg.startsWith("--"))
            positional.add(arg);
        else if (!valueOptions.contains(arg) && !batchOptions.contains(arg))
            error = "unknown option " + arg;
        else if (i + 1 >= args.size())
            error = arg + " needs a value";
        else if (batchOptions.contains(arg))
            error = applyBatchOption(arg, args[++i], o);
        else
            error = applyOption(arg, args[++i], o.settings);
    }
    // Checks that concern several options wait until all are read, since options may come in any
    // order. The first that applies gives the message.
    if (error.isEmpty() && o.isBatch && o.batch.outDir == juce::File())
        error = "--jobs renders into a folder given by --out-dir";
    else if (error.isEmpty() && o.isBatch && positional.isEmpty())
        error = "expected input files to render into " + o.batch.outDir.getFullPathName();
    else if (error.isEmpty() && o.isBatch &&
             (o.settings.plot != juce::File() || o.settings.stateOut != juce::File()))
        error = "--plot and --save-state take a single input and output";
    else if (error.isEmpty() && o.settings.preset.isNotEmpty() && o.settings.stateIn != juce::File())
        error = "--preset and --state each give the whole state: give one";
    else if (error.isEmpty() && !o.isBatch && positional.size() != 2)
        error = "expected an input and an output file";
    if (error.isNotEmpty())
        return false;
    for (const auto& p : positional)
        o.batch.inputs.push_back(resolve(p));
    // A single render borrows batch.inputs for its two positional arguments; the size check above
    // ensures that both exist.
    if (!o.isBatch)
    {
        o.input = o.batch.inputs[0];
        o.output = o.batch.inputs[1];
    }
    return true;
}

struct NamedPath
{
    const char* role;
    juce::File file;
};

// No file the run reads may be written, and no two outputs may be one file.
bool checkPaths(const RenderOptions& o, juce::String& error)
{
    const auto& s = o.settings;
    std::vector<NamedPath> reads, writes;
    if (o.isBatch)
        for (const auto& in : o.batch.inputs)
        {
            reads.push_back({"an input", in});
            writes.push_back({"an output", batchOutputFor(o.batch, in)});
        }
    else
    {
        reads.push_back({"the input", o.input});
        writes.push_back({"the output", o.output});
    }
    // A default juce::File stands for an option that was not given, here and in the checks that
    // follow.
    if (s.sidechain != juce::File())
        reads.push_back({"the sidechain", s.sidechain});
    if (s.stateIn != juce::File())
        reads.push_back({"the --state file", s.stateIn});
    // A preset counts as a file to protect only when presetFileFor finds a file for it.
    if (s.preset.isNotEmpty() && presetFileFor(s.preset) != juce::File())
        reads.push_back({"the --preset file", presetFileFor(s.preset)});
    if (s.stateOut != juce::File())
        writes.push_back({"--save-state", s.stateOut});
    if (s.plot != juce::File())
        writes.push_back({"--plot", s.plot});
    for (size_t w = 0; w < writes.size() && error.isEmpty(); ++w)
    {
        // Each output is held against every read, not just its own input, so in a batch one file's
        // output cannot replace another file's input.
        for (const auto& r : reads)
            if (error.isEmpty() && sameFile(writes[w].file, r.file))
                error = juce::String(writes[w].role) + " would overwrite " + r.role + ": " +
                        r.file.getFullPathName();
        // Starting at w + 1 takes each pair once: three outputs are compared as 0-1, 0-2 and 1-2.
        for (size_t other = w + 1; other < writes.size() && error.isEmpty(); ++other)
            if (sameFile(writes[w].file, writes[other].file))
                error = juce::String(writes[w].role) + " and " + writes[other].role +
                        " are the same file: " + writes[w].file.getFullPathName();
    }
    return error.isEmpty();
}

// Redraws one line on stderr in place, each time starting with a carriage return. The line stays
// open until the destructor ends it, so the bar must be destroyed before other text is printed.
class ProgressBar
{
public:
    explicit ProgressBar(bool show) : visible(show) {}
    void update(double fraction)
    {
        const int percent = juce::roundToInt(fraction * 100.0);
        // Renders may report far more often than the whole percentage changes; repeats are dropped
        // here.
        if (!visible || percent == shown)
            return;
        shown = percent;
        // Rounds down: a fraction of 0.126 shows as 13%, and 13 * 40 / 100 fills 5 of the 40
        // places.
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
    // -1 differs from every percentage from 0 up, so 0% is drawn, and it tells the destructor that
    // no line needs ending.
    int shown = -1;
};

// Silence would be minus infinity, so -120 is the floor: a gain of 0 prints as -120.0 dBFS, 0.5 as
// -6.0 dBFS.
juce::String dbfs(double gain)
{
    return juce::String(juce::Decibels::gainToDecibels(gain, -120.0), 1) + " dBFS";
}

juce::String describe(const Levels& l)
{
    return "peak " + dbfs(l.peak) + ", RMS " + dbfs(l.rms());
}

void printReport(const RenderOptions& o, const RenderReport& r, std::ostream& out)
{
    const auto& f = r.output;
    // The cast keeps the division fractional: 72000 frames at 48000 Hz print as 1.50 s.
    out << "Rendered " << o.input.getFileName() << " -> " << o.output.getFullPathName() << " ("
        << juce::String((double)r.frames / f.sampleRate, 2) << " s, " << f.numChannels << " ch, "
        << f.sampleRate << " Hz, " << f.bitsPerSample << "-bit" << (f.floatingPoint ? " float" : "") << ")\n"
        << "Latency:        " << r.latency << " samples (compensated)\n";
    if (r.metered)
        out << "Gain reduction: mean " << juce::String(r.meanReductionDb, 2) << " dB, max "
            << juce::String(r.maxReductionDb, 2) << " dB\n";
    out << "Input:          " << describe(r.inputLevels) << "\n"
        << "Output:         " << describe(r.outputLevels) << "\n";
}

// Returns the code it was given, so a caller can report and leave in one statement.
int fail(std::ostream& err, const juce::String& message, int code = exitBadInput)
{
    err << "mirl-host: " << message << "\n";
    return code;
}
} // namespace

int runRender(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    // Handlers go in before any output can be started, so an interrupted run can remove its
    // partial files.
    catchStopSignals();
    RenderOptions o;
    juce::String error;
    if (!parseOptions(args, o, error))
        return fail(err, error + " (mirl-host --help shows the options)");
    // Only a single render has an output name typed by the user; batch names come from
    // batchOutputFor. The path check covers both kinds.
    if ((!o.isBatch && !checkWavName(o.output, error)) || !checkPaths(o, error))
        return fail(err, error);
    if (o.settings.plot != juce::File() && !o.settings.plot.hasFileExtension("png"))
        return fail(err, "--plot writes a .png picture: " + o.settings.plot.getFullPathName());

    if (o.isBatch)
        return runBatch(o.settings, o.batch, out, err);

    RenderReport report;
    int code = exitOk;
    {
        // The block ends the bar's life before the warnings below, which would otherwise run on
        // from its line. The bar is hidden when stderr is not a terminal, keeping carriage returns
        // out of logs.
        ProgressBar progress(isatty(STDERR_FILENO) != 0);
        code = renderFile(o.settings, o.input, o.output, report, error, true,
                          [&progress](double fraction) { progress.update(fraction); });
    }
    // Warnings come before the code is tested, so a failed render shows those it gathered too.
    for (const auto& warning : report.warnings)
        err << "mirl-host: warning: " << warning << "\n";
    if (code != exitOk)
        return fail(err, error, code);

    // The report goes to `out` and warnings to `err`, so redirecting one leaves the other
    // readable.
    printReport(o, report, out);
    if (report.clippedSamples > 0)
        err << "mirl-host: warning: "
            << clippingWarning(report, "the " + juce::String(report.output.bitsPerSample) + "-bit output")
            << "\n";
    return exitOk;
}
} // namespace mirl::host
