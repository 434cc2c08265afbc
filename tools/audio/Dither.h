#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace mirl::host
{
// What --dither asks for; `automatic` is TPDF for linear integer PCM of 16 bits and below, none above.
enum class DitherRequest
{
    automatic,
    off,
    tpdf,
    shaped
};

// Reads "off", "tpdf" or "shaped"; false for anything else.
bool parseDitherRequest(const juce::String& text, DitherRequest& request);

// "TPDF", "noise-shaped TPDF", "none".
[[nodiscard]] juce::String describeDither(DitherRequest applied);

// What a request comes to for an output: `automatic` turns into TPDF or off, and only linear integer PCM
// up to 24 bits is dithered at all (u-law and A-law steps are not even, float has no steps).
[[nodiscard]] DitherRequest ditherFor(DitherRequest request, int integerBits, bool linearPcm);

// Dither for integer output, added in place before rounding. TPDF adds the difference of two uniform
// values of one step each, so the rounding error no longer follows the signal and a tone far below one
// step stays a tone in noise. Shaped feeds the rounding error back through a filter that moves the noise
// out of the band where the ear is most sensitive (made for 44.1 and 48 kHz), and rounds itself. The noise
// of every sample is a function of the seed, the channel and the frame alone, so a file renders the same
// every run and whatever the host's block size. A sample already on a step of the output is left as it is:
// audio that nothing changed keeps its bits, and digital silence stays silent.
class Dither
{
public:
    void prepare(DitherRequest applied, int integerBits, int numChannels, juce::uint64 seed);
    [[nodiscard]] bool active() const { return kind == DitherRequest::tpdf || kind == DitherRequest::shaped; }

    // Samples in full scale of one channel, frames counted from the start of the file.
    void apply(float* samples, int numFrames, int channel, juce::int64 firstFrame) noexcept;

    // A seed for the noise of one file, from a name.
    [[nodiscard]] static juce::uint64 seedFor(const juce::String& fileName);

private:
    DitherRequest kind = DitherRequest::off;
    float scale = 1.0f, step = 1.0f;
    juce::uint64 seed = 0;
    // The last rounding errors of each channel, newest first, for the shaping filter.
    std::vector<std::array<float, 3>> errors;
};
} // namespace mirl::host
