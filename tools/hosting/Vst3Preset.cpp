/*
 * Writes and reads VST3 preset files in memory, and derives the class ID and host number that tie
 * a preset to its plug-in. Writing lays out header, component state and a one-entry chunk list in
 * file order. Reading runs header, chunk list, then component chunk, and each step relies on
 * bounds the one before it has proved. Offsets and sizes from the file are therefore compared with
 * the data's size before anything is read through them.
 */
#include "Vst3Preset.h"

namespace mirl::host
{
namespace
{
constexpr int classIdDigits = 32;
// The list header is a 4-byte ID and a 4-byte count; an entry is a 4-byte ID, an 8-byte offset and
// an 8-byte size, so 20 bytes.
constexpr size_t listHeaderBytes = 8;
constexpr size_t listEntryBytes = 20;
constexpr int maxChunks = 128;
// The ID, version and 32 class ID digits take 4 + 4 + 32 bytes, which puts the list offset at 40
// and the end of the header at 48.
constexpr size_t listOffsetPosition = 40;

// The two words JUCE's VST3 client puts before the codes in its audio component's class ID.
constexpr juce::uint32 componentWord1 = 0xABCDEF01, componentWord2 = 0x9182FAEB;

// Packs the first four characters with the first in the top byte, so "Abcd" gives 0x41626364. The
// code must have at least four characters.
juce::uint32 codeWord(const char* code)
{
    return juce::ByteOrder::bigEndianInt(code);
}

juce::String hexWord(juce::uint32 word)
{
    // Widening to 64 bits keeps words from 0x80000000 up positive, and the padding keeps leading
    // zeros: 0x1F becomes "0000001F".
    return juce::String::toHexString((juce::int64)word).paddedLeft('0', 8).toUpperCase();
}

// JUCE's writeInt and writeInt64 are little-endian on every machine, matching what Reader decodes.
class Writer
{
public:
    void id(const char* fourCharacters) { out.write(fourCharacters, 4); }
    void int32(juce::int32 v) { out.writeInt(v); }
    void int64(juce::int64 v) { out.writeInt64(v); }
    void bytes(const juce::MemoryBlock& b) { out.write(b.getData(), b.getSize()); }
    juce::MemoryBlock take() { return out.getMemoryBlock(); }

private:
    juce::MemoryOutputStream out;
};

// Holds a reference to the data, so the block must outlive the reader. The reading methods do no
// bounds check of their own: callers establish the range first, with has or an equivalent test.
class Reader
{
public:
    explicit Reader(const juce::MemoryBlock& d) : data(d) {}

    [[nodiscard]] bool has(juce::int64 at, juce::int64 count) const
    {
        // Subtracting from the size avoids the overflow that at + count could hit with a huge
        // offset from a file. With 48 bytes, 8 at 40 fit (8 <= 8) and 8 at 44 do not (8 > 4).
        return at >= 0 && count >= 0 && count <= (juce::int64)data.getSize() - at;
    }
    // Four bytes as text; a byte that is no printable ASCII character shows as '?'.
    [[nodiscard]] juce::String id(juce::int64 at) const
    {
        juce::String text;
        for (int i = 0; i < 4; ++i)
        {
            const auto c = static_cast<const unsigned char*>(data.getData())[at + i];
            text += juce::String::charToString(c >= 0x20 && c < 0x7f ? (juce::juce_wchar)c : '?');
        }
        return text;
    }
    [[nodiscard]] juce::int32 int32(juce::int64 at) const
    {
        return (juce::int32)juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data.getData(), at));
    }
    [[nodiscard]] juce::int64 int64(juce::int64 at) const
    {
        return (juce::int64)juce::ByteOrder::littleEndianInt64(juce::addBytesToPointer(data.getData(), at));
    }

private:
    const juce::MemoryBlock& data;
};

bool readHeader(const Reader& in, juce::int64 size, Vst3Preset& preset, juce::String& error)
{
    // This one check covers all the fixed header reads below.
    if (!in.has(0, (juce::int64)vst3PresetHeaderBytes) || in.id(0) != "VST3")
    {
        error = "not a VST3 preset: no 'VST3' header";
        return false;
    }
    preset.version = in.int32(4);
    // Each call gives four characters whatever the bytes are; an unprintable byte becomes '?',
    // which the hexadecimal test then refuses.
    preset.classId =
        in.id(8) + in.id(12) + in.id(16) + in.id(20) + in.id(24) + in.id(28) + in.id(32) + in.id(36);
    preset.listOffset = in.int64((juce::int64)listOffsetPosition);
    // The order matters: the offset is range-checked before the list's ID is read through it. As
    // the result is taken from the error string, that must be empty on entry.
    if (preset.version != vst3PresetVersion)
        error = "VST3 preset format version " + juce::String(preset.version) + ", expected " +
                juce::String(vst3PresetVersion);
    else if (preset.classId.length() != classIdDigits ||
             !preset.classId.containsOnly("0123456789ABCDEFabcdef"))
        error = "the preset's class ID is not 32 hexadecimal digits";
    else if (preset.listOffset < (juce::int64)vst3PresetHeaderBytes ||
             !in.has(preset.listOffset, (juce::int64)listHeaderBytes) || in.id(preset.listOffset) != "List")
        error = "the preset's chunk list is not where its header says (offset " +
                juce::String(preset.listOffset) + " in " + juce::String(size) + " bytes)";
    return error.isEmpty();
}

