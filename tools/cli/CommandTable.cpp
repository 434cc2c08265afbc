/*
 * Holds the commands and options of mirl-host as data, and the code that parses a command line and
 * prints help from that data. A command's entry carries its texts, its options and the function
 * that runs it, so the parser and the help cannot disagree about which options exist.
 * parseArguments looks up each word in the entry's options and sorts it into positional words or
 * options; checking the values is left to the command. Help goes to the output stream, while a
 * wrong request goes through usageError, which writes to the error stream and returns the exit
 * code.
 */
#include "CommandTable.h"

#include "Commands.h"
#include "hosting/HostedPlugin.h"

namespace mirl::host
{
namespace
{
// The column where the meanings of options and arguments start, and the indent of their wrapped
// lines.
constexpr int optionColumn = 28;
// Width that command names are padded to. The longest names now have 8 letters; one of 12 or more
// would run straight into its summary.
constexpr int commandColumn = 12;
// Loading the plug-in takes a rate and a block size even though runVersion plays no audio and
// reads only its description.
constexpr double versionSampleRate = 48000.0;
constexpr int versionBlockSize = 512;

// The options named from here on are copied into the entries of several commands, so a change of
// wording reaches each of them. They must stay above the table that uses them. Where a command
// needs other words for the same option, as render does for --overwrite, its entry spells the
// option out instead.
const OptionSpec setOption{"--set", "ID=VALUE",
                           "sets a parameter, in the plug-in's own text or as a number with a unit; "
                           "repeatable ('mirl-host params' lists every ID and the forms it takes)",
                           "the plug-in's defaults", "--set threshold=-24 --set attack=\"2 ms\""};
const OptionSpec stateOption{"--state", "FILE",
                             "loads a state saved by --save-state before the --set values; an unusable "
                             "state is ignored with a warning, a damaged .vstpreset refused",
                             "the default state", "--state take1.bin"};
const OptionSpec presetOption{"--preset", "NAME|FILE",
                              "starts from a factory preset ('mirl-host presets' lists them; any case) or a "
                              "preset file: a .vstpreset, a saved state or a preset as text, as 'state show' "
                              "prints one; the --set values apply on top",
                              "the default state", "--preset \"Drum Bus Glue\""};
const OptionSpec bundleOption{"--bundle", "BUNDLE", "the VST3 bundle to load", "the bundle this build made",
                              "--bundle \"$HOME/.vst3/Mirl Compressor.vst3\""};
const OptionSpec sidechainOption{"--sidechain", "KEY.wav",
                                 "feeds KEY.wav (at the input's rate) to the sidechain bus; the plug-in "
                                 "listens to it only with --set extkey=On",
                                 "no sidechain", "--sidechain kick.wav --set extkey=On"};
const OptionSpec bpmOption{
    "--bpm", "BPM", "the host's tempo, 10 to 1000; the ducker (--set duck=On) follows it", "120", "--bpm 96"};
const OptionSpec metreOption{"--time-signature", "N/D", "the host's time signature, each part 1 to 64", "4/4",
                             "--time-signature 6/8"};
// A nullptr value makes this a switch: the parser stores it with an empty value and leaves the
// next word alone.
const OptionSpec overwriteOption{"--overwrite", nullptr, "lets the run replace the output when it exists",
                                 "an existing output is kept", "--overwrite"};
const OptionSpec jsonOption{"--json", nullptr,
                            "prints the result as one JSON document on stdout; the lines for people go "
                            "to stderr",
                            "lines for people on stdout", "--json"};

// Each entry gives name, summary, usage lines, arguments, options, notes and the function to run,
// in that order. The ranges and defaults in the texts are only words: parseArguments does not
// enforce them, so they must be kept in step with the command's own checks. Meanings and defaults
// carry no final full stop, because printOption joins them with its own. The vectors are filled
// during static initialisation, so initialisers in other source files must not rely on the table.
const std::vector<CommandSpec> table{
    {"info",
     "prints what a host sees: identity, buses, latency, tail and the parameters with their ranges",
     {"info [BUNDLE]"},
     {{"BUNDLE", "the VST3 bundle to load (default: the bundle this build made)"}},
     {},
     "",
     runInfo},
    {"params",
     "lists every parameter: ID, name, range or choices, default, unit and the forms --set takes",
     {"params [--bundle BUNDLE] [--json]"},
     {},
     {bundleOption,
      {"--json", nullptr, "prints the list as one JSON document for scripts", "a table", "--json"}},
     "Every fact comes from the loaded plug-in, as --set reads its values. A choice takes its names in any "
     "case, the factors its names speak in (1x, 2x, 4x) and, only where no name holds a digit, its number "
     "counted from 0 (mode=2 is FET; oversampling=2 is refused, as it could mean 2x). A continuous value "
     "takes the plug-in's own texts and a number with a unit of its quantity: s, ms, us, \xc2\xb5s; Hz, "
     "kHz; dB (and dBFS for a level against full scale); %; 4 or 4:1 for a ratio. A bare number is read in "
     "the unit the plug-in shows.",
     runParams},
    {"render",
     "runs audio files through the plug-in offline, as a DAW's bounce does",
     {"render IN.wav OUT.wav [options]", "render IN.wav... --out-dir DIR [options]"},
     {{"IN.wav", "the audio to run through the plug-in (WAV, RF64, Wave64, AIFF, CAF, FLAC, Ogg, MP3); many "
                 "with --out-dir"},
      {"OUT.wav", "the result, latency-compensated, in the input's rate and channels and in the kind of "
                  "file its name gives (.wav, .rf64, .w64, .aiff, .caf, .flac)"}},
     {setOption,
      sidechainOption,
      bpmOption,
      metreOption,
      {"--block", "N", "the host's block size, 1 to 65536", "512", "--block 64"},
      stateOption,
      presetOption,
      {"--save-state", "FILE",
       "writes the plug-in's state after the render: a VST3 preset when FILE ends in .vstpreset",
       "no state written", "--save-state take1.vstpreset"},
      {"--float", nullptr, "writes 32-bit float, so peaks above 0 dBFS survive", "the input's sample format",
       "--float"},
      {"--format", "FORMAT",
       "the output's container (wav, rf64, w64, aiff, caf, flac), encoding (int8, int16, int24, int32, "
       "float, double, ulaw, alaw) or both as flac:int16",
       "the container the output's name gives, in the input's encoding where it holds it", "--format int16"},
      {"--no-metadata", nullptr,
       "writes no tags: without it the output carries the input's string tags, broadcast info (bext), "
       "cue and loop points where its container holds them, and names mirl-host as its software",
       "the input's tags are copied", "--no-metadata"},
      {"--dither", "off|tpdf|shaped",
       "the dither added before rounding to integer steps: TPDF, noise-shaped TPDF, or none; the same "
       "noise every run, and none where a sample is already on a step",
       "tpdf at 16 bits and below, off above", "--dither shaped"},
      {"--match-loudness", nullptr,
       "renders twice or more, setting makeup so that the output's integrated loudness is the input's; "
       "the summary names the makeup chosen",
       "makeup as set", "--match-loudness"},
      {"--ceiling", "DBTP",
       "keeps --match-loudness under this true peak, -30 to 0 dBTP, matching as near as it can below it",
       "no ceiling", "--ceiling -1"},
      bundleOption,
      {"--plot", "OUT.png", "also draws the render over time: levels, gain reduction and settings",
       "no picture", "--plot render.png"},
      {"--plot-width", "PX", "the width of the --plot picture, 200 to 8000", "1200", "--plot-width 1600"},
      {"--plot-height", "PX", "the height of the --plot picture, 200 to 8000", "600", "--plot-height 400"},
      {"--out-dir", "DIR", "renders every input into DIR under its own file name", "a single render",
       "--out-dir rendered"},
      {"--jobs", "N", "files rendered at once with --out-dir, 1 to 128", "one per core", "--jobs 4"},
      {"--overwrite", nullptr, "lets the run replace files that exist: the outputs, --plot and --save-state",
       "existing files are kept", "--overwrite"},
      jsonOption},
     "An existing file is never replaced without --overwrite: a single render refuses before any work, a "
     "batch reports the file and renders the rest. A run that fails or is stopped never replaces an "
     "existing file, --overwrite or not.",
     runRender},
    {"generate",
     "writes the demo and test signals as 24-bit audio, in the kind of file the name gives",
     {"generate drums|sine OUT.wav [options]"},
     {{"drums|sine", "drums: a 120 BPM bar of kick, snare and hats; sine: a steady tone"},
      {"OUT.wav", "the file to write"}},
     {{"--seconds", "S", "the length, above 0 and at most 14400", "4", "--seconds 30"},
      {"--rate", "HZ", "the sample rate, 8000 to 384000", "48000", "--rate 44100"},
      {"--channels", "1|2", "mono or stereo", "2", "--channels 1"},
      {"--freq", "HZ", "the sine's frequency, below half the rate (sine only)", "1000", "--freq 440"},
      {"--level", "DBFS", "the sine's peak level, at most +24 dBFS; above 0 dBFS the file clips (sine only)",
       "-6", "--level -12"},
      overwriteOption},
     "",
     runGenerate},
    {"curve",
     "draws the static curves the engine runs for the settings into a PNG",
     {"curve OUT.png [options]"},
     {{"OUT.png", "the picture to write"}},
     {setOption,
      {"--mode", "NAME|all", "draws the curve of this mode, or of all five", "the mode the settings give",
       "--mode all"},
      {"--width", "PX", "the picture's width, 300 to 8000", "1200", "--width 1600"},
      {"--height", "PX", "the picture's height, 300 to 8000", "560", "--height 800"},
      bundleOption,
      overwriteOption},
     "",
     runCurve},
    {"snapshot",
     "draws the plug-in's own editor into a PNG, without a window or a display",
     {"snapshot OUT.png [options]"},
     {{"OUT.png", "the picture to write"}},
     {{"--width", "W", "the window width, 804 to 2144", "1072", "--width 2144"},
      {"--scale", "S", "physical pixels per window pixel, 0.5 to 4", "1", "--scale 2"},
      {"--drawer", "off|sidechain|duck", "opens the drawer on a page, or closes it", "as the state saved it",
       "--drawer duck"},
      {"--page", "main|setup", "the display's page", "main", "--page setup"},
      setOption,
      stateOption,
      presetOption,
      {"--input", "IN.wav",
       "first plays IN.wav through the plug-in with the editor open, so the meters and key trace show it",
       "nothing plays", "--input drums.wav"},
      sidechainOption,
      bpmOption,
      metreOption,
      bundleOption,
      overwriteOption},
     "--sidechain, --bpm and --time-signature act on the audio --input plays.",
     runSnapshot},
    {"presets",
     "lists the factory presets, one line each: name, mode, reduction on its material, purpose",
     {"presets"},
     {},
     {},
     "The presets' files are made by the build into build/presets/Tolvane/Mirl Compressor/, and "
     "scripts/run installs them into ~/.vst3/presets/Tolvane/Mirl Compressor/, where VST3 hosts look.",
     runPresets},
    {"state",
     "shows a saved state or .vstpreset as text, or makes one from a preset and --set values",
     {"state show FILE [--bundle BUNDLE]",
      "state make OUT [--preset NAME|FILE] [--set ID=VALUE]... [options]"},
     {{"show FILE", "prints every parameter of FILE as --set takes it, and its format versions"},
      {"make OUT", "writes a VST3 preset when OUT ends in .vstpreset, else a host state"}},
     {presetOption,
      setOption,
      {"--overwrite", nullptr, "lets state make replace OUT when it exists", "an existing OUT is kept",
       "--overwrite"},
      bundleOption},
     "A damaged file, or one of another plug-in, is refused with what is wrong. Values the plug-in changes "
     "as it restores them (out of range, missing, from an older format) are noted on stderr. A listing of "
     "state show is a preset as text: state make OUT --preset LISTING writes it back.",
     runState},
    {"help",
     "prints the commands, or one command's usage and options",
     {"help [COMMAND]"},
     {{"COMMAND", "the command to describe"}},
     {},
     "",
     runHelp},
};

// These entries are for printing. parseArguments does not consult them: it recognises --help and
// -h itself and would refuse --version as unknown to the command. Their empty default makes
// printOption leave out the "Default" part.
const std::vector<OptionSpec> global{
    {"--help", nullptr, "lists the commands; -h is the same, and 'COMMAND --help' describes one command", "",
     "mirl-host render --help"},
    {"--version", nullptr, "prints the version of mirl-host and of the plug-in it loads", "",
     "mirl-host --version"},
};

// The table's texts may hold UTF-8 beyond ASCII, as the notes of params do, and juce::String's
// plain constructor from const char* expects ASCII.
juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

juce::String optionLabel(const OptionSpec& o)
{
    // Gives "--set ID=VALUE" for an option with a value and just "--json" for a switch.
    return juce::String(o.name) + (o.value != nullptr ? " " + juce::String(o.value) : juce::String());
}

// Breaks a text into lines that fit after an indent; the first line continues what stands before it.
void printWrapped(std::ostream& out, const juce::String& text, int indent, bool indentFirst)
{
    // Total line width, indent included: at an indent of 28 there are 76 characters left for text.
    // Lengths are counted in characters, not bytes, so a UTF-8 symbol takes one place.
    constexpr int width = 104;
    juce::StringArray words;
    words.addTokens(text, " ", {});
    juce::String line;
    bool first = true;
    // Writes the collected line and empties it. The indent is left out only for the very first
    // line, and only when the caller has already moved the cursor to the right column.
    const auto flush = [&]
    {
        out << (first && !indentFirst ? juce::String() : juce::String::repeatedString(" ", indent)) << line
            << "\n";
        first = false;
        line.clear();
    };
    for (const auto& w : words)
    {
        // The 1 is the space before the word. With room for 76, a line of 70 still takes a word of
        // 5 but not one of 6. An empty line is never flushed, so a word too long for the width
        // gets a line to itself and sticks out, unbroken.
        if (line.isNotEmpty() && line.length() + 1 + w.length() > width - indent)
            flush();
        line += (line.isEmpty() ? "" : " ") + w;
    }
    // The last words have no successor to push them out. An empty text prints nothing, not even a
    // line break.
    if (line.isNotEmpty())
        flush();
}

void printOption(std::ostream& out, const OptionSpec& o)
{
    const auto label = "  " + optionLabel(o);
    out << label.paddedRight(' ', optionColumn);
    // A label that fills the column leaves no gap, so the meaning starts on the next line.
    // "--drawer off|sidechain|duck" with its two leading spaces is 29 characters and goes this
    // way; "--set ID=VALUE" makes 16 and is padded to 28.
    if (label.length() >= optionColumn)
        out << "\n" << juce::String::repeatedString(" ", optionColumn);
    juce::String detail = utf8(o.meaning);
    if (juce::String(o.defaultText).isNotEmpty())
        detail += ". Default: " + utf8(o.defaultText);
    detail += ". Example: " + utf8(o.example);
    // The cursor already stands at the column, after the padded label or the fresh indent, so the
    // first line must not be indented again.
    printWrapped(out, detail, optionColumn, false);
}
} // namespace

const std::vector<CommandSpec>& commandTable()
{
    return table;
}

const std::vector<OptionSpec>& globalOptions()
{
    return global;
}

// Matches the whole name and its case. The result points into the constant table, so it stays
// valid while the program runs; an unknown name gives nullptr.
const CommandSpec* findCommand(const juce::String& name)
{
    for (const auto& c : table)
        if (name == c.name)
            return &c;
    return nullptr;
}

// The pointer refers into the given command and must not outlive it. Only the exact word matches,
// so "--set=x" is not found as --set.
const OptionSpec* findOption(const CommandSpec& command, const juce::String& name)
{
    for (const auto& o : command.options)
        if (name == o.name)
            return &o;
    return nullptr;
}

// The name includes its dashes, as in has("--json"), since the parser stores the word as it was
// typed.
bool ParsedArguments::has(const char* option) const
{
    return std::any_of(options.begin(), options.end(),
                       [option](const GivenOption& o) { return o.name == option; });
}

// Both results are added to, not reset: pass a fresh ParsedArguments and an empty error, or an old
// message makes a good command line fail. "in.wav --set attack=5 --json" gives one positional word
// and two options, the second with an empty value. Repeated options are all kept in order, so what
// a repeat means is up to the command.
bool parseArguments(const CommandSpec& command, const juce::StringArray& args, ParsedArguments& parsed,
                    juce::String& error)
{
    // An error does not end the loop. The first message is kept and reading goes on, so a --help
    // after a bad option still sets helpAsked; a caller that wants help to win has to look at that
    // flag even when the result is false.
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto* option = findOption(command, arg);
        // Tested before the table, so --help works for each command without being listed among its
        // options.
        if (arg == "--help" || arg == "-h")
            parsed.helpAsked = true;
        else if (option != nullptr && option->value != nullptr && i + 1 >= args.size())
            error = error.isEmpty() ? arg + " needs a value (" + option->value + ")" : error;
        else if (option != nullptr)
            parsed.options.push_back({arg, option->value != nullptr ? args[++i] : juce::String()});
        else if (arg.startsWith("--") ||
                 (arg.length() > 1 && arg[0] == '-' && !juce::CharacterFunctions::isDigit(arg[1])))
            error = error.isEmpty() ? "unknown option " + arg + " for " + command.name : error;
        else
            parsed.positional.add(arg);
    }
    return error.isEmpty();
}

