/*
 * Turns typed text into normalised parameter values and describes what a parameter accepts.
 * factsOf questions the plug-in through its own value and text conversions and records the
 * parameter as a set of choices or as a continuous range with a unit. normalisedForText then reads
 * a text against those facts, by name, factor or index for a choice and by number and unit
 * otherwise. Refusals are worded from the same facts, so the facts must come from the parameter
 * being set.
 */
#include "ParameterText.h"

#include "base/TextNumbers.h"

namespace mirl::host
{
namespace
{
// In the plug-in's bare-number unit; beyondEnd moves a value inward by this much.
constexpr double inwardProbe = 0.06;
constexpr int maxTextLength = 64;
constexpr int maxChoiceSteps = 16;
constexpr int maxFactor = 16;
// A step whose name contains this mark, in any case, is not offered as a choice, yet the steps
// after it keep their numbers.
constexpr const char* reservedMark = "(reserved)";

juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// A typed number is multiplied by the factor: 2 kHz becomes 2 * 1000 = 2000, in Hz.
struct UnitForm
{
    juce::String unit;
    double factor; // to the unit the plug-in reads a bare number in
};

// The quantities a continuous parameter's texts speak in, with every unit a person types for them.
struct Quantity
{
    // Also the key: ParameterFacts keeps this name, and quantityOf finds the entry again by it.
    const char* name;
    const char* shownUnit;
    const char* description;
    std::vector<UnitForm> forms;
};

// Built once and constant, so the pointers that quantityShowing and quantityOf hand out stay
// valid.
const std::vector<Quantity>& quantities()
{
    static const std::vector<Quantity> table{
        {"time",
         "ms",
         "a time in s, ms, us or \xc2\xb5s",
         {{"s", 1000.0}, {"ms", 1.0}, {"us", 0.001}, {utf8("\xc2\xb5s"), 0.001}, {utf8("\xce\xbcs"), 0.001}}},
        {"frequency", "Hz", "a frequency in Hz or kHz", {{"Hz", 1.0}, {"kHz", 1000.0}}},
        {"level", "dB", "a level in dB", {{"dB", 1.0}}},
        {"percentage", "%", "a percentage", {{"%", 1.0}}},
        {"ratio", ":1", "a ratio such as 4 or 4:1", {{":1", 1.0}}},
    };
    return table;
}

// Case must match exactly, as this reads units the plug-in prints; factorFor, which reads typed
// units, ignores case.
const Quantity* quantityShowing(const juce::String& unit)
{
    for (const auto& q : quantities())
        for (const auto& form : q.forms)
            if (form.unit == unit)
                return &q;
    return nullptr;
}

// A low step count is enough: 16 steps or fewer make a choice even when the parameter is declared
// neither boolean nor discrete.
bool isChoiceParameter(const juce::AudioProcessorParameter& p)
{
    return p.isBoolean() || p.isDiscrete() || p.getNumSteps() <= maxChoiceSteps;
}

// Spreads the steps evenly over 0 to 1: with 5 steps, index 3 is 3 / 4 = 0.75. The lower bound of
// 1 keeps a single step from dividing by zero.
float normalisedForIndex(const juce::AudioProcessorParameter& p, int index)
{
    return (float)index / (float)juce::jmax(1, p.getNumSteps() - 1);
}

// The inverse of normalisedForIndex; rounding keeps a small float error from landing on the step
// below.
int indexForNormalised(const juce::AudioProcessorParameter& p, float normalised)
{
    return juce::roundToInt(normalised * (float)juce::jmax(1, p.getNumSteps() - 1));
}

bool statesAFactor(const juce::String& name)
{
    juce::StringArray words;
    words.addTokens(name, " ", {});
    // The length test rules out a lone "x", since containsOnly accepts the empty text left of it.
    // "4x" counts, "Max" does not.
    for (const auto& w : words)
        if (w.length() > 1 && w.endsWithIgnoreCase("x") && w.dropLastCharacters(1).containsOnly("0123456789"))
            return true;
    return false;
}

// The plug-in's steps as choices, without the reserved ones and without a name given twice.
std::vector<Choice> choicesOf(juce::AudioProcessorParameter& p)
{
    std::vector<Choice> choices;
    juce::StringArray seen;
    for (int i = 0; i < p.getNumSteps(); ++i)
    {
        const auto name = p.getText(normalisedForIndex(p, i), maxTextLength);
        if (!name.containsIgnoreCase(reservedMark) && !seen.contains(name))
        {
            seen.add(name);
            // Keeps the plug-in's step number, not the position in this list: if the middle one of
            // three steps is reserved, the choices carry 0 and 2.
            choices.push_back({i, name, {}});
        }
    }
    return choices;
}

// Where the names speak in factors ("High Quality 4x"), each choice takes the smallest factor the
// plug-in reads as that choice: 1x, 2x, 4x; every other factor is refused, as it names no choice.
void addFactors(juce::AudioProcessorParameter& p, std::vector<Choice>& choices)
{
    if (std::none_of(choices.begin(), choices.end(), [](const Choice& c) { return statesAFactor(c.name); }))
        return;
    // Counting upwards and filling only empty factors keeps the smallest: if the plug-in read 2x
    // and 3x as the same choice, it would take 2x, and readChoice would refuse 3x.
    for (int n = 1; n <= maxFactor; ++n)
    {
        const auto factor = juce::String(n) + "x";
        const int index = indexForNormalised(p, p.getValueForText(factor));
        for (auto& c : choices)
            if (c.index == index && c.factor.isEmpty())
                c.factor = factor;
    }
}

bool holdsDigit(const juce::String& text)
{
    return text.containsAnyOf("0123456789");
}

// Learns the unit by sampling the plug-in's texts at five even positions and the default. The
// first recognised unit settles the quantity, and texts without a leading number, such as "Off",
// become named values.
void addContinuousFacts(juce::AudioProcessorParameter& p, ParameterFacts& f)
{
    for (const float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, p.getDefaultValue()})
    {
        const auto text = p.getText(v, maxTextLength);
        double number = 0.0;
        juce::String unit;
        if (!splitLeadingNumber(text, number, unit))
            f.namedValues.addIfNotAlreadyThere(text);
        if (const auto* q = quantityShowing(unit.removeCharacters(" ")); q != nullptr && f.quantity.isEmpty())
        {
            f.quantity = q->name;
            f.unit = q->shownUnit;
            for (const auto& form : q->forms)
                if (form.unit != utf8("\xce\xbcs"))
                    f.unitForms.add(form.unit);
        }
    }
    double high = 0.0;
    juce::String unit;
    // A level whose whole range lies at or below full scale is a level against full scale.
    if (f.quantity == "level" && splitLeadingNumber(f.maximum, high, unit) && high <= 0.0)
        f.unitForms.add("dBFS");
    f.example = p.getText(0.5f, maxTextLength);
}

// Null when no sampled text showed a known unit; valueHint then speaks of "a number", and
// factorFor takes only numbers without a unit.
const Quantity* quantityOf(const ParameterFacts& f)
{
    for (const auto& q : quantities())
        if (f.quantity == q.name)
            return &q;
    return nullptr;
}

// The factor from a typed unit to the plug-in's bare-number unit; false for a unit of another quantity.
bool factorFor(const ParameterFacts& f, const juce::String& typedUnit, double& factor)
{
    const auto unit = typedUnit.removeCharacters(" \t");
    factor = 1.0;
    // A bare number is already in the plug-in's unit, and dBFS counts as plain dB, but only where
    // the facts list it.
    if (unit.isEmpty() || (unit.equalsIgnoreCase("dBFS") && f.unitForms.contains("dBFS")))
        return true;
    if (const auto* q = quantityOf(f))
        for (const auto& form : q->forms)
            if (unit.equalsIgnoreCase(form.unit))
            {
                factor = form.factor;
                return true;
            }
    return false;
}

// A text with a space is quoted so that a shell passes the setting as one argument.
juce::String exampleSetting(const ParameterFacts& f)
{
    return f.id + "=" + (f.example.containsChar(' ') ? "\"" + f.example + "\"" : f.example);
}

// Each name is followed by its shortest alternative: the factor if it has one, else the index
// where indexes are accepted, else nothing.
juce::String choiceList(const ParameterFacts& f)
{
    juce::StringArray items;
    for (const auto& c : f.choices)
    {
        const auto other = c.factor.isNotEmpty() ? c.factor
                           : f.takesIndex        ? juce::String(c.index)
                                                 : juce::String();
        items.add(c.name + (other.isEmpty() ? juce::String() : " (" + other + ")"));
    }
    return items.joinIntoString(", ");
}

juce::String rangeText(const ParameterFacts& f)
{
    return f.minimum + " .. " + f.maximum;
}

juce::String valueHint(const ParameterFacts& f)
{
    const auto* q = quantityOf(f);
    juce::String takes = q != nullptr ? juce::String::fromUTF8(q->description) : juce::String("a number");
    if (f.unitForms.contains("dBFS"))
        takes += " or dBFS";
    return f.name + " takes " + takes + " from " + f.minimum + " to " + f.maximum +
           (f.namedValues.isEmpty() ? juce::String() : " (or " + f.namedValues.joinIntoString(", ") + ")") +
           ", for example --set " + exampleSetting(f);
}

juce::String notAChoice(const ParameterFacts& f, const juce::String& text)
{
    double number = 0.0;
    const bool bareNumber = parseNumber(text, number);
    return "'" + text + "' is not a choice of " + f.name + "; the choices are " + choiceList(f) +
           (bareNumber && !f.takesIndex ? " (a bare number is refused, as the names hold numbers)" : "");
}

bool readChoice(juce::AudioProcessorParameter& p, const ParameterFacts& f, const juce::String& text,
                float& normalised, juce::String& error)
{
    // Three digits at most keep the number small and shut out signs and units. Leading zeros are
    // allowed, so "02" selects index 2.
    const bool isIndex =
        f.takesIndex && text.isNotEmpty() && text.length() <= 3 && text.containsOnly("0123456789");
    for (const auto& c : f.choices)
        if (c.name.equalsIgnoreCase(text) || (c.factor.isNotEmpty() && c.factor.equalsIgnoreCase(text)) ||
            (isIndex && text.getIntValue() == c.index))
        {
            normalised = normalisedForIndex(p, c.index);
            return true;
        }
    error = notAChoice(f, text);
    return false;
}

// Half the last digit a text shows: "0.0 dB" is 0.05, "2500 ms" is 0.5.
double halfLastDigit(const juce::String& shown)
{
    const auto digits = shown.trimStart().initialSectionContainingOnly("+-.0123456789");
    // "0.0" has length 3 with its point at 1, so 3 - 1 - 1 = 1 decimal.
    const int decimals = digits.containsChar('.') ? digits.length() - digits.indexOfChar('.') - 1 : 0;
    return 0.5 * std::pow(10.0, -decimals);
}

// Nine fixed decimals keep small converted values: 0.5 us is sent as 0.000500000 in ms.
juce::String bareNumber(double value)
{
    return juce::String(value, 9);
}

// True when a value, in the plug-in's bare-number unit, lies beyond the range end the plug-in clamps it
// to by more than the end's own text can show ("2500.4" for an end shown as "2500 ms" is fine, "2502"
// is not).
bool beyondEnd(juce::AudioProcessorParameter& p, const ParameterFacts& f, double value, float end)
{
    // The sign makes one comparison serve both ends: a positive difference means outside, above
    // the maximum or below the minimum.
    const double direction = end >= 1.0f ? 1.0 : -1.0;
    const auto& shown = end >= 1.0f ? f.maximum : f.minimum;
    double endNumber = 0.0, factor = 1.0;
    juce::String endUnit;
    // The tolerance is scaled along with the end. For an end shown as "20.0 kHz" it is 0.05 * 1000
    // = 50 Hz, so 20040 Hz passes and 20100 Hz is beyond.
    if (splitLeadingNumber(shown, endNumber, endUnit) && factorFor(f, endUnit, factor))
        return direction * (value - endNumber * factor) > halfLastDigit(shown) * factor;
    // An end shown by name ("Off"): a value moved inward by more than the plug-in's finest step must
    // read as something else, or it lay beyond that end.
    return p.getValueForText(bareNumber(value - direction * inwardProbe)) == end;
}

// Tries the text as the plug-in itself would show it, then as a number with a unit. The normalised
// value is overwritten even when the text is refused, so use it only after true.
bool readContinuous(juce::AudioProcessorParameter& p, const ParameterFacts& f, const juce::String& text,
                    float& normalised, juce::String& error)
{
    normalised = p.getValueForText(text);
    // The plug-in may return a value for a text it does not understand, so the first reading
    // counts only if it prints back as the same text. This is how named values get in.
    if (p.getText(normalised, maxTextLength).equalsIgnoreCase(text))
        return true;
    double number = 0.0, factor = 1.0;
    juce::String unit;
    if (!splitLeadingNumber(text, number, unit) || !factorFor(f, unit, factor))
    {
        error = "'" + text + "' is not a value of " + f.name + "; " + valueHint(f);
        return false;
    }
    const double value = number * factor;
    normalised = p.getValueForText(bareNumber(value));
    // A result strictly inside the range was not clamped and is accepted. At an end it may have
    // been: with a maximum of "2500 ms", "3 s" becomes 3000 and reads as 1.0, and beyondEnd
    // refuses it.
    if ((normalised > 0.0f && normalised < 1.0f) || !beyondEnd(p, f, value, normalised >= 1.0f ? 1.0f : 0.0f))
        return true;
    error = "'" + text + "' is outside the range of " + f.name + "; " + valueHint(f);
    return false;
}
} // namespace

