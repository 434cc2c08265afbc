#include "ParameterText.h"

#include "TextNumbers.h"

namespace mirl::host
{
namespace
{
constexpr double inwardProbe = 0.06;
constexpr int maxTextLength = 64;

juce::String microseconds()
{
    return juce::String::fromUTF8("\xc2\xb5s");
}

bool isStepped(const juce::AudioProcessorParameter& p)
{
    return p.isBoolean() || p.isDiscrete() || p.getNumSteps() <= 16;
}

juce::StringArray stepNames(const juce::AudioProcessorParameter& p)
{
    juce::StringArray names;
    const int steps = p.getNumSteps();
    for (int i = 0; i < steps; ++i)
        names.addIfNotAlreadyThere(p.getText((float)i / (float)juce::jmax(1, steps - 1), maxTextLength));
    return names;
}

// The units that follow the number in the parameter's own texts ("dB", ":1", "ms", "µs").
juce::StringArray unitsOf(const juce::AudioProcessorParameter& p)
{
    juce::StringArray units;
    for (const float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, p.getDefaultValue()})
    {
        double number = 0.0;
        juce::String unit;
        if (splitLeadingNumber(p.getText(v, maxTextLength), number, unit) && unit.isNotEmpty())
            units.addIfNotAlreadyThere(unit);
    }
    if (units.contains(microseconds()))
        units.add("us");
    return units;
}

juce::String notAValue(const juce::AudioProcessorParameter& p, const juce::String& text)
{
    return "'" + text + "' is not a value of " + p.getName(maxTextLength) +
           (isStepped(p) ? " (" + stepNames(p).joinIntoString(", ") + ")" : juce::String());
}

bool acceptStep(juce::AudioProcessorParameter& p, const juce::String& text, double number,
                const juce::String& rest, juce::String& error)
{
    const int steps = p.getNumSteps();
    if (rest.isEmpty())
    {
        if (number == std::floor(number) && number >= 0 && number < steps)
            return true;
        error =
            text + " is not a step of " + p.getName(maxTextLength) + " (0.." + juce::String(steps - 1) + ")";
        return false;
    }
    // A number with a suffix, as "2x" for a quality, counts when the suffix changes the plug-in's
    // reading: then the plug-in reads the text as a whole rather than a step index with stray characters.
    const auto bareNumber = text.dropLastCharacters(rest.length()).trimEnd();
    if (p.getValueForText(text) != p.getValueForText(bareNumber))
        return true;
    error = notAValue(p, text);
    return false;
}

juce::String withNumber(double number, const juce::String& unit)
{
    return juce::String(number, 9) + (unit.isEmpty() ? juce::String() : " " + unit);
}

bool sameUnit(const juce::String& typed, const juce::String& shown)
{
    return typed.isEmpty() || typed.equalsIgnoreCase(shown) ||
           (typed.equalsIgnoreCase("us") && shown == microseconds());
}

// Half the last digit a text shows: "0.0 dB" is 0.05, "2500 ms" is 0.5.
double halfLastDigit(const juce::String& shown)
{
    const auto digits = shown.trimStart().initialSectionContainingOnly("+-.0123456789");
    // Counts the digits after the point: "-24.00 dB" has two, so the result is 0.005.
    const int decimals = digits.containsChar('.') ? digits.length() - digits.indexOfChar('.') - 1 : 0;
    return 0.5 * std::pow(10.0, -decimals);
}

// True when a typed number lies beyond the range end the plug-in clamped it to, by more than the
// end's own text can show (typing "2500.4" for an end shown as "2500 ms" is fine, "2502" is not).
bool beyondEnd(juce::AudioProcessorParameter& p, double number, const juce::String& unit, float end)
{
    const double direction = end >= 1.0f ? 1.0 : -1.0;
    const auto shown = p.getText(end, maxTextLength);
    double endNumber = 0.0;
    juce::String endUnit;
    if (splitLeadingNumber(shown, endNumber, endUnit) && sameUnit(unit, endUnit))
        return direction * (number - endNumber) > halfLastDigit(shown);
    // An end shown by name ("Off") or in another unit: a number moved inward by more than the
    // plug-in's finest step (0.1) must read as something else, or it lay beyond that end.
    return p.getValueForText(withNumber(number - direction * inwardProbe, unit)) == end;
}

bool acceptInRange(juce::AudioProcessorParameter& p, const juce::String& text, double number,
                   const juce::String& rest, float normalised, juce::String& error)
{
    if (rest.isNotEmpty() && !unitsOf(p).contains(rest, true))
    {
        error = notAValue(p, text);
        return false;
    }
    if ((normalised > 0.0f && normalised < 1.0f) ||
        !beyondEnd(p, number, rest, normalised >= 1.0f ? 1.0f : 0.0f))
        return true;
    error = text + " is outside the range of " + p.getName(maxTextLength) + " (" +
            p.getText(0.0f, maxTextLength) + " .. " + p.getText(1.0f, maxTextLength) + ")";
    return false;
}
} // namespace

bool normalisedForText(juce::AudioProcessorParameter& p, const juce::String& typed, float& normalised,
                       juce::String& error)
{
    const auto text = typed.trim();
    normalised = p.getValueForText(text);
    if (p.getText(normalised, maxTextLength).equalsIgnoreCase(text))
        return true;

    double number = 0.0;
    juce::String rest;
    if (!splitLeadingNumber(text, number, rest))
    {
        error = notAValue(p, text);
        return false;
    }
    return isStepped(p) ? acceptStep(p, text, number, rest, error)
                        : acceptInRange(p, text, number, rest, normalised, error);
}
} // namespace mirl::host
