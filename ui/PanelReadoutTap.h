#pragma once

#include "PanelReadout.h"

class MirlProcessor;

namespace mirl
{
// Hands out the panel readout interface when `queried` asks for it.
[[nodiscard]] Steinberg::tresult queryPanelReadout(MirlProcessor& processor, const Steinberg::TUID queried,
                                                   void** obj);
} // namespace mirl
