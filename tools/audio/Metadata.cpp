/*
 * Carries tags and chunks from an input file to an output through libsndfile. readMetadata copies
 * them out and closes the file, so the result stands on its own; writeMetadata later sets them on
 * the output's open handle and reports what could not be kept. An empty block means the input had
 * none, and is passed over without a report.
 */
#include "Metadata.h"

#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirl::host
{
namespace
{
// Room enough for what files carry: the coding history of a bext chunk, a cart chunk's tag text (each
// below the 16 KiB libsndfile keeps of them) and the cue points of a long edit.
typedef SF_BROADCAST_INFO_VAR(15360) BroadcastInfo;
typedef SF_CART_INFO_VAR(15360) CartInfo;
// Bounds the memory a file's own cue count can ask for: of 5000 cue points, the first 4096 are
// requested.
constexpr juce::uint32 maxCues = 4096;

constexpr const char* softwareName = "mirl-host " MIRL_HOST_VERSION;

// Fetches one fixed-size record as raw bytes. The block is emptied when libsndfile has nothing to
// give, which is how the writer knows to skip it.
template <typename Record> std::vector<char> take(SNDFILE* sound, int command)
{
    std::vector<char> block(sizeof(Record));
    if (sf_command(sound, command, block.data(), (int)block.size()) != SF_TRUE)
        block.clear();
    return block;
}

size_t cueBytes(juce::uint32 count)
{
    return offsetof(SF_CUES, cue_points) + (size_t)count * sizeof(SF_CUE_POINT);
}

// Cue lists vary in length, so the count is asked for first and the block sized to it.
std::vector<char> takeCues(SNDFILE* sound)
{
    juce::uint32 count = 0;
    if (sf_command(sound, SFC_GET_CUE_COUNT, &count, sizeof(count)) != SF_TRUE || count == 0)
        return {};
    count = std::min(count, maxCues);
    std::vector<char> block(cueBytes(count));
    if (sf_command(sound, SFC_GET_CUE, block.data(), (int)block.size()) != SF_TRUE)
        return {};
    // The block starts with the number of cues. If that is lower than the number asked for, the
    // unused tail is cut off; the smaller of the two keeps the block from growing past what was
    // fetched.
    juce::uint32 held = 0;
    std::memcpy(&held, block.data(), sizeof(held));
    block.resize(cueBytes(std::min(held, count)));
    return block;
}

const char* stringName(int type)
{
    switch (type)
    {
        case SF_STR_TITLE:
            return "title";
        case SF_STR_COPYRIGHT:
            return "copyright";
        case SF_STR_ARTIST:
            return "artist";
        case SF_STR_COMMENT:
            return "comment";
        case SF_STR_DATE:
            return "date";
        case SF_STR_ALBUM:
            return "album";
        case SF_STR_LICENSE:
            return "licence";
        case SF_STR_TRACKNUMBER:
            return "track number";
        case SF_STR_GENRE:
            return "genre";
        default:
            return "software";
    }
}
} // namespace

Metadata readMetadata(const juce::File& file)
{
    Metadata metadata;
    SF_INFO info{};
    // Without O_NONBLOCK, opening a named pipe would wait here until something opened it for
    // writing, before the check below could turn it away.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return metadata;
    // A second reading of a pipe or device would take audio from the render's own reading.
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(fd);
        return metadata;
    }
    // libsndfile closes the descriptor itself, whether it reads the file or not.
    SNDFILE* sound = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (sound == nullptr)
        return metadata;
    // Tries each string type libsndfile knows and copies the text, since the pointer belongs to
    // the open handle. Absent and empty tags are both dropped.
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const char* text = sf_get_string(sound, type); text != nullptr && *text != '\0')
            metadata.strings.emplace_back(type, text);
    metadata.broadcast = take<BroadcastInfo>(sound, SFC_GET_BROADCAST_INFO);
    metadata.instrument = take<SF_INSTRUMENT>(sound, SFC_GET_INSTRUMENT);
    metadata.cart = take<CartInfo>(sound, SFC_GET_CART_INFO);
    metadata.cues = takeCues(sound);
    sf_close(sound);
    return metadata;
}

juce::StringArray writeMetadata(sf_private_tag* sound, const Metadata& metadata, int fileFormat,
                                const juce::String& container)
{
    // libsndfile takes cue points and instruments for any file and writes them only into WAV.
    const int major = fileFormat & SF_FORMAT_TYPEMASK;
    // RF64 is not counted, so a long WAV that chooseOutputFormat turned into RF64 loses its cue
    // points and instrument, with a line for each.
    const bool riff = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
    juce::StringArray leftOut;
    const auto notHeld = [&](const juce::String& what)
    { leftOut.add(container + " does not hold the input's " + what + "; the output goes without"); };
    // The input's software tag is skipped without a report, because the line after the loop sets
    // this program's own.
    for (const auto& [type, text] : metadata.strings)
        if (type != SF_STR_SOFTWARE && sf_set_string(sound, type, text.c_str()) != 0)
            notHeld(juce::String(stringName(type)) + " tag");
    sf_set_string(sound, SF_STR_SOFTWARE, softwareName);
    const auto put = [&](const std::vector<char>& block, int command, bool held, const char* what)
    {
        // sf_command takes a pointer to writable data, and the metadata is const, so it gets a
        // copy.
        auto copy = block;
        if (!block.empty() && (!held || sf_command(sound, command, copy.data(), (int)copy.size()) != SF_TRUE))
            notHeld(what);
    };
    // For these two libsndfile's own answer decides; for cue points and instruments its answer
    // cannot be relied on, so `riff` stops the call beforehand.
    put(metadata.broadcast, SFC_SET_BROADCAST_INFO, true, "broadcast info (bext)");
    put(metadata.cart, SFC_SET_CART_INFO, true, "cart chunk");
    put(metadata.cues, SFC_SET_CUE, riff, "cue points");
    put(metadata.instrument, SFC_SET_INSTRUMENT, riff, "instrument and loop points");
    return leftOut;
}
} // namespace mirl::host
