/*
 * Handles two subcommands on state files: show restores a file into the plug-in and lists the
 * parameter values, and make writes out a state built from an optional preset and settings. For
 * show, valuesIn reads both the file's document and the one the plug-in gives back after
 * restoring, and notesOn compares the two. For make, the pending file is created before the
 * plug-in is loaded and committed only after its bytes are written. Values and results go to the
 * output stream, notes and errors to the error stream.
 */
#include "CommandTable.h"
#include "Commands.h"
#include "NumberText.h"
#include "base/Paths.h"
#include "base/PendingFile.h"
#include "base/StopSignals.h"
#include "base/TextNumbers.h"
#include "hosting/ParameterText.h"
#include "hosting/Presets.h"
#include "hosting/StateFiles.h"

namespace mirl::host
{
namespace
{
constexpr double stateSampleRate = 48000.0;
constexpr int stateBlockSize = 512;
constexpr int maxTextLength = 64;
// Also bounds the number of texts textFor tries for a parameter.
constexpr int maxDecimals = 6;

int fail(std::ostream& err, const juce::String& message, int code = exitBadInput)
{
    err << "mirl-host: " << message << "\n";
    return code;
}

// For command lines that do not fit the syntax; fail reports those that do but cannot be carried
// out.
int failWithUsage(std::ostream& err, const juce::String& message)
{
    return usageError(err, "state", message);
}

juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// The parameters' values in their own units, by ID, as a state document holds them.
std::map<juce::String, double> valuesIn(const juce::XmlElement& document)
{
    std::map<juce::String, double> values;
    // emplace keeps the first value when an ID appears twice.
    for (const auto* element : document.getChildWithTagNameIterator("PARAM"))
        values.emplace(element->getStringAttribute("id"),
                       numberFromText(element->getStringAttribute("value")));
    return values;
}

// Drops needless zeros: "2.500000" becomes "2.5" and "10.000000" becomes "10". The test for a
// point protects whole numbers, as "100" would otherwise shrink to "1". A tiny negative value that
// rounds to "-0.000000" ends as "-0" and is returned as "0".
juce::String plainNumber(double value, int decimals = maxDecimals)
{
    auto text = juce::String(value, decimals);
    if (text.containsChar('.'))
        text = text.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    return text == "-0" ? juce::String("0") : text;
}

// The parameter's value as --set takes it: its own text when that reads back as the same value, else the
// number in the text's unit with the fewest digits that do ("3.14159 ms" where the text says 3.14 ms).
juce::String textFor(juce::AudioProcessorParameter& p, const juce::String& id, double unitValue)
{
    const float value = p.getValue();
    const auto shown = p.getText(value, maxTextLength);
    double number = 0.0;
    juce::String unit;
    splitLeadingNumber(shown, number, unit);
    // The value is in milliseconds even where the text shows microseconds, so it is scaled to
    // match: 0.25 is written as 250.
    const bool micro = unit == juce::String::fromUTF8("\xc2\xb5s");
    // The plug-in's own text goes first, then rising numbers of decimals, so the first match in
    // the loop below is also the shortest number. For 3.14159 the tries are 3.1, 3.14, 3.142,
    // 3.1416 and 3.14159.
    juce::StringArray candidates{shown};
    for (int decimals = 1; decimals <= maxDecimals; ++decimals)
    {
        const auto precise = plainNumber(micro ? unitValue * 1000.0 : unitValue, decimals);
        candidates.add(unit.isEmpty() ? precise : precise + " " + unit);
    }
    const auto facts = factsOf(p, id);
    for (const auto& candidate : candidates)
    {
        // The comparison is exact: a text counts only if it leads back to the very same normalised
        // float.
        float normalised = 0.0f;
        juce::String error;
        if (normalisedForText(p, facts, candidate, normalised, error) && normalised == value)
            return candidate;
    }
    // Nothing read back exactly, so the text with the most decimals has to do.
    return candidates[candidates.size() - 1];
}

// Collects remarks for the reader; none of them affects the exit code. The file must come from a
// successful loadStateFile, since its document is dereferenced.
juce::StringArray notesOn(const StateFile& file, const std::map<juce::String, double>& restored,
                          const ParameterIds& ids)
{
    juce::StringArray notes;
    if (file.stateVersion < 3)
        notes.add("an older state (format version " + juce::String(file.stateVersion) +
                  "): the plug-in brings it up to date as it restores it");
    const auto held = valuesIn(*file.document);
    for (const auto& [id, value] : held)
        if (ids.find(id) == nullptr)
            notes.add("the state carries a value for '" + id + "', which is no parameter of the plug-in");
    for (const auto& id : ids.allIds())
    {
        // The tolerance for a changed value grows with it above 1 and is fixed below: 20000 may
        // differ by 0.02, and 0.5 by 0.000001, before a note is made.
        const auto inFile = held.find(id);
        const auto now = restored.find(id);
        if (inFile == held.end())
            notes.add("the state holds no value for " + id + "; shown is the default the plug-in restores");
        else if (now != restored.end() &&
                 std::abs(now->second - inFile->second) > 1e-6 * std::max(1.0, std::abs(inFile->second)))
            notes.add("the state holds " + plainNumber(inFile->second) + " for " + id +
                      ", which the plug-in restores as " + plainNumber(now->second));
    }
    return notes;
}

int showState(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    juce::String bundle, error;
    // The option is recognised only behind the file, as in "show FILE --bundle PATH".
    if (args.size() == 3 && args[1] == "--bundle")
        bundle = args[2];
    else if (args.size() != 1)
        return failWithUsage(err, "state show expects one file");
    const auto file = resolve(args[0]);
    StateFile state;
    if (!loadStateFile(file, state, error))
        return fail(err, "refused: " + error);

    auto hosted = loadBundle(bundle.isEmpty() ? defaultBundle() : resolve(bundle), stateSampleRate,
                             stateBlockSize, error);
    if (hosted.instance == nullptr)
        return fail(err, error);
    auto& plugin = *hosted.instance;
    restoreState(plugin, state);
    const auto restoredDocument = pluginStateXml(plugin);
    if (restoredDocument == nullptr)
        return fail(err, "the plug-in gave no state back after restoring " + file.getFileName(), exitFailure);
    const auto restored = valuesIn(*restoredDocument);
    const ParameterIds ids(plugin);

    out << "# " << file.getFileName() << ": " << state.kind;
    if (state.presetVersion > 0)
        out << " (format version " << state.presetVersion << ")";
    out << "\n# state format version " << state.stateVersion << "\n";
    // textFor reads the parameter's current value from the plug-in, so the state must have been
    // restored by now; the restored document supplies the same value in its own unit.
    for (const auto& id : ids.allIds())
    {
        const auto value = restored.find(id);
        out << id << " = " << textFor(*ids.find(id), id, value != restored.end() ? value->second : 0.0)
            << "\n";
    }
    for (const auto& note : notesOn(state, restored, ids))
        err << "mirl-host: note: " << note << "\n";
    return exitOk;
}

struct MakeOptions
{
    juce::File target, bundle = defaultBundle();
    juce::String preset;
    std::vector<Setting> settings;
    bool overwrite = false;
};

// Stops at the first error. An unknown option is tested for before a missing value, so one at the
// end of the line is reported as unknown.
bool parseMake(const juce::StringArray& args, MakeOptions& o, juce::String& error)
{
    juce::StringArray positional;
    for (int i = 0; i < args.size() && error.isEmpty(); ++i)
    {
        // arg stays on the option's name while ++i steps to its value, so the value is never
        // looked at as an option, even if it starts with two dashes.
        const auto& arg = args[i];
        if (!arg.startsWith("--"))
            positional.add(arg);
        else if (arg == "--overwrite")
            o.overwrite = true;
        else if (arg != "--preset" && arg != "--set" && arg != "--bundle")
            error = "unknown option " + arg;
        else if (i + 1 >= args.size())
            error = arg + " needs a value";
        else if (arg == "--preset")
            o.preset = args[++i];
        else if (arg == "--bundle")
            o.bundle = resolve(args[++i]);
        else if (!parseSetting(args[++i], o.settings))
            error = "--set expects ID=VALUE, got '" + args[i] + "'";
    }
    if (error.isEmpty() && positional.size() != 1)
        error = "state make expects one output file";
    if (error.isNotEmpty())
        return false;
    o.target = resolve(positional[0]);
    return true;
}

int makeState(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    catchStopSignals();
    MakeOptions o;
    juce::String error;
    if (!parseMake(args, o, error))
        return failWithUsage(err, error);
    PendingFile file;
    // The preset is the only starting state make accepts, so the state file argument is empty. The
    // target is checked and created before the plug-in is loaded, so a bad path fails early.
    if (!checkOutputs(startingStateFiles({}, o.preset), {{"the output", o.target}}, o.bundle, o.overwrite,
                      error) ||
        !file.create(o.target, o.overwrite, error))
        return fail(err, error);
    auto hosted = loadBundle(o.bundle, stateSampleRate, stateBlockSize, error);
    // The preset goes in before the settings, so a --set value wins over the preset's. Each step
    // runs only if the one before it succeeded.
    if (hosted.instance == nullptr ||
        (o.preset.isNotEmpty() && !applyPreset(*hosted.instance, o.preset, error)) ||
        !applySettings(*hosted.instance, o.settings, error))
        return fail(err, error);
    juce::MemoryBlock bytes;
    if (!stateFileBytes(*hosted.instance, o.target, bytes, error))
        return fail(err, error);
    if (!file.write(bytes.getData(), bytes.getSize(), error) || !file.finish(error))
        return fail(err, error, exitFailure);
    {
        const CommitScope committing(true);
        if (const int code = exitCodeOf(file.commit(error)); code != exitOk)
            return fail(err, error, code);
    }
    // The kind reported here is judged from the target's file name.
    out << "Wrote " << o.target.getFullPathName() << " ("
        << (isVst3PresetName(o.target) ? "VST3 preset" : "host state") << ")\n";
    return exitOk;
}
} // namespace

int runState(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    // The subcommand's word is cut off, so both functions see their own arguments from index 0.
    // With no arguments args[0] is an empty string, which StringArray returns for an index out of
    // range, and the usage error follows.
    if (args[0] == "show")
        return showState(juce::StringArray(args.begin() + 1, args.size() - 1), out, err);
    if (args[0] == "make")
        return makeState(juce::StringArray(args.begin() + 1, args.size() - 1), out, err);
    return failWithUsage(err, "state expects show or make");
}
} // namespace mirl::host
