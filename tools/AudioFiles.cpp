#include "AudioFiles.h"

namespace mirl::host
{
namespace
{
std::unique_ptr<juce::AudioFormat> formatFor(const juce::File& file)
{
    if (file.hasFileExtension("wav"))
        return std::make_unique<juce::WavAudioFormat>();
    if (file.hasFileExtension("aif;aiff"))
        return std::make_unique<juce::AiffAudioFormat>();
    return nullptr;
}
} // namespace

bool isWritableAudioExtension(const juce::File& file)
{
    return formatFor(file) != nullptr;
}

bool readAudioFile(const juce::File& file, AudioFileData& data, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "no such file: " + file.getFullPathName();
        return false;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        error = "not a readable WAV or AIFF file: " + file.getFullPathName();
        return false;
    }
    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->numChannels < 1)
    {
        error = "unsupported audio file: " + file.getFullPathName();
        return false;
    }
    const auto length = static_cast<int>(reader->lengthInSamples);
    data.samples.setSize(static_cast<int>(reader->numChannels), length);
    if (!reader->read(&data.samples, 0, length, 0, true, true))
    {
        error = "could not read the audio of " + file.getFullPathName();
        return false;
    }
    data.sampleRate = reader->sampleRate;
    data.bitsPerSample = static_cast<int>(reader->bitsPerSample);
    data.floatingPoint = reader->usesFloatingPointData;
    return true;
}

bool writeAudioFileAtomically(const juce::File& target, const juce::AudioBuffer<float>& samples,
                              double sampleRate, int bitsPerSample, juce::String& error)
{
    const auto format = formatFor(target);
    if (format == nullptr)
    {
        error = "output must be a .wav or .aiff file: " + target.getFullPathName();
        return false;
    }
    const juce::TemporaryFile temporary(target);
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
        {
            error = "cannot write beside " + target.getFullPathName();
            return false;
        }
        std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
            stream.get(), sampleRate, static_cast<unsigned>(samples.getNumChannels()), bitsPerSample, {}, 0));
        if (writer == nullptr)
        {
            error =
                "cannot write " + juce::String(bitsPerSample) + "-bit audio to " + target.getFullPathName();
            return false;
        }
        stream.release(); // the writer owns the stream now
        if (!writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()) || !writer->flush())
        {
            error = "failed while writing " + target.getFullPathName();
            return false;
        }
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        error = "could not move the finished file to " + target.getFullPathName();
        return false;
    }
    return true;
}
} // namespace mirl::host
