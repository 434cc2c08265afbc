/*
 * Lists a plug-in's parameters as an aligned table or as JSON. Both forms are built from the same
 * list of facts, gathered once from the hosted instance, so they agree in order and numbering. The
 * gathering and the table printing are shared with the info command. The bundle is loaded only to
 * be asked; no audio is prepared.
 */
#include "CommandTable.h"
#include "Commands.h"
#include "ParameterList.h"
#include "base/Json.h"
#include "hosting/HostedPlugin.h"

namespace mirl::host
{
namespace
{
constexpr double paramsSampleRate = 48000.0;
constexpr int paramsBlockSize = 512;

// The JSON values are built from standard strings, so each JUCE string passes through here.
std::string text(const juce::String& s)
{
    return s.toStdString();
}

Json choicesJson(const ParameterFacts& f)
{
    auto choices = Json::array();
    for (const auto& c : f.choices)
    {
        Json choice{{"index", c.index}, {"name", text(c.name)}};
        // The key is left out when a choice has no factor, so a reader of the JSON must test for
        // it.
        if (c.factor.isNotEmpty())
            choice["factor"] = text(c.factor);
        choices.push_back(choice);
    }
    return choices;
}

// The kind decides which keys exist: a choice has "choices" and "takesIndex", a continuous
// parameter has "quantity", "unit", "units" and "namedValues". The keys after the branch are
// present for both.
Json parameterJson(const ParameterFacts& f, int number)
{
    Json j{{"number", number},
           {"id", text(f.id)},
           {"name", text(f.name)},
           {"kind", f.isChoice ? "choice" : "continuous"}};
    if (f.isChoice)
    {
        j["choices"] = choicesJson(f);
        j["takesIndex"] = f.takesIndex;
    }
    else
    {
        j["quantity"] = text(f.quantity);
        j["unit"] = text(f.unit);
        // Set to an empty array first, so the key is there as [] even when there are no entries.
        // The same holds for "namedValues".
        j["units"] = Json::array();
        for (const auto& u : f.unitForms)
            j["units"].push_back(text(u));
        j["namedValues"] = Json::array();
        for (const auto& n : f.namedValues)
            j["namedValues"].push_back(text(n));
    }
    // The limits and the default are display texts; only "defaultNormalised" carries a number.
    j["minimum"] = text(f.minimum);
    j["maximum"] = text(f.maximum);
    j["default"] = text(f.defaultText);
    j["defaultNormalised"] = f.defaultNormalised;
    j["automatable"] = f.automatable;
    j["accepts"] = text(f.acceptedForms());
    // Joined as ID=VALUE, the form --set takes.
    j["example"] = text(f.id + "=" + f.example);
    return j;
}
} // namespace

// The ID lookup is built once for the plug-in and asked for each parameter in turn.
std::vector<ParameterFacts> parameterFacts(juce::AudioPluginInstance& plugin)
{
    const ParameterIds ids(plugin);
    std::vector<ParameterFacts> facts;
    for (auto* p : plugin.getParameters())
        facts.push_back(factsOf(*p, ids.idOf(*p)));
    return facts;
}

void printParameterTable(const std::vector<ParameterFacts>& facts, std::ostream& out)
{
    // The starting widths are the lengths of the headings, such as 16 for "Range or choices", so a
    // column is never narrower than its title. The loop then widens each to its longest entry.
    int idWidth = 2, nameWidth = 4, rangeWidth = 16, defaultWidth = 7, unitWidth = 4;
    for (const auto& f : facts)
    {
        idWidth = juce::jmax(idWidth, f.id.length());
        nameWidth = juce::jmax(nameWidth, f.name.length());
        rangeWidth = juce::jmax(rangeWidth, f.rangeOrChoices().length());
        defaultWidth = juce::jmax(defaultWidth, f.defaultText.length());
        unitWidth = juce::jmax(unitWidth, f.unit.length());
    }
    // The heading's first six characters match the two spaces, two-digit number and two spaces of
    // each row. The last column is not padded.
    out << "   #  " << juce::String("ID").paddedRight(' ', idWidth) << "  "
        << juce::String("Name").paddedRight(' ', nameWidth) << "  "
        << juce::String("Range or choices").paddedRight(' ', rangeWidth) << "  "
        << juce::String("Default").paddedRight(' ', defaultWidth) << "  "
        << juce::String("Unit").paddedRight(' ', unitWidth) << "  --set takes\n";
    // Numbers start at 1, as in the JSON. From 100 on they would outgrow their two places and
    // shift the row.
    int number = 0;
    for (const auto& f : facts)
        out << "  " << juce::String(++number).paddedLeft(' ', 2) << "  " << f.id.paddedRight(' ', idWidth)
            << "  " << f.name.paddedRight(' ', nameWidth) << "  "
            << f.rangeOrChoices().paddedRight(' ', rangeWidth) << "  "
            << f.defaultText.paddedRight(' ', defaultWidth) << "  " << f.unit.paddedRight(' ', unitWidth)
            << "  " << f.acceptedForms() << "\n";
}

int runParams(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    ParsedArguments parsed;
    juce::String error;
    if (!parseArguments(*findCommand("params"), args, parsed, error) || !parsed.positional.isEmpty())
        return usageError(err, "params",
                          error.isNotEmpty() ? error : "params takes no file; --bundle names the bundle");
    auto bundle = defaultBundle();
    // If --bundle is given more than once and the parser lets it through, the last one wins.
    for (const auto& o : parsed.options)
        if (o.name == "--bundle")
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile(o.value);
    auto hosted = loadBundle(bundle, paramsSampleRate, paramsBlockSize, error);
    if (hosted.instance == nullptr)
    {
        err << "mirl-host: " << error << "\n";
        return exitBadInput;
    }
    const auto facts = parameterFacts(*hosted.instance);
    // Returns before any plain text is printed, so the output is a single JSON document that a
    // program can parse.
    if (parsed.has("--json"))
    {
        Json doc{{"plugin",
                  {{"name", text(hosted.description.name)},
                   {"version", text(hosted.description.version)},
                   {"bundle", text(bundle.getFullPathName())}}},
                 {"parameters", Json::array()}};
        int number = 0;
        for (const auto& f : facts)
            doc["parameters"].push_back(parameterJson(f, ++number));
        out << doc.dump(2) << "\n";
        return exitOk;
    }
    out << hosted.description.name << " " << hosted.description.version << ": " << facts.size()
        << " parameters\n";
    printParameterTable(facts, out);
    out << "\nA choice takes a name in any case and the factors or numbers shown; a continuous value takes "
           "the\n"
           "texts shown and a number with one of the units shown, a bare number in the unit of the texts.\n"
           "For example: --set threshold=\"-24 dBFS\" --set release=1.2s --set oversampling=4x --set "
           "mode=opto\n";
    return exitOk;
}
} // namespace mirl::host
