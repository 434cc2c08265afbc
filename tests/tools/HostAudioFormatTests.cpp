/*
 * Tests how mirl-host reads and writes audio: input files come from libsndfile, or are built byte
 * by byte where a header must be unusual, the render command processes them, and libsndfile
 * decodes the result. Many renders set bypass=On, so that samples should return unchanged and a
 * difference points at the file handling. A 4.5 GiB input and outputs too long to render are put
 * to the library's functions directly. Loudness and peak figures are taken from the printed report
 * or the JSON summary and held against known values, libebur128 or a second render.
 */
#include "HostTest.h"
#include "audio/AudioFiles.h"
#include "base/Json.h"

#include <ebur128.h>
#include <sndfile.h>

#include <limits>
#include <unistd.h>

namespace
{
using HostAudioFormats = mirl::test::HostTest;
using mirl::test::RawWav;
using mirl::test::runHost;

// A fifth of a second at 48 kHz, short enough to render once per format.
constexpr int testFrames = 9600;

// A stereo signal every encoding holds: a chord well below full scale.
std::vector<float> testSignal(int frames, double rate)
{
    std::vector<float> x((size_t)frames * 2);
    // Interleaved: frame i has its left sample at 2i and its right at 2i + 1. The lower tone is
    // 440 Hz on the left and 880 Hz on the right, so swapped channels would show. The two
    // amplitudes add up to 0.4 at most, so integer encodings do not clip.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            x[(size_t)(2 * i + c)] = (float)(0.3 * std::sin(2.0 * M_PI * 440.0 * (c + 1) * i / rate) +
                                             0.1 * std::sin(2.0 * M_PI * 3100.0 * i / rate));
    return x;
}

// Takes interleaved stereo and gives true when every frame was written and the file closed without
// error. A format that libsndfile was built without makes sf_open fail, which the caller sees as
// false.
bool writeWithLibsndfile(const juce::File& file, int format, double rate, const std::vector<float>& x)
{
    SF_INFO info{};
    info.samplerate = (int)rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    const auto written = sf_writef_float(f, x.data(), (sf_count_t)x.size() / 2);
    // sf_close stands first so that the file is closed even after a short write; the other way
    // round, && would skip it and leak the handle.
    return sf_close(f) == 0 && written == (sf_count_t)x.size() / 2;
}

struct Decoded
{
    // Must be zero before a read: sf_open expects the format field to be 0 then, and fills in the
    // rest from the file.
    SF_INFO info{};
    std::vector<float> samples;
};

// Decodes a whole file to interleaved float. A file that does not open is reported and gives zero
// frames and no samples, so callers check the frame count with an ASSERT before they index the
// samples.
Decoded readWithLibsndfile(const juce::File& file)
{
    Decoded d;
    SNDFILE* f = sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &d.info);
    EXPECT_NE(f, nullptr) << file.getFullPathName() << ": " << sf_strerror(nullptr);
    if (f == nullptr)
        return d;
    d.samples.resize((size_t)(d.info.frames * d.info.channels));
    sf_readf_float(f, d.samples.data(), d.info.frames);
    sf_close(f);
    return d;
}

