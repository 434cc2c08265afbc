#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace mirl::test
{
struct WavData
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
};

// Reads a WAV file with JUCE's own reader, as another program would.
inline WavData readWav(const juce::File& file)
{
    WavData data;
    const std::unique_ptr<juce::AudioFormatReader> reader(
        juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
    EXPECT_NE(reader, nullptr) << file.getFullPathName();
    if (reader == nullptr)
        return data;
    data.samples.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&data.samples, 0, data.samples.getNumSamples(), 0, true, true);
    data.sampleRate = reader->sampleRate;
    data.bitsPerSample = (int)reader->bitsPerSample;
    data.floatingPoint = reader->usesFloatingPointData;
    return data;
}

// Writes a WAV file with JUCE's own writer (16 or 24-bit integer, 32-bit float).
inline void writeWav(const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        file.createOutputStream().release(), rate, (unsigned)samples.getNumChannels(), bits, {}, 0));
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()));
}

// The bytes of a WAV file written by hand, for headers that lie and formats JUCE does not write.
struct RawWav
{
    int formatTag = 1; // integer PCM; 3 is float
    int channels = 2;
    int rate = 48000;
    int bits = 16;
    juce::MemoryBlock audio;
    bool withDataChunk = true;
    juce::int64 claimedDataBytes = -1; // what the header says; -1 tells the truth

    [[nodiscard]] juce::MemoryBlock bytes() const
    {
        juce::MemoryOutputStream out;
        const auto claimed =
            claimedDataBytes >= 0 ? (juce::uint32)claimedDataBytes : (juce::uint32)audio.getSize();
        out.write("RIFF", 4);
        out.writeInt((int)(4 + 24 + (withDataChunk ? 8 + audio.getSize() : 0)));
        out.write("WAVEfmt ", 8);
        out.writeInt(16);
        out.writeShort((short)formatTag);
        out.writeShort((short)channels);
        out.writeInt(rate);
        // A format beyond what WAV holds has a byte rate beyond 32 bits: the field keeps its low 32 bits.
        out.writeInt((int)(juce::uint32)((juce::int64)rate * channels * bits / 8));
        out.writeShort((short)((juce::int64)channels * bits / 8));
        out.writeShort((short)bits);
        if (withDataChunk)
        {
            out.write("data", 4);
            out.writeInt((int)claimed);
            out.write(audio.getData(), audio.getSize());
        }
        return out.getMemoryBlock();
    }
};
} // namespace mirl::test
