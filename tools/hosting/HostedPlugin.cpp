/*
 * Loads a VST3 bundle into a live instance and reads back what a host needs from it: its state,
 * its own parameter IDs and its latency. State travels in two layers: the host's blob is binary
 * XML whose base64 component part decodes to a second binary XML, the plug-in's own document.
 * componentStateInHostState opens the outer layer, hostStateDocument the inner one, and
 * ParameterIds builds its lookup from the result.
 */
#include "HostedPlugin.h"

#include "Vst3Sdk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirl::host
{
// The description is filled before the plug-in is created, so it can be set while the instance is
// null; success shows in the instance alone.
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

    // Copied, because the array deletes its descriptions when this function returns.
    hosted.description = *found.getFirst();
    juce::String reason;
    hosted.instance = format.createInstanceFromDescription(hosted.description, sampleRate, blockSize, reason);
    if (hosted.instance == nullptr)
        error = "could not instantiate " + hosted.description.name + ": " + reason;
    return hosted;
}

// The result is decimal text, since idOf looks hosted parameters up by the text of their ID. A
// hash of -1, all bits set, becomes "2147483647".
juce::String vst3IdForParameterId(const juce::String& parameterId)
{
    // JUCE's VST3 client hashes the string ID and clears the sign bit for hosts that reject negative IDs.
    const auto hash = static_cast<juce::uint32>(parameterId.hashCode()) & 0x7fffffffu;
    return juce::String(hash);
}

namespace
{
constexpr juce::uint32 juceXmlMagic = 0x21324356;
// The magic number and the declared length, four bytes each and little-endian; the XML follows
// them.
constexpr size_t juceXmlHeaderBytes = 8;
constexpr const char* hostStateTag = "VST3PluginState";

// JUCE's base64 text starts with the decoded length, which its decoder allocates before reading on; a
// length beyond what the text can hold is damaged data, not a reason to ask for gigabytes.
bool lengthFitsText(const juce::String& base64)
{
    constexpr int maxLengthDigits = 10;
    const int dot = base64.indexOfChar('.');
    const auto length = base64.substring(0, dot);
    // A missing dot gives -1 and a leading dot 0. Both must be refused here, as containsOnly
    // accepts an empty length.
    if (dot <= 0 || dot > maxLengthDigits || !length.containsOnly("0123456789"))
        return false;
    const auto payloadChars = (juce::int64)(base64.length() - dot - 1);
    // Each base64 character carries 6 bits, so 4 characters hold at most 3 bytes: a declared 3
    // passes, a declared 4 is refused.
    return length.getLargeIntValue() <= payloadChars * 6 / 8;
}

// The parts of a host's VST3 state that JUCE's host decodes, each with the words a refusal uses.
struct HostStatePart
{
    const char* tag;
    const char* words;
};
constexpr HostStatePart hostStateParts[] = {{"IComponent", "component state"},
                                            {"IEditController", "controller state"}};
} // namespace

// The size test comes first, because the later ones read the eight header bytes and subtract their
// count, which would wrap around on a shorter blob. A 108-byte blob may declare up to 100 bytes.
std::unique_ptr<juce::XmlElement> wholeXmlFromBinary(const juce::MemoryBlock& blob)
{
    // A blob cut short is damaged data, not a smaller document.
    if (blob.getSize() <= juceXmlHeaderBytes ||
        juce::ByteOrder::littleEndianInt(blob.getData()) != juceXmlMagic ||
        juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(blob.getData(), 4)) >
            blob.getSize() - juceXmlHeaderBytes)
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize());
}