juce::String ParameterFacts::rangeOrChoices() const
{
    if (!isChoice)
        return rangeText(*this);
    juce::StringArray names;
    for (const auto& c : choices)
        names.add(c.name);
    return names.joinIntoString(", ");
}

juce::String ParameterFacts::acceptedForms() const
{
    juce::StringArray forms;
    if (isChoice)
    {
        forms.add("a name in any case");
        for (const auto& c : choices)
            if (c.factor.isNotEmpty())
                forms.add(c.factor);
        // These are step numbers, so the span starts at the first step offered, which need not be
        // 0.
        if (takesIndex && !choices.empty())
            forms.add(juce::String(choices.front().index) + ".." + juce::String(choices.back().index));
        return forms.joinIntoString(", ");
    }
    forms.add(unitForms.isEmpty() ? juce::String("a number") : "a number, " + unitForms.joinIntoString(", "));
    forms.addArray(namedValues);
    return forms.joinIntoString(", ");
}

// The order matters: addFactors needs the finished choices, and addContinuousFacts reads the
// maximum set here to decide on dBFS.
ParameterFacts factsOf(juce::AudioProcessorParameter& p, const juce::String& id)
{
    ParameterFacts f;
    f.id = id;
    f.name = p.getName(maxTextLength);
    f.isChoice = isChoiceParameter(p);
    f.minimum = p.getText(0.0f, maxTextLength);
    f.maximum = p.getText(1.0f, maxTextLength);
    f.defaultNormalised = p.getDefaultValue();
    f.defaultText = p.getText(f.defaultNormalised, maxTextLength);
    f.automatable = p.isAutomatable();
    if (f.isChoice)
    {
        f.choices = choicesOf(p);
        addFactors(p, f.choices);
        // With digits in a name, a bare "4" could mean either the name or the step, so indexes are
        // accepted only when no name holds one.
        f.takesIndex = std::none_of(f.choices.begin(), f.choices.end(),
                                    [](const Choice& c) { return holdsDigit(c.name); });
        // The end texts read earlier may belong to reserved steps, so the first and last choices
        // offered replace them.
        if (!f.choices.empty())
        {
            f.minimum = f.choices.front().name;
            f.maximum = f.choices.back().name;
            f.example = f.choices.back().name;
        }
        return f;
    }
    addContinuousFacts(p, f);
    return f;
}

// Blanks around the text are dropped first, because names are compared whole.
bool normalisedForText(juce::AudioProcessorParameter& p, const ParameterFacts& facts,
                       const juce::String& typed, float& normalised, juce::String& error)
{
    const auto text = typed.trim();
    return facts.isChoice ? readChoice(p, facts, text, normalised, error)
                          : readContinuous(p, facts, text, normalised, error);
}
} // namespace mirl::host
