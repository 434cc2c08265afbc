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
} // namespace mirl
