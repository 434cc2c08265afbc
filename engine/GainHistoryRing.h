#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace mirl
{

// The gain the engine applied over one control tick: its deepest reduction and the ducker's lowest gain.
struct GainTickValues
{
    float reductionDb = 0.0f;
    float duckGainDb = 0.0f;
};

// Single-producer single-consumer ring of per-tick gains, filled only once a reader has asked for them,
// so a plug-in that nobody reads this way spends nothing on it. The counters run freely.
struct GainHistoryRing
{
    // Two host blocks of the largest size a host may use, at one value per 32 samples.
    static constexpr std::uint32_t capacity = 8192;

    std::array<GainTickValues, capacity> values{};
    std::atomic<std::uint32_t> write{0};
    std::atomic<std::uint32_t> read{0};
    std::atomic<bool> wanted{false};

    // Producer side. A full ring keeps its unread values and drops the new one.
    bool push(const GainTickValues& value) noexcept
    {
        const auto w = write.load(std::memory_order_relaxed);
        if (w - read.load(std::memory_order_acquire) > capacity - 1)
            return false;
        values[w & (capacity - 1)] = value;
        write.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer side.
    bool pop(GainTickValues& value) noexcept
    {
        const auto r = read.load(std::memory_order_relaxed);
        if (r == write.load(std::memory_order_acquire))
            return false;
        value = values[r & (capacity - 1)];
        read.store(r + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: asks for the history from now on.
    void start() noexcept
    {
        wanted.store(true, std::memory_order_release);
        read.store(write.load(std::memory_order_acquire), std::memory_order_release);
    }
};

} // namespace mirl
