/*
 * Builds the plugin's parameters from the rows of the parameter table and converts their values to
 * and from text. createLayout walks the table, and makeParameter turns each row into an on/off,
 * stepped or float parameter. The stepped and float ones carry text functions that keep a pointer
 * to their row and choose a conversion by its format. OnOff converts its own text and snaps raw
 * values to 0 or 1.
 */
#include "ParameterLayout.h"

#include "DuckNames.h"
#include "ModeCurves.h"
#include "NumberText.h"
#include "ParameterTable.h"

#include <cstring>

namespace mirl::params
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

constexpr int versionHint = 1;
const char* const qualityNames[] = {"Performance", "High Quality", "High Quality 4x",
                                    "High Quality 4x (reserved)"};

juce::String oneDecimal(float value, const char* suffix)
{
    return juce::String(value, 1) + suffix;
}
juce::String rounded(float value, const char* suffix)
{
    return juce::String(juce::roundToInt(value)) + suffix;
}

bool startsWithOff(const juce::String& text)
{
    return text.trim().startsWithIgnoreCase("off");
}

// A sign, a point or a space fails the test, as does empty text, so "-1" and "2.5" are not taken
// as step numbers.
bool isAllDigits(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

// The digits are read as 64 bits before clamping, so 4294967297 gives hi instead of wrapping to a
// small int.
int clampedInt(const juce::String& digits, int lo, int hi)
{
    return static_cast<int>(juce::jlimit<juce::int64>(lo, hi, digits.getLargeIntValue()));
}

// Index of the name in the list, ignoring case, or -1.
template <size_t N> int indexOfName(const juce::String& text, const char* const (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (text.equalsIgnoreCase(names[i]))
            return static_cast<int>(i);
    return -1;
}

juce::String modeText(int index)
{
    if (index >= modeCount)
        return "(reserved)";
    return modes::modeName(modeFromIndex(index));
}

int modeFromText(const juce::String& text)
{
    const auto trimmed = text.trim();
    for (int index = 0; index < modeCount; ++index)
        if (trimmed.equalsIgnoreCase(modes::modeName(modeFromIndex(index))))
            return index;
    // Text without a leading number reads as 0, so an unknown word picks the first mode; a large
    // number is held to the last named one.
    return juce::jlimit(0, modeCount - 1, trimmed.getIntValue());
}

juce::String qualityText(int index)
{
    if (index <= 0)
        return qualityNames[0];
    return index <= 2 ? qualityNames[index] : qualityNames[3];
}

// Duck rate and shape read their own names, "(reserved)" for the first unnamed step and plain step
// numbers; anything else falls back to the parameter's default.
int duckIndexFromText(const juce::String& text, const char* (*nameOf)(int), int namedCount, int fallback)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return fallback;
    // Names go before digits, so a step whose name is itself a number is found by that name.
    for (int i = 0; i < namedCount; ++i)
        if (trimmed.equalsIgnoreCase(nameOf(i)))
            return i;
    if (trimmed.equalsIgnoreCase("(reserved)"))
        return namedCount;
    // 7 is the last index of both duck rows in the table: "12" gives 7.
    if (isAllDigits(trimmed))
        return clampedInt(trimmed, 0, 7);
    return fallback;
}

// Text that reads as no finite number ("nan") gives the default, never a value the host would store as NaN.
std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, const char* name,
                                                     juce::NormalisableRange<float> range, float defaultValue,
                                                     const juce::AudioParameterFloatAttributes& attributes)
{
    // Wraps the row's own parser, copied out of the attributes, so the check covers every float
    // parameter. The attributes are const; withValueFromStringFunction below returns an altered
    // copy.
    auto finiteParse =
        [parse = attributes.getValueFromStringFunction(), defaultValue](const juce::String& text)
    {
        const float value = parse(text);
        return std::isfinite(value) ? value : defaultValue;
    };
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, versionHint}, name,
                                                       std::move(range), defaultValue,
                                                       attributes.withValueFromStringFunction(finiteParse));
}

