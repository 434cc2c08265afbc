#include "ParameterRefs.h"

#include "ModeCurves.h"

namespace mirl::params
{
namespace
{
std::array<std::atomic<float>*, count> resolve(juce::AudioProcessorValueTreeState& state)
{
    std::array<std::atomic<float>*, count> values{};
    for (int i = 0; i < count; ++i)
        values[static_cast<std::size_t>(i)] = state.getRawParameterValue(table[i].id);
    return values;
}

float realValue(Reading reading, const std::atomic<float>* value, const SnapshotInputs& inputs) noexcept
{
    if (reading == Reading::latchedLookahead)
        return inputs.lookaheadMs;
    return reading == Reading::percent ? load(value) * 0.01f : load(value);
}

std::int32_t wholeValue(Reading reading, const std::atomic<float>* value,
                        const SnapshotInputs& inputs) noexcept
{
    if (reading == Reading::latchedFactor)
        return inputs.oversamplingFactor;
    return reading == Reading::mode ? static_cast<std::int32_t>(modeFromIndex(rounded(value)))
                                    : rounded(value);
}

bool flagValue(Reading reading, const std::atomic<float>* value, const SnapshotInputs& inputs) noexcept
{
    return isOn(value) && (reading != Reading::onOffWithSidechain || inputs.sidechainAvailable);
}
} // namespace

Refs::Refs(juce::AudioProcessorValueTreeState& state) : values(resolve(state)) {}

Settings snapshot(const Refs& refs, const SnapshotInputs& inputs) noexcept
{
    Settings s;
    for (int i = 0; i < count; ++i)
    {
        const auto& p = table[i];
        if (p.field.real != nullptr)
            s.*p.field.real = realValue(p.reading, refs[i], inputs);
        else if (p.field.whole != nullptr)
            s.*p.field.whole = wholeValue(p.reading, refs[i], inputs);
        else if (p.field.flag != nullptr)
            s.*p.field.flag = flagValue(p.reading, refs[i], inputs);
    }
    return s;
}
} // namespace mirl::params