TEST_F(HostAudioFormats, EveryContainerAndEncodingRendersBackInItsOwnFormat)
{
    struct Case
    {
        const char* label;
        const char* name;
        int format;
        // The name's extension decides the container, as no --format is passed here.
        const char* output;
        int expectedFormat; // 0: the input's
        double rate = 48000.0;
    };
    const Case cases[] = {
        {"WAV 8-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "out.wav", 0},
        {"WAV 16-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", 0},
        {"WAV 24-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", 0},
        {"WAV 32-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "out.wav", 0},
        {"WAV 32-bit float", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", 0},
        {"WAV 64-bit float", "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "out.wav", 0},
        {"WAV u-law", "in.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, "out.wav", 0},
        {"WAV A-law", "in.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, "out.wav", 0},
        {"WAVE_FORMAT_EXTENSIBLE 24-bit", "in.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, "out.wav", 0},
        {"RF64", "in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, "out.rf64", 0},
        {"Wave64", "in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "out.w64", 0},
        {"AIFF 16-bit", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "out.aiff", 0},
        {"AIFF-C float", "in.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "out.aifc", 0},
        {"CAF 24-bit", "in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, "out.caf", 0},
        {"FLAC 16-bit", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", 0},
        {"FLAC 24-bit", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.flac", 0},
        {"Ogg Vorbis to FLAC", "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "out.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"Ogg Opus to WAV", "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "out.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"MP3 to FLAC", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "out.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"FLAC 24-bit to WAV float", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.wav",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"WAV 16-bit at 44.1 kHz", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", 0, 44100.0},
    };
    for (const auto& c : cases)
    {
        // Several cases share the same names, so leftovers go first; a stale output could
        // otherwise be taken for this case's result.
        SCOPED_TRACE(c.label);
        file(c.name).deleteFile();
        file(c.output).deleteFile();
        ASSERT_TRUE(writeWithLibsndfile(file(c.name), c.format, c.rate, testSignal(testFrames, c.rate)));
        juce::StringArray args{"render", path(c.name), path(c.output), "--set", "bypass=On"};
        // Asked for only where the case names a float result. The WAV float case expects 0, the
        // input's own format, and must therefore stay float without the option.
        if ((c.expectedFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT)
            args.add("--float");
        const auto run = runHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The output is compared with the decoded input, not with the generated signal, because an
        // 8-bit or lossy encoding has already altered the samples before mirl-host sees them.
        const auto in = readWithLibsndfile(file(c.name)), out = readWithLibsndfile(file(c.output));
        const bool lossy = mirl::host::isLossy(c.format);
        EXPECT_EQ(out.info.format, c.expectedFormat != 0 ? c.expectedFormat : c.format);
        EXPECT_EQ(out.info.samplerate, (int)c.rate);
        EXPECT_EQ(out.info.channels, 2);
        // The sample loop runs over the input's length and indexes the output with it, so a
        // shorter output has to end the test here.
        ASSERT_EQ(out.info.frames, in.info.frames);
        if (lossy)
        {
            EXPECT_TRUE(run.output.contains("which is lossy; the output is")) << run.output;
        }
        // Bypassed, integer and float audio come back bit for bit; a lossy input as near as 24 bits hold it.
        const float tolerance = lossy ? 1.0f / 8388608.0f : 0.0f;
        // Differences are counted, so a broken format gives one failure and not one for each of
        // its 19200 samples. The lossy tolerance, 1 / 8388608 or 2 to the power of -23, is one
        // step of 24-bit audio.
        int differing = 0;
        for (size_t i = 0; i < in.samples.size(); ++i)
            differing += std::abs(in.samples[i] - out.samples[i]) > tolerance;
        EXPECT_EQ(differing, 0);
    }
}

// The bytes of a WAV file whose chunks are laid out by hand.
juce::MemoryBlock wavOfChunks(const std::vector<std::pair<std::string, juce::MemoryBlock>>& chunks, bool pad)
{
    // Everything after the RIFF size field is gathered first, since that field has to give its
    // length: the four bytes of "WAVE" and the chunks, without the 8 bytes of "RIFF" and the size
    // itself.
    juce::MemoryOutputStream body;
    body.write("WAVE", 4);
    for (const auto& [id, data] : chunks)
    {
        body.write(id.data(), 4);
        body.writeInt((int)data.getSize());
        body.write(data.getData(), data.getSize());
        // RIFF aligns chunks to even offsets. The pad byte is not counted in the chunk's own size
        // field, so with pad off the next chunk simply starts at an odd offset.
        if (pad && (data.getSize() & 1) != 0)
            body.writeByte(0);
    }
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    out.writeInt((int)body.getDataSize());
    out.write(body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}

// The 16-byte fmt chunk for stereo at 48 kHz. Tag 1 is integer PCM and 3 is IEEE float. With 16
// bits the byte rate comes to 48000 * 2 * 16 / 8 = 192000 and the frame size to 4 bytes.
juce::MemoryBlock formatChunk(int tag, int bits)
{
    juce::MemoryOutputStream f;
    f.writeShort((short)tag);
    f.writeShort(2);
    f.writeInt(48000);
    f.writeInt(48000 * 2 * bits / 8);
    f.writeShort((short)(2 * bits / 8));
    f.writeShort((short)bits);
    return f.getMemoryBlock();
}

// An RF64 header of 16-bit stereo at 48 kHz whose ds64 chunk gives these sizes, up to the data chunk's
// size field; the audio follows.
void writeRf64Header(juce::MemoryOutputStream& out, juce::int64 riffSize, juce::int64 dataSize)
{
    out.write("RF64", 4);
    // All bits set in a 32-bit size field sends an RF64 reader to the ds64 chunk for the real
    // value; the data chunk's size below does the same.
    out.writeInt(-1);
    out.write("WAVEds64", 8);
    // 28 bytes: three 64-bit numbers and the 32-bit length of a table, which is empty here.
    out.writeInt(28);
    out.writeInt64(riffSize);
    out.writeInt64(dataSize);
    // The frame count: 16-bit stereo takes 4 bytes a frame.
    out.writeInt64(dataSize / 4);
    out.writeInt(0);
    out.write("fmt ", 4);
    out.writeInt(16);
    const auto fmt = formatChunk(1, 16);
    out.write(fmt.getData(), fmt.getSize());
    out.write("data", 4);
    out.writeInt(-1);
}

// A ramp from 0 to 99/400 that starts again every 100 frames, with the right channel negated, so a
// sample's value tells its place and its channel. Frame 37 is the one the tests probe: 37 / 400 =
// 0.0925, which in 16 bits is 3031.
juce::MemoryBlock rampFrames(int frames, bool doubles)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const double x = (i % 100) / 400.0 * (c == 0 ? 1 : -1);
            if (doubles)
                out.writeDouble(x);
            else
                out.writeShort((short)std::lround(x * 32768.0));
        }
    return out.getMemoryBlock();
}

// Covers a format chunk that comes after the audio and odd-sized chunks with and without padding.
// A reader that always skips a pad byte would land one byte late in the unpadded file and miss the
// chunk that follows.
TEST_F(HostAudioFormats, WavFilesLaidOutUnusuallyReadAsTheyAre)
{
    const juce::MemoryBlock oddChunk("abc", 3);
    struct Case
    {
        const char* label;
        juce::MemoryBlock bytes;
        bool doubles = false;
    };
    const Case cases[] = {
        {"64-bit float", wavOfChunks({{"fmt ", formatChunk(3, 64)}, {"data", rampFrames(1000, true)}}, true),
         true},
        {"fmt after data",
         wavOfChunks({{"data", rampFrames(1000, false)}, {"fmt ", formatChunk(1, 16)}}, true)},
        {"odd chunk without its pad byte",
         wavOfChunks({{"LIST", oddChunk}, {"fmt ", formatChunk(1, 16)}, {"data", rampFrames(1000, false)}},
                     false)},
        {"odd chunk with its pad byte",
         wavOfChunks({{"LIST", oddChunk}, {"fmt ", formatChunk(1, 16)}, {"data", rampFrames(1000, false)}},
                     true)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(file("in.wav").replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        file("out.wav").deleteFile();
        const auto run =
            runHost({"render", path("in.wav"), path("out.wav"), "--set", "bypass=On", "--float"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto out = readWithLibsndfile(file("out.wav"));
        ASSERT_EQ(out.info.frames, 1000);
        // The value exactly as the input holds it. Doubles are rounded once, to float; 16-bit
        // audio gives 3031 / 32768, not 0.0925. As the output is float and bypassed, equality can
        // be exact.
        const float expected =
            c.doubles ? (float)(37 / 400.0) : (float)std::lround(37 / 400.0 * 32768.0) / 32768.0f;
        // Frame 37, left, then right: an audio start that is off by a byte or a sample would give
        // other values.
        EXPECT_EQ(out.samples[2 * 37], expected);
        EXPECT_EQ(out.samples[2 * 37 + 1], -expected);
    }
}

TEST_F(HostAudioFormats, AnRf64HeaderClaimingMoreThanFourGibibytesReadsWhatIsPresent)
{
    // 5 GiB, or 5368709120 bytes, a number that does not fit 32 bits. The file really holds 2400
    // frames of 4 bytes, the 9600 bytes that the warning must name.
    constexpr juce::uint64 claimed = 5ull << 30;
    const auto audio = rampFrames(2400, false);
    juce::MemoryOutputStream out;
    writeRf64Header(out, (juce::int64)claimed + 100, (juce::int64)claimed);
    out.write(audio.getData(), audio.getSize());
    ASSERT_TRUE(file("in.wav").replaceWithData(out.getData(), out.getDataSize()));
    // The overstated size is a warning and not an error: the render has to succeed with the frames
    // that are there.
    const auto run = runHost({"render", path("in.wav"), path("out.wav"), "--set", "bypass=On"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains("claims 5368709120 bytes of audio but the file holds 9600"))
        << run.output;
    EXPECT_EQ(readWithLibsndfile(file("out.wav")).info.frames, 2400);
}

TEST_F(HostAudioFormats, AnRf64FilePastFourGibibytesOpensWithEveryFrame)
{
    // A sparse file: its header and first frames are written, the rest of its 4.5 GiB reads as silence
    // and takes no room on the disk.
    constexpr juce::int64 audioBytes = (9ll << 29) / 6 * 6;
    const auto head = rampFrames(2400, false);
    juce::MemoryOutputStream out;
    writeRf64Header(out, audioBytes + 72, audioBytes);
    // Taken before the audio is added, as the file's final length is counted from here. The header
    // is 80 bytes long; the RIFF size leaves out its first 8, hence the 72 above.
    const auto headerBytes = (juce::int64)out.getDataSize();
    out.write(head.getData(), head.getSize());
    ASSERT_TRUE(file("big.wav").replaceWithData(out.getData(), out.getDataSize()));
    // Extends the file without writing: 9 << 29 is 4831838208 bytes of audio, or 1207959552
    // frames.
    ASSERT_EQ(::truncate(path("big.wav").toRawUTF8(), (off_t)(headerBytes + audioBytes)), 0);

    mirl::host::AudioFileReader reader;
    juce::String error;
    ASSERT_TRUE(reader.open(file("big.wav"), error)) << error;
    EXPECT_EQ(reader.lengthInFrames(), audioBytes / 4);
    // The sizes in the header agree with the file's length, so the reader has nothing to warn
    // about, unlike with the overstated header.
    EXPECT_TRUE(reader.warnings().isEmpty()) << reader.warnings().joinIntoString("\n");
    EXPECT_EQ(reader.format().fileFormat, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    // Twice the 2400 frames that were written, so one read crosses from the ramp into the silence:
    // frame 37 lies in the first part and frame 4000 in the second.
    juce::AudioBuffer<float> block(2, 4800);
    int got = 0;
    ASSERT_TRUE(reader.read(block, 4800, got, error)) << error;
    EXPECT_EQ(got, 4800);
    EXPECT_EQ(block.getSample(0, 37), (float)std::lround(37 / 400.0 * 32768.0) / 32768.0f);
    EXPECT_EQ(block.getSample(1, 4000), 0.0f) << "past the written frames the sparse file holds silence";
}

TEST_F(HostAudioFormats, AWavOutputPastFourGibibytesIsWrittenAsRf64AndAnAiffOneIsRefused)
{
    // The input's format, 24-bit stereo, which the outputs keep. It gives the 6 bytes a frame on
    // which the limits below rest.
    const mirl::host::SampleFormat in{48000.0, 2, 24, false, SF_FORMAT_WAV | SF_FORMAT_PCM_24};
    struct Case
    {
        const char* name;
        juce::int64 frames;
        int expected; // 0: refused
    };
    // Five hours are 864000000 frames, or 5184000000 bytes, well past 4 GiB. The close cases turn
    // on 4294967296 - 4096 = 4294963200 bytes: 715827199 frames take 4294963194, just below, and
    // 715827200 take exactly that many, which already counts as too long. WAV then moves to RF64,
    // AIFF has no larger form to move to, and CAF is not bound by the limit.
    const Case cases[] = {{"out.wav", 48000LL * 60, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                          {"out.wav", 48000LL * 60 * 60 * 5, SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
                          {"out.aiff", 48000LL * 60, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                          {"out.aiff", 48000LL * 60 * 60 * 5, 0},
                          {"out.caf", 48000LL * 60 * 60 * 5, SF_FORMAT_CAF | SF_FORMAT_PCM_24},
                          // 6 bytes a frame: the last frame whose audio leaves the header its 4096 bytes
                          // below 4 GiB, and the first that does not.
                          {"out.wav", 715827199, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                          {"out.wav", 715827200, SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
                          {"out.aiff", 715827199, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                          {"out.aiff", 715827200, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.name) + ", " + juce::String(c.frames) + " frames");
        mirl::host::SampleFormat chosen;
        juce::String note, error;
        // Only the choice of format is asked for, with the length given as a number, so hours of
        // audio cost nothing here.
        const bool ok = mirl::host::chooseOutputFormat(in, file(c.name), {}, c.frames, chosen, note, error);
        EXPECT_EQ(ok, c.expected != 0) << error;
        if (ok)
        {
            EXPECT_EQ(chosen.fileFormat, c.expected);
        }
        else
        {
            EXPECT_TRUE(error.contains("4 GiB")) << error;
        }
    }
}

TEST_F(HostAudioFormats, AnUnreadableFileNamesItsKindAndTheFormatsThatAreRead)
{
    RawWav adpcm;
    adpcm.formatTag = 0x161; // Windows Media Audio
    adpcm.audio = rampFrames(100, false);
    ASSERT_TRUE(file("in.wav").replaceWithData(adpcm.bytes().getData(), adpcm.bytes().getSize()));
    // Four bytes are enough to tell the IFF family but hold no size or form type, so the message
    // can name no more than that.
    ASSERT_TRUE(file("in.aiff").replaceWithText("FORM"));
    // The texts stop before the closing bracket, which leaves the message free to say more about
    // the file.
    const std::pair<const char*, const char*> cases[] = {{"in.wav", "(WAV, format tag 0x161"},
                                                         {"in.aiff", "(IFF"}};
    for (const auto& [name, kind] : cases)
    {
        SCOPED_TRACE(name);
        const auto run = runHost({"render", path(name), path("out.wav")});
        // Input that cannot be read exits with 2, as refused options do; a write that fails midway
        // exits with 1.
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(kind)) << run.output;
        EXPECT_TRUE(run.output.contains("mirl-host reads WAV")) << run.output;
        EXPECT_TRUE(run.output.contains("FLAC, Ogg Vorbis, Opus")) << run.output;
    }
}

TEST_F(HostAudioFormats, OutputsMirlHostDoesNotWriteAreRefusedBeforeAnyWork)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    struct Case
    {
        const char* label;
        juce::StringArray extra;
        const char* mentions;
    };
    // Each case fails for one reason: the kind named by the extension, a missing match between
    // name and --format, or an encoding the container cannot hold.
    const Case cases[] = {
        {"lossy name", {path("out.ogg")}, "writes lossless audio"},
        {"unknown name", {path("out.xyz")}, "does not say which kind"},
        {"format against the name", {path("out.wav"), "--format", "flac"}, "but the output is named out.wav"},
        {"float in FLAC", {path("out.flac"), "--float"}, "FLAC cannot hold 32-bit float"},
        {"unknown format", {path("out.wav"), "--format", "mp4"}, "--format expects"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        juce::StringArray args{"render", in.getFullPathName()};
        args.addArray(c.extra);
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        // The input alone: a refusal must come before an output or temporary file is created. The
        // cases share one folder, so a file left by one would also fail those after it.
        EXPECT_EQ(filesInFolder(), 1);
    }
}

TEST_F(HostAudioFormats, FormatChoosesTheContainerAndEncoding)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    struct Case
    {
        const char* output;
        const char* format;
        int expected;
    };
    // The option takes an encoding, a container, or both joined by a colon. With "int16" the
    // container comes from the name; "c" has no extension, so "caf:int32" has to supply it; "aiff"
    // leaves the encoding open, and 24-bit is expected.
    const Case cases[] = {{"a.flac", "int16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          {"b.wav", "double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
                          {"c", "caf:int32", SF_FORMAT_CAF | SF_FORMAT_PCM_32},
                          {"d.aiff", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.output);
        const auto run = runHost({"render", in.getFullPathName(), path(c.output), "--format", c.format});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(readWithLibsndfile(file(c.output)).info.format, c.expected);
    }
}

// Finds a number in the printed report: it takes the rest of the line after the given label,
// splits it at spaces and commas, and returns the word before the unit. From "-inf LUFS
// integrated" the unit LUFS gives minus infinity. Whole words are compared, so LU does not match
// LUFS. A later occurrence of the same unit is chosen with which, counted from 0.
double figure(const juce::String& output, const char* line, const char* unit, int which = 0)
{
    const auto text =
        output.fromFirstOccurrenceOf(line, false, false).upToFirstOccurrenceOf("\n", false, false);
    juce::StringArray words;
    words.addTokens(text, " ,", "");
    words.removeEmptyStrings();
    int seen = 0;
    // Starts at 1 because the number stands in front of its unit. The count in seen advances only
    // on a matching word, as && skips it otherwise.
    for (int i = 1; i < words.size(); ++i)
        if (words[i] == unit && seen++ == which)
            return words[i - 1] == "-inf" ? -std::numeric_limits<double>::infinity()
                                          : words[i - 1].getDoubleValue();
    // Reports the missing figure without ending the test; the 0.0 is a filler and no measurement.
    ADD_FAILURE() << "no " << unit << " in " << line << " of " << output;
    return 0.0;
}

struct Reference
{
    double lufs = 0.0, rangeLu = 0.0, truePeakDbtp = 0.0;
};

// libebur128's own figures for interleaved stereo at 48 kHz, true peak through its own filter.
Reference measuredByLibebur128(const std::vector<float>& x)
{
    // Each figure asked for below needs its mode flag here: integrated loudness, loudness range
    // and true peak.
    auto* st = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(st, x.data(), x.size() / 2);
    Reference r;
    ebur128_loudness_global(st, &r.lufs);
    ebur128_loudness_range(st, &r.rangeLu);
    // libebur128 gives true peak per channel as a linear amplitude, so the louder channel is taken
    // and then turned into dB; an amplitude of 1.0 is 0 dBTP.
    double peak = 0.0, channelPeak = 0.0;
    for (unsigned c = 0; c < 2; ++c)
        if (ebur128_true_peak(st, c, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    r.truePeakDbtp = 20.0 * std::log10(peak);
    ebur128_destroy(&st);
    return r;
}

TEST_F(HostAudioFormats, LoudnessOfTheEbuTestSignalsReadsAsTheStandardSaysAndAsLibebur128Does)
{
    // 1 kHz sines at the level per channel that EBU R 128 names, the Tech 3342 range signal (20 s at
    // -20 dBFS then 20 s at -30 dBFS, 10 LU apart), and a 12 kHz sine sampled 45 degrees off its
    // crests, whose true peak stands 3 dB over its samples.
    struct Case
    {
        const char* label;
        std::vector<std::pair<double, double>> levels; // dBFS, seconds
        double hz, phase, lufs, rangeLu, truePeakDbtp;
    };
    // Two channels at the same level make up for the 3 dB between a sine's peak and its RMS, so
    // -23 dBFS reads -23 LUFS. For equal times at -20 and -30 dBFS the mean power is (1 + 0.1) / 2
    // = 0.55, or -2.6 dB, giving -22.6; the quiet half stays above the relative gate, 10 LU under
    // that. NaN marks a loudness with no set value, which is then compared with libebur128 alone.
    const Case cases[] = {
        {"-23 dBFS", {{-23.0, 20.0}}, 1000.0, 0.0, -23.0, 0.0, -23.0},
        {"-33 dBFS", {{-33.0, 20.0}}, 1000.0, 0.0, -33.0, 0.0, -33.0},
        {"-20 then -30 dBFS", {{-20.0, 20.0}, {-30.0, 20.0}}, 1000.0, 0.0, -22.6, 10.0, -20.0},
        {"12 kHz between its crests", {{-6.0, 10.0}}, 12000.0, M_PI / 4.0, std::nan(""), 0.0, -6.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<float> x;
        // The levels follow one another in one signal. Each starts its sine again from i = 0, and
        // as 1 kHz fits whole cycles into 20 seconds, the joint has no jump in phase.
        for (const auto& [db, seconds] : c.levels)
            for (int i = 0; i < (int)(seconds * 48000); ++i)
            {
                const auto s = (float)(juce::Decibels::decibelsToGain(db) *
                                       std::sin(2.0 * M_PI * c.hz * i / 48000.0 + c.phase));
                x.push_back(s);
                x.push_back(s);
            }
        file("in.wav").deleteFile();
        ASSERT_TRUE(writeWithLibsndfile(file("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000.0, x));
        const auto run =
            runHost({"render", path("in.wav"), path("out.wav"), "--set", "bypass=On", "--overwrite"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto reference = measuredByLibebur128(x);
        // Bypassed, the output must measure like the input, so both lines face the same
        // expectations.
        for (const auto* line : {"Loudness in:", "Loudness out:"})
        {
            SCOPED_TRACE(line);
            const double lufs = figure(run.output, line, "LUFS"), range = figure(run.output, line, "LU"),
                         truePeak = figure(run.output, line, "dBTP");
            if (!std::isnan(c.lufs))
            {
                EXPECT_NEAR(lufs, c.lufs, 0.1) << run.output;
            }
            // The range has a wide tolerance against the nominal value and a narrow one against
            // libebur128, which measured the very same samples.
            EXPECT_NEAR(range, c.rangeLu, 1.0) << run.output;
            EXPECT_NEAR(truePeak, c.truePeakDbtp, 0.1) << run.output;
            EXPECT_NEAR(lufs, reference.lufs, 0.05);
            EXPECT_NEAR(range, reference.rangeLu, 0.05);
            // Wider than for loudness, since the two true-peak figures come from different
            // interpolation filters.
            EXPECT_NEAR(truePeak, reference.truePeakDbtp, 0.2);
        }
    }
}

TEST_F(HostAudioFormats, SilenceReadsMinusInfinity)
{
    juce::AudioBuffer<float> silence(2, 48000);
    silence.clear();
    mirl::test::writeWav(file("in.wav"), silence, 48000.0, 24);
    const auto run = runHost({"render", path("in.wav"), path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The report is compared as text, spacing included, because the point is how the logarithm of
    // zero is printed.
    EXPECT_TRUE(run.output.contains("Input:          peak -inf dBFS, RMS -inf dBFS")) << run.output;
    EXPECT_TRUE(run.output.contains("Loudness in:    -inf LUFS integrated")) << run.output;
    EXPECT_TRUE(run.output.contains("-inf dBTP true peak")) << run.output;
}

TEST_F(HostAudioFormats, MatchLoudnessLandsTheDrumDemoOnTheInputsLoudnessInEveryMode)
{
    // One input serves the five modes, so the fixture's folder keeps it while out.wav is replaced.
    ASSERT_EQ(runHost({"generate", "drums", path("drums.wav"), "--seconds", "8"}).exitCode, 0);
    for (const auto* mode : {"CLEAN", "BUS", "FET", "OPTO", "VARI-MU"})
    {
        SCOPED_TRACE(mode);
        file("out.wav").deleteFile();
        const auto run =
            runHost({"render", path("drums.wav"), path("out.wav"), "--float", "--match-loudness",
                     "--overwrite", "--set", juce::String("mode=") + mode, "--set", "threshold=-30"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // Without real compression the loudness would match by itself and the comparison below
        // would prove nothing.
        EXPECT_GT(figure(run.output, "Gain reduction:", "dB"), 3.0) << "the mode must compress" << run.output;
        // Measured again, from the file alone.
        const auto check = runHost(
            {"render", path("out.wav"), path("check.wav"), "--set", "bypass=On", "--float", "--overwrite"});
        ASSERT_EQ(check.exitCode, 0) << check.output;
        EXPECT_NEAR(figure(check.output, "Loudness in:", "LUFS"), figure(run.output, "Loudness in:", "LUFS"),
                    0.1)
            << run.output << check.output;
    }
}

TEST_F(HostAudioFormats, MatchLoudnessSaysWhyWhenMakeupCannotReach)
{
    const auto in = writeSine("in.wav", -6.0, 1000.0, 4.0);
    // A tone at -6 dB is 54 dB over the threshold, and a plain 20:1 curve would take off 54 * (1 -
    // 1/20), about 51 dB, which is more than makeup is expected to restore.
    const auto run = runHost({"render", in.getFullPathName(), path("out.wav"), "--match-loudness", "--set",
                              "threshold=-60", "--set", "ratio=20"});
    // Falling short is explained in the report and does not count as an error.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains("beyond its range")) << run.output;
}
TEST_F(HostAudioFormats, TheJsonSummaryCarriesTheFormatAndTheLoudnessWithSilenceAsNull)
{
    const auto in = writeSine("in.wav", -23.0, 1000.0, 10.0);
    juce::AudioBuffer<float> silence(2, 48000);
    silence.clear();
    mirl::test::writeWav(file("silence.wav"), silence, 48000.0, 16);
    // Output and error streams are kept apart, so that a message on the error stream cannot break
    // the JSON that is parsed.
    const auto sine = mirl::test::runHostSplit(
        {"render", in.getFullPathName(), path("out.flac"), "--json", "--set", "bypass=On"});
    ASSERT_EQ(sine.exitCode, 0) << sine.err;
    const auto doc = mirl::host::Json::parse(sine.out.toStdString());
    EXPECT_EQ(doc["format"], "FLAC, 24-bit");
    for (const char* side : {"input", "output"})
    {
        EXPECT_NEAR(doc["loudness"][side]["integratedLufs"].get<double>(), -23.0, 0.1);
        EXPECT_NEAR(doc["loudness"][side]["truePeakDbtp"].get<double>(), -23.0, 0.1);
    }
    const auto quiet = mirl::test::runHostSplit({"render", path("silence.wav"), path("quiet.wav"), "--json"});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    const auto silent = mirl::host::Json::parse(quiet.out.toStdString());
    // JSON has no way to write infinity, so a level of minus infinity has to appear as null; a
    // reader of the summary must expect that in place of a number.
    EXPECT_TRUE(silent["input"]["peakDbfs"].is_null());
    EXPECT_TRUE(silent["loudness"]["input"]["integratedLufs"].is_null());
    EXPECT_EQ(silent["format"], "WAV, 16-bit");
}
TEST_F(HostAudioFormats, AFailedWriteInAnyContainerLeavesTheExistingOutputAlone)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 2.0);
    for (const char* name : {"out.flac", "out.aiff", "out.caf", "out.w64", "out.rf64"})
    {
        SCOPED_TRACE(name);
        // The text is not audio, so any byte of a failed render that reached the old file would
        // change it.
        ASSERT_TRUE(file(name).replaceWithText("an earlier take"));
        // The file limit makes the write fail partway, after the output has been started, unlike
        // the refusals that come before any work.
        const auto run =
            mirl::test::runHostWithFileLimit({"render", in.getFullPathName(), path(name), "--overwrite"}, 64);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(run.output.contains("failed writing " + path(name))) << run.output;
        EXPECT_EQ(file(name).loadFileAsString(), "an earlier take");
        // The input and the earlier take. The take is deleted at the end of each round so that
        // this count holds for the next name.
        EXPECT_EQ(filesInFolder(), 2) << "no partial file left behind";
        file(name).deleteFile();
    }
}
TEST_F(HostAudioFormats, ABatchRendersEachFileIntoItsOwnKindAndALossyOneIntoFlac)
{
    ASSERT_TRUE(file("in").createDirectory() && file("out").createDirectory());
    const auto signal = testSignal(testFrames, 48000.0);
    ASSERT_TRUE(writeWithLibsndfile(file("in/a.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000.0, signal));
    ASSERT_TRUE(writeWithLibsndfile(file("in/b.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000.0, signal));
    // With --out-dir the outputs take their names from the inputs: a.aiff stays AIFF at 16 bits,
    // while b.ogg becomes b.flac at 24 bits, as lossy formats are not written.
    const auto run = runHost({"render", path("in/a.aiff"), path("in/b.ogg"), "--out-dir", path("out")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readWithLibsndfile(file("out/a.aiff")).info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    EXPECT_EQ(readWithLibsndfile(file("out/b.flac")).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
}
} // namespace

TEST_F(HostAudioFormats, AnRf64NameGivesAnRf64FileWhateverTheInput)
{
    const auto x = testSignal(testFrames, 48000.0);
    const std::pair<const char*, int> inputs[] = {
        {"WAV, 16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"WAV, 24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"WAV, float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"WAV, u-law", SF_FORMAT_WAV | SF_FORMAT_ULAW},
        {"WAV extensible", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const auto& [label, format] : inputs)
    {
        SCOPED_TRACE(label);
        // The input's extension follows its container; extensible WAV falls to the last branch
        // along with plain WAV.
        const auto in = file((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC   ? "in.flac"
                             : (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? "in.aiff"
                                                                               : "in.wav");
        ASSERT_TRUE(writeWithLibsndfile(in, format, 48000.0, x));
        file("out.rf64").deleteFile();
        const auto run = runHost({"render", in.getFullPathName(), path("out.rf64"), "--set", "bypass=On"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file("out.rf64").loadFileAsData(bytes));
        // The first four bytes are looked at directly, so the result does not rest on libsndfile's
        // reading alone.
        EXPECT_EQ(juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), 4), "RF64");
        // Masked to the container, since the inputs differ in encoding and this test leaves that
        // open.
        EXPECT_EQ(readWithLibsndfile(file("out.rf64")).info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        in.deleteFile();
    }
}

namespace
{
// An AIFF file of 16-bit stereo ramp frames at 48 kHz after an odd-sized annotation, with or without the
// pad byte that should follow it.
juce::MemoryBlock aiffAfterOddChunk(int frames, bool padded)
{
    // Like the chunks of a WAV file, but with big-endian sizes; the pad byte is again left out of
    // the size.
    const auto chunk =
        [](juce::MemoryOutputStream& out, const char* id, const juce::MemoryBlock& data, bool pad)
    {
        out.write(id, 4);
        out.writeIntBigEndian((int)data.getSize());
        out.write(data.getData(), data.getSize());
        if (pad && (data.getSize() & 1) != 0)
            out.writeByte(0);
    };
    juce::MemoryOutputStream common, sound, body;
    // The COMM chunk: channels, frames, bits and sample rate, 2 + 4 + 2 + 10 = 18 bytes.
    common.writeShortBigEndian(2);
    common.writeIntBigEndian(frames);
    common.writeShortBigEndian(16);
    // 48000 as an 80-bit extended float: exponent 16383 + 15, mantissa 48000 << 48.
    common.writeShortBigEndian(16383 + 15);
    // 48000 lies between 2 to the 15th and 2 to the 16th, so a shift by 48 puts its top bit at bit
    // 63, where the extended format keeps its explicit leading 1. The shift is made unsigned
    // because the result does not fit a signed 64-bit number.
    common.writeInt64BigEndian((juce::int64)((juce::uint64)48000 << 48));
    // SSND starts with an offset and a block size, both zero for audio that follows at once.
    sound.writeIntBigEndian(0);
    sound.writeIntBigEndian(0);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            sound.writeShortBigEndian((short)std::lround((i % 100) / 400.0 * (c == 0 ? 1 : -1) * 32768.0));
    body.write("AIFF", 4);
    chunk(body, "ANNO", juce::MemoryBlock("abc", 3), padded);
    // COMM and SSND have even sizes, so their pad flag adds nothing and the two variants differ in
    // the annotation alone.
    chunk(body, "COMM", common.getMemoryBlock(), true);
    chunk(body, "SSND", sound.getMemoryBlock(), true);
    juce::MemoryOutputStream out;
    out.write("FORM", 4);
    out.writeIntBigEndian((int)body.getDataSize());
    out.write(body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}
} // namespace

TEST_F(HostAudioFormats, AiffFilesAreReadByTheirChunksAsTheyLieAsWavFilesAre)
{
    for (const bool padded : {true, false})
    {
        SCOPED_TRACE(padded ? "odd chunk with its pad byte" : "odd chunk without its pad byte");
        const auto bytes = aiffAfterOddChunk(1000, padded);
        ASSERT_TRUE(file("in.aiff").replaceWithData(bytes.getData(), bytes.getSize()));
        file("out.wav").deleteFile();
        const auto run =
            runHost({"render", path("in.aiff"), path("out.wav"), "--set", "bypass=On", "--float"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto out = readWithLibsndfile(file("out.wav"));
        ASSERT_EQ(out.info.frames, 1000);
        // 3031 / 32768, the same probe at frame 37 as for WAV; samples read in the wrong byte
        // order or one byte late would not give it.
        const float expected = (float)std::lround(37 / 400.0 * 32768.0) / 32768.0f;
        EXPECT_EQ(out.samples[2 * 37], expected);
        EXPECT_EQ(out.samples[2 * 37 + 1], -expected);
    }
}

TEST_F(HostAudioFormats, ASampleThatIsNotANumberIsCountedAndTheAudioAroundItMeasured)
{
    // A second: long enough for the loudness's 400 ms blocks.
    auto x = testSignal(48000, 48000.0);
    // Index 1000 is the left sample of frame 500 and 2001 the right one of frame 1000, so both
    // channels and both kinds of value are covered, and the count in the message must be 2.
    x[1000] = std::numeric_limits<float>::infinity();
    x[2001] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(writeWithLibsndfile(file("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000.0, x));
    const auto run = mirl::test::runHostSplit(
        {"render", path("in.wav"), path("out.wav"), "--set", "bypass=On", "--float", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = mirl::host::Json::parse(run.out.toStdString());
    // Null would mean that the bad samples had spoilt the measurement; it has to be ruled out
    // before the number is read.
    ASSERT_FALSE(doc["input"]["peakDbfs"].is_null()) << run.out;
    // The chord's peak, 0.4 at most: about -8 dBFS.
    EXPECT_NEAR(doc["input"]["peakDbfs"].get<double>(), doc["output"]["peakDbfs"].get<double>(), 0.01);
    // 0.4 is -7.96 dBFS, so the bound holds if the infinite sample is left out. The RMS of the two
    // tones is about 0.224, or -13 dBFS, well above -20.
    EXPECT_LT(doc["input"]["peakDbfs"].get<double>(), -7.0);
    EXPECT_GT(doc["input"]["rmsDbfs"].get<double>(), -20.0);
    EXPECT_FALSE(doc["loudness"]["input"]["integratedLufs"].is_null());
    // The count goes to the error stream, as the output stream carries the JSON.
    EXPECT_TRUE(run.err.contains("holds 2 samples that are not a number (infinite or NaN), read as silence"))
        << run.err;
}
