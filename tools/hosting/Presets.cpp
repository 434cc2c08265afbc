/*
 * Parses preset texts and brings a hosted plug-in to a preset given by name or as a file. The name
 * is looked up in the factory set first, which is parsed once on first use; otherwise it is taken
 * as a path. A file's bytes are tried as a saved state and, failing that, as text. Factory presets
 * and text files both end in applySettings, while a saved state goes through restoreState.
 */
#include "Presets.h"

#include "FactoryPresetTexts.h"
#include "HostedPlugin.h"
#include "StateFiles.h"
#include "Vst3Preset.h"
#include "base/TextNumbers.h"

namespace mirl::host
{
namespace
{
// The trailing space counts: a key of just "measured" does not match and is kept as a setting.
constexpr const char* figurePrefix = "measured ";

// Success is judged by `error` being empty, so the caller must hand in an empty one.
bool readLine(const juce::String& line, PresetText& preset, juce::String& error)
{
    const auto key = line.upToFirstOccurrenceOf("=", false, false).trim();
    const auto value = line.fromFirstOccurrenceOf("=", false, false).trim();
    if (!line.containsChar('=') || key.isEmpty())
        error = "expected KEY = VALUE, got '" + line + "'";
    else if (key == "name")
        preset.name = value;
    else if (key == "purpose")
        preset.purpose = value;
    else if (key == "material")
        preset.material = value;
    else if (key.startsWith(figurePrefix))
    {
        // The unit after the number is split off and dropped: "3.5 dB" is kept as 3.5.
        double number = 0.0;
        juce::String unit;
        if (!splitLeadingNumber(value, number, unit))
            error = key + " needs a number, got '" + value + "'";
        preset.figures[key] = number;
    }
    else
        preset.settings.push_back({key, value});
    return error.isEmpty();
}

// A preset as text is what a person writes; anything else was meant as a saved state.
bool isText(const juce::MemoryBlock& data)
{
    // The empty check comes first, so memchr does not run on a block without data. A zero byte
    // rules text out, which also turns away UTF-16 files holding plain Latin text.
    const auto* bytes = static_cast<const char*>(data.getData());
    const auto size = (int)data.getSize();
    return !data.isEmpty() && !looksLikeVst3Preset(data) &&
           std::memchr(bytes, 0, data.getSize()) == nullptr &&
           juce::CharPointer_UTF8::isValidString(bytes, size);
}

std::vector<PresetText> loadFactorySet()
{
    std::vector<PresetText> set;
    for (int i = 0; i < mirl::presets::factoryTextCount; ++i)
    {
        PresetText preset;
        juce::String error;
        // The sources are ours and checked by the build, which generates the preset files from them.
        if (parsePresetText(juce::String::fromUTF8(mirl::presets::factoryTexts[i]), preset, error))
            set.push_back(std::move(preset));
    }
    return set;
}
} // namespace

bool parsePresetText(const juce::String& text, PresetText& preset, juce::String& error)
{
    preset = {};
    juce::StringArray lines;
    lines.addLines(text);
    // A key given twice could mean either value: the text is refused rather than one of them taken.
    std::map<juce::String, int> lineOfKey;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        // '#' opens a comment at the start of a line; after a value it is part of the value.
        // Skipped lines still count in the line numbers of messages.
        if (line.isEmpty() || line.startsWithChar('#'))
            continue;
        const auto key = line.upToFirstOccurrenceOf("=", false, false).trim();
        if (readLine(line, preset, error))
            if (const auto [first, isNew] = lineOfKey.emplace(key, i + 1); !isNew)
                error = key + " is given twice, here and on line " + juce::String(first->second) +
                        ": give it once";
        if (error.isNotEmpty())
        {
            error = "line " + juce::String(i + 1) + ": " + error;
            return false;
        }
    }
    return true;
}

const std::vector<PresetText>& factoryPresets()
{
    // Built on the first call and kept until the program ends, so pointers from findFactoryPreset
    // stay valid.
    static const auto set = loadFactorySet();
    return set;
}

const PresetText* findFactoryPreset(const juce::String& name)
{
    for (const auto& preset : factoryPresets())
        if (preset.name.equalsIgnoreCase(name.trim()))
            return &preset;
    return nullptr;
}

juce::File presetFileFor(const juce::String& nameOrFile)
{
    // A factory name wins over a file of the same name; "./" in front of the name reaches the
    // file.
    if (findFactoryPreset(nameOrFile) != nullptr)
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile(nameOrFile);
}

std::vector<NamedPath> startingStateFiles(const juce::File& state, const juce::String& preset)
{
    std::vector<NamedPath> files;
    if (state != juce::File())
        files.push_back({"the --state file", state});
    if (preset.isNotEmpty() && presetFileFor(preset) != juce::File())
        files.push_back({"the --preset file", presetFileFor(preset)});
    return files;
}

bool checkOneStartingState(const RenderSettings& settings, juce::String& error)
{
    if (settings.preset.isNotEmpty() && settings.stateIn != juce::File())
        error = "--preset and --state each give the whole state: give one";
    return error.isEmpty();
}

bool applyPreset(juce::AudioPluginInstance& plugin, const juce::String& nameOrFile, juce::String& error)
{
    if (const auto* factory = findFactoryPreset(nameOrFile))
        return applySettings(plugin, factory->settings, error);

    const auto file = presetFileFor(nameOrFile);
    juce::MemoryBlock data;
    if (!file.exists())
    {
        error = "--preset: no factory preset named '" + nameOrFile +
                "' and no such file (mirl-host presets lists the factory set)";
        return false;
    }
    // Read as a saved state is: a regular file of bounded size.
    if (!readStateFile(file, data, error))
        return false;
    StateFile state;
    // Kept apart from `error`, since parsePresetText would take a message left over from the state
    // attempt for a bad line.
    juce::String stateError;
    if (readStateData(data, state, stateError))
    {
        restoreState(plugin, state);
        return true;
    }
    // Bytes that are not text report why they failed as a state; text reports its own bad line.
    PresetText preset;
    if (!isText(data))
        error = file.getFileName() + ": " + stateError;
    else if (parsePresetText(
                 juce::String::fromUTF8(static_cast<const char*>(data.getData()), (int)data.getSize()),
                 preset, error))
        return applySettings(plugin, preset.settings, error);
    else
        error = file.getFileName() + ": " + error;
    return false;
}
} // namespace mirl::host
