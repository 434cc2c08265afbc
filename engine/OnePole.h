#pragma once

#include <cmath>

namespace mirl
{

// The step of a one-pole smoother with time constant `seconds`, stepped `rate` times a second.
[[nodiscard]] inline double onePoleStep(double seconds, double rate) noexcept
{
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

// A control value that glides toward its target by one one-pole step per call and lands on it once within
// snapTolerance, so that a settled control stays exactly still.
class OnePole
{
public:
    static constexpr double snapTolerance = 1e-6;

    explicit OnePole(double initial = 0.0) noexcept : current(initial), goal(initial) {}

    void setTime(double seconds, double rate) noexcept { share = onePoleStep(seconds, rate); }
    void setTarget(double newTarget) noexcept { goal = newTarget; }
    // The value jumps to the target.
    void snap() noexcept { current = goal; }

    double step() noexcept
    {
        current += share * (goal - current);
        if (std::abs(goal - current) <= snapTolerance)
            current = goal;
        return current;
    }

    [[nodiscard]] double value() const noexcept { return current; }
    [[nodiscard]] double target() const noexcept { return goal; }
    [[nodiscard]] bool isSettled() const noexcept { return current == goal; }

private:
    double share = 0.0;
    double current;
    double goal;
};

} // namespace mirl
