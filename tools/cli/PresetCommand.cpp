/*
 * Prints one aligned line per factory preset from the built-in list alone, without loading the
 * plug-in.
 */
#include "CommandTable.h"
#include "Commands.h"
#include "hosting/Presets.h"

namespace mirl::host
{
namespace
{
// Returns the first match, or an empty string, which leaves that column blank.
juce::String settingOf(const PresetText& preset, const char* id)
{
    for (const auto& s : preset.settings)
        if (s.id == id)
            return s.value;
    return {};
}
} // namespace

int runPresets(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (!args.isEmpty())
    {
        return usageError(err, "presets", "presets takes no arguments");
    }
    // A first pass finds the longest name, so the second can align what follows it.
    int nameWidth = 0;
    for (const auto& preset : factoryPresets())
        nameWidth = std::max(nameWidth, preset.name.length());
    for (const auto& preset : factoryPresets())
    {
        const auto reduction = preset.figures.find("measured mean reduction");
        // A preset without this figure shows "-", so a missing value cannot be mistaken for 0.0
        // dB.
        const auto gr = reduction != preset.figures.end() ? juce::String(reduction->second, 1) + " dB" : "-";
        out << preset.name.paddedRight(' ', nameWidth + 2) << settingOf(preset, "mode").paddedRight(' ', 9)
            << ("GR " + gr).paddedRight(' ', 11) << preset.purpose << "\n";
    }
    return exitOk;
}
} // namespace mirl::host
