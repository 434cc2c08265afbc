#pragma once

#include "Dither.h"
#include "Metadata.h"
#include "base/PendingFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <string>
#include <vector>

struct sf_private_tag;

namespace mirl::host
{
// The sample format of an audio file: what an output keeps of its input. `fileFormat` is libsndfile's
// container and encoding; 0 leaves them to the name of the file written.
struct SampleFormat
{
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    int fileFormat = 0;
};

// "FLAC, 24-bit", "WAV, 32-bit float", "Ogg Vorbis".
[[nodiscard]] juce::String describeFormat(int fileFormat);

// True for an encoding that discards part of the signal: Vorbis, Opus, MPEG.
[[nodiscard]] bool isLossy(int fileFormat);

// What the user asked of the output: --format and --float.
struct OutputRequest
{
    juce::String format;
    bool floatOutput = false;
};

// Reads "--format" as typed: a container (wav, rf64, w64, aiff, caf, flac), an encoding (int8, int16,
// int24, int32, float, double, ulaw, alaw) or both as "flac:int16". False with the reason otherwise.
bool parseFormatRequest(const juce::String& text, juce::String& error);

// The format a render writes for an input: the container the output's name or --format gives, else the
// input's; the input's encoding where that container holds it, else the nearest lossless one. `note`
// says what changed when the input's format could not be kept. A WAV output past 4 GiB becomes RF64.
bool chooseOutputFormat(const SampleFormat& input, const juce::File& output, const OutputRequest& request,
                        juce::int64 frames, SampleFormat& chosen, juce::String& note, juce::String& error);

// The name an output takes after an input's: the same, but .flac where the input's kind is one that
// mirl-host reads only (Ogg, MP3).
[[nodiscard]] juce::File writableNameFor(const juce::File& file);

// An output name mirl-host can write, judged before any work: refuses lossy and unknown kinds.
bool checkOutputName(const juce::File& file, const OutputRequest& request, juce::String& error);

// An audio file read in blocks through libsndfile, holding to what the file really contains: a header
// that claims more audio than is there is reported in `warnings()` and only the frames present are read.
// WAV and AIFF files are read by their chunks as they lie, in any order and with or without pad bytes.
class AudioFileReader
{
public:
    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // On failure returns false with a one-line reason; a file without audio, and anything but a regular
    // file, is a failure.
    bool open(const juce::File& file, juce::String& error);
    // Reads up to `numFrames` next frames into the start of `dest`, `got` of them, and silence after them.
    // Fewer than asked for within the length means that the audio ended sooner than the file said: the
    // length is then what was read, and `warnings()` says so.
    bool read(juce::AudioBuffer<float>& dest, int numFrames, int& got, juce::String& error);

    [[nodiscard]] const SampleFormat& format() const { return sampleFormat; }
    // The frames the file holds: as far as it is known before reading, then as read.
    [[nodiscard]] juce::int64 lengthInFrames() const { return frames; }
    // What the file's header or contents do not say truly: a claimed length, an end sooner than it,
    // samples that are not numbers.
    [[nodiscard]] juce::StringArray warnings() const;

    struct Source;

private:
    bool openWav(bool isRf64, juce::String& error);
    bool openAiff(bool compressed, juce::String& error);
    bool finishOpening(juce::String& error);
    bool measureDecodedLength(juce::String& error);

    std::unique_ptr<Source> source;
    sf_private_tag* sound = nullptr;
    std::vector<float> interleaved;
    std::vector<unsigned char> rawBytes;
    SampleFormat sampleFormat;
    juce::int64 fileSize = 0, frames = 0, claimedFrames = 0, position = 0, nonFinite = 0;
    // The audio bytes a WAV or AIFF header claims and those the file holds.
    juce::uint64 claimedBytes = 0, presentBytes = 0;
    // Bytes per sample of little-endian PCM read as it lies in the file; 0 where libsndfile converts.
    int rawWidth = 0;
    // True where libsndfile reads the file itself, and its length is the header's claim.
    bool decoded = false;
    bool rf64 = false;
    juce::StringArray notes;
    juce::String path, contents;
};

// Writes audio in blocks through libsndfile into a PendingFile, dithering integer output as asked,
// rounding it to the nearest step and counting the samples that an integer format had to clip.
class AudioFileWriter
{
public:
    AudioFileWriter() = default;
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    struct Options
    {
        DitherRequest dither = DitherRequest::automatic;
        // The dither's noise follows from it: the same seed gives the same file.
        juce::uint64 ditherSeed = 0;
        // With metadata the file carries it and names mirl-host as its software; without, no tags at all.
        const Metadata* metadata = nullptr;
    };

    bool create(const juce::File& target, const SampleFormat& format, juce::int64 expectedFrames,
                bool replace, juce::String& error, const Options& options);
    bool create(const juce::File& target, const SampleFormat& format, juce::int64 expectedFrames,
                bool replace, juce::String& error)
    {
        return create(target, format, expectedFrames, replace, error, Options{});
    }
    // Leaves in `source` the samples as the file holds them (dithered, rounded, clipped, companded), so
    // that what is measured of them is what a reader of the file finds.
    bool write(juce::AudioBuffer<float>& source, int start, int numFrames, juce::String& error);
    bool finish(juce::String& error);
    CommitResult commit(juce::String& error) { return file.commit(error); }
    [[nodiscard]] PendingFile& output() { return file; }

    [[nodiscard]] juce::int64 clippedSamples() const { return clipped; }
    [[nodiscard]] const SampleFormat& format() const { return sampleFormat; }
    // The dither the output gets: the request as it applies to the format written.
    [[nodiscard]] DitherRequest dither() const { return appliedDither; }
    // What of the metadata the output's container could not hold, one line each.
    [[nodiscard]] const juce::StringArray& metadataLeftOut() const { return leftOut; }

private:
    void queue(juce::AudioBuffer<float>& source, int start, int numFrames);
    bool flush(juce::String& error);

    PendingFile file;
    sf_private_tag* sound = nullptr;
    SampleFormat sampleFormat;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<int> integers, channelSteps;
    std::vector<unsigned char> rawBytes;
    int integerBits = 0, queued = 0;
    // Bytes per sample of little-endian PCM packed here and written as it lies in the file; 0 where
    // libsndfile converts.
    int rawWidth = 0;
    juce::int64 clipped = 0, framesWritten = 0;
    // What a u-law or A-law file holds for each 16-bit step; empty for linear encodings.
    std::vector<float> companderTable;
    Dither ditherer;
    DitherRequest appliedDither = DitherRequest::off;
    juce::StringArray leftOut;
};
} // namespace mirl::host
