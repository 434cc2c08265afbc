#include "AudioFiles.h"

#include <cstring>

namespace mirl::host
{
namespace
{
constexpr juce::uint64 maxRiffBytes = 0xffffffffu;
constexpr size_t writeBufferBytes = 1 << 16;
constexpr juce::uint16 pcmTag = 1, floatTag = 3;

int fourCC(const char* name)
{
    return (int)juce::ByteOrder::littleEndianInt(name);
}

// Where the audio of a RIFF WAV file starts and how many bytes its header claims, found the way
// JUCE's reader finds it (the last data chunk), so the two agree on which bytes are audio.
struct DataChunk
{
    juce::int64 start = -1;
    juce::uint64 claimedBytes = 0;
};

DataChunk findDataChunk(juce::InputStream& in)
{
    DataChunk found;
    const juce::int64 fileSize = in.getTotalLength();
    const int riff = in.readInt();
    const auto riffBytes = (juce::uint32)in.readInt();
    if ((riff != fourCC("RIFF") && riff != fourCC("RF64")) || in.readInt() != fourCC("WAVE"))
        return found;
    const bool rf64 = riff == fourCC("RF64");
    const juce::int64 end = rf64 ? fileSize : std::min<juce::int64>(fileSize, 8 + (juce::int64)riffBytes);
    juce::uint64 rf64DataBytes = 0;
    while (in.getPosition() + 8 <= end)
    {
        const int type = in.readInt();
        juce::uint64 length = (juce::uint32)in.readInt();
        const juce::int64 start = in.getPosition();
        if (type == fourCC("ds64") && length >= 16)
        {
            in.readInt64();
            rf64DataBytes = (juce::uint64)in.readInt64();
        }
        else if (type == fourCC("data"))
        {
            if (rf64 && rf64DataBytes > 0)
                length = rf64DataBytes;
            found = {start, length};
        }
        const auto next = (juce::uint64)start + length + (length & 1);
        if (next >= (juce::uint64)end)
            break;
        in.setPosition((juce::int64)next);
    }
    return found;
}

juce::String seconds(juce::int64 frames, double rate)
{
    return juce::String((double)frames / rate, 2) + " s";
}

void putInt(std::vector<char>& out, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back((char)((value >> (8 * i)) & 0xff));
}

void putTag(std::vector<char>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

constexpr int maxChannels = 64;

bool isSupported(const SampleFormat& f)
{
    const int bits = f.bitsPerSample;
    const bool depth =
        f.floatingPoint ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    return depth && f.numChannels >= 1 && f.numChannels <= maxChannels;
}

bool isAiff(const juce::File& file)
{
    return file.hasFileExtension("aif;aiff;aifc");
}
} // namespace

bool checkWavName(const juce::File& file, juce::String& error)
{
    if (isAiff(file))
        error = "AIFF is not offered, mirl-host reads and writes WAV files: " + file.getFullPathName();
    else if (!file.hasFileExtension("wav"))
        error = "expected a .wav file: " + file.getFullPathName();
    return error.isEmpty();
}

bool AudioFileReader::open(const juce::File& file, juce::String& error)
{
    path = file.getFullPathName();
    if (!file.existsAsFile())
    {
        error = "no such file: " + path;
        return false;
    }
    if (isAiff(file))
        return checkWavName(file, error);
    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        error = "cannot open " + path;
        return false;
    }
    const auto chunk = findDataChunk(*stream);
    stream->setPosition(0);
    reader.reset(juce::WavAudioFormat().createReaderFor(stream.release(), true));
    if (reader == nullptr || reader->sampleRate <= 0)
    {
        error = "not a readable WAV file: " + path;
        return false;
    }
    sampleFormat = {reader->sampleRate, (int)reader->numChannels, (int)reader->bitsPerSample,
                    reader->usesFloatingPointData};
    if (!isSupported(sampleFormat))
    {
        error = path + " holds a WAV format mirl-host does not read (" +
                juce::String(sampleFormat.numChannels) + " channels of " +
                juce::String(sampleFormat.bitsPerSample) + "-bit " +
                (sampleFormat.floatingPoint ? "float" : "integer") + ")";
        return false;
    }
    const juce::int64 bytesPerFrame = (juce::int64)sampleFormat.numChannels * sampleFormat.bitsPerSample / 8;
    if (chunk.start < 0)
    {
        error = path + " holds no audio: it has no data chunk";
        return false;
    }
    const auto present =
        std::min<juce::uint64>(chunk.claimedBytes, (juce::uint64)(file.getSize() - chunk.start));
    frames =
        std::min<juce::int64>((juce::int64)(present / (juce::uint64)bytesPerFrame), reader->lengthInSamples);
    if (chunk.claimedBytes > present)
        headerWarning = path + ": the header claims " + juce::String(chunk.claimedBytes) +
                        " bytes of audio but the file holds " + juce::String(present) + "; reading the " +
                        seconds(frames, sampleFormat.sampleRate) + " present";
    if (frames <= 0)
    {
        error = path + " holds no audio: its data chunk is empty";
        return false;
    }
    return true;
}

bool AudioFileReader::read(juce::AudioBuffer<float>& dest, int numFrames, juce::String& error)
{
    const int available = (int)juce::jlimit<juce::int64>(0, numFrames, frames - position);
    if (available > 0 && !reader->read(&dest, 0, available, position, true, true))
    {
        error = "could not read the audio of " + path;
        return false;
    }
    for (int c = 0; c < dest.getNumChannels(); ++c)
        dest.clear(c, available, numFrames - available);
    position += numFrames;
    return true;
}

bool WavWriter::create(const juce::File& target, const SampleFormat& wanted, juce::int64 expectedFrames,
                       juce::String& error)
{
    format = wanted;
    const int bytesPerSample = format.bitsPerSample / 8;
    if (!isSupported(format))
    {
        error = "cannot write " + juce::String(format.bitsPerSample) + "-bit " +
                (format.floatingPoint ? "float" : "integer") + " WAV audio";
        return false;
    }
    const auto blockAlign = (juce::uint32)(format.numChannels * bytesPerSample);
    std::vector<char> header;
    putTag(header, "RIFF");
    putInt(header, 0, 4);
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    putInt(header, format.floatingPoint ? 18 : 16, 4);
    putInt(header, format.floatingPoint ? floatTag : pcmTag, 2);
    putInt(header, (juce::uint32)format.numChannels, 2);
    putInt(header, (juce::uint32)format.sampleRate, 4);
    putInt(header, (juce::uint32)format.sampleRate * blockAlign, 4);
    putInt(header, blockAlign, 2);
    putInt(header, (juce::uint32)format.bitsPerSample, 2);
    if (format.floatingPoint)
    {
        putInt(header, 0, 2);
        putTag(header, "fact");
        putInt(header, 4, 4);
        factFramesOffset = (juce::int64)header.size();
        putInt(header, 0, 4);
    }
    putTag(header, "data");
    dataSizeOffset = (juce::int64)header.size();
    putInt(header, 0, 4);

    if ((juce::uint64)header.size() + (juce::uint64)expectedFrames * blockAlign > maxRiffBytes)
    {
        error = "the output would exceed the 4 GiB a WAV file can hold: " + target.getFullPathName();
        return false;
    }
    buffer.resize(writeBufferBytes);
    return file.create(target, error) && file.write(header.data(), header.size(), error);
}

void WavWriter::encode(float sample)
{
    char* out = buffer.data() + used;
    if (format.floatingPoint)
    {
        // WAV is little-endian, as is every machine this builds for.
        if (format.bitsPerSample == 32)
            std::memcpy(out, &sample, 4);
        else
        {
            const double wide = sample;
            std::memcpy(out, &wide, 8);
        }
        used += (size_t)format.bitsPerSample / 8;
        return;
    }
    const double scale = std::ldexp(1.0, format.bitsPerSample - 1);
    const double scaled = std::isfinite(sample) ? std::round((double)sample * scale) : 0.0;
    const double limited = juce::jlimit(-scale, scale - 1.0, scaled);
    clipped += limited != scaled;
    // 8-bit WAV is unsigned; wider formats are signed two's complement.
    const auto value = (juce::uint32)((juce::int64)limited + (format.bitsPerSample == 8 ? 128 : 0));
    for (int i = 0; i < format.bitsPerSample / 8; ++i)
        out[i] = (char)((value >> (8 * i)) & 0xff);
    used += (size_t)format.bitsPerSample / 8;
}

bool WavWriter::flushBuffer(juce::String& error)
{
    const bool ok = file.write(buffer.data(), used, error);
    used = 0;
    return ok;
}

bool WavWriter::write(const juce::AudioBuffer<float>& source, int start, int numFrames, juce::String& error)
{
    const size_t frameBytes = (size_t)(format.numChannels * format.bitsPerSample / 8);
    for (int i = start; i < start + numFrames; ++i)
    {
        if (used + frameBytes > buffer.size() && !flushBuffer(error))
            return false;
        for (int c = 0; c < format.numChannels; ++c)
            encode(source.getSample(c, i));
    }
    frames += numFrames;
    return true;
}

bool WavWriter::finish(juce::String& error)
{
    if (!flushBuffer(error))
        return false;
    const auto dataBytes =
        (juce::uint64)frames * (juce::uint64)(format.numChannels * format.bitsPerSample / 8);
    const juce::int64 headerBytes = dataSizeOffset + 4;
    if (dataBytes & 1)
    {
        const char pad = 0;
        if (!file.write(&pad, 1, error))
            return false;
    }
    const auto riffBytes = (juce::uint32)((juce::uint64)headerBytes - 8 + dataBytes + (dataBytes & 1));
    const auto dataSize = (juce::uint32)dataBytes;
    const auto factFrames = (juce::uint32)frames;
    return file.writeAt(riffSizeOffset, &riffBytes, 4, error) &&
           (factFramesOffset < 0 || file.writeAt(factFramesOffset, &factFrames, 4, error)) &&
           file.writeAt(dataSizeOffset, &dataSize, 4, error) && file.finish(error);
}
} // namespace mirl::host
