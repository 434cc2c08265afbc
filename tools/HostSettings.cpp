#include "HostSettings.h"

#include "HostedPlugin.h"

namespace mirl::host
{
namespace
{
bool startsWithNumber(const juce::String& text)
{
    const auto t = text.trimStart();
    int i = 0;
    if (t[i] == '+' || t[i] == '-')
        ++i;
    if (t[i] == '.')
        ++i;
    return juce::CharacterFunctions::isDigit(t[i]);
}

// Replaces the leading number of a value text by the given number, keeping its unit.
juce::String withNumber(const juce::String& text, double number)
{
    const auto t = text.trimStart();
    int end = 0;
    while (end < t.length() && juce::String("+-.0123456789eE").containsChar(t[end]))
        ++end;
    return juce::String(number, 9) + t.substring(end);
}

// Turns a value text into the parameter's normalised value through the plug-in's own parsing, and
// refuses texts the parameter cannot take: an unknown name, an index off its steps, a number beyond its
// range (which the plug-in would otherwise clamp silently to the nearest end).
bool normalisedForText(juce::AudioProcessorParameter& p, const juce::String& text, float& normalised,
                       juce::String& error)
{
    normalised = p.getValueForText(text);
    const int steps = p.getNumSteps();
    const bool stepped = p.isBoolean() || p.isDiscrete() || steps <= 16;
    if (p.getText(normalised, 64).equalsIgnoreCase(text))
        return true;

    if (!startsWithNumber(text))
    {
        juce::StringArray named;
        if (stepped)
            for (int i = 0; i < steps; ++i)
                named.addIfNotAlreadyThere(p.getText((float)i / (float)juce::jmax(1, steps - 1), 64));
        error = "'" + text + "' is not a value of " + p.getName(64) +
                (named.isEmpty() ? juce::String() : " (" + named.joinIntoString(", ") + ")");
        return false;
    }

    const double number = text.getDoubleValue();
    if (stepped)
    {
        if (number == std::floor(number) && number >= 0 && number < steps)
        {
            normalised = (float)(number / juce::jmax(1, steps - 1));
            return true;
        }
        error = text + " is not a step of " + p.getName(64) + " (0.." + juce::String(steps - 1) + ")";
        return false;
    }

    // At an end of the range, a number a little inside it must parse to something else; otherwise the
    // text lay beyond that end. "A little" is one tenth of the unit (the finest step of most parameters)
    // or 0.1 % of the number, whichever is larger.
    if (normalised > 0.0f && normalised < 1.0f)
        return true;
    const double inward = (normalised >= 1.0f ? -1.0 : 1.0) * juce::jmax(0.1, 1e-3 * std::abs(number));
    if (p.getValueForText(withNumber(text, number + inward)) != normalised)
        return true;
    error = text + " is outside the range of " + p.getName(64) + " (" + p.getText(0.0f, 64) + " .. " +
            p.getText(1.0f, 64) + ")";
    return false;
}

} // namespace

juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

bool parseSetting(const juce::String& text, std::vector<Setting>& settings, juce::String& error)
{
    if (!text.containsChar('=') || text.upToFirstOccurrenceOf("=", false, false).trim().isEmpty())
    {
        error = "--set expects ID=VALUE, got '" + text + "'";
        return false;
    }
    settings.push_back({text.upToFirstOccurrenceOf("=", false, false).trim(),
                        text.fromFirstOccurrenceOf("=", false, false).trim()});
    return true;
}

bool applyState(juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock blob;
    if (!file.existsAsFile() || !file.loadFileAsData(blob) || blob.isEmpty())
    {
        error = "cannot read the state file " + file.getFullPathName();
        return false;
    }
    plugin.setStateInformation(blob.getData(), (int)blob.getSize());
    return true;
}

bool applySettings(juce::AudioPluginInstance& plugin, const std::vector<Setting>& settings,
                   juce::String& error)
{
    const ParameterIds ids(plugin);
    for (const auto& s : settings)
    {
        auto* p = ids.find(s.id);
        if (p == nullptr)
        {
            error = "unknown parameter '" + s.id + "'; valid IDs: " + ids.allIds().joinIntoString(", ");
            return false;
        }
        float normalised = 0.0f;
        if (!normalisedForText(*p, s.value, normalised, error))
        {
            error = s.id + ": " + error;
            return false;
        }
        p->beginChangeGesture();
        p->setValueNotifyingHost(normalised);
        p->endChangeGesture();
    }
    return true;
}

int fail(std::ostream& err, const juce::String& message, int code)
{
    err << "mirl-host: " << message << "\n";
    return code;
}
} // namespace mirl::host