bool componentStateInHostState(const juce::MemoryBlock& hostState, juce::MemoryBlock& componentState,
                               juce::String& error)
{
    // Cleared first, so that a refusal before decoding leaves the caller an empty block rather
    // than an earlier state.
    componentState.reset();
    const auto wrapper = wholeXmlFromBinary(hostState);
    if (wrapper == nullptr)
    {
        error = "neither a VST3 preset nor a host state, or cut short";
        return false;
    }
    const auto* component =
        wrapper->hasTagName(hostStateTag) ? wrapper->getChildByName("IComponent") : nullptr;
    if (component == nullptr)
    {
        error = "a host state without the plug-in's component state";
        return false;
    }
    // When present, each part must be whole: JUCE's host decodes both as it restores the state.
    for (const auto& part : hostStateParts)
        if (const auto* element = wrapper->getChildByName(part.tag);
            element != nullptr && !lengthFitsText(element->getAllSubText()))
        {
            error = juce::String("the host state's ") + part.words +
                    " is damaged: the length it declares does not fit its text";
            return false;
        }
    // An empty result counts as damage too: the text "0." passes the length check yet carries no
    // state.
    if (!componentState.fromBase64Encoding(component->getAllSubText()) || componentState.isEmpty())
    {
        error = "the host state's component state is damaged";
        return false;
    }
    return true;
}

// The component state passes the same wholeness check as its wrapper. The reason for a refusal is
// dropped, so callers learn only that there is no document.
std::unique_ptr<juce::XmlElement> hostStateDocument(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock componentState;
    juce::String error;
    return componentStateInHostState(hostState, componentState, error) ? wholeXmlFromBinary(componentState)
                                                                       : nullptr;
}

// The error text doubles as the control flag: reading goes on only while it is empty, so it must
// be empty on entry. There is no early return, which lets one close serve all paths.
bool readStateFile(const juce::File& file, juce::MemoryBlock& blob, juce::String& error)
{
    const auto path = file.getFullPathName();
    // Without blocking, so that a pipe with no writer is refused rather than waited for.
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info = {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        error = "cannot read the state file " + path + ": " + juce::String(std::strerror(errno));
    else if (!S_ISREG(info.st_mode))
        error = "the state file " + path + " is not a regular file";
    else if (info.st_size > (off_t)maxStateFileBytes)
        error = "the state file " + path + " is larger than 1 MiB, more than any saved state of this plug-in";
    // Sized once from fstat, so bytes appended to the file later are not read. A refused file
    // leaves the block empty.
    blob.setSize(error.isEmpty() ? (size_t)info.st_size : 0);
    size_t done = 0;
    while (error.isEmpty() && done < blob.getSize())
    {
        const auto n = ::read(fd, juce::addBytesToPointer(blob.getData(), done), blob.getSize() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = "cannot read the state file " + path + ": " + juce::String(std::strerror(errno));
        done += n > 0 ? (size_t)n : 0;
        // The file has shrunk since fstat. Cutting the block to what was read also ends the loop,
        // as done then equals its size.
        if (n == 0)
            blob.setSize(done);
    }
    if (fd >= 0)
        ::close(fd);
    return error.isEmpty();
}

std::unique_ptr<juce::XmlElement> pluginStateXml(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    return hostStateDocument(hostState);
}

// The root tag is compared with that of the plug-in's current state, so an instance whose own
// state cannot be read makes any blob unusable.
bool isUsableState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState)
{
    const auto own = pluginStateXml(instance);
    const auto given = hostStateDocument(hostState);
    return own != nullptr && given != nullptr && given->getTagName() == own->getTagName();
}

// The first loop must finish before the second, as idOf reads the map it fills. Without a readable
// state that map stays empty and parameters go by their VST3 IDs. The stored pointers belong to
// the instance, which must outlive their use.
ParameterIds::ParameterIds(juce::AudioPluginInstance& instance)
{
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
        parameterForId[id] = parameter;
        orderedIds.add(id);
    }
}

// A parameter without an ID of its own is looked up by its index as text, and an ID the state did
// not name is returned unchanged.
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

// Only a VST3 client fills in the component; for another format it stays null, and so does the
// result.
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
    // The cast holds only because the ID asked for belongs to the same interface.
    auto* processor = static_cast<Steinberg::Vst::IAudioProcessor*>(
        queryProcessorInterface(instance, Steinberg::Vst::IAudioProcessor::iid));
    if (processor == nullptr)
        return instance.getLatencySamples();
    const auto latency = static_cast<int>(processor->getLatencySamples());
    // Gives back the reference queryInterface added, once the latency has been read.
    processor->release();
    return latency;
}

// A path fixed at build time wins over the per-user folder. Existence is not checked here but in
// loadBundle.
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
