#include "Dither.h"

#include <cmath>

namespace mirl::host
{
namespace
{
// Wannamaker's three-tap F-weighted error filter: the noise is 12 dB lower near DC, lowest around 4 kHz,
// where hearing is keenest, and lifted towards the top of the band.
constexpr std::array<float, 3> shapingTaps{1.623f, -0.982f, 0.109f};

juce::uint64 mix(juce::uint64 x) noexcept
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Triangular noise from -1 to 1 step: two independent uniform values of one step, one taken from the other,
// both from one hash of the sample's place (the mix is made to turn a counter into independent values).
float triangular(juce::uint64 seed, int channel, juce::int64 frame) noexcept
{
    const auto bits = mix(seed ^ (((juce::uint64)frame << 8) | (juce::uint64)channel));
    const auto a = (juce::int64)(bits >> 32), b = (juce::int64)(bits & 0xffffffffu);
    return (float)(a - b) * 0x1p-32f;
}
} // namespace

bool parseDitherRequest(const juce::String& text, DitherRequest& request)
{
    const auto t = text.trim().toLowerCase();
    if (t == "off")
        request = DitherRequest::off;
    else if (t == "tpdf")
        request = DitherRequest::tpdf;
    else if (t == "shaped")
        request = DitherRequest::shaped;
    else
        return false;
    return true;
}

juce::String describeDither(DitherRequest applied)
{
    return applied == DitherRequest::tpdf     ? "TPDF"
           : applied == DitherRequest::shaped ? "noise-shaped TPDF"
                                              : "none";
}

DitherRequest ditherFor(DitherRequest request, int integerBits, bool linearPcm)
{
    // The steps of 32-bit integers lie closer than a float's precision near full scale: nothing to dither.
    if (integerBits <= 0 || integerBits > 24 || !linearPcm)
        return DitherRequest::off;
    if (request == DitherRequest::automatic)
        return integerBits <= 16 ? DitherRequest::tpdf : DitherRequest::off;
    return request;
}

juce::uint64 Dither::seedFor(const juce::String& fileName)
{
    juce::uint64 hash = 0xcbf29ce484222325ull;
    for (const auto byte : fileName.toStdString())
        hash = (hash ^ (juce::uint8)byte) * 0x100000001b3ull;
    return hash;
}

void Dither::prepare(DitherRequest applied, int integerBits, int numChannels, juce::uint64 fileSeed)
{
    kind = applied;
    scale = std::ldexp(1.0f, integerBits - 1);
    step = 1.0f / scale;
    seed = fileSeed;
    errors.assign((size_t)numChannels, {});
}

void Dither::apply(float* samples, int numFrames, int channel, juce::int64 firstFrame) noexcept
{
    if (!active())
        return;
    auto& e = errors[(size_t)channel];
    for (int i = 0; i < numFrames; ++i)
    {
        const float scaled = samples[i] * scale;
        // Every float from 2^23 up is a whole number; below, the conversion tells.
        if (scaled != scaled || std::abs(scaled) >= 0x1p23f || (float)(juce::int64)scaled == scaled)
        {
            e = {0.0f, e[0], e[1]};
            continue;
        }
        const float noise = triangular(seed, channel, firstFrame + i);
        if (kind == DitherRequest::tpdf)
        {
            samples[i] = (scaled + noise) * step;
            continue;
        }
        const float wanted = scaled - (shapingTaps[0] * e[0] + shapingTaps[1] * e[1] + shapingTaps[2] * e[2]);
        const float rounded = std::round(wanted + noise);
        e = {rounded - wanted, e[0], e[1]};
        samples[i] = rounded * step;
    }
}
} // namespace mirl::host
