#pragma once

#include "PendingFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

namespace mirl::host
{
// The sample format of a WAV file: what an output keeps of its input.
struct SampleFormat
{
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
};

// A WAV file read in blocks, holding to what the file really contains: a header that claims more
// audio than is there is reported in `warning()` and only the frames present are read.
class AudioFileReader
{
public:
    // On failure returns false with a one-line reason; a file without audio is a failure.
    bool open(const juce::File& file, juce::String& error);
    // Reads the next frames into the start of `dest`, silence past the end of the audio.
    bool read(juce::AudioBuffer<float>& dest, int numFrames, juce::String& error);

    [[nodiscard]] const SampleFormat& format() const { return sampleFormat; }
    [[nodiscard]] juce::int64 lengthInFrames() const { return frames; }
    [[nodiscard]] const juce::String& warning() const { return headerWarning; }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    SampleFormat sampleFormat;
    juce::int64 frames = 0, position = 0;
    juce::String headerWarning;
    juce::String path;
};

// Writes WAV audio in blocks into a PendingFile: integer PCM (8, 16, 24 or 32 bits) or float (32 or
// 64 bits), counting the samples that an integer format had to clip.
class WavWriter
{
public:
    bool create(const juce::File& target, const SampleFormat& format, juce::int64 expectedFrames,
                juce::String& error);
    bool write(const juce::AudioBuffer<float>& source, int start, int numFrames, juce::String& error);
    bool finish(juce::String& error);
    bool commit(juce::String& error) { return file.commit(error); }
    [[nodiscard]] PendingFile& output() { return file; }

    [[nodiscard]] juce::int64 clippedSamples() const { return clipped; }

private:
    bool flushBuffer(juce::String& error);
    void encode(float sample);

    PendingFile file;
    SampleFormat format;
    std::vector<char> buffer;
    size_t used = 0;
    juce::int64 frames = 0, clipped = 0;
    static constexpr juce::int64 riffSizeOffset = 4;
    juce::int64 factFramesOffset = -1, dataSizeOffset = 0;
};

// mirl-host reads and writes WAV; any other name is refused before work begins.
bool checkWavName(const juce::File& file, juce::String& error);
} // namespace mirl::host
