#pragma once

#include "AudioFiles.h"

#include <sndfile.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

// What the format tables, the chunk walk, the reader and the writer share.
namespace mirl::host::audiofile
{
constexpr int maxChannels = 64;
// Frames handed to libsndfile at a time: a few hundred kilobytes, so writes to the disk are large.
constexpr int framesPerWrite = 16384;
constexpr juce::uint64 maxRiffBytes = 0xffffffffu;
// Room for the chunks a writer puts before the audio, and the most of a format chunk worth reading.
constexpr juce::int64 headerAllowance = 4096, maxFormatChunkBytes = 1024;
// More frames than any codec packs into one byte of its file: a header claiming more lies, and the file is
// counted instead. FLAC's densest frames hold about 6500 frames a byte, Opus's about 5300, Vorbis's 2048.
constexpr juce::int64 maxFramesPerByte = 8192;

struct Container
{
    const char* name;
    int major;
    const char* extensions;
    const char* label;
};

// What mirl-host writes; the first name of each is what --format takes.
inline const Container writtenContainers[] = {
    {"wav", SF_FORMAT_WAV, "wav", "WAV"},
    {"wavex", SF_FORMAT_WAVEX, "wav", "WAV (extensible)"},
    {"rf64", SF_FORMAT_RF64, "rf64", "RF64"},
    {"w64", SF_FORMAT_W64, "w64", "Wave64"},
    {"aiff", SF_FORMAT_AIFF, "aif;aiff;aifc", "AIFF"},
    {"caf", SF_FORMAT_CAF, "caf", "CAF"},
    {"flac", SF_FORMAT_FLAC, "flac", "FLAC"},
};
inline const Container readOnlyContainers[] = {
    {"ogg", SF_FORMAT_OGG, "ogg;oga;opus", "Ogg"},
    {"mpeg", SF_FORMAT_MPEG, "mp3;mp2;mp1", "MPEG"},
};
constexpr const char* readableFormats =
    "WAV (8- to 32-bit PCM, 32- and 64-bit float, u-law, A-law, extensible), RF64, Wave64, AIFF, AIFF-C, "
    "CAF, FLAC, Ogg Vorbis, Opus and MP3";

struct Encoding
{
    const char* name;
    int subtype;
    int bits;
    bool floating;
    const char* label;
};

inline const Encoding encodings[] = {
    {"int8", SF_FORMAT_PCM_S8, 8, false, "8-bit"},
    {"int8", SF_FORMAT_PCM_U8, 8, false, "8-bit"},
    {"int16", SF_FORMAT_PCM_16, 16, false, "16-bit"},
    {"int24", SF_FORMAT_PCM_24, 24, false, "24-bit"},
    {"int32", SF_FORMAT_PCM_32, 32, false, "32-bit"},
    {"float", SF_FORMAT_FLOAT, 32, true, "32-bit float"},
    {"double", SF_FORMAT_DOUBLE, 64, true, "64-bit float"},
    {"ulaw", SF_FORMAT_ULAW, 8, false, "u-law"},
    {"alaw", SF_FORMAT_ALAW, 8, false, "A-law"},
};

[[nodiscard]] const Encoding* encodingOf(int fileFormat);
// The container a file's name asks for, of those written and, with `includeReadOnly`, those only read.
[[nodiscard]] const Container* containerForName(const juce::File& file, bool includeReadOnly);
[[nodiscard]] juce::String containerLabel(int fileFormat);
// Fills in the bits and the float flag of a format from its libsndfile code.
void describeSample(SampleFormat& format);
} // namespace mirl::host::audiofile

namespace mirl::host
{
// The bytes libsndfile reads: the file itself, or for a WAV file a tidy header of our own before the
// audio bytes where the file holds them, so chunks in any order or without pad bytes read alike.
struct AudioFileReader::Source
{
    int fd = -1;
    std::vector<char> header;
    juce::int64 dataStart = 0, dataBytes = 0, position = 0;
    // The errno of a read the system refused, as against the end of the file.
    mutable int failure = 0;

    ~Source()
    {
        if (fd >= 0)
            ::close(fd);
    }
    [[nodiscard]] juce::int64 length() const { return (juce::int64)header.size() + dataBytes; }
    // The bytes read from `offset`, fewer than `size` where the file ends sooner or a read fails.
    size_t readSome(juce::int64 offset, void* into, size_t size) const
    {
        auto* bytes = static_cast<char*>(into);
        size_t done = 0;
        while (done < size)
        {
            const auto got = ::pread(fd, bytes + done, size - done, (off_t)offset + (off_t)done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failure = errno;
            if (got <= 0)
                break;
            done += (size_t)got;
        }
        return done;
    }
    bool readAt(juce::int64 offset, void* into, size_t size) const
    {
        return readSome(offset, into, size) == size;
    }
};
} // namespace mirl::host

namespace mirl::host::audiofile
{
using Source = AudioFileReader::Source;

// The container a file's first bytes name, for the message when it cannot be read.
[[nodiscard]] juce::String sniffContainer(const Source& s, juce::int64 fileSize, juce::String& encoding);
} // namespace mirl::host::audiofile
