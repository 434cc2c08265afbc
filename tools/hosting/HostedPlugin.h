#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>

namespace mirl::host
{
// A VST3 bundle loaded through JUCE's own VST3 hosting, the way a DAW loads it.
struct HostedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Loads the first plug-in of the bundle, or returns an empty instance and a one-line reason in `error`.
HostedPlugin loadBundle(const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

// The VST3 parameter ID a JUCE plug-in derives from a string parameter ID.
[[nodiscard]] juce::String vst3IdForParameterId(const juce::String& parameterId);

// Maps the hosted parameters back to the plug-in's own string IDs. A JUCE plug-in's VST3 parameters
// carry only hashed numeric IDs; the string IDs come from the parameter elements of its saved state.
class ParameterIds
{
public:
    explicit ParameterIds(juce::AudioPluginInstance& instance);

    [[nodiscard]] juce::String idOf(const juce::AudioProcessorParameter& parameter) const;
    [[nodiscard]] juce::AudioProcessorParameter* find(const juce::String& parameterId) const;
    [[nodiscard]] juce::StringArray allIds() const;

private:
    std::map<juce::String, juce::String> idForVst3Id;
    std::map<juce::String, juce::AudioProcessorParameter*> parameterForId;
    juce::StringArray orderedIds;
};

// The plug-in's own state document (root "STATE" for Mirl), unwrapped from the host's VST3 state blob.
std::unique_ptr<juce::XmlElement> pluginStateXml(juce::AudioPluginInstance& instance);

// JUCE's binary XML, or none when the blob is shorter than its own header declares.
std::unique_ptr<juce::XmlElement> wholeXmlFromBinary(const juce::MemoryBlock& blob);

// The plug-in's component state inside a host's VST3 state blob. Every reader of a host state goes
// through here: the blob must be whole, every length it declares must fit the data that follows, or it is
// refused with the reason in `error`.
bool componentStateInHostState(const juce::MemoryBlock& hostState, juce::MemoryBlock& componentState,
                               juce::String& error);

// The plug-in's own state document inside a host's VST3 state blob, or none when the blob is not whole.
std::unique_ptr<juce::XmlElement> hostStateDocument(const juce::MemoryBlock& hostState);

// No saved state of the plug-in comes near this; a larger file is not one.
constexpr size_t maxStateFileBytes = 1 << 20;

// Reads a saved host state from a regular file of at most maxStateFileBytes; anything else (a device,
// a pipe, a folder) is refused with the reason in `error`.
bool readStateFile(const juce::File& file, juce::MemoryBlock& blob, juce::String& error);

// True when a host state blob holds a complete state document of this plug-in.
[[nodiscard]] bool isUsableState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState);

// The latency the plug-in reports right now, asked of its VST3 audio processor as a host does when told
// the latency changed (JUCE's hosted instance learns of it only later, on the message thread).
[[nodiscard]] int reportedLatency(juce::AudioPluginInstance& instance);

// Asks the hosted VST3 audio processor for one of its interfaces; the caller releases it.
[[nodiscard]] void* queryProcessorInterface(juce::AudioPluginInstance& instance, const char* iid);

[[nodiscard]] juce::File defaultBundle();
} // namespace mirl::host
