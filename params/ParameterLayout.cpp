#include "ParameterLayout.h"

#include "DuckNames.h"
#include "ModeCurves.h"
#include "NumberText.h"
#include "Settings.h"

namespace mirl::params
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatText = std::function<juce::String(float, int)>;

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

bool isAllDigits(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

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
    for (int i = 0; i < namedCount; ++i)
        if (trimmed.equalsIgnoreCase(nameOf(i)))
            return i;
    if (trimmed.equalsIgnoreCase("(reserved)"))
        return namedCount;
    if (isAllDigits(trimmed))
        return clampedInt(trimmed, 0, 7);
    return fallback;
}

// Text that reads as no finite number ("nan") gives the default, never a value the host would store as NaN.
std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, const char* name,
                                                     juce::NormalisableRange<float> range, float defaultValue,
                                                     const juce::AudioParameterFloatAttributes& attributes)
{
    auto parse = attributes.getValueFromStringFunction();
    if (parse == nullptr)
        parse = [](const juce::String& text) { return (float)mirl::numberFromText(text); };
    auto finiteParse = [parse, defaultValue](const juce::String& text)
    {
        const float value = parse(text);
        return std::isfinite(value) ? value : defaultValue;
    };
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, versionHint}, name,
                                                       std::move(range), defaultValue,
                                                       attributes.withValueFromStringFunction(finiteParse));
}

juce::NormalisableRange<float> logRange(float start, float end)
{
    return {start, end, [](float lo, float hi, float p) { return lo * std::pow(hi / lo, p); },
            [](float lo, float hi, float v) { return std::log(v / lo) / std::log(hi / lo); },
            [](float lo, float hi, float v) { return juce::jlimit(lo, hi, v); }};
}

void addFloat(Layout& layout, const char* id, const char* name, juce::NormalisableRange<float> range,
              float defaultValue, FloatText text)
{
    layout.add(makeFloat(id, name, range, defaultValue,
                         juce::AudioParameterFloatAttributes().withStringFromValueFunction(std::move(text))));
}

void addBool(Layout& layout, const char* id, const char* name)
{
    layout.add(std::make_unique<OnOff>(juce::ParameterID{id, versionHint}, name, false));
}

void addStepped(Layout& layout, const char* id, const char* name, int maxIndex, int defaultIndex,
                juce::AudioParameterIntAttributes attributes)
{
    layout.add(std::make_unique<SteppedInt>(juce::ParameterID{id, versionHint}, name, 0, maxIndex,
                                            defaultIndex, std::move(attributes)));
}

void addTimes(Layout& layout)
{
    struct Time
    {
        const char* id;
        const char* name;
        float start, end, defaultMs;
    };
    static constexpr Time times[] = {{"attack", "Attack", 0.02f, 250.0f, 10.0f},
                                     {"release", "Release", 5.0f, 2500.0f, 120.0f}};
    for (const auto& t : times)
        layout.add(makeFloat(t.id, t.name, logRange(t.start, t.end), t.defaultMs,
                             juce::AudioParameterFloatAttributes()
                                 .withStringFromValueFunction([](float v, int) { return formatMs(v); })
                                 .withValueFromStringFunction([](const juce::String& s)
                                                              { return static_cast<float>(parseMs(s)); })));
}

juce::NormalisableRange<float> linear(float lo, float hi)
{
    return {lo, hi, 0.1f};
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
    const bool micro = text.containsIgnoreCase("us") || text.contains(juce::String::fromUTF8("\xc2\xb5")) ||
                       text.contains(juce::String::fromUTF8("\xce\xbc"));
    return micro ? value * 0.001 : value;
}

int qualityIndexFromText(const juce::String& text)
{
    const auto t = text.trim();
    if (const int named = indexOfName(t, qualityNames); named >= 0)
        return named;
    if (t.containsIgnoreCase("perf") || t == "0" || t.equalsIgnoreCase("1x") || t.equalsIgnoreCase("off"))
        return 0;
    if (isAllDigits(t))
        return clampedInt(t, 0, 3);
    return t.containsChar('4') ? 2 : 1;
}

OnOff::OnOff(const juce::ParameterID& id, const juce::String& displayName, bool defaultOn)
    : juce::RangedAudioParameter(id, displayName), defaultValue(defaultOn ? 1.0f : 0.0f), value(defaultValue)
{
}

void OnOff::setValue(float newValue)
{
    const float held = newValue >= 0.5f ? 1.0f : 0.0f;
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
    return text.getIntValue() != 0 ? 1.0f : 0.0f;
}

