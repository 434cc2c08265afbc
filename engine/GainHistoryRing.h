#pragma once

#include "SpscRing.h"

namespace mirl
{

// The gain the engine applied over one control tick: its deepest reduction and the ducker's lowest gain.
struct GainTickValues
{
    float reductionDb = 0.0f;
    float duckGainDb = 0.0f;
};

// Per-tick gains, filled only once a reader has asked for them, so a plug-in that nobody reads this way
// spends nothing on it. Its capacity holds two host blocks of the largest size a host may use, at one
// value per 32 samples.
struct GainHistoryRing : SpscRing<GainTickValues, 8192>
{
    std::atomic<bool> wanted{false};

    // Consumer side: asks for the history from now on.
    void start() noexcept
    {
        wanted.store(true, std::memory_order_release);
        discardBacklog();
    }
};

} // namespace mirl
