#include "hosting/HostedPlugin.h"
#include "hosting/Presets.h"
#include "hosting/StateFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

// Arbitrary bytes as a file handed to mirl-host's --state, --preset or `state show`: reading the file,
// telling a host state from a VST3 preset and a preset as text, and checking each, must never crash, hang
// or ask for memory beyond what the data holds. A state is only taken from a blob whose every declared
// length fits the bytes that follow, and only when it holds a whole document of the plug-in.
namespace
{
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "host state fuzzer: %s\n", what);
    std::abort();
}

const juce::File& scratchFile()
{
    static const juce::File file = juce::File::createTempFile(".state");
    return file;
}

// The length JUCE's base64 text declares before its dot, and the characters after it.
bool declaredLengthFits(const juce::String& base64)
{
    const auto payload = (juce::int64)base64.fromFirstOccurrenceOf(".", false, false).length();
    return base64.upToFirstOccurrenceOf(".", false, false).getLargeIntValue() <= payload * 6 / 8;
}

void checkDeclaredLengths(const juce::MemoryBlock& hostState)
{
    const auto wrapper =
        juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int)hostState.getSize());
    if (wrapper == nullptr)
        fail("a state taken from a blob that is not binary XML");
    for (const char* part : {"IComponent", "IEditController"})
        if (const auto* element = wrapper->getChildByName(part))
            if (!declaredLengthFits(element->getAllSubText()))
                fail("a state taken from a blob whose declared length exceeds its data");
}

// What --state does with the file: the host's blob, used only when it is whole.
void readAsHostState(const juce::MemoryBlock& blob)
{
    if (mirl::host::hostStateDocument(blob) != nullptr)
        checkDeclaredLengths(blob);
}

// What `state show` and --preset do with it: a saved state of either kind, checked as a whole.
void readAsSavedState(const juce::MemoryBlock& blob)
{
    mirl::host::StateFile state;
    juce::String error;
    if (!mirl::host::readStateData(blob, state, error))
    {
        if (error.isEmpty())
            fail("a state refused without a reason");
        return;
    }
    if (state.document == nullptr || !state.document->hasTagName("STATE"))
        fail("a state taken without the plug-in's document");
    if (state.kind == "host state")
        checkDeclaredLengths(blob);
}

// What --preset does with text: every key once, each a setting or a description.
void readAsPresetText(const juce::MemoryBlock& blob)
{
    const auto* bytes = static_cast<const char*>(blob.getData());
    if (blob.isEmpty() || std::memchr(bytes, 0, blob.getSize()) != nullptr ||
        !juce::CharPointer_UTF8::isValidString(bytes, (int)blob.getSize()))
        return;
    mirl::host::PresetText preset;
    juce::String error;
    if (!mirl::host::parsePresetText(juce::String::fromUTF8(bytes, (int)blob.getSize()), preset, error))
    {
        if (error.isEmpty())
            fail("a preset text refused without a reason");
        return;
    }
    std::set<juce::String> keys;
    for (const auto& setting : preset.settings)
        if (setting.id.isEmpty() || !keys.insert(setting.id).second)
            fail("a preset text taken with an empty or repeated key");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // Written whole every time, empty included (JUCE's replaceWithData would delete the file instead).
    std::FILE* out = std::fopen(scratchFile().getFullPathName().toRawUTF8(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
        fail("could not write the scratch file");
    juce::MemoryBlock blob;
    juce::String error;
    if (!mirl::host::readStateFile(scratchFile(), blob, error))
        fail(("a regular file refused: " + error).toRawUTF8());
    if (blob.getSize() != size || (size > 0 && std::memcmp(blob.getData(), data, size) != 0))
        fail("the file read back differs from what was written");

    readAsHostState(blob);
    readAsSavedState(blob);
    readAsPresetText(blob);
    return 0;
}