// Equal travel multiplies by equal ratios: from 5 to 2500, half travel gives 5 * sqrt(500), about
// 112. Both ends must be above zero and differ, or the logarithms break down. The third function
// only clamps, so the values have no steps.
juce::NormalisableRange<float> logRange(float start, float end)
{
    return {start, end, [](float lo, float hi, float p) { return lo * std::pow(hi / lo, p); },
            [](float lo, float hi, float v) { return std::log(v / lo) / std::log(hi / lo); },
            [](float lo, float hi, float v) { return juce::jlimit(lo, hi, v); }};
}

// Counts the names before the first "(reserved)". nameOf must return that text at some index,
// since nothing else ends the loop.
int namedCount(const char* (*nameOf)(int))
{
    int named = 0;
    while (std::strcmp(nameOf(named), "(reserved)") != 0)
        ++named;
    return named;
}

bool readsOff(const Parameter& p, float value)
{
    switch (p.offEnd)
    {
        case OffEnd::atOrBelow:
            return value <= p.offAt;
        case OffEnd::below:
            // The hold and lookahead rows use 0.05, half their 0.1 step, so 0 reads "Off" and 0.1
            // reads as a number.
            return value < p.offAt;
        case OffEnd::atOrAbove:
            return value >= p.offAt;
        case OffEnd::none:
            break;
    }
    return false;
}

juce::String continuousText(const Parameter& p, float value)
{
    // Tested before the format, so a hold of 0 reads "Off" rather than as a time.
    if (readsOff(p, value))
        return "Off";
    if (p.format == Format::time)
        return formatMs(value);
    if (p.format == Format::whole)
        return rounded(value, p.unit);
    return (p.format == Format::signedOneDecimal && value >= 0.0f ? "+" : "") + oneDecimal(value, p.unit);
}

float continuousFromText(const Parameter& p, const juce::String& text)
{
    // "off" gives 60 for the range row and 20 for schpf. A row without an off end passes the word
    // on to the number parser.
    if (p.offEnd != OffEnd::none && startsWithOff(text))
        return p.offEnd == OffEnd::atOrAbove ? p.maximum : p.minimum;
    // A non-finite result passes through here and is replaced by the wrapper makeFloat adds.
    return p.format == Format::time ? static_cast<float>(parseMs(text)) : (float)mirl::numberFromText(text);
}

juce::String steppedText(const Parameter& p, int index)
{
    if (p.format == Format::modeName)
        return modeText(index);
    if (p.format == Format::qualityName)
        return qualityText(index);
    // Any format not tested above gets the duck shape names, so a new stepped format needs a
    // branch both here and in steppedFromText.
    return p.format == Format::duckRateName ? duck::rateName(index) : duck::shapeName(index);
}

int steppedFromText(const Parameter& p, const juce::String& text)
{
    if (p.format == Format::modeName)
        return modeFromText(text);
    if (p.format == Format::qualityName)
        return qualityIndexFromText(text);
    const auto nameOf = p.format == Format::duckRateName ? duck::rateName : duck::shapeName;
    return duckIndexFromText(text, nameOf, namedCount(nameOf), static_cast<int>(p.defaultValue));
}

juce::NormalisableRange<float> rangeOf(const Parameter& p)
{
    if (p.travel == Travel::logarithmic)
        return logRange(p.minimum, p.maximum);
    // The skew bends the travel: for ratio, half travel covers 0.5^(1/0.261643), about 0.0707 of
    // the span of 99, which lands on 8.
    return {p.minimum, p.maximum, p.interval, p.skew};
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter(const Parameter& p)
{
    const juce::ParameterID id{p.id, versionHint};
    // The text functions below keep this address for the parameter's whole life, so p must be a
    // row of the static table, never a temporary.
    const auto* row = &p;
    switch (p.kind)
    {
        case Kind::onOff:
            return std::make_unique<OnOff>(id, p.name, p.defaultValue > 0.5f);
        case Kind::stepped:
            return std::make_unique<SteppedInt>(
                id, p.name, (int)p.minimum, (int)p.maximum, (int)p.defaultValue,
                juce::AudioParameterIntAttributes()
                    .withAutomatable(p.automatable)
                    .withStringFromValueFunction([row](int v, int) { return steppedText(*row, v); })
                    .withValueFromStringFunction([row](const juce::String& s)
                                                 { return steppedFromText(*row, s); }));
        case Kind::continuous:
            break;
    }
    return makeFloat(p.id, p.name, rangeOf(p), p.defaultValue,
                     juce::AudioParameterFloatAttributes()
                         .withAutomatable(p.automatable)
                         .withStringFromValueFunction([row](float v, int) { return continuousText(*row, v); })
                         .withValueFromStringFunction([row](const juce::String& s)
                                                      { return continuousFromText(*row, s); }));
}
} // namespace

