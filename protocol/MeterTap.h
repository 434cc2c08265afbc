#pragma once

#include "Vst3Sdk.h"

#include <atomic>
#include <cstdint>

namespace mirl
{
// Meter values since the last reading: what the editor shows, for a host without an editor.
struct MeterReading
{
    float inputPeakDb = -100.0f;
    float outputPeakDb = -100.0f;
    float gainReductionDb = 0.0f;
    std::uint32_t blockCounter = 0;
    bool externalKeyAvailable = false;
};

// A VST3 interface of our own on the plug-in's audio processor, through which our command-line host
// reads the meters of an offline render. Hosts that do not ask for it never see it.
class IMeterTap : public Steinberg::FUnknown
{
public:
    virtual Steinberg::tresult PLUGIN_API takeMeters(MeterReading* reading) = 0;
};

inline constexpr Steinberg::TUID meterTapIid = INLINE_UID(0x4D69726C, 0x4D657465, 0x72546170, 0x00000001);

// The gain the plug-in applied over one control tick.
struct GainTick
{
    float reductionDb = 0.0f;
    float duckGainDb = 0.0f;
};

// A second interface beside IMeterTap, for a host that draws what the plug-in did at the plug-in's own
// resolution whatever its block size. A call with no room (`capacity` 0), and the first call, start the
// history afresh and hand over nothing; each call after it hands over, oldest first, up to `capacity`
// ticks since the previous one, each `samplesPerTick` samples of the plug-in's input long, counted from
// the first block processed after the start.
class IGainHistoryTap : public Steinberg::FUnknown
{
public:
    virtual Steinberg::tresult PLUGIN_API takeGainHistory(GainTick* ticks, Steinberg::int32 capacity,
                                                          Steinberg::int32* count,
                                                          Steinberg::int32* samplesPerTick) = 0;
};

inline constexpr Steinberg::TUID gainHistoryTapIid =
    INLINE_UID(0x4D69726C, 0x4D657465, 0x72546170, 0x00000002);
} // namespace mirl
