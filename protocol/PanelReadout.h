#pragma once

#include "Vst3Sdk.h"

#include <cstdint>

namespace mirl
{
// What the open editor's panel shows, as text and numbers, so that a host can check it without reading
// pixels.
struct PanelReadout
{
    static constexpr int numSlots = 14;
    static constexpr int textCapacity = 32;

    std::int32_t editorOpen = 0;
    char slotTexts[numSlots][textCapacity] = {};
    char modeName[textCapacity] = {};
    float effectiveThresholdDb = 0.0f;
};

// A VST3 interface of our own on the plug-in's audio processor, for our tests. Hosts that do not ask never
// see it.
class IPanelReadout : public Steinberg::FUnknown
{
public:
    // Fills `readout` from the editor that is open now; `editorOpen` is 0 when there is none.
    virtual Steinberg::tresult PLUGIN_API readPanel(PanelReadout* readout) = 0;
};

inline constexpr Steinberg::TUID panelReadoutIid = INLINE_UID(0x4D69726C, 0x50616E65, 0x6C526561, 0x00000001);
} // namespace mirl
