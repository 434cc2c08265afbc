#pragma once

namespace mirl
{
// The wet/dry law of every signal path, for one sample, a stereo pair or a vector of frames alike: the dry
// signal moved the share `mix` of the way to the wet one after makeup. At 0 % the dry samples pass
// untouched and at 100 % the wet ones, with no rounding of the other.
template <typename Signal, typename Gain>
[[gnu::always_inline]] inline Signal wetDry(Signal dry, Signal wet, Gain makeup, Gain mix) noexcept
{
    return dry + mix * (wet * makeup - dry);
}
} // namespace mirl
