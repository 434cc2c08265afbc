/*
 * Turns saved plug-in states into checked component-state bytes, and a hosted plug-in's state into
 * bytes fit for a file. Reading goes from container to component state to XML document, and each
 * stage must pass before the next runs. In the other direction, the host-state bytes come from the
 * plug-in and are either kept as they are or unwrapped and packed into a VST3 preset. The
 * functions report failure by returning false with a reason in the caller's string, which should
 * be empty when passed in.
 */
#include "StateFiles.h"

#include "HostedPlugin.h"

#include "Vst3Preset.h"
#include "base/TextNumbers.h"

#include <set>

namespace mirl::host
{
namespace
{
// These two tags are the ones JUCE's VST3 host uses in its own state XML, so blobs built here must
// spell them the same way.
constexpr const char* hostStateTag = "VST3PluginState";
constexpr const char* componentTag = "IComponent";
constexpr const char* mirlStateTag = "STATE";

bool isWholeNumber(const juce::String& text)
{
    // The emptiness test is needed because containsOnly is true for an empty string.
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

// The plug-in's own document: every parameter element names a parameter once, with a number.
bool checkDocument(const juce::XmlElement& document, int& version, juce::String& error)
{
    if (!document.hasTagName(mirlStateTag))
    {
        error = "not a Mirl Compressor state (its document is <" + document.getTagName() + ">)";
        return false;
    }
    // A document without the attribute counts as version 1, while "0", "-1" and "1.5" are refused.
    const auto versionText = document.getStringAttribute("stateVersion", "1");
    if (!isWholeNumber(versionText) || versionText.getIntValue() < 1)
    {
        error = "the state format version '" + versionText + "' is not a whole number from 1";
        return false;
    }
    version = versionText.getIntValue();
    // insert reports false in its second member when the ID is already there, which is how a
    // repeated parameter is caught.
    std::set<juce::String> seen;
    for (const auto* element : document.getChildWithTagNameIterator("PARAM"))
    {
        const auto id = element->getStringAttribute("id");
        double value = 0.0;
        if (id.isEmpty())
            error = "a parameter element without an id";
        else if (!seen.insert(id).second)
            error = "the state holds two values for " + id;
        else if (!parseNumber(element->getStringAttribute("value"), value) || !std::isfinite(value))
            error = "the value '" + element->getStringAttribute("value") + "' of " + id + " is not a number";
        // The error string doubles as the failure flag, so it has to be empty on entry or the
        // first parameter would be refused whatever it holds.
        if (error.isNotEmpty())
            return false;
    }
    return true;
}

// Wraps the component state as the JUCE host does. The text is MemoryBlock's own encoding, a byte
// count and a dot before the characters, not standard Base64, and copyXmlToBinary adds the binary
// header that setStateInformation looks for.
juce::MemoryBlock hostStateFor(const juce::MemoryBlock& componentState)
{
    juce::XmlElement wrapper(hostStateTag);
    wrapper.createNewChildElement(componentTag)->addTextElement(componentState.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(wrapper, blob);
    return blob;
}
} // namespace

bool readStateData(const juce::MemoryBlock& data, StateFile& state, juce::String& error)
{
    // Cleared first so that nothing from an earlier read survives in a reused object.
    state = {};
    // The first four bytes settle the kind: data that starts as a preset but fails its checks is
    // not tried again as host state.
    if (looksLikeVst3Preset(data))
    {
        Vst3Preset preset;
        if (!readVst3Preset(data, preset, error))
            return false;
        if (!preset.classId.equalsIgnoreCase(mirlComponentClassId()))
        {
            error = "a VST3 preset of another plug-in (class " + preset.classId + ")";
            return false;
        }
        state.kind = "VST3 preset";
        state.presetVersion = preset.version;
        state.componentState = std::move(preset.componentState);
    }
    else if (componentStateInHostState(data, state.componentState, error))
        state.kind = "host state";
    else
        return false;

    // Both kinds meet here, so the document checks are the same whichever container the bytes came
    // in.
    state.document = wholeXmlFromBinary(state.componentState);
    if (state.document == nullptr)
    {
        error = "the component state is not a complete saved state of the plug-in";
        return false;
    }
    return checkDocument(*state.document, state.stateVersion, error);
}

bool loadStateFile(const juce::File& file, StateFile& state, juce::String& error)
{
    juce::MemoryBlock data;
    if (!readStateFile(file, data, error))
        return false;
    if (data.isEmpty())
        error = file.getFileName() + ": the file is empty";
    else if (!readStateData(data, state, error))
        error = file.getFileName() + ": " + error;
    return error.isEmpty();
}

void restoreState(juce::AudioPluginInstance& plugin, const StateFile& state)
{
    // A state read from a preset is rewrapped too, so both kinds reach the plug-in by one path.
    // setStateInformation returns nothing, so this call cannot tell whether the plug-in accepted
    // the state.
    const auto blob = hostStateFor(state.componentState);
    plugin.setStateInformation(blob.getData(), (int)blob.getSize());
}

bool componentStateOf(juce::AudioPluginInstance& plugin, juce::MemoryBlock& componentState,
                      juce::String& error)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    if (componentStateInHostState(hostState, componentState, error))
        return true;
    error = "the plug-in gave no state: " + error;
    return false;
}

bool isVst3PresetName(const juce::File& file)
{
    return file.hasFileExtension("vstpreset");
}

bool stateFileBytes(juce::AudioPluginInstance& plugin, const juce::File& target, juce::MemoryBlock& bytes,
                    juce::String& error)
{
    // The target's name picks the format; nothing is written to it here.
    if (!isVst3PresetName(target))
    {
        plugin.getStateInformation(bytes);
        return true;
    }
    // A preset names its plug-in by class ID: one for another bundle's plug-in would name the wrong one.
    const auto classId = mirlComponentClassId();
    // The description holds a number, not the class ID, so the expected ID is reduced to the same
    // number before comparing.
    if (plugin.getPluginDescription().uniqueId != hostUniqueIdForClassId(classId))
    {
        error = "a VST3 preset names Mirl Compressor's class, and the bundle holds " + plugin.getName();
        return false;
    }
    juce::MemoryBlock componentState;
    if (!componentStateOf(plugin, componentState, error))
        return false;
    bytes = makeVst3Preset(classId, componentState);
    return true;
}
} // namespace mirl::host
