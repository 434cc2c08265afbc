#pragma once

#include <juce_core/juce_core.h>
#include <sndfile.h>

#include <cstring>

namespace mirl::host::audiofile
{
// The width of a sample kept as little-endian PCM in the file's own byte order where the bytes can be
// taken or given as they are, else 0: libsndfile's own conversions cost several times what ours do.
inline int rawPcmWidth(sf_private_tag* sound, int format)
{
    const int major = format & SF_FORMAT_TYPEMASK, subtype = format & SF_FORMAT_SUBMASK;
    const bool riffFamily = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64 ||
                            major == SF_FORMAT_RF64;
    if (!riffFamily || sf_command(sound, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != SF_FALSE)
        return 0;
    return subtype == SF_FORMAT_PCM_16 ? 2 : subtype == SF_FORMAT_PCM_24 ? 3 : 0;
}

// One channel of interleaved little-endian PCM as floats, scaled as libsndfile scales them (exactly:
// every step is a float). Each sample is loaded as four bytes, so `in` must have a byte to spare after.
template <int width>
void fromRawPcm(const unsigned char* __restrict in, int stride, int numFrames, float* __restrict out)
{
    constexpr int unused = 8 * (4 - width);
    constexpr float scale = 1.0f / (float)(1u << (8 * width - 1));
    for (int i = 0; i < numFrames; ++i, in += stride)
    {
        juce::uint32 bits = 0;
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
            const auto bits =
                (juce::uint32)steps[(size_t)c * framesPerWrite + (size_t)i] >> (8 * (4 - width));
            std::memcpy(out, &bits, sizeof(bits));
        }
}
} // namespace mirl::host::audiofile