// The commands and options come from the tables, but the exit codes are written out in words and
// must be kept in step with exitOk, exitFailure and exitBadInput.
void printOverview(std::ostream& out)
{
    out << "mirl-host: hosts the Mirl Compressor VST3 from the command line, as a DAW does\n\n"
        << "usage: mirl-host COMMAND [ARGUMENTS] [OPTIONS]\n"
        << "       mirl-host help COMMAND   (or: mirl-host COMMAND --help)\n\n"
        << "commands:\n";
    for (const auto& c : table)
        out << "  " << juce::String(c.name).paddedRight(' ', commandColumn) << c.summary << "\n";
    out << "\noptions:\n";
    for (const auto& o : global)
        printOption(out, o);
    out << "\nexit codes: 0 done; 1 the work failed (a full disk, a stop signal); 2 the request was wrong "
           "and "
           "nothing was done\n";
}

void printCommandHelp(const CommandSpec& c, std::ostream& out)
{
    out << "mirl-host " << c.name << ": " << c.summary << "\n\n";
    // Both prefixes are seven characters wide, so further usage forms line up under the first.
    for (size_t i = 0; i < c.usage.size(); ++i)
        out << (i == 0 ? "usage: " : "       ") << "mirl-host " << c.usage[i] << "\n";
    if (!c.arguments.empty())
    {
        out << "\narguments:\n";
        // The two leading spaces are taken off the padding so that the meanings start in the same
        // column as those of the options. They are printed in one piece, without wrapping.
        for (const auto& a : c.arguments)
            out << "  " << juce::String(a.name).paddedRight(' ', optionColumn - 2) << utf8(a.meaning) << "\n";
    }
    if (!c.options.empty())
    {
        out << "\noptions:\n";
        for (const auto& o : c.options)
            printOption(out, o);
    }
    if (juce::String(c.notes).isNotEmpty())
    {
        out << "\n";
        // With no indent the notes may use the full width.
        printWrapped(out, utf8(c.notes), 0, true);
    }
}