juce::String formatMs(double ms)
{
    if (ms < 0.995)
        return juce::String(juce::roundToInt(ms * 1000.0)) + " " + juce::String::fromUTF8("\xc2\xb5") + "s";
    if (ms < 9.995)
        return juce::String(ms, 2) + " ms";
    if (ms < 99.95)
        return juce::String(ms, 1) + " ms";
    return juce::String(juce::roundToInt(ms)) + " ms";
}

double parseMs(const juce::String& text)
{
    const double value = (float)mirl::numberFromText(text);
    // formatMs writes the first of the two encoded marks, so its own text reads back: 350 with
    // that mark gives 0.35. Without a mark the number counts as milliseconds.
    const bool micro = text.containsIgnoreCase("us") || text.contains(juce::String::fromUTF8("\xc2\xb5")) ||
                       text.contains(juce::String::fromUTF8("\xce\xbc"));
    return micro ? value * 0.001 : value;
}

int qualityIndexFromText(const juce::String& text)
{
    const auto t = text.trim();
    // Full names go first: the reserved name contains a 4 and would otherwise end up as 2 in the
    // last line instead of 3.
    if (const int named = indexOfName(t, qualityNames); named >= 0)
        return named;
    if (t.containsIgnoreCase("perf") || t == "0" || t.equalsIgnoreCase("1x") || t.equalsIgnoreCase("off"))
        return 0;
    // Bare digits are a step index, not a factor: "2" gives index 2, and "4" is held to 3.
    if (isAllDigits(t))
        return clampedInt(t, 0, 3);
    // "4x" gives 2; "2x" and unknown words give 1, the table's default.
    return t.containsChar('4') ? 2 : 1;
}

// value is initialised from defaultValue, which relies on the header declaring defaultValue first.
OnOff::OnOff(const juce::ParameterID& id, const juce::String& displayName, bool defaultOn)
    : juce::RangedAudioParameter(id, displayName), defaultValue(defaultOn ? 1.0f : 0.0f), value(defaultValue)
{
}

void OnOff::setValue(float newValue)
{
    const float held = newValue >= 0.5f ? 1.0f : 0.0f;
    // A raw 0.7 is held as 1 and raises the flag. The processor's timer then sends the held value
    // to the host; that comes back here as an exact 1 and raises nothing, so the exchange ends.
    if (held != newValue)
        rounded = true;
    value = held;
}

float OnOff::getValueForText(const juce::String& text) const
{
    static const juce::StringArray onWords{"on", "yes", "true"}, offWords{"off", "no", "false"};
    const auto word = text.toLowerCase();
    if (onWords.contains(word))
        return 1.0f;
    if (offWords.contains(word))
        return 0.0f;
    // Only the whole part counts: "2" is on, while "0.7" and a word in neither list read as 0,
    // which is off.
    return text.getIntValue() != 0 ? 1.0f : 0.0f;
}

juce::String OnOff::getText(float normalisedValue, int) const
{
    return normalisedValue >= 0.5f ? "On" : "Off";
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    Layout layout;
    // Taken by reference because makeParameter keeps the row's address; a loop copy would leave it
    // dangling. The order of adding is the order the host sees.
    for (const auto& p : table)
        layout.add(makeParameter(p));
    return layout;
}
} // namespace mirl::params
