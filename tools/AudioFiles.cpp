/*
 * Reads audio files into float buffers and writes float buffers out as lossless files, both
 * through libsndfile. For WAV, RF64 and AIFF input, open() walks the chunks itself and gives
 * libsndfile a fresh header in memory followed by the file's own audio bytes; other input goes to
 * libsndfile as a descriptor. finishOpening() then settles the format and length that read() works
 * from. For output, chooseOutputFormat() picks container and encoding, create() sizes the buffers
 * for one kind of sample, write() queues blocks and flushes full ones, and finish() has to come
 * last to write the remainder and the final header.
 */
#include "AudioFiles.h"

#include "Companding.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace mirl::host
{
namespace
{
// Reader and writer both refuse more channels than this, which bounds the buffers sized by frames
// times channels: 16384 frames of 64 channels are 1048576 samples.
constexpr int maxChannels = 64;
// Frames handed to libsndfile at a time: a few hundred kilobytes, so writes to the disk are large.
constexpr int framesPerWrite = 16384;
// The largest size a 32-bit chunk field can carry. RF64 also puts this value in its 32-bit fields
// to send the reader to the 64-bit sizes in its ds64 chunk.
constexpr juce::uint64 maxRiffBytes = 0xffffffffu;
// Room for the chunks a writer puts before the audio, and the most of a format chunk worth reading.
constexpr juce::int64 headerAllowance = 4096, maxFormatChunkBytes = 1024;
// More frames than any codec packs into one byte of its file: a header claiming more lies, and the file is
// counted instead. FLAC's densest frames hold about 6500 frames a byte, Opus's about 5300, Vorbis's 2048.
constexpr juce::int64 maxFramesPerByte = 8192;

// The width of a sample kept as little-endian PCM in the file's own byte order where the bytes can be
// taken or given as they are, else 0: libsndfile's own conversions cost several times what ours do.
int rawPcmWidth(sf_private_tag* sound, int format)
{
    const int major = format & SF_FORMAT_TYPEMASK, subtype = format & SF_FORMAT_SUBMASK;
    const bool riffFamily = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64 ||
                            major == SF_FORMAT_RF64;
    // The command tells whether the raw bytes would need swapping on this machine, so a big-endian
    // file falls back to libsndfile's conversion. AIFF and CAF fall back whatever their byte
    // order.
    if (!riffFamily || sf_command(sound, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != SF_FALSE)
        return 0;
    // Any other encoding, 8-bit, 32-bit and float among them, gives 0 and goes through
    // libsndfile's typed reads and writes.
    return subtype == SF_FORMAT_PCM_16 ? 2 : subtype == SF_FORMAT_PCM_24 ? 3 : 0;
}

// One channel of interleaved little-endian PCM as floats, scaled as libsndfile scales them (exactly:
// every step is a float). Each sample is loaded as four bytes, so `in` must have a byte to spare after.
template <int width>
void fromRawPcm(const unsigned char* __restrict in, int stride, int numFrames, float* __restrict out)
{
    // Bits of the four-byte load that belong to the next sample: 8 for 24-bit audio, 16 for
    // 16-bit. Shifting left by this drops them, and the signed shift back extends the sign: 24-bit
    // 0xffffff becomes 0xffffff00, then -1.
    constexpr int unused = 8 * (4 - width);
    // One over the magnitude of the lowest step, so 16-bit -32768 reads as exactly -1.0 and 32767
    // as just under 1.0.
    constexpr float scale = 1.0f / (float)(1u << (8 * width - 1));
    for (int i = 0; i < numFrames; ++i, in += stride)
    {
        juce::uint32 bits = 0;
        // memcpy because a 3-byte sample is seldom aligned for a 32-bit load.
        std::memcpy(&bits, in, sizeof(bits));
        out[i] = (float)((juce::int32)(bits << unused) >> unused) * scale;
    }
}

// Steps of every channel, as toIntegers scales them, into interleaved little-endian PCM. Each sample is
// stored as four bytes, in order, so the next one overwrites the spare byte and `out` needs one after.
template <int width>
void toRawPcm(const juce::int32* __restrict steps, int channels, int numFrames, unsigned char* __restrict out)
{
    for (int i = 0; i < numFrames; ++i)
        for (int c = 0; c < channels; ++c, out += width)
        {
            // Channel c starts framesPerWrite steps after the one before it, however few frames
            // are in use, so this layout has to match how queue() fills channelSteps. The steps
            // sit in the top bits: 16-bit step 1 arrives as 0x00010000 and the shift brings it
            // back to 1.
            const auto bits =
                (juce::uint32)steps[(size_t)c * framesPerWrite + (size_t)i] >> (8 * (4 - width));
            // The bytes past the sample's width are written too, so storing samples out of order
            // would wipe the start of a neighbour already in place.
            std::memcpy(out, &bits, sizeof(bits));
        }
}

struct Container
{
    const char* name;
    int major;
    // A semicolon-separated list, the form juce::File::hasFileExtension() takes.
    const char* extensions;
    const char* label;
};

// What mirl-host writes; the first name of each is what --format takes.
const Container writtenContainers[] = {
    {"wav", SF_FORMAT_WAV, "wav", "WAV"},
    {"wavex", SF_FORMAT_WAVEX, "wav", "WAV (extensible)"},
    {"rf64", SF_FORMAT_RF64, "rf64", "RF64"},
    {"w64", SF_FORMAT_W64, "w64", "Wave64"},
    {"aiff", SF_FORMAT_AIFF, "aif;aiff;aifc", "AIFF"},
    {"caf", SF_FORMAT_CAF, "caf", "CAF"},
    {"flac", SF_FORMAT_FLAC, "flac", "FLAC"},
};
// Kept apart so that --format cannot name them. Their extensions serve to refuse or replace an
// output name, and their labels to word the messages.
const Container readOnlyContainers[] = {
    {"ogg", SF_FORMAT_OGG, "ogg;oga;opus", "Ogg"},
    {"mpeg", SF_FORMAT_MPEG, "mp3;mp2;mp1", "MPEG"},
};
constexpr const char* readableFormats =
    "WAV (8- to 32-bit PCM, 32- and 64-bit float, u-law, A-law, extensible), RF64, Wave64, AIFF, AIFF-C, "
    "CAF, FLAC, Ogg Vorbis, Opus and MP3";

// One way of storing a sample. `bits` is the width in the file, so u-law and A-law say 8 although
// the writer works out 16-bit steps for them.
struct Encoding
{
    const char* name;
    int subtype;
    int bits;
    bool floating;
    const char* label;
};

// Row order matters. Both int8 rows share a name because containers differ in which sign they
// take, and subtypeIn() tries them in turn. They also stand before u-law and A-law, so create()
// finds plain 8-bit first when it searches by width.
const Encoding encodings[] = {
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

// Null for a container in neither table, which libsndfile may still be able to read; callers have
// to allow for that.
const Container* containerOf(int fileFormat)
{
    const int major = fileFormat & SF_FORMAT_TYPEMASK;
    for (const auto& c : writtenContainers)
        if (c.major == major)
            return &c;
    for (const auto& c : readOnlyContainers)
        if (c.major == major)
            return &c;
    return nullptr;
}

// Null for encodings outside the table, such as Vorbis, Opus and MPEG layers. describeSample()
// turns that into a width of 0.
const Encoding* encodingOf(int fileFormat)
{
    for (const auto& e : encodings)
        if (e.subtype == (fileFormat & SF_FORMAT_SUBMASK))
            return &e;
    return nullptr;
}

// The match is case-sensitive; readRequest() lower-cases the text first.
const Container* writtenContainerNamed(const juce::String& name)
{
    for (const auto& c : writtenContainers)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Gives the first row of that name, so int8 yields the signed form. That is enough, because
// subtypeIn() goes by the name and tries the unsigned form as well.
const Encoding* encodingNamed(const juce::String& name)
{
    for (const auto& e : encodings)
        if (name == e.name)
            return &e;
    return nullptr;
}

// Null when the name has no extension or one in neither table. A .wav name gives plain WAV, not
// the extensible form; chooseOutputFormat() brings that form back when the input had it.
const Container* containerForName(const juce::File& file, bool includeReadOnly)
{
    for (const auto& c : writtenContainers)
        if (c.major != SF_FORMAT_WAVEX && file.hasFileExtension(c.extensions))
            return &c;
    if (includeReadOnly)
        for (const auto& c : readOnlyContainers)
            if (file.hasFileExtension(c.extensions))
                return &c;
    return nullptr;
}

juce::String subtypeLabel(int fileFormat)
{
    if (const auto* e = encodingOf(fileFormat))
        return e->label;
    // libsndfile can name a subtype by itself, without an open file, which is why the handle is
    // null.
    SF_FORMAT_INFO info{};
    info.format = fileFormat & SF_FORMAT_SUBMASK;
    return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0
               ? juce::String(info.name)
               : juce::String("unknown encoding");
}

// Whether a name of one container may hold the other. WAV, extensible WAV and RF64 count as one
// family, so --format rf64 may write out.wav; Wave64 is not among them and matches only itself.
bool sameFamily(int a, int b)
{
    const auto wavLike = [](int major)
    { return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64; };
    return a == b || (wavLike(a) && wavLike(b));
}

// Asks libsndfile whether the combination can be written. The rate is cut to a whole number, as in
// create(), so both judge the same value.
bool holds(int fileFormat, double rate, int channels)
{
    SF_INFO info{};
    info.samplerate = (int)rate;
    info.channels = channels;
    info.format = fileFormat;
    return sf_format_check(&info) != 0;
}

// What --format asked for. Either pointer stays null when that half was left out, and the choice
// then falls to the output name or the input.
struct Request
{
    const Container* container = nullptr;
    const Encoding* encoding = nullptr;
};

bool readRequest(const juce::String& text, Request& request, juce::String& error)
{
    juce::StringArray parts;
    parts.addTokens(text.toLowerCase(), ":", {});
    for (const auto& part : parts)
    {
        // The names of the two tables do not overlap, so a part fills one slot at most and the
        // order is free: int16:flac equals flac:int16. A second container, as in wav:flac, is
        // refused at its second part, and so is a word in neither table.
        const auto* container = writtenContainerNamed(part);
        const auto* encoding = encodingNamed(part);
        if ((container != nullptr && request.container != nullptr) ||
            (encoding != nullptr && request.encoding != nullptr) ||
            (container == nullptr && encoding == nullptr))
        {
            error =
                "--format expects a container (wav, rf64, w64, aiff, caf, flac), an encoding (int8, int16, "
                "int24, int32, float, double, ulaw, alaw) or both as flac:int16, got '" +
                text + "'";
            return false;
        }
        request.container = container != nullptr ? container : request.container;
        request.encoding = encoding != nullptr ? encoding : request.encoding;
    }
    if (parts.isEmpty())
        error = "--format needs a container or an encoding";
    // The result is read off the error text, so callers must pass `error` in empty; text left from
    // an earlier step would count as a refusal.
    return error.isEmpty();
}

// The encoding of an integer or float request in a container, trying the signed and unsigned 8-bit forms.
int subtypeIn(int major, const Encoding& wanted, double rate, int channels)
{
    // Takes the first row of the wanted name that the container accepts. For int8 that is the
    // signed form in FLAC and the unsigned one in WAV. The 0 returned when none fits is no
    // libsndfile subtype.
    for (const auto& e : encodings)
        if (juce::String(e.name) == wanted.name && holds(major | e.subtype, rate, channels))
            return e.subtype;
    return 0;
}

// The lossless encoding nearest to one a container cannot hold: 24-bit for float and wide integers.
int nearestSubtype(int major, const SampleFormat& input)
{
    // The preferred width comes first, then 24-bit, then 16-bit. An input of up to 16 integer bits
    // prefers 16, which includes u-law with its 8; float, wider integers and codecs of no fixed
    // width (0 bits) prefer 24.
    for (const int subtype :
         {input.bitsPerSample > 0 && input.bitsPerSample <= 16 && !input.floatingPoint ? SF_FORMAT_PCM_16
                                                                                       : SF_FORMAT_PCM_24,
          SF_FORMAT_PCM_24, SF_FORMAT_PCM_16})
        if (holds(major | subtype, input.sampleRate, input.numChannels))
            return subtype;
    return 0;
}

juce::String containerLabel(int fileFormat)
{
    const auto* c = containerOf(fileFormat);
    return c != nullptr ? c->label : "an unknown container";
}

// Derives width and kind from fileFormat, so it has to run again when the encoding changes. Codecs
// such as Vorbis get 0 bits, meaning no fixed width.
void describeSample(SampleFormat& format)
{
    const auto* e = encodingOf(format.fileFormat);
    format.bitsPerSample = e != nullptr ? e->bits : 0;
    format.floatingPoint = e != nullptr && e->floating;
}
} // namespace

juce::String describeFormat(int fileFormat)
{
    const int subtype = fileFormat & SF_FORMAT_SUBMASK;
    if ((fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
        return subtype == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg " + subtypeLabel(fileFormat);
    if ((fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        return subtypeLabel(fileFormat);
    // Plain AIFF holds only integer PCM. libsndfile has one container code for AIFF and AIFF-C, so
    // the encoding is what tells them apart.
    if ((fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF &&
        (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE || subtype == SF_FORMAT_ULAW ||
         subtype == SF_FORMAT_ALAW))
        return "AIFF-C, " + subtypeLabel(fileFormat);
    return containerLabel(fileFormat) + ", " + subtypeLabel(fileFormat);
}

// u-law and A-law are not counted here, so chooseOutputFormat() keeps them as they are instead of
// moving to a lossless encoding.
bool isLossy(int fileFormat)
{
    const int subtype = fileFormat & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_I ||
           subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
}

// Checks the text alone and throws the parsed request away; chooseOutputFormat() parses it again
// when the input is known.
bool parseFormatRequest(const juce::String& text, juce::String& error)
{
    Request request;
    return readRequest(text, request, error);
}

// Turns song.mp3 or song.ogg into song.flac. A name of a writable kind, of an unknown kind or
// without an extension comes back unchanged.
juce::File writableNameFor(const juce::File& file)
{
    const auto* named = containerForName(file, true);
    return named != nullptr && (named->major == SF_FORMAT_OGG || named->major == SF_FORMAT_MPEG)
               ? file.withFileExtension("flac")
               : file;
}

bool checkOutputName(const juce::File& file, const OutputRequest& request, juce::String& error)
{
    Request wanted;
    if (request.format.isNotEmpty() && !readRequest(request.format, wanted, error))
        return false;
    // The read-only containers are looked up too, so that an .mp3 name gets its own message and
    // not the one for unknown names. A name with no extension passes: the container then comes
    // from --format or the input.
    const auto* named = containerForName(file, true);
    if (named != nullptr && (named->major == SF_FORMAT_OGG || named->major == SF_FORMAT_MPEG))
        error =
            file.getFileName() + " would be " + named->label +
            ", but mirl-host writes lossless audio: name the output .wav, .flac, .aiff, .caf, .w64 or .rf64";
    else if (named == nullptr && file.getFileExtension().isNotEmpty())
        error =
            "the name of the output does not say which kind of file to write: name it .wav, .flac, .aiff, "
            ".caf, .w64 or .rf64: " +
            file.getFullPathName();
    else if (named != nullptr && wanted.container != nullptr &&
             !sameFamily(named->major, wanted.container->major))
        error = "--format " + juce::String(wanted.container->name) + " writes " + wanted.container->label +
                ", but the output is named " + file.getFileName();
    // As in readRequest(), an empty error text is the success value, so `error` must be empty on
    // entry.
    return error.isEmpty();
}

// Settles container first, then encoding, then whether the size forces a 64-bit container. `note`
// is filled when the encoding differs from the input's without having been asked for; running to
// RF64 for size alone adds no note.
bool chooseOutputFormat(const SampleFormat& input, const juce::File& output, const OutputRequest& request,
                        juce::int64 frames, SampleFormat& chosen, juce::String& note, juce::String& error)
{
    Request wanted;
    if (!checkOutputName(output, request, error) ||
        (request.format.isNotEmpty() && !readRequest(request.format, wanted, error)))
        return false;
    const bool lossy = isLossy(input.fileFormat);
    const auto* inputContainer = containerOf(input.fileFormat);
    const auto* named = containerForName(output, false);
    // The container comes from --format, else the output's name, else the input. An input that is
    // lossy or of an unlisted container becomes FLAC, so in.mp3 written to a bare "out" is FLAC.
    int major = wanted.container != nullptr          ? wanted.container->major
                : named != nullptr                   ? named->major
                : lossy || inputContainer == nullptr ? SF_FORMAT_FLAC
                                                     : inputContainer->major;
    // A .wav name keeps an extensible or RF64 input's own form; a .rf64 name always means RF64.
    if (named != nullptr && named->major != SF_FORMAT_RF64 && wanted.container == nullptr &&
        sameFamily(major, input.fileFormat & SF_FORMAT_TYPEMASK))
        major = input.fileFormat & SF_FORMAT_TYPEMASK;
    const Encoding* encoding = wanted.encoding;
    // An encoding named in --format wins over the float switch.
    if (encoding == nullptr && request.floatOutput)
        encoding = encodingNamed("float");
    // 0 means none found yet. An encoding that was asked for is taken or refused, not replaced.
    // Otherwise the input's own subtype is tried, then its same-named form (signed 8-bit FLAC into
    // WAV becomes unsigned), and last the nearest lossless one. A lossy input goes straight to
    // that last step.
    int subtype = 0;
    if (encoding != nullptr)
    {
        subtype = subtypeIn(major, *encoding, input.sampleRate, input.numChannels);
        if (subtype == 0)
        {
            error = containerLabel(major) + " cannot hold " + encoding->label + " audio of " +
                    juce::String(input.numChannels) + " channels at " + juce::String(input.sampleRate) +
                    " Hz";
            return false;
        }
    }
    else if (!lossy &&
             holds(major | (input.fileFormat & SF_FORMAT_SUBMASK), input.sampleRate, input.numChannels))
        subtype = input.fileFormat & SF_FORMAT_SUBMASK;
    else if (const auto* kept = encodingOf(input.fileFormat); kept != nullptr && !lossy)
        subtype = subtypeIn(major, *kept, input.sampleRate, input.numChannels);
    if (subtype == 0)
        subtype = nearestSubtype(major, input);
    if (subtype == 0)
    {
        error = "cannot write " + juce::String(input.numChannels) + " channels at " +
                juce::String(input.sampleRate) + " Hz as " + containerLabel(major);
        return false;
    }
    // Rate and channel count carry over from the input; the format code, width and kind are
    // replaced.
    chosen = input;
    chosen.fileFormat = major | subtype;
    describeSample(chosen);
    // The size of the audio as plain samples, with one byte assumed where the width is under 8
    // bits or unknown. For 24-bit stereo, 6 bytes a frame, the limit is passed from 715827200
    // frames, a little over four hours at 48 kHz.
    const auto bytes = (juce::uint64)frames * (juce::uint64)input.numChannels *
                       (juce::uint64)juce::jmax(1, chosen.bitsPerSample / 8);
    const bool pastFourGiB = bytes + headerAllowance > maxRiffBytes;
    // WAV has a 64-bit sibling to move to, and the subtype stays, so the width described above
    // still holds. AIFF has none and is refused before anything is written.
    if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && pastFourGiB)
        chosen.fileFormat = SF_FORMAT_RF64 | subtype;
    else if (major == SF_FORMAT_AIFF && pastFourGiB)
    {
        error = "the output would pass the 4 GiB an AIFF file holds: name it .rf64, .w64, .caf or .flac: " +
                output.getFullPathName();
        return false;
    }
    // Says nothing when the user chose the encoding, since the change was then expected.
    if (lossy && encoding == nullptr)
        note = "the input is " + describeFormat(input.fileFormat) + ", which is lossy; the output is " +
               describeFormat(chosen.fileFormat) + ", lossless";
    else if (encoding == nullptr && subtype != (input.fileFormat & SF_FORMAT_SUBMASK))
        note = containerLabel(major) + " cannot hold the input's " + subtypeLabel(input.fileFormat) +
               " audio; the output is " + describeFormat(chosen.fileFormat);
    return true;
}

// The bytes libsndfile reads: the file itself, or for a WAV file a tidy header of our own before the
// audio bytes where the file holds them, so chunks in any order or without pad bytes read alike.
struct AudioFileReader::Source
{
    // Owned here and closed with the Source. It is separate from the copy libsndfile gets when it
    // reads a file directly.
    int fd = -1;
    // Empty when libsndfile reads the file by its descriptor; filled by openWav() and openAiff().
    std::vector<char> header;
    // dataStart is an offset in the file, while position counts through the joined stream of
    // header and audio. With a 44-byte header and audio at file byte 1000, position 50 is file
    // byte 1006.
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
            // pread leaves the descriptor's own offset alone. The copy made in open() shares that
            // offset, so after all the sniffing libsndfile still starts at byte 0. A short count
            // is normal, hence the loop.
            const auto got = ::pread(fd, bytes + done, size - done, (off_t)offset + (off_t)done);
            if (got < 0 && errno == EINTR)
                continue;
            // Zero bytes mean the end of the file and leave `failure` untouched; read() relies on
            // that to tell a short file from a failing disk.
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
        // All or nothing: a part-filled buffer counts as failure, which callers use to drop a
        // truncated chunk.
        return readSome(offset, into, size) == size;
    }
};

namespace
{
using Source = AudioFileReader::Source;

sf_count_t sourceLength(void* user)
{
    return static_cast<Source*>(user)->length();
}

sf_count_t sourceSeek(sf_count_t offset, int whence, void* user)
{
    // libsndfile's callbacks get the Source as `user`, so it must stay alive and at the same
    // address for as long as the sound is open.
    auto& s = *static_cast<Source*>(user);
    const juce::int64 base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length() : 0;
    // Clamped to the stream, which keeps the subtractions in sourceRead() from going negative.
    s.position = juce::jlimit<juce::int64>(0, s.length(), base + offset);
    return s.position;
}

sf_count_t sourceRead(void* into, sf_count_t count, void* user)
{
    auto& s = *static_cast<Source*>(user);
    auto* bytes = static_cast<char*>(into);
    const auto headerBytes = (juce::int64)s.header.size();
    sf_count_t done = 0;
    // A read may straddle the seam. With a 44-byte header, 100 bytes asked for at position 40 are
    // 4 from memory and 96 from the file.
    if (s.position < headerBytes)
    {
        done = std::min<sf_count_t>(count, headerBytes - s.position);
        std::memcpy(bytes, s.header.data() + s.position, (size_t)done);
        s.position += done;
    }
    // Stops at the end of the audio and not of the file, so chunks lying after the audio are not
    // decoded as sound.
    const auto wanted = std::min<sf_count_t>(count - done, s.length() - s.position);
    if (wanted > 0)
    {
        const auto got =
            (sf_count_t)s.readSome(s.dataStart + s.position - headerBytes, bytes + done, (size_t)wanted);
        done += got;
        s.position += got;
    }
    return done;
}

// Both virtual streams are opened for reading, so this only fills its slot in the callback table.
sf_count_t sourceWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sourceTell(void* user)
{
    return static_cast<Source*>(user)->position;
}

// The bytes are widened to unsigned before shifting; a top byte of 0x80 or more shifted as an int
// would run into the sign bit.
juce::uint32 le32(const unsigned char* p)
{
    return (juce::uint32)p[0] | ((juce::uint32)p[1] << 8) | ((juce::uint32)p[2] << 16) |
           ((juce::uint32)p[3] << 24);
}

juce::uint16 le16(const unsigned char* p)
{
    return (juce::uint16)(p[0] | (p[1] << 8));
}

// Chunk names are printable ASCII, space included, as in "fmt ". The walks stop at anything else,
// such as zero padding or stray bytes.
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
    // The chunk's bytes as they lie in the file, at most 1024 of them; empty when there was none
    // or it was cut short.
    std::vector<unsigned char> format;
    // -1 means no data chunk was found, which is not the same as finding an empty one.
    juce::int64 dataStart = -1;
    // The header's word, not yet held against the file's length; openWav() does that.
    juce::uint64 claimedBytes = 0;
};

// Where the chunk after one of `length` bytes from `start` begins. A chunk of odd size is followed by a
// pad byte, unless its writer left it out: the next chunk's name tells which.
juce::uint64 nextChunkAt(const Source& s, juce::int64 fileSize, juce::int64 start, juce::uint64 length)
{
    const auto idAt = [&](juce::uint64 at)
    {
        unsigned char id[4];
        // The chunk's 8-byte head must fit in the file as well as its name, or there is nothing
        // there to walk to.
        return at + 8 <= (juce::uint64)fileSize && s.readAt((juce::int64)at, id, 4) && isChunkId(id);
    };
    const auto next = (juce::uint64)start + length;
    // The pad byte wins when both places or neither look like a chunk. For 5 bytes from 100 the
    // next chunk is sought at 106, and 105 is taken only if a name stands there and none at 106.
    return (length & 1) != 0 && (idAt(next + 1) || !idAt(next)) ? next + 1 : next;
}

WavChunks walkChunks(const Source& s, juce::int64 fileSize, bool rf64)
{
    WavChunks found;
    juce::uint64 rf64DataBytes = 0;
    // Past the RIFF name, its size and the WAVE name.
    juce::int64 pos = 12;
    unsigned char head[9] = {};
    // Ends at the first thing that is not a chunk and keeps what was found up to there; the caller
    // decides whether that is enough.
    while (pos + 8 <= fileSize && s.readAt(pos, head, 8) && isChunkId(head))
    {
        juce::uint64 length = le32(head + 4);
        const juce::int64 start = pos + 8;
        // The second 64-bit field of ds64 is the size of the audio. It has to be met before the
        // data chunk to count, which is where RF64 places it.
        if (std::memcmp(head, "ds64", 4) == 0 && length >= 16)
        {
            unsigned char sizes[16];
            if (s.readAt(start, sizes, 16))
                rf64DataBytes = (juce::uint64)le32(sizes + 8) | ((juce::uint64)le32(sizes + 12) << 32);
        }
        else if (std::memcmp(head, "fmt ", 4) == 0 && found.format.empty())
        {
            // Only the first format chunk counts. One cut off by the end of the file is dropped
            // whole, so openWav() reports it as missing instead of parsing half of it.
            found.format.resize((size_t)std::min<juce::uint64>(length, maxFormatChunkBytes));
            if (!s.readAt(start, found.format.data(), found.format.size()))
                found.format.clear();
        }
        else if (std::memcmp(head, "data", 4) == 0 && found.dataStart < 0)
        {
            // In RF64 the chunk's own 32-bit size is normally just a marker. If ds64 gave nothing,
            // the 32-bit size stands.
            if (rf64 && rf64DataBytes > 0)
                length = rf64DataBytes;
            found.dataStart = start;
            found.claimedBytes = length;
        }
        // The walk goes on past the audio because a format chunk may follow it. For RF64 this uses
        // the 64-bit length; the marker value would land in the wrong place.
        const auto next = nextChunkAt(s, fileSize, start, length);
        // A chunk said to run beyond the file is the last one. Comparing unsigned also stops
        // lengths too large for the signed position.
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
    // The COMM and FVER chunks as raw bytes, copied unchanged into the header openAiff() builds.
    std::vector<unsigned char> common, version;
    juce::int64 dataStart = -1;
    juce::uint64 claimedBytes = 0;
};

AiffChunks walkAiffChunks(const Source& s, juce::int64 fileSize)
{
    AiffChunks found;
    juce::int64 pos = 12;
    unsigned char head[8] = {};
    while (pos + 8 <= fileSize && s.readAt(pos, head, 8) && isChunkId(head))
    {
        const juce::uint64 length = be32(head + 4);
        const juce::int64 start = pos + 8;
        // Capped and all-or-nothing, like the format chunk of a WAV file.
        const auto keep = [&](std::vector<unsigned char>& into)
        {
            into.resize((size_t)std::min<juce::uint64>(length, maxFormatChunkBytes));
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
            // The sound chunk opens with two 32-bit fields, an offset and a block size, and the
            // audio starts `offset` bytes after them. A chunk of 1008 bytes with offset 0 skips 8
            // and claims 1000; an offset beyond the chunk claims 0, which openAiff() refuses as
            // empty.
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

// Names for messages alone; openWav() decides for itself which tags it takes.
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

// The container a file's first bytes name, for the message when it cannot be read.
juce::String sniffContainer(const Source& s, juce::int64 fileSize, juce::String& encoding)
{
    // Zeroed, so a file of 4 to 11 bytes leaves zeros behind its end and matches no tag there.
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
    // Wave64 opens with a GUID whose first four bytes spell "riff" in lower case.
    if (is("riff"))
        return "Wave64";
    // An MP3 starts with an ID3 tag or straight with a frame, whose sync is eleven set bits: 0xff
    // and the top three bits of the next byte.
    if (std::memcmp(m, "ID3", 3) == 0 || (m[0] == 0xff && (m[1] & 0xe0) == 0xe0))
        return "MPEG";
    return "an unknown kind of file";
}

// The rate must not be zero; callers get here after finishOpening() has refused such files.
juce::String seconds(juce::int64 frames, double rate)
{
    return juce::String((double)frames / rate, 2) + " s";
}
} // namespace

AudioFileReader::AudioFileReader() = default;

AudioFileReader::~AudioFileReader()
{
    // Closed in the body, before the members go, because libsndfile may still call back into
    // `source` while closing.
    if (sound != nullptr)
        sf_close(sound);
}

namespace
{
// What a path names when it is not a file of its own, in the words of a refusal.
const char* kindOfNode(mode_t mode)
{
    return S_ISDIR(mode)    ? "a folder"
           : S_ISFIFO(mode) ? "a named pipe"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}
} // namespace

bool AudioFileReader::open(const juce::File& file, juce::String& error)
{
    path = file.getFullPathName();
    source = std::make_unique<Source>();
    // Without blocking, so that a named pipe is refused rather than waited on for a writer.
    source->fd = ::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (source->fd < 0)
    {
        error = errno == ENOENT ? "no such file: " + path
                                : "cannot open " + path + ": " + juce::String(std::strerror(errno));
        return false;
    }
    // fstat asks about the descriptor already open, so what is checked is what will be read, even
    // if the path changes meanwhile. If it fails, the zeroed mode is described as "not a regular
    // file".
    struct stat node = {};
    if (::fstat(source->fd, &node) != 0 || !S_ISREG(node.st_mode))
    {
        error = path + " is " + kindOfNode(node.st_mode) + ": mirl-host reads audio from regular files";
        return false;
    }
    ::fcntl(source->fd, F_SETFL, ::fcntl(source->fd, F_GETFL) & ~O_NONBLOCK);
    // Taken once. The chunk walks and the checks on claimed lengths all measure against this
    // value.
    fileSize = (juce::int64)node.st_size;
    juce::String encoding;
    const auto container = sniffContainer(*source, fileSize, encoding);
    // Kept for the refusal in finishOpening(), where it tells what the bytes look like next to
    // what the name promised.
    contents = container + (encoding.isNotEmpty() ? ", " + encoding : juce::String());
    unsigned char magic[12] = {};
    // A file shorter than 12 bytes leaves `known` false, so no tag matches and libsndfile is left
    // to refuse it.
    const bool known = source->readAt(0, magic, sizeof(magic));
    const auto is = [&](const char* tag, int at) { return known && std::memcmp(magic + at, tag, 4) == 0; };
    if ((is("RIFF", 0) || is("RF64", 0)) && is("WAVE", 8))
    {
        if (!openWav(is("RF64", 0), error))
            return false;
    }
    else if (is("FORM", 0) && (is("AIFF", 8) || is("AIFC", 8)))
    {
        if (!openAiff(is("AIFC", 8), error))
            return false;
    }
    else
    {
        // libsndfile closes the descriptor of a file it cannot read even when told not to, so it gets a
        // copy of its own: closing ours a second time could close another thread's newly opened file.
        SF_INFO info{};
        const int copy = ::fcntl(source->fd, F_DUPFD_CLOEXEC, 0);
        sound = copy >= 0 ? sf_open_fd(copy, SFM_READ, &info, SF_TRUE) : nullptr;
        // Marks a length that libsndfile reported and nobody has checked against the file;
        // finishOpening() then has it measured.
        decoded = true;
    }
    // A null `sound` from any of the three ways in is reported there, so the openers do not check
    // it themselves.
    return finishOpening(error);
}

bool AudioFileReader::openWav(bool isRf64, juce::String& error)
{
    const auto chunks = walkChunks(*source, fileSize, isRf64);
    // The shortest format chunk, up to and including the bits per sample, is 16 bytes; the fields
    // below are read without further checks.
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
    // An extensible header has the real tag in the first two bytes of its sub-format GUID, at byte
    // 24. A chunk too short to reach it keeps the tag 0xfffe.
    const int encoding = tag == 0xfffe && chunks.format.size() >= 26 ? le16(f + 24) : tag;
    const bool pcmWidth = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    const bool floatWidth = bits == 32 || bits == 64;
    const bool wellFormed = (encoding == 1 && pcmWidth) || (encoding == 3 && floatWidth) ||
                            ((encoding == 6 || encoding == 7) && bits == 8);
    const bool known = encoding == 1 || encoding == 3 || encoding == 6 || encoding == 7;
    // Encodings known here must have tightly packed frames: 24-bit stereo needs a block of 6
    // bytes, and one of 8 is refused. Other tags, such as the ADPCM ones, skip that test and are
    // left to libsndfile.
    if ((known && (!wellFormed || blockAlign != channels * bits / 8)) || channels < 1 ||
        channels > maxChannels)
    {
        error = path + " holds a WAV format mirl-host does not read (" + juce::String(channels) +
                " channels of " + juce::String(bits) + "-bit " +
                (encoding == 3 ? "float" : wavEncodingName(encoding)) + ")";
        return false;
    }
    const auto present = std::min<juce::uint64>(
        chunks.claimedBytes, (juce::uint64)std::max<juce::int64>(0, fileSize - chunks.dataStart));
    // A trailing part of a frame is dropped: 1003 bytes in blocks of 6 leave 1002. A block size of
    // 0 can occur only with a tag unknown here, and the guard avoids dividing by it.
    const auto whole = blockAlign > 0 ? present - present % (juce::uint64)blockAlign : present;
    // These stay as claimed and as found, before rounding to whole frames, so a few odd bytes at
    // the end do not raise the warning in finishOpening().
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
    // Counts what follows the first 8 bytes: WAVE, the ds64 chunk of 8 + 28 when large, the padded
    // format chunk and the audio, each with its 8-byte head. A 16-byte format chunk and 1000 bytes
    // of audio give 4 + 8 + 16 + 8 + 1000 = 1036.
    const juce::uint64 riffBytes = 4 + (large ? 36 : 0) + 8 + formatBytes + (formatBytes & 1) + 8 + whole;
    put32(h, large ? 0xffffffffu : (juce::uint32)riffBytes);
    putBytes(h, "WAVE", 4);
    if (large)
    {
        putBytes(h, "ds64", 4);
        // Three 64-bit values and a 32-bit count of table entries, the count being zero here.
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
    source->dataStart = chunks.dataStart;
    source->dataBytes = (juce::int64)whole;

    // libsndfile copies this table, so a local is enough. It keeps the pointer to the Source,
    // though, which is why that lives on the heap.
    SF_VIRTUAL_IO io{sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};
    SF_INFO info{};
    sound = sf_open_virtual(&io, SFM_READ, &info, source.get());
    // A small RF64 file was given a plain RIFF header above, so libsndfile will call it WAV. This
    // remembers what the file itself was.
    rf64 = isRf64;
    return true;
}

bool AudioFileReader::openAiff(bool compressed, juce::String& error)
{
    const auto chunks = walkAiffChunks(*source, fileSize);
    // Channels, frame count, bits and the 10-byte sample rate make 18 bytes, the whole common
    // chunk of a plain AIFF.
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
    // As for WAV, the size leaves out the first 8 bytes; the 16 are the sound chunk's head and its
    // two fields. An 18-byte common chunk, no version chunk and 1000 bytes of audio give 4 + 8 +
    // 18 + 16 + 1000 = 1046.
    const juce::uint64 formBytes = 4 + (versionBytes > 0 ? 8 + versionBytes + (versionBytes & 1) : 0) + 8 +
                                   commonBytes + (commonBytes & 1) + 16 + present;
    putBytes(h, "FORM", 4);
    // AIFF has no 64-bit size to fall back on, so a total past the limit is written as the largest
    // value.
    putBe32(h, (juce::uint32)std::min<juce::uint64>(formBytes, maxRiffBytes));
    putBytes(h, compressed ? "AIFC" : "AIFF", 4);
    for (const auto& [id, bytes] : {std::pair{"FVER", &chunks.version}, std::pair{"COMM", &chunks.common}})
    {
        if (bytes->empty())
            continue;
        putBytes(h, id, 4);
        putBe32(h, (juce::uint32)bytes->size());
        putBytes(h, bytes->data(), bytes->size());
        if ((bytes->size() & 1) != 0)
            h.push_back(0);
    }
    putBytes(h, "SSND", 4);
    // Fits in 32 bits: `present` is at most the original chunk's own 32-bit length less the 8 or
    // more bytes skipped in it.
    putBe32(h, (juce::uint32)(8 + present));
    // Offset and block size are zero because the audio follows directly here, whatever offset the
    // file used.
    putBe32(h, 0);
    putBe32(h, 0);
    source->dataStart = chunks.dataStart;
    source->dataBytes = (juce::int64)present;

    SF_VIRTUAL_IO io{sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};
    SF_INFO info{};
    sound = sf_open_virtual(&io, SFM_READ, &info, source.get());
    return true;
}

bool AudioFileReader::finishOpening(juce::String& error)
{
    SF_INFO info{};
    // Each way in opened with an SF_INFO of its own, so the details are asked for again from the
    // open sound.
    if (sound != nullptr)
        sf_command(sound, SFC_GET_CURRENT_SF_INFO, &info, sizeof(info));
    if (sound == nullptr || info.samplerate <= 0 || info.channels < 1)
    {
        // Named after the extension, while `contents` gives what the bytes showed; together they
        // expose a file with the wrong name.
        const auto* named = containerForName(juce::File(path), true);
        error = "not a readable " + juce::String(named != nullptr ? named->label : "audio") +
                " file: " + path + " (" + contents + "; " + sf_strerror(sound) + "); mirl-host reads " +
                readableFormats;
        return false;
    }
    // The tidy header in front of a WAV file's audio is ours; the container is the file's.
    const int container = rf64 ? SF_FORMAT_RF64 : info.format & SF_FORMAT_TYPEMASK;
    sampleFormat = {(double)info.samplerate, info.channels, 0, false,
                    container | (info.format & SF_FORMAT_SUBMASK)};
    describeSample(sampleFormat);
    // Checked before measureDecodedLength() sizes a buffer by the channel count.
    if (info.channels > maxChannels)
    {
        error = path + " holds " + juce::String(info.channels) + " channels, more than mirl-host reads (" +
                juce::String(maxChannels) + ")";
        return false;
    }
    // `frames` is corrected as the truth comes out; claimedFrames keeps the header's number for
    // the messages.
    frames = claimedFrames = info.frames;
    if (claimedBytes > presentBytes)
        notes.add(path + ": the header claims " + juce::String(claimedBytes) +
                  " bytes of audio but the file holds " + juce::String(presentBytes) + "; reading the " +
                  seconds(frames, sampleFormat.sampleRate) + " present");
    // WAV and AIFF skip this, their audio bytes having been counted against the file already.
    if (decoded && !measureDecodedLength(error))
        return false;
    if (frames <= 0)
    {
        error = path + " holds no audio";
        return false;
    }
    // Set after any measuring, which reads floats. A Wave64 file that went straight to libsndfile
    // can use the raw path too.
    rawWidth = rawPcmWidth(sound, info.format);
    return true;
}

// A length that libsndfile decodes is a claim: a header may not give it, or give none or more than the
// file could hold, and a file may hold no frame whatever its header says. Such a file is read once to
// count what it holds; any other is read for its first frame.
bool AudioFileReader::measureDecodedLength(juce::String& error)
{
    // libsndfile's own mark for a length it cannot tell.
    const bool unknown = frames == SF_COUNT_MAX;
    // Dividing the frames avoids the overflow that multiplying the file size could bring. A file
    // of 1000 bytes is believed up to 8200191 frames.
    const bool implausible = frames <= 0 || frames / maxFramesPerByte > fileSize;
    // Either read to the end or try a single frame, which is enough to show that decoding works.
    const juce::int64 counting = unknown || implausible ? std::numeric_limits<juce::int64>::max() : 1;
    interleaved.resize((size_t)framesPerWrite * (size_t)sampleFormat.numChannels);
    juce::int64 counted = 0;
    while (counted < counting)
    {
        const auto got = sf_readf_float(
            sound, interleaved.data(), (sf_count_t)std::min<juce::int64>(framesPerWrite, counting - counted));
        if (got <= 0)
            break;
        counted += got;
    }
    // Only a system error is fatal. Damaged data just ends the count, and the frames before it are
    // kept.
    if (sf_error(sound) == SF_ERR_SYSTEM)
    {
        error = "could not read the audio of " + path + ": " + sf_strerror(sound);
        return false;
    }
    // Back to the first frame, since read() takes the sound to be where `position` is, at 0.
    if (counted > 0 && sf_seek(sound, 0, SEEK_SET) != 0)
    {
        error = "could not read " + path + " again from its start: " + sf_strerror(sound);
        return false;
    }
    // One decoded frame lets the header's length stand; none makes it 0, which finishOpening()
    // refuses as no audio.
    if (counting == 1)
        frames = counted > 0 ? frames : 0;
    else
    {
        frames = counted;
        notes.add(unknown ? path + ": its header does not say how long it is; reading the " +
                                seconds(frames, sampleFormat.sampleRate) + " it holds"
                          : path + ": the header claims " + juce::String(claimedFrames) +
                                " frames but the file holds " + juce::String(frames) + "; reading the " +
                                seconds(frames, sampleFormat.sampleRate) + " present");
    }
    return true;
}

// Fills `dest` from the current position and reports the frames read in `got`. The end of the
// audio is success with `got` at 0. `dest` needs room for numFrames and at least the file's
// channels.
bool AudioFileReader::read(juce::AudioBuffer<float>& dest, int numFrames, int& got, juce::String& error)
{
    const int channels = sampleFormat.numChannels;
    const int wanted = (int)juce::jlimit<juce::int64>(0, numFrames, frames - position);
    const int frameBytes = rawWidth * channels;
    got = 0;
    if (rawWidth > 0)
    {
        // The extra four bytes are for fromRawPcm(), which loads past the last sample.
        rawBytes.resize((size_t)numFrames * (size_t)frameBytes + sizeof(juce::uint32));
        // libsndfile counts raw reads in bytes; the division turns them into whole frames.
        got = wanted > 0
                  ? (int)(sf_read_raw(sound, rawBytes.data(), (sf_count_t)wanted * frameBytes) / frameBytes)
                  : 0;
    }
    else
    {
        interleaved.resize((size_t)numFrames * (size_t)channels);
        got = wanted > 0 ? (int)sf_readf_float(sound, interleaved.data(), wanted) : 0;
    }
    // Shortening `frames` below makes later calls ask for nothing, so the note is added once.
    if (got < wanted)
    {
        // A system error fails the read, since going on would pass off a failing disk as a short
        // file. `failure` covers our own callbacks, the libsndfile error its direct reads.
        if (source->failure != 0 || sf_error(sound) == SF_ERR_SYSTEM)
        {
            error = "could not read the audio of " + path + ": " +
                    (source->failure != 0 ? juce::String(std::strerror(source->failure))
                                          : juce::String(sf_strerror(sound)));
            return false;
        }
        // The file ends sooner than it said, or was cut short while it was read: what was read is all.
        frames = position + got;
        const auto damage = sf_error(sound) != SF_ERR_NO_ERROR ? " (" + juce::String(sf_strerror(sound)) + ")"
                                                               : juce::String();
        notes.add(path + ": the audio ends after " + seconds(frames, sampleFormat.sampleRate) + damage +
                  ", before the " + seconds(claimedFrames, sampleFormat.sampleRate) +
                  " it was to hold; only the audio read is used");
    }
    for (int c = 0; c < channels; ++c)
    {
        float* out = dest.getWritePointer(c);
        // Channel c starts c samples into the first frame and steps by whole frames: in 24-bit
        // stereo the second channel starts at byte 3 and moves by 6.
        const auto* raw = rawBytes.data() + (size_t)c * (size_t)rawWidth;
        if (rawWidth == 3)
            fromRawPcm<3>(raw, frameBytes, got, out);
        else if (rawWidth == 2)
            fromRawPcm<2>(raw, frameBytes, got, out);
        else
        {
            const float* in = interleaved.data() + c;
            for (int i = 0; i < got; ++i)
                out[i] = in[i * channels];
        }
        // Only a float file holds values that are not numbers; the plug-in takes them as silence, and so
        // do the levels, which then measure the audio that is heard.
        if (sampleFormat.floatingPoint)
            for (int i = 0; i < got; ++i)
                if (!std::isfinite(out[i]))
                {
                    out[i] = 0.0f;
                    ++nonFinite;
                }
    }
    // Silence after a short read, so the caller can process a full block.
    for (int c = 0; c < dest.getNumChannels(); ++c)
        dest.clear(c, got, numFrames - got);
    position += got;
    return true;
}

juce::StringArray AudioFileReader::warnings() const
{
    auto all = notes;
    // The count grows with each read(), so this line is made when asked for and is complete only
    // after the last read.
    if (nonFinite > 0)
        all.add(path + " holds " + juce::String(nonFinite) +
                (nonFinite == 1 ? " sample that is" : " samples that are") +
                " not a number (infinite or NaN), read as silence");
    return all;
}

AudioFileWriter::~AudioFileWriter()
{
    // finish() clears the pointer, so this closes a sound that was left before its end.
    if (sound != nullptr)
        sf_close(sound);
}

// Settles the format, checks it, creates the file, and only then sizes buffers. A format
// libsndfile refuses is caught before the file is made.
bool AudioFileWriter::create(const juce::File& target, const SampleFormat& wanted, juce::int64 expectedFrames,
                             bool replace, juce::String& error, const Options& options)
{
    sampleFormat = wanted;
    if (sampleFormat.fileFormat == 0)
    {
        SampleFormat asked = wanted;
        // A format code of 0 means the caller gave just a width and kind. It is treated as a WAV
        // input of that kind, 24-bit PCM or 32-bit float when no row matches, and
        // chooseOutputFormat() adapts it to the target's name.
        asked.fileFormat = (wanted.floatingPoint ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24) | SF_FORMAT_WAV;
        for (const auto& e : encodings)
            if (e.bits == wanted.bitsPerSample && e.floating == wanted.floatingPoint)
            {
                asked.fileFormat = SF_FORMAT_WAV | e.subtype;
                break;
            }
        // Dropped on purpose: the caller named no encoding, so there is no change to report.
        juce::String note;
        if (!chooseOutputFormat(asked, target, {}, expectedFrames, sampleFormat, note, error))
            return false;
    }
    SF_INFO info{};
    info.samplerate = (int)sampleFormat.sampleRate;
    info.channels = sampleFormat.numChannels;
    info.format = sampleFormat.fileFormat;
    if (sampleFormat.numChannels < 1 || sampleFormat.numChannels > maxChannels || !sf_format_check(&info))
    {
        error = "cannot write " + juce::String(sampleFormat.numChannels) + " channels at " +
                juce::String(sampleFormat.sampleRate) + " Hz as " + describeFormat(sampleFormat.fileFormat);
        return false;
    }
    if (!file.create(target, replace, error))
        return false;
    // A copy of the partial file's descriptor, for the reason the reader gives libsndfile one; writes
    // through it reach the same file, which the pending file still flushes and closes itself.
    const int copy = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    sound = copy >= 0 ? sf_open_fd(copy, SFM_WRITE, &info, SF_TRUE) : nullptr;
    if (sound == nullptr)
    {
        error = "cannot write " + describeFormat(sampleFormat.fileFormat) + " to " +
                target.getFullPathName() + ": " + sf_strerror(nullptr);
        return false;
    }
    if (options.metadata != nullptr)
        leftOut = writeMetadata(sound, *options.metadata, sampleFormat.fileFormat,
                                containerLabel(sampleFormat.fileFormat));
    // u-law and A-law are encoded from 16-bit steps.
    const auto* e = encodingOf(sampleFormat.fileFormat);
    const bool companded = e != nullptr && (e->subtype == SF_FORMAT_ULAW || e->subtype == SF_FORMAT_ALAW);
    // The width toIntegers() rounds to, and 0 for float output, which is not rounded at all.
    integerBits = e == nullptr || e->floating ? 0 : companded ? 16 : e->bits;
    appliedDither = ditherFor(options.dither, integerBits, !companded);
    // queue() reads this at a 16-bit step plus 32768, so it needs 65536 entries; empty means the
    // encoding is not companded.
    companderTable = companded ? companderSteps(e->subtype) : std::vector<float>();
    ditherer.prepare(appliedDither, integerBits, sampleFormat.numChannels, options.ditherSeed);
    const auto samples = (size_t)framesPerWrite * (size_t)sampleFormat.numChannels;
    // Companded audio has 16 integer bits too, but rawPcmWidth() gives 0 for it since its subtype
    // is not PCM. So does 16- or 24-bit AIFF, which goes through `integers`.
    rawWidth = integerBits == 8 * 2 || integerBits == 8 * 3 ? rawPcmWidth(sound, sampleFormat.fileFormat) : 0;
    if (rawWidth > 0)
    {
        rawBytes.resize(samples * (size_t)rawWidth + sizeof(juce::uint32));
        // The raw path keeps the steps of all channels until toRawPcm() interleaves them; the
        // integer path below interleaves after each channel and needs room for one.
        channelSteps.resize(samples);
    }
    else if (integerBits > 0)
    {
        integers.resize(samples);
        channelSteps.resize((size_t)framesPerWrite);
    }
    else if (sampleFormat.bitsPerSample == 64)
        doubles.resize(samples);
    else
        floats.resize(samples);
    return true;
}

namespace
{
// Rounds float samples of one channel to the nearest step of a `bits`-bit integer (halves away from
// zero), scaled to the full 32-bit range as libsndfile takes integers; returns how many had to be
// clipped. All in float and integer lanes, so wide vectors take several samples at once: scaling by a
// power of two is exact, and so is the fraction left after truncating.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
int toIntegers(const float* __restrict in, int numFrames, int bits, juce::int32* __restrict out)
{
    // For 16 bits the scale is 32768, and the steps run from -32768 to 32767.
    const float scale = std::ldexp(1.0f, bits - 1), low = -scale;
    // The top step of 32-bit audio lies between floats: the largest float below it stands in.
    const float high = bits < 32 ? scale - 1.0f : std::nextafter(scale, 0.0f);
    // The first value that would round past the top step: 32767.5 for 16 bits. Anything below it
    // rounds to 32767 and is not counted as clipped.
    const float overAt = bits < 32 ? high + 0.5f : scale;
    const float underAt = bits < 32 ? low - 0.5f : low;
    // Halves round away from zero, so exactly -32768.5 would become -32769 and counts as clipped.
    // At 32 bits the limit is itself a valid step, so this is NaN, which equals nothing, and
    // exactly -1.0 passes.
    const float underTie = bits < 32 ? underAt : std::numeric_limits<float>::quiet_NaN();
    const int shift = 32 - bits;
    int clipped = 0;
    for (int i = 0; i < numFrames; ++i)
    {
        const float scaled = in[i] * scale;
        // NaN is the one value unequal to itself; it becomes silence here, before it could reach
        // the integer conversion.
        const float y = scaled == scaled ? scaled : 0.0f;
        const int over = y >= overAt, under = (y < underAt) | (y == underTie);
        clipped += over + under;
        // Converting a float outside the int range is undefined, so the value is limited first
        // even though clipped samples are replaced below.
        const float limited = std::min(std::max(y, low), high);
        auto whole = (juce::int32)limited;
        const float fraction = limited - (float)whole;
        // The comparisons give 0 or 1: 2.5 truncates to 2 and gains 1, -2.5 truncates to -2 and
        // loses 1.
        whole += (fraction >= 0.5f) - (fraction <= -0.5f);
        // Clipped samples take the top or bottom step, chosen by masks rather than branches.
        const juce::int32 clip = std::numeric_limits<juce::int32>::min() ^ -over, mask = -(over | under);
        // Shifted as unsigned, since `whole` may be negative; 16-bit step 1 becomes 0x00010000. A
        // clipped sample is 0x7fffffff or 0x80000000, whose upper bits are the top or bottom step
        // at any width.
        out[i] = ((juce::int32)((juce::uint32)whole << shift) & ~mask) | (clip & mask);
    }
    return clipped;
}
} // namespace

// Changes `source` in place: it is dithered, and for integer encodings replaced by the values the
// file will hold. The caller must keep numFrames within the free part of the block, as write()
// does.
void AudioFileWriter::queue(juce::AudioBuffer<float>& source, int start, int numFrames)
{
    const auto channels = (size_t)sampleFormat.numChannels;
    const size_t first = (size_t)queued * channels;
    // 2 to the power of -31, which brings steps scaled to the full 32-bit range back to -1..1.
    constexpr float fromSteps = 0x1p-31f;
    for (size_t c = 0; c < channels; ++c)
    {
        float* in = source.getWritePointer((int)c, start);
        // Dither goes in before rounding. framesWritten moves on after the loop, so all channels
        // of a run get the same position.
        ditherer.apply(in, numFrames, (int)c, framesWritten);
        if (rawWidth > 0)
        {
            // Starts at the head of the channel's stretch even when frames are already queued,
            // because toRawPcm() empties it before this call returns.
            auto* steps = channelSteps.data() + c * framesPerWrite;
            clipped += toIntegers(in, numFrames, integerBits, steps);
            for (int i = 0; i < numFrames; ++i)
                in[i] = (float)steps[i] * fromSteps;
        }
        else if (integerBits > 0)
        {
            clipped += toIntegers(in, numFrames, integerBits, channelSteps.data());
            for (size_t i = 0; i < (size_t)numFrames; ++i)
            {
                integers[first + i * channels + c] = channelSteps[i];
                // The shift recovers the signed 16-bit step, and adding 32768 makes it an index:
                // -32768 reads entry 0 and 32767 entry 65535.
                in[i] = companderTable.empty() ? (float)channelSteps[i] * fromSteps
                                               : companderTable[(size_t)((channelSteps[i] >> 16) + 32768)];
            }
        }
        else if (sampleFormat.bitsPerSample == 64)
            for (size_t i = 0; i < (size_t)numFrames; ++i)
                doubles[first + i * channels + c] = in[i];
        else
            for (size_t i = 0; i < (size_t)numFrames; ++i)
                floats[first + i * channels + c] = in[i];
    }
    // Continues right behind the frames queued earlier and overwrites the spare bytes the last
    // call left there.
    auto* raw = rawBytes.data() + first * (size_t)rawWidth;
    if (rawWidth == 3)
        toRawPcm<3>(channelSteps.data(), (int)channels, numFrames, raw);
    else if (rawWidth == 2)
        toRawPcm<2>(channelSteps.data(), (int)channels, numFrames, raw);
    queued += numFrames;
    framesWritten += numFrames;
}

bool AudioFileWriter::flush(juce::String& error)
{
    // Cleared so that a stale code from some earlier call is not reported as the cause.
    errno = 0;
    const auto frameBytes = (sf_count_t)rawWidth * sampleFormat.numChannels;
    // Uses the buffer queue() filled, so the conditions must stay in step with it. Raw writes
    // count bytes and are turned into frames to compare with `queued`.
    const sf_count_t written =
        rawWidth > 0      ? sf_write_raw(sound, rawBytes.data(), queued * frameBytes) / frameBytes
        : integerBits > 0 ? sf_writef_int(sound, integers.data(), queued)
        : sampleFormat.bitsPerSample == 64 ? sf_writef_double(sound, doubles.data(), queued)
                                           : sf_writef_float(sound, floats.data(), queued);
    const bool complete = written == queued;
    // Reset even after a failure, so finish() does not write the same block again.
    queued = 0;
    if (complete)
        return true;
    // libsndfile can fail without a system error; a general I/O error stands in so that the
    // message has a cause.
    if (errno == 0)
        errno = EIO;
    return file.failed("writing", error);
}

bool AudioFileWriter::write(juce::AudioBuffer<float>& source, int start, int numFrames, juce::String& error)
{
    while (numFrames > 0)
    {
        // Cuts the input at block borders: with 16000 frames queued, 1000 more go in as 384, a
        // flush, then 616.
        const int run = std::min(numFrames, framesPerWrite - queued);
        queue(source, start, run);
        start += run;
        numFrames -= run;
        if (queued == framesPerWrite && !flush(error))
            return false;
    }
    return true;
}

bool AudioFileWriter::finish(juce::String& error)
{
    // On failure `sound` stays open and is closed by the destructor.
    if (queued > 0 && !flush(error))
        return false;
    errno = 0;
    // The header needs the final length, known only now. Writing it explicitly lets its failure be
    // seen in sf_error() before closing.
    sf_command(sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    const bool headerWritten = sf_error(sound) == SF_ERR_NO_ERROR;
    const int closing = sf_close(sound);
    // Cleared whatever the close returned, so the destructor cannot close it twice. No write() may
    // follow.
    sound = nullptr;
    if (!headerWritten || closing != 0)
    {
        if (errno == 0)
            errno = EIO;
        return file.failed("writing", error);
    }
    // Reached only when the audio, header and close all succeeded. It comes after sf_close(),
    // which may itself still write to the file.
    return file.finish(error);
}
} // namespace mirl::host
