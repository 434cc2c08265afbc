/*
 * Reads the chunk layout of WAV, RF64 and AIFF files itself and lets libsndfile decode the audio.
 * walkChunks and walkAiffChunks find the format and audio chunks; openWav and openAiff check them,
 * measure how much audio is really present, and build a fresh header in source->header. The source
 * callbacks then show libsndfile one virtual file: that header followed directly by the audio
 * bytes of the real file. sniffContainer names the kind of file from its first bytes. Positions in
 * the callbacks count in the virtual file, not the real one.
 */
#include "AudioFileParts.h"

#include <sndfile.h>

#include <cstring>

namespace mirl::host
{
using namespace audiofile;

namespace
{
sf_count_t sourceLength(void* user)
{
    return static_cast<Source*>(user)->length();
}

// The target is clamped to the virtual file: in one of 100 bytes, -10 from the end gives 90 and
// +10 from the end gives 100.
sf_count_t sourceSeek(sf_count_t offset, int whence, void* user)
{
    auto& s = *static_cast<Source*>(user);
    const juce::int64 base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length() : 0;
    s.position = juce::jlimit<juce::int64>(0, s.length(), base + offset);
    return s.position;
}

// One read may cross from the header into the audio. With a 44-byte header, position 40 and a
// count of 100, 4 bytes come from the header and up to 96 from the real file, starting at
// dataStart. A short read is returned as its smaller count.
sf_count_t sourceRead(void* into, sf_count_t count, void* user)
{
    auto& s = *static_cast<Source*>(user);
    auto* bytes = static_cast<char*>(into);
    const auto headerBytes = (juce::int64)s.header.size();
    sf_count_t done = 0;
    if (s.position < headerBytes)
    {
        done = std::min<sf_count_t>(count, headerBytes - s.position);
        std::memcpy(bytes, s.header.data() + s.position, (size_t)done);
        s.position += done;
    }
    const auto wanted = std::min<sf_count_t>(count - done, s.length() - s.position);
    if (wanted > 0)
    {
        // Taking the header's size off the virtual position gives the offset within the audio.
        const auto got =
            (sf_count_t)s.readSome(s.dataStart + s.position - headerBytes, bytes + done, (size_t)wanted);
        done += got;
        s.position += got;
    }
    return done;
}

// SF_VIRTUAL_IO has a place for a writer, but the files are opened with SFM_READ, so there is
// nothing to write.
sf_count_t sourceWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sourceTell(void* user)
{
    return static_cast<Source*>(user)->position;
}

// Bytes 44 AC 00 00 (hex) give 44100. Each byte is widened before its shift, since shifting a
// promoted int by 24 could reach the sign bit.
juce::uint32 le32(const unsigned char* p)
{
    return (juce::uint32)p[0] | ((juce::uint32)p[1] << 8) | ((juce::uint32)p[2] << 16) |
           ((juce::uint32)p[3] << 24);
}

juce::uint16 le16(const unsigned char* p)
{
    return (juce::uint16)(p[0] | (p[1] << 8));
}

// Four printable ASCII characters, spaces included, so "fmt " passes. Zeros or most audio bytes
// fail, which ends a walk that has run off the chunks.
bool isChunkId(const unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e)
            return false;
    return true;
}

void putBytes(std::vector<char>& out, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

void put32(std::vector<char>& out, juce::uint32 value)
{
    const auto little = juce::ByteOrder::swapIfBigEndian(value);
    putBytes(out, &little, 4);
}

void put64(std::vector<char>& out, juce::uint64 value)
{
    const auto little = juce::ByteOrder::swapIfBigEndian(value);
    putBytes(out, &little, 8);
}

// What a WAV file's chunks say, walked as they lie.
struct WavChunks
{
    std::vector<unsigned char> format;
    juce::int64 dataStart = -1;
    juce::uint64 claimedBytes = 0;
};

// Where the chunk after one of `length` bytes from `start` begins. A chunk of odd size is followed by a
// pad byte, unless its writer left it out: the next chunk's name tells which.
juce::uint64 nextChunkAt(const Source& s, juce::int64 fileSize, juce::int64 start, juce::uint64 length)
{
    const auto idAt = [&](juce::uint64 at)
    {
        unsigned char id[4];
        // A name counts only if its whole 8-byte chunk header fits in the file.
        return at + 8 <= (juce::uint64)fileSize && s.readAt((juce::int64)at, id, 4) && isChunkId(id);
    };
    const auto next = (juce::uint64)start + length;
    // With start 44 and length 5 the chunk ends at 49. A name at 50 means a pad byte, and so does
    // no name at either place. Only a name at 49 with none at 50 means the pad was left out.
    return (length & 1) != 0 && (idAt(next + 1) || !idAt(next)) ? next + 1 : next;
}

// The first usable format chunk and the first data chunk win. The walk ends at the end of the file
// or at a name that is not printable, and returns what it found; dataStart stays -1 without a data
// chunk.
WavChunks walkChunks(const Source& s, juce::int64 fileSize, bool rf64)
{
    WavChunks found;
    juce::uint64 rf64DataBytes = 0;
    // Skips the container's tag, its size and the form type, 4 bytes each.
    juce::int64 pos = 12;
    unsigned char head[9] = {};
    while (pos + 8 <= fileSize && s.readAt(pos, head, 8) && isChunkId(head))
    {
        juce::uint64 length = le32(head + 4);
        const juce::int64 start = pos + 8;
        if (std::memcmp(head, "ds64", 4) == 0 && length >= 16)
        {
            unsigned char sizes[16];
            // The 64-bit data size follows the 64-bit RIFF size in this chunk, hence offset 8.
            if (s.readAt(start, sizes, 16))
                rf64DataBytes = (juce::uint64)le32(sizes + 8) | ((juce::uint64)le32(sizes + 12) << 32);
        }
        else if (std::memcmp(head, "fmt ", 4) == 0 && found.format.empty())
        {
            // The claimed length comes from the file, so the allocation is capped whatever it
            // says.
            found.format.resize((size_t)std::min<juce::uint64>(length, maxFormatChunkBytes));
            if (!s.readAt(start, found.format.data(), found.format.size()))
                found.format.clear();
        }
        else if (std::memcmp(head, "data", 4) == 0 && found.dataStart < 0)
        {
            // An RF64 file keeps its real size in ds64, which has to come before the data chunk.
            // The replaced length also carries the walk past the audio below.
            if (rf64 && rf64DataBytes > 0)
                length = rf64DataBytes;
            found.dataStart = start;
            found.claimedBytes = length;
        }
        const auto next = nextChunkAt(s, fileSize, start, length);
        // Leaving here also keeps the cast to a signed position in range.
        if (next >= (juce::uint64)fileSize)
            break;
        pos = (juce::int64)next;
    }
    return found;
}

juce::uint32 be32(const unsigned char* p)
{
    return ((juce::uint32)p[0] << 24) | ((juce::uint32)p[1] << 16) | ((juce::uint32)p[2] << 8) |
           (juce::uint32)p[3];
}

void putBe32(std::vector<char>& out, juce::uint32 value)
{
    const auto big = juce::ByteOrder::swapIfLittleEndian(value);
    putBytes(out, &big, 4);
}

// What an AIFF or AIFF-C file's chunks say, walked as they lie.
struct AiffChunks
{
    std::vector<unsigned char> common, version;
    juce::int64 dataStart = -1;
    juce::uint64 claimedBytes = 0;
};

// Works as walkChunks does, but with the big-endian sizes of AIFF.
AiffChunks walkAiffChunks(const Source& s, juce::int64 fileSize)
{
    AiffChunks found;
    juce::int64 pos = 12;
    unsigned char head[8] = {};
    while (pos + 8 <= fileSize && s.readAt(pos, head, 8) && isChunkId(head))
    {
        const juce::uint64 length = be32(head + 4);
        const juce::int64 start = pos + 8;
        const auto keep = [&](std::vector<unsigned char>& into)
        {
            into.resize((size_t)std::min<juce::uint64>(length, maxFormatChunkBytes));
            // A chunk cut off by the end of the file is dropped whole, so callers see it as
            // missing.
            if (!s.readAt(start, into.data(), into.size()))
                into.clear();
        };
        unsigned char offsets[8];
        if (std::memcmp(head, "COMM", 4) == 0 && found.common.empty())
            keep(found.common);
        else if (std::memcmp(head, "FVER", 4) == 0 && found.version.empty())
            keep(found.version);
        else if (std::memcmp(head, "SSND", 4) == 0 && found.dataStart < 0 && length >= 8 &&
                 s.readAt(start, offsets, 8))
        {
            // Sound data starts with an offset and a block size, 4 bytes each, and the offset says
            // how many more bytes to skip. A length of 1024 with an offset of 16 skips 24 and
            // leaves 1000; a skip past the length leaves 0 instead of wrapping round.
            const juce::uint64 skipped = 8 + (juce::uint64)be32(offsets);
            found.dataStart = start + (juce::int64)skipped;
            found.claimedBytes = length > skipped ? length - skipped : 0;
        }
        const auto next = nextChunkAt(s, fileSize, start, length);
        if (next >= (juce::uint64)fileSize)
            break;
        pos = (juce::int64)next;
    }
    return found;
}

juce::String wavEncodingName(int tag)
{
    switch (tag)
    {
        case 1:
            return "PCM";
        case 2:
            return "Microsoft ADPCM";
        case 3:
            return "float";
        case 6:
            return "A-law";
        case 7:
            return "u-law";
        case 0x11:
            return "IMA ADPCM";
        case 0x31:
            return "GSM 6.10";
        case 0x55:
            return "MPEG Layer III";
        case 0xfffe:
            return "extensible";
        default:
            return "format tag 0x" + juce::String::toHexString(tag);
    }
}
} // namespace

namespace audiofile
{
// `encoding` is set only for WAV and RF64.
juce::String sniffContainer(const Source& s, juce::int64 fileSize, juce::String& encoding)
{
    // Starts as zeros, so in a file shorter than 12 bytes the tags that are not there fail to
    // match.
    unsigned char m[12] = {};
    if (fileSize < 4 || !s.readAt(0, m, (size_t)std::min<juce::int64>(12, fileSize)))
        return "an empty file";
    const auto is = [&](const char* tag, int at = 0) { return std::memcmp(m + at, tag, 4) == 0; };
    if ((is("RIFF") || is("RF64")) && is("WAVE", 8))
    {
        const WavChunks chunks = walkChunks(s, fileSize, is("RF64"));
        encoding =
            chunks.format.size() >= 16 ? wavEncodingName(le16(chunks.format.data())) : "no format chunk";
        return is("RF64") ? "RF64" : "WAV";
    }
    if (is("FORM"))
        return is("AIFC", 8) ? "AIFF-C" : is("AIFF", 8) ? "AIFF" : "IFF";
    if (is("fLaC"))
        return "FLAC";
    if (is("OggS"))
        return "Ogg";
    if (is("caff"))
        return "CAF";
    if (is("riff"))
        return "Wave64";
    // Without an ID3 tag, an MPEG frame is known by its first 11 bits all being set, as in FF FB.
    if (std::memcmp(m, "ID3", 3) == 0 || (m[0] == 0xff && (m[1] & 0xe0) == 0xe0))
        return "MPEG";
    return "an unknown kind of file";
}
} // namespace audiofile

// Appends to source->header, so that must be empty on entry. Returns true once the open was tried;
// `sound` is null if libsndfile refused the file.
bool AudioFileReader::openWav(bool isRf64, juce::String& error)
{
    const auto chunks = walkChunks(*source, fileSize, isRf64);
    if (chunks.format.size() < 16)
    {
        error = "not a readable WAV file: " + path + " has no format chunk";
        return false;
    }
    if (chunks.dataStart < 0)
    {
        error = path + " holds no audio: it has no data chunk";
        return false;
    }
    const auto* f = chunks.format.data();
    const int tag = le16(f), channels = le16(f + 2), blockAlign = le16(f + 12), bits = le16(f + 14);
    // An extensible format keeps its real encoding in the first two bytes of the sub-format at
    // offset 24, so at least 26 bytes are needed to read it.
    const int encoding = tag == 0xfffe && chunks.format.size() >= 26 ? le16(f + 24) : tag;
    const bool pcmWidth = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    const bool floatWidth = bits == 32 || bits == 64;
    const bool wellFormed = (encoding == 1 && pcmWidth) || (encoding == 3 && floatWidth) ||
                            ((encoding == 6 || encoding == 7) && bits == 8);
    const bool known = encoding == 1 || encoding == 3 || encoding == 6 || encoding == 7;
    // Encodings outside the four known ones skip the width and block checks and are left to
    // libsndfile. For known ones a block must be one frame: 2 channels of 24 bits make 6 bytes.
    if ((known && (!wellFormed || blockAlign != channels * bits / 8)) || channels < 1 ||
        channels > maxChannels)
    {
        error = path + " holds a WAV format mirl-host does not read (" + juce::String(channels) +
                " channels of " + juce::String(bits) + "-bit " +
                (encoding == 3 ? "float" : wavEncodingName(encoding)) + ")";
        return false;
    }
    // The claimed size may exceed what the file holds, as when it was cut short, so the smaller
    // one counts.
    const auto present = std::min<juce::uint64>(
        chunks.claimedBytes, (juce::uint64)std::max<juce::int64>(0, fileSize - chunks.dataStart));
    // Drops a partial last frame: 1003 bytes in blocks of 4 become 1000.
    const auto whole = blockAlign > 0 ? present - present % (juce::uint64)blockAlign : present;
    claimedBytes = chunks.claimedBytes;
    presentBytes = present;
    if (whole == 0)
    {
        error = path + " holds no audio: its data chunk is empty";
        return false;
    }

    // A canonical header before the audio bytes: RF64 when the audio passes what RIFF sizes hold.
    auto& h = source->header;
    const auto formatBytes = (juce::uint32)chunks.format.size();
    const bool large = whole + headerAllowance > maxRiffBytes;
    putBytes(h, large ? "RF64" : "RIFF", 4);
    // Counts everything after the first 8 bytes; the 36 is the ds64 chunk with its own header. A
    // 16-byte format and 1000 bytes of audio give 4 + 8 + 16 + 8 + 1000 = 1036.
    const juce::uint64 riffBytes = 4 + (large ? 36 : 0) + 8 + formatBytes + (formatBytes & 1) + 8 + whole;
    // In RF64 all ones here and in the data size send the reader to the ds64 chunk.
    put32(h, large ? 0xffffffffu : (juce::uint32)riffBytes);
    putBytes(h, "WAVE", 4);
    if (large)
    {
        putBytes(h, "ds64", 4);
        // Three 64-bit values (RIFF size, data size, frames) and a 32-bit table count, 28 bytes.
        put32(h, 28);
        put64(h, riffBytes);
        put64(h, whole);
        put64(h, blockAlign > 0 ? whole / (juce::uint64)blockAlign : 0);
        put32(h, 0);
    }
    putBytes(h, "fmt ", 4);
    put32(h, formatBytes);
    putBytes(h, chunks.format.data(), formatBytes);
    if ((formatBytes & 1) != 0)
        h.push_back(0);
    putBytes(h, "data", 4);
    put32(h, large ? 0xffffffffu : (juce::uint32)whole);
    // The audio is not copied: these two values tell the callbacks where it lies in the real file.
    source->dataStart = chunks.dataStart;
    source->dataBytes = (juce::int64)whole;

    SF_VIRTUAL_IO io{sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};
    SF_INFO info{};
    // The callbacks get the source by pointer, so it must outlive `sound`.
    sound = sf_open_virtual(&io, SFM_READ, &info, source.get());
    rf64 = isRf64;
    return true;
}

// Follows the same steps as openWav, including the meaning of its result, but checks no sample
// format: the common chunk goes to libsndfile as found.
bool AudioFileReader::openAiff(bool compressed, juce::String& error)
{
    const auto chunks = walkAiffChunks(*source, fileSize);
    // Channels, frame count, sample size and the 10-byte sample rate take 18 bytes.
    if (chunks.common.size() < 18)
    {
        error = "not a readable AIFF file: " + path + " has no common chunk";
        return false;
    }
    if (chunks.dataStart < 0)
    {
        error = path + " holds no audio: it has no sound data chunk";
        return false;
    }
    const auto present = std::min<juce::uint64>(
        chunks.claimedBytes, (juce::uint64)std::max<juce::int64>(0, fileSize - chunks.dataStart));
    claimedBytes = chunks.claimedBytes;
    presentBytes = present;
    if (present == 0)
    {
        error = path + " holds no audio: its sound data chunk is empty";
        return false;
    }

    // A canonical header before the audio bytes, as for WAV: every chunk padded, the audio last.
    auto& h = source->header;
    const auto commonBytes = (juce::uint32)chunks.common.size();
    const auto versionBytes = (juce::uint32)chunks.version.size();
    // The 16 is the sound chunk's header with its offset and block size. An 18-byte common chunk,
    // no version and 1000 bytes of audio give 4 + 8 + 18 + 16 + 1000 = 1046.
    const juce::uint64 formBytes = 4 + (versionBytes > 0 ? 8 + versionBytes + (versionBytes & 1) : 0) + 8 +
                                   commonBytes + (commonBytes & 1) + 16 + present;
    putBytes(h, "FORM", 4);
    // AIFF sizes have 32 bits and no ds64 to turn to, so the total is capped instead of wrapping.
    putBe32(h, (juce::uint32)std::min<juce::uint64>(formBytes, maxRiffBytes));
    putBytes(h, compressed ? "AIFC" : "AIFF", 4);
    for (const auto& [id, bytes] : {std::pair{"FVER", &chunks.version}, std::pair{"COMM", &chunks.common}})
    {
        // The version chunk is absent from plain AIFF and is then left out.
        if (bytes->empty())
            continue;
        putBytes(h, id, 4);
        putBe32(h, (juce::uint32)bytes->size());
        putBytes(h, bytes->data(), bytes->size());
        if ((bytes->size() & 1) != 0)
            h.push_back(0);
    }
    putBytes(h, "SSND", 4);
    putBe32(h, (juce::uint32)(8 + present));
    // Offset and block size are zero because dataStart already lies past the bytes the file's own
    // offset skips.
    putBe32(h, 0);
    putBe32(h, 0);
    source->dataStart = chunks.dataStart;
    source->dataBytes = (juce::int64)present;

    SF_VIRTUAL_IO io{sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};
    SF_INFO info{};
    sound = sf_open_virtual(&io, SFM_READ, &info, source.get());
    return true;
}
} // namespace mirl::host
