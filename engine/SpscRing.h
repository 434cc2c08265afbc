#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace mirl
{

// Single-producer single-consumer ring from the audio thread to a reader. The counters run freely; their
// difference is the number of unread values. The capacity is a power of two.
template <typename Value, std::uint32_t Capacity> struct SpscRing
{
    static_assert((Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");
    static constexpr std::uint32_t capacity = Capacity;

    std::array<Value, capacity> values{};
    std::atomic<std::uint32_t> write{0};
    std::atomic<std::uint32_t> read{0};

    // Producer side. A full ring keeps its unread values and drops the new one.
    bool push(const Value& value) noexcept
    {
        const auto w = write.load(std::memory_order_relaxed);
        if (w - read.load(std::memory_order_acquire) > capacity - 1)
            return false;
        values[w & (capacity - 1)] = value;
        write.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer side.
    bool pop(Value& value) noexcept
    {
        const auto r = read.load(std::memory_order_relaxed);
        if (r == write.load(std::memory_order_acquire))
            return false;
        value = values[r & (capacity - 1)];
        read.store(r + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: a reader that starts now begins from the present instead of a stale backlog.
    void discardBacklog() noexcept
    {
        read.store(write.load(std::memory_order_acquire), std::memory_order_release);
    }

    [[nodiscard]] std::uint32_t size() const noexcept
    {
        return write.load(std::memory_order_acquire) - read.load(std::memory_order_acquire);
    }
};

} // namespace mirl
