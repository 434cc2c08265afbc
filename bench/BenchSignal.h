#pragma once

#include <vector>

namespace mirl::bench
{
// The signal every engine and plug-in case runs: pink noise at -12 dBFS RMS, 48 kHz stereo, and the
// settings both Mirl and the reference compressor take.
namespace signal
{
constexpr double sampleRate = 48000.0;
constexpr int samples = 48000;
constexpr float thresholdDb = -18.0f;
constexpr float ratio = 4.0f;
constexpr float attackMs = 10.0f;
constexpr float releaseMs = 120.0f;
} // namespace signal

using Signal = std::vector<std::vector<float>>;

// One second of stereo pink noise at -12 dBFS RMS (Paul Kellet's refined filter on white noise).
const Signal& pinkNoise();
} // namespace mirl::bench
