/*
 * Keeps the candidates in a circular buffer, falling from head on, each stamped with the clock
 * that push and skip advance, so the maximum is at head.
 */
#include "SlidingMaximum.h"

namespace mirl
{

void SlidingMaximum::prepare(int newCapacity)
{
    capacity = newCapacity > 0 ? newCapacity : 0;
    values.assign(static_cast<std::size_t>(capacity), 0.0);
    stamps.assign(static_cast<std::size_t>(capacity), 0);
    reset();
}

void SlidingMaximum::reset() noexcept
{
    head = 0;
    count = 0;
    clock = 0;
}

double SlidingMaximum::push(double value, int window) noexcept
{
    if (capacity == 0)
    {
        ++clock;
        return value;
    }
    while (count > 0 && value >= values[static_cast<std::size_t>(wrap(head + count - 1))])
        --count;
    // With windows up to capacity - 1, a full queue's head has stamp clock - capacity and has
    // already expired.
    if (count == capacity)
    {
        head = wrap(head + 1);
        count = capacity - 1;
    }
    const auto slot = static_cast<std::size_t>(wrap(head + count));
    values[slot] = value;
    stamps[slot] = clock;
    ++count;
    // The new value's stamp is clock, so a window of 0 or more stops here at the latest.
    while (stamps[static_cast<std::size_t>(head)] < clock - window)
    {
        head = wrap(head + 1);
        --count;
    }
    ++clock;
    return values[static_cast<std::size_t>(head)];
}

void SlidingMaximum::skip(int samples) noexcept
{
    count = 0;
    clock += samples;
}

} // namespace mirl