bool readChunkList(const Reader& in, juce::int64 size, Vst3Preset& preset, juce::String& error)
{
    const auto count = in.int32(preset.listOffset + 4);
    const auto entries = preset.listOffset + (juce::int64)listHeaderBytes;
    // The list must end exactly at the end of the file, which also keeps the entry reads below in
    // bounds. With a 100-byte state the list starts at 148, its entries at 156, and one entry ends
    // at 176, the file's size.
    if (count < 1 || count > maxChunks || entries + count * (juce::int64)listEntryBytes != size)
    {
        error = "the preset's chunk list of " + juce::String(count) + " entries does not end the file";
        return false;
    }
    for (int i = 0; i < count; ++i)
    {
        const auto at = entries + i * (juce::int64)listEntryBytes;
        const Vst3PresetChunk chunk{in.id(at), in.int64(at + 4), in.int64(at + 12)};
        // Every chunk lies in the data area between the header and the list.
        if (chunk.offset < (juce::int64)vst3PresetHeaderBytes || chunk.size < 0 ||
            chunk.size > preset.listOffset - chunk.offset)
        {
            error = "the preset's chunk '" + chunk.id + "' lies outside the data (offset " +
                    juce::String(chunk.offset) + ", size " + juce::String(chunk.size) + ")";
            return false;
        }
        preset.chunks.push_back(chunk);
    }
    return true;
}
} // namespace

juce::String mirlComponentClassId()
{
    return hexWord(componentWord1) + hexWord(componentWord2) + hexWord(codeWord(MIRL_MANUFACTURER_CODE)) +
           hexWord(codeWord(MIRL_PLUGIN_CODE));
}

int hostUniqueIdForClassId(const juce::String& classId)
{
    // Unsigned arithmetic lets the product wrap without undefined behaviour. The words 0, 0, 1 and
    // 2 give 1 * 31 + 2 = 33.
    juce::uint32 value = 0;
    for (int word = 0; word < 4; ++word)
        value = value * 31 + (juce::uint32)classId.substring(word * 8, word * 8 + 8).getHexValue64();
    return (int)value;
}

bool looksLikeVst3Preset(const juce::MemoryBlock& data)
{
    return data.getSize() >= 4 && std::memcmp(data.getData(), "VST3", 4) == 0;
}

juce::MemoryBlock makeVst3Preset(const juce::String& classId, const juce::MemoryBlock& componentState)
{
    Writer out;
    out.id("VST3");
    out.int32(vst3PresetVersion);
    // Copies 32 bytes without a terminator and without checking the length, so the class ID must
    // have 32 digits.
    out.bytes(juce::MemoryBlock(classId.toRawUTF8(), classIdDigits));
    const auto dataOffset = (juce::int64)vst3PresetHeaderBytes;
    out.int64(dataOffset + (juce::int64)componentState.getSize());
    out.bytes(componentState);
    out.id("List");
    out.int32(1);
    out.id("Comp");
    out.int64(dataOffset);
    out.int64((juce::int64)componentState.getSize());
    return out.take();
}

bool readVst3Preset(const juce::MemoryBlock& data, Vst3Preset& preset, juce::String& error)
{
    // Also empties the chunk vector, which readChunkList appends to.
    preset = {};
    const Reader in(data);
    const auto size = (juce::int64)data.getSize();
    if (!readHeader(in, size, preset, error) || !readChunkList(in, size, preset, error))
        return false;
    const Vst3PresetChunk* component = nullptr;
    for (const auto& chunk : preset.chunks)
        if (chunk.id == "Comp")
        {
            if (component != nullptr)
            {
                error = "the preset holds two component states";
                return false;
            }
            // The pointer stays valid because the vector is not changed after the list has been
            // read.
            component = &chunk;
        }
    if (component == nullptr || component->size == 0)
    {
        error = "the preset holds no component state";
        return false;
    }
    // readChunkList has already placed this range inside the data. The bytes are copied, so the
    // preset does not depend on the caller's block.
    preset.componentState.replaceAll(juce::addBytesToPointer(data.getData(), component->offset),
                                     (size_t)component->size);
    return true;
}
} // namespace mirl::host
