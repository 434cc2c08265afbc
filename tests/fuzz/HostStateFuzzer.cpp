#include "HostedPlugin.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Arbitrary bytes as a host state file handed to mirl-host's --state: reading the file and unwrapping the
// plug-in's document from the host's blob must never crash, hang or ask for memory beyond what the data
// holds, and a document is only found in a blob whose every declared length fits the bytes that follow.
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

    if (mirl::host::hostStateDocument(blob) == nullptr)
        return 0;
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize());
    if (wrapper == nullptr)
        fail("a document from a blob that is not binary XML");
    for (const char* part : {"IComponent", "IEditController"})
        if (const auto* element = wrapper->getChildByName(part))
            if (!declaredLengthFits(element->getAllSubText()))
                fail("a document from a blob whose declared length exceeds its data");
    return 0;
}
