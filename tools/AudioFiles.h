#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace mirl::host
{
// A whole audio file in memory, with what is needed to write one like it.
struct AudioFileData
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
};

// Reads a WAV or AIFF file; on failure returns false with a one-line reason.
bool readAudioFile(const juce::File& file, AudioFileData& data, juce::String& error);

// Writes beside the target and renames into place only when complete, so an interrupted or failed
// write never leaves a truncated file nor destroys an existing one.
bool writeAudioFileAtomically(const juce::File& target, const juce::AudioBuffer<float>& samples,
                              double sampleRate, int bitsPerSample, juce::String& error);

[[nodiscard]] bool isWritableAudioExtension(const juce::File& file);
} // namespace mirl::host
