/*
 * Opens a VST3 bundle through JUCE and lets callers address its parameters by the string IDs in
 * the plug-in's own state. The client reports hashed IDs, so the state serves as the dictionary:
 * the host blob's IComponent child is decoded to the plug-in's XML, whose id attributes are hashed
 * and matched to the reported ones. The same unwrapping decides whether a given state blob fits
 * the instance. Latency is asked of the plug-in's VST3 interface, reached through JUCE's extension
 * visitor.
 */
#include "HostedPlugin.h"

#include "Vst3Sdk.h"

namespace mirl::host
{
HostedPlugin loadBundle(const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    HostedPlugin hosted;
    if (!bundle.exists())
    {
        error = "no such bundle: " + bundle.getFullPathName();
        return hosted;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "not a loadable VST3 bundle: " + bundle.getFullPathName();
        return hosted;
    }

    // The first type found is the one hosted, copied because found deletes its entries on return.
    hosted.description = *found.getFirst();
    juce::String reason;
    hosted.instance = format.createInstanceFromDescription(hosted.description, sampleRate, blockSize, reason);
    if (hosted.instance == nullptr)
        error = "could not instantiate " + hosted.description.name + ": " + reason;
    return hosted;
}

juce::String vst3IdForParameterId(const juce::String& parameterId)
{
    // JUCE's VST3 client hashes the string ID and clears the sign bit for hosts that reject negative IDs.
    const auto hash = static_cast<juce::uint32>(parameterId.hashCode()) & 0x7fffffffu;
    // A hash of -2 becomes 2147483646; hashes that differ only in the sign bit give the same ID.
    return juce::String(hash);
}

namespace
{
constexpr juce::uint32 juceXmlMagic = 0x21324356;
constexpr size_t juceXmlHeaderBytes = 8;

// JUCE's binary XML, refused when it is shorter than its own header declares: a blob cut short is
// damaged data, not a smaller document.
std::unique_ptr<juce::XmlElement> completeXmlFromBinary(const juce::MemoryBlock& blob)
{
    // The size test comes first: it keeps both header reads inside the blob and the subtraction
    // from wrapping. A declared length of 100 needs at least 108 bytes; more is accepted, since
    // the VST3 wrapper appends a section of its own.
    if (blob.getSize() <= juceXmlHeaderBytes ||
        juce::ByteOrder::littleEndianInt(blob.getData()) != juceXmlMagic ||
        juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(blob.getData(), 4)) >
            blob.getSize() - juceXmlHeaderBytes)
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize());
}

// The plug-in's own state inside a host's VST3 state blob.
std::unique_ptr<juce::XmlElement> componentStateXml(const juce::MemoryBlock& hostState)
{
    const auto wrapper = completeXmlFromBinary(hostState);
    const auto* component = wrapper != nullptr ? wrapper->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock componentState;
    // The component element belongs to wrapper, which must live until its text is decoded.
    if (component == nullptr || !componentState.fromBase64Encoding(component->getAllSubText()))
        return nullptr;
    return completeXmlFromBinary(componentState);
}
} // namespace

std::unique_ptr<juce::XmlElement> pluginStateXml(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    return componentStateXml(hostState);
}

bool isUsableState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState)
{
    // Only the root tags are compared, and the given blob is not applied. If the instance's own
    // state cannot be unwrapped, the answer is false whatever was given.
    const auto own = pluginStateXml(instance);
    const auto given = componentStateXml(hostState);
    return own != nullptr && given != nullptr && given->getTagName() == own->getTagName();
}

ParameterIds::ParameterIds(juce::AudioPluginInstance& instance)
{
    // Must be complete before the loop below, because idOf reads this map. Without a readable
    // state it stays empty and parameters go by their VST3 IDs.
    if (const auto state = pluginStateXml(instance))
        for (const auto* element : state->getChildIterator())
            if (element->hasAttribute("id"))
            {
                const auto id = element->getStringAttribute("id");
                idForVst3Id[vst3IdForParameterId(id)] = id;
            }

    for (auto* parameter : instance.getParameters())
    {
        const auto id = idOf(*parameter);
        // The pointers belong to the instance, which must outlive their use. If two parameters
        // share an ID, the later one is found while orderedIds lists both.
        parameterForId[id] = parameter;
        orderedIds.add(id);
    }
}

juce::String ParameterIds::idOf(const juce::AudioProcessorParameter& parameter) const
{
    const auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*>(&parameter);
    const auto vst3Id =
        withId != nullptr ? withId->getParameterID() : juce::String(parameter.getParameterIndex());
    const auto it = idForVst3Id.find(vst3Id);
    return it != idForVst3Id.end() ? it->second : vst3Id;
}

juce::AudioProcessorParameter* ParameterIds::find(const juce::String& parameterId) const
{
    const auto it = parameterForId.find(parameterId);
    return it != parameterForId.end() ? it->second : nullptr;
}

juce::StringArray ParameterIds::allIds() const
{
    return orderedIds;
}

// A non-null result carries a reference the caller must release, and must be cast to the interface
// that iid names.
void* queryProcessorInterface(juce::AudioPluginInstance& instance, const char* iid)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions(visitor);
    void* result = nullptr;
    if (visitor.component == nullptr ||
        visitor.component->queryInterface(iid, &result) != Steinberg::kResultOk)
        return nullptr;
    return result;
}

int reportedLatency(juce::AudioPluginInstance& instance)
{
    // JUCE's own getLatencySamples returns a stored value, so it serves only as the fallback when
    // the processor cannot be reached.
    auto* processor = static_cast<Steinberg::Vst::IAudioProcessor*>(
        queryProcessorInterface(instance, Steinberg::Vst::IAudioProcessor::iid));
    if (processor == nullptr)
        return instance.getLatencySamples();
    const auto latency = static_cast<int>(processor->getLatencySamples());
    processor->release();
    return latency;
}

juce::File defaultBundle()
{
#ifdef MIRL_DEFAULT_BUNDLE
    return juce::File(MIRL_DEFAULT_BUNDLE);
#else
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile(".vst3/Mirl Compressor.vst3");
#endif
}
} // namespace mirl::host
