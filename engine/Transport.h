#pragma once

#include <cstdint>

namespace mirl
{

// The host's transport as the audio callback saw it at the start of a block. Absent values are 0.
struct Transport
{
    bool isPlaying = false;
    bool hasPpqPosition = false;
    double ppqPosition = 0;
    bool hasBarStart = false;
    double ppqPositionOfLastBarStart = 0;
    double bpm = 120;
    double barLengthQuarters = 4;
    // The timeline position of the block's first sample.
    bool hasTimeInSamples = false;
    std::int64_t timeInSamples = 0;
};

} // namespace mirl
