#include "AudioFileParts.h"
#include "RawPcm.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace mirl::host
{
using namespace audiofile;

namespace
{
juce::String seconds(juce::int64 frames, double rate)
{
    return juce::String((double)frames / rate, 2) + " s";
}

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

AudioFileReader::AudioFileReader() = default;

AudioFileReader::~AudioFileReader()
{
    if (sound != nullptr)
        sf_close(sound);
}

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
    struct stat node = {};
    if (::fstat(source->fd, &node) != 0 || !S_ISREG(node.st_mode))
    {
        error = path + " is " + kindOfNode(node.st_mode) + ": mirl-host reads audio from regular files";
        return false;
    }
    ::fcntl(source->fd, F_SETFL, ::fcntl(source->fd, F_GETFL) & ~O_NONBLOCK);
    fileSize = (juce::int64)node.st_size;
    juce::String encoding;
    const auto container = sniffContainer(*source, fileSize, encoding);
    contents = container + (encoding.isNotEmpty() ? ", " + encoding : juce::String());
    unsigned char magic[12] = {};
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
        decoded = true;
    }
    return finishOpening(error);
}

bool AudioFileReader::finishOpening(juce::String& error)
{
    SF_INFO info{};
    if (sound != nullptr)
        sf_command(sound, SFC_GET_CURRENT_SF_INFO, &info, sizeof(info));
    if (sound == nullptr || info.samplerate <= 0 || info.channels < 1)
    {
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
    if (info.channels > maxChannels)
    {
        error = path + " holds " + juce::String(info.channels) + " channels, more than mirl-host reads (" +
                juce::String(maxChannels) + ")";
        return false;
    }
    frames = claimedFrames = info.frames;
    if (claimedBytes > presentBytes)
        notes.add(path + ": the header claims " + juce::String(claimedBytes) +
                  " bytes of audio but the file holds " + juce::String(presentBytes) + "; reading the " +
                  seconds(frames, sampleFormat.sampleRate) + " present");
    if (decoded && !measureDecodedLength(error))
        return false;
    if (frames <= 0)
    {
        error = path + " holds no audio";
        return false;
    }
    rawWidth = rawPcmWidth(sound, info.format);
    return true;
}

// A length that libsndfile decodes is a claim: a header may not give it, or give none or more than the
// file could hold, and a file may hold no frame whatever its header says. Such a file is read once to
// count what it holds; any other is read for its first frame.
bool AudioFileReader::measureDecodedLength(juce::String& error)
{
    const bool unknown = frames == SF_COUNT_MAX;
    const bool implausible = frames <= 0 || frames / maxFramesPerByte > fileSize;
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
    if (sf_error(sound) == SF_ERR_SYSTEM)
    {
        error = "could not read the audio of " + path + ": " + sf_strerror(sound);
        return false;
    }
    if (counted > 0 && sf_seek(sound, 0, SEEK_SET) != 0)
    {
        error = "could not read " + path + " again from its start: " + sf_strerror(sound);
        return false;
    }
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

bool AudioFileReader::read(juce::AudioBuffer<float>& dest, int numFrames, int& got, juce::String& error)
{
    const int channels = sampleFormat.numChannels;
    const int wanted = (int)juce::jlimit<juce::int64>(0, numFrames, frames - position);
    const int frameBytes = rawWidth * channels;
    got = 0;
    if (rawWidth > 0)
    {
        rawBytes.resize((size_t)numFrames * (size_t)frameBytes + sizeof(juce::uint32));
        got = wanted > 0
                  ? (int)(sf_read_raw(sound, rawBytes.data(), (sf_count_t)wanted * frameBytes) / frameBytes)
                  : 0;
    }
    else
    {
        interleaved.resize((size_t)numFrames * (size_t)channels);
        got = wanted > 0 ? (int)sf_readf_float(sound, interleaved.data(), wanted) : 0;
    }
    if (got < wanted)
    {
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
    for (int c = 0; c < dest.getNumChannels(); ++c)
        dest.clear(c, got, numFrames - got);
    position += got;
    return true;
}

juce::StringArray AudioFileReader::warnings() const
{
    auto all = notes;
    if (nonFinite > 0)
        all.add(path + " holds " + juce::String(nonFinite) +
                (nonFinite == 1 ? " sample that is" : " samples that are") +
                " not a number (infinite or NaN), read as silence");
    return all;
}
} // namespace mirl::host
