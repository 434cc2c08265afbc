#pragma once

#include <cstdint>
#include <vector>

namespace mirl
{

// The largest of the last window + 1 values pushed, as a monotonic queue: each value waits only as long as
// no larger one has come after it. The engine holds the key level with it over the lookahead and hold.
class SlidingMaximum
{
public:
    // Room for windows of up to capacity - 1 values; allocates.
    void prepare(int capacity);
    void reset() noexcept;

    // Pushes a value and returns the maximum of the window ending with it. With no room it returns value.
    [[nodiscard]] double push(double value, int window) noexcept;
    // Forgets everything: what a window of 0 leaves. The clock still advances by count.
    void skip(int count) noexcept;

private:
    [[nodiscard]] int wrap(int index) const noexcept { return index >= capacity ? index - capacity : index; }

    std::vector<double> values;
    std::vector<std::int64_t> stamps;
    int capacity = 0;
    int head = 0;
    int count = 0;
    std::int64_t clock = 0;
};

} // namespace mirl