juce::String OnOff::getText(float normalisedValue, int) const
{
    return normalisedValue >= 0.5f ? "On" : "Off";
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    Layout layout;

    addStepped(layout, "mode", "Mode", 7, 1,
               juce::AudioParameterIntAttributes()
                   .withStringFromValueFunction([](int v, int) { return modeText(v); })
                   .withValueFromStringFunction(modeFromText));

    addFloat(layout, "threshold", "Threshold", linear(-60.0f, 0.0f), -18.0f,
             [](float v, int) { return oneDecimal(v, " dB"); });
    addFloat(layout, "ratio", "Ratio", {1.0f, 100.0f, 0.01f, 0.261643f}, 4.0f,
             [](float v, int) { return oneDecimal(v, ":1"); });
    addTimes(layout);
    addFloat(layout, "knee", "Knee", linear(0.0f, 24.0f), 6.0f,
             [](float v, int) { return oneDecimal(v, " dB"); });
    addFloat(layout, "makeup", "Makeup", linear(-12.0f, 24.0f), 0.0f,
             [](float v, int) { return (v >= 0.0f ? "+" : "") + oneDecimal(v, " dB"); });
    addFloat(layout, "mix", "Mix", linear(0.0f, 100.0f), 100.0f,
             [](float v, int) { return rounded(v, "%"); });
    addFloat(layout, "colour", "Colour", linear(0.0f, 100.0f), 50.0f,
             [](float v, int) { return rounded(v, "%"); });
    addFloat(layout, "schpf", "Sidechain HPF", {20.0f, 500.0f, 0.1f, 0.4418846f}, 20.0f,
             [](float v, int) { return v <= 20.5f ? juce::String("Off") : rounded(v, " Hz"); });

    layout.add(makeFloat("hold", "Hold",
                         juce::NormalisableRange<float>{0.0f, limits::maxHoldMs, 0.1f, 0.30103f}, 0.0f,
                         juce::AudioParameterFloatAttributes()
                             .withStringFromValueFunction(
                                 [](float v, int) { return v < 0.05f ? juce::String("Off") : formatMs(v); })
                             .withValueFromStringFunction(
                                 [](const juce::String& s)
                                 { return startsWithOff(s) ? 0.0f : static_cast<float>(parseMs(s)); })));
    layout.add(makeFloat(
        "range", "Range", linear(0.0f, 60.0f), 60.0f,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction([](float v, int)
                                         { return v >= 59.95f ? juce::String("Off") : oneDecimal(v, " dB"); })
            .withValueFromStringFunction(
                [](const juce::String& s)
                { return startsWithOff(s) ? 60.0f : (float)mirl::numberFromText(s); })));
    layout.add(
        makeFloat("lookahead", "Lookahead", linear(0.0f, limits::maxLookaheadMs), 0.0f,
                  juce::AudioParameterFloatAttributes().withAutomatable(false).withStringFromValueFunction(
                      [](float v, int) { return v < 0.05f ? juce::String("Off") : oneDecimal(v, " ms"); })));

    addBool(layout, "auto", "Auto Makeup");
    addBool(layout, "autorelease", "Auto Release");
    addBool(layout, "rms", "RMS Detector");
    addBool(layout, "extkey", "External Sidechain");

    addStepped(layout, "oversampling", "Quality", 3, 1,
               juce::AudioParameterIntAttributes()
                   .withAutomatable(false)
                   .withStringFromValueFunction([](int v, int) { return qualityText(v); })
                   .withValueFromStringFunction(qualityIndexFromText));

    addBool(layout, "bypass", "Bypass");
    addBool(layout, "duck", "Duck");

    addStepped(layout, "duckrate", "Duck Rate", 7, 1,
               juce::AudioParameterIntAttributes()
                   .withStringFromValueFunction([](int v, int) { return juce::String(duck::rateName(v)); })
                   .withValueFromStringFunction([](const juce::String& s)
                                                { return duckIndexFromText(s, duck::rateName, 4, 1); }));
    addFloat(layout, "duckdepth", "Duck Depth", linear(0.0f, 100.0f), 100.0f,
             [](float v, int) { return rounded(v, "%"); });
    addFloat(layout, "ducklength", "Duck Length", linear(20.0f, 100.0f), 50.0f,
             [](float v, int) { return rounded(v, "%"); });
    addStepped(layout, "duckshape", "Duck Shape", 7, 0,
               juce::AudioParameterIntAttributes()
                   .withStringFromValueFunction([](int v, int) { return juce::String(duck::shapeName(v)); })
                   .withValueFromStringFunction([](const juce::String& s)
                                                { return duckIndexFromText(s, duck::shapeName, 5, 0); }));
    return layout;
}
} // namespace mirl::params