// An empty command points to the general list, for errors where no known command was named.
juce::String helpLine(const juce::String& command)
{
    return command.isEmpty() ? "mirl-host: 'mirl-host help' lists the commands"
                             : "mirl-host: 'mirl-host help " + command + "' shows its usage and every option";
}

// Returning the code lets a caller report and leave in one statement, as runHelp and runVersion
// do.
int usageError(std::ostream& err, const juce::String& command, const juce::String& message)
{
    err << "mirl-host: " << message << "\n" << helpLine(command) << "\n";
    return exitBadInput;
}

int runHelp(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (args.isEmpty())
    {
        printOverview(out);
        return exitOk;
    }
    // A wrong number of words and an unknown name both end as nullptr, so one branch handles them;
    // the count then chooses the message. "help help" works, since help has an entry of its own.
    const auto* command = args.size() == 1 ? findCommand(args[0]) : nullptr;
    if (command == nullptr)
        return usageError(err, "",
                          args.size() == 1 ? "no command '" + args[0] + "'" : "help takes one command");
    printCommandHelp(*command, out);
    return exitOk;
}

int runVersion(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (!args.isEmpty())
        return usageError(err, "", "--version takes nothing after it");
    // Written before the plug-in is loaded, so the tool's own version appears even when the bundle
    // cannot be loaded.
    out << "mirl-host " << MIRL_HOST_VERSION << "\n";
    juce::String error;
    const auto hosted = loadBundle(defaultBundle(), versionSampleRate, versionBlockSize, error);
    // Failing to load is exitFailure and not exitBadInput: the request was right, the work failed.
    if (hosted.instance == nullptr)
    {
        err << "mirl-host: " << error << "\n";
        return exitFailure;
    }
    // A reference into hosted, which therefore has to stay alive until the line is written.
    const auto& d = hosted.description;
    out << d.name << " " << d.version << " by " << d.manufacturerName << " (" << d.pluginFormatName << ", "
        << d.fileOrIdentifier << ")\n";
    return exitOk;
}
} // namespace mirl::host
