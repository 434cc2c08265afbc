#pragma once

#include "SpscRing.h"

namespace mirl
{

// Key levels in dB: the engine appends one value per 10 ms of audio, the editor drains it.
struct KeyLevelRing : SpscRing<float, 256>
{
};

} // namespace mirl
