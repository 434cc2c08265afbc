#include "audio/AudioFiles.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Arbitrary bytes as an audio file handed to mirl-host: opening it and reading it to its end, through our
// WAV and AIFF chunk walks or libsndfile's own readers (FLAC, Ogg Vorbis and Opus, CAF, Wave64, MP3), must
// never crash, hang or read past what the file holds. A file that opens holds at least one frame, every
// sample read is a number, and the frames read are the length the reader gives at the end, never more than
// the length it gave when it opened the file.
namespace
{
constexpr int framesPerRead = 4096;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "audio reader fuzzer: %s\n", what);
    std::abort();
}

const juce::File& scratchFile()
{
    static const juce::File file = juce::File::createTempFile(".audio");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    std::FILE* out = std::fopen(scratchFile().getFullPathName().toRawUTF8(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
        fail("could not write the scratch file");
    mirl::host::AudioFileReader reader;
    juce::String error;
    if (!reader.open(scratchFile(), error))
        return 0;
    const auto planned = reader.lengthInFrames();
    if (planned <= 0)
        fail("a file without audio opened");
    juce::AudioBuffer<float> block(reader.format().numChannels, framesPerRead);
    juce::int64 total = 0;
    for (;;)
    {
        int got = 0;
        if (!reader.read(block, framesPerRead, got, error))
            return 0;
        if (got < 0 || got > framesPerRead)
            fail("a read gave a count outside what was asked");
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < framesPerRead; ++i)
                if (!std::isfinite(block.getSample(c, i)) || (i >= got && block.getSample(c, i) != 0.0f))
                    fail("a sample that is not a number, or audio after the frames read");
        if (got == 0)
            break;
        total += got;
        if (total > planned)
            fail("more frames read than the length given at opening");
    }
    if (total != reader.lengthInFrames())
        fail("the length at the end is not the frames read");
    return 0;
}
