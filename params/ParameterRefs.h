#pragma once

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace mirl::params
{
// The live raw values of all parameters in table order, resolved once so the audio thread never looks up
// an ID.
struct Refs
{
    explicit Refs(juce::AudioProcessorValueTreeState& state);

    [[nodiscard]] const std::atomic<float>* operator[](int index) const noexcept
    {
        return values[static_cast<std::size_t>(index)];
    }

    std::array<std::atomic<float>*, count> values;
};

[[nodiscard]] inline float load(const std::atomic<float>* value) noexcept
{
    return value->load(std::memory_order_relaxed);
}
[[nodiscard]] inline bool isOn(const std::atomic<float>* value) noexcept
{
    return load(value) > 0.5f;
}
[[nodiscard]] inline int rounded(const std::atomic<float>* value) noexcept
{
    return juce::roundToInt(load(value));
}

// What the processor has latched for the parameters the engine never reads live, and whether a sidechain
// is there to listen to.
struct SnapshotInputs
{
    int oversamplingFactor;
    float lookaheadMs;
    bool sidechainAvailable;
};

// The settings the parameters ask for now, each raw value read once.
[[nodiscard]] Settings snapshot(const Refs& refs, const SnapshotInputs& inputs) noexcept;
} // namespace mirl::params
