/*
 * Looks up the raw value of every table row once, then builds a Settings from those pointers
 * whenever snapshot is called. A row's position in the table is also its position in Refs, so
 * storeRow finds the rule, the value and the target field with one index.
 */
#include "ParameterRefs.h"

#include "ModeCurves.h"

#include <utility>

namespace mirl::params
{
namespace
{
std::array<std::atomic<float>*, count> resolve(juce::AudioProcessorValueTreeState& state)
{
    std::array<std::atomic<float>*, count> values{};
    // The state must hold every table row, as one built by createLayout does: getRawParameterValue
    // returns null for an unknown ID, and load does not check.
    for (int i = 0; i < count; ++i)
        values[static_cast<std::size_t>(i)] = state.getRawParameterValue(table[i].id);
    return values;
}

float realValue(Reading reading, const std::atomic<float>* value, const SnapshotInputs& inputs) noexcept
{
    if (reading == Reading::latchedLookahead)
        return inputs.lookaheadMs;
    // A percentage becomes a share: 50 gives 0.5.
    return reading == Reading::percent ? load(value) * 0.01f : load(value);
}

std::int32_t wholeValue(Reading reading, const std::atomic<float>* value,
                        const SnapshotInputs& inputs) noexcept
{
    // The field gets the latched factor, not the quality index the parameter holds.
    if (reading == Reading::latchedFactor)
        return inputs.oversamplingFactor;
    return reading == Reading::mode ? static_cast<std::int32_t>(modeFromIndex(rounded(value)))
                                    : rounded(value);
}

bool flagValue(Reading reading, const std::atomic<float>* value, const SnapshotInputs& inputs) noexcept
{
    return isOn(value) && (reading != Reading::onOffWithSidechain || inputs.sidechainAvailable);
}

template <std::size_t Row> void storeRow(Settings& s, const Refs& refs, const SnapshotInputs& inputs) noexcept
{
    constexpr const Parameter& p = table[Row];
    constexpr int index = static_cast<int>(Row);
    // The member pointer that is set picks the type at compile time. A row with an empty Field
    // stores nothing.
    if constexpr (p.field.real != nullptr)
        s.*p.field.real = realValue(p.reading, refs[index], inputs);
    else if constexpr (p.field.whole != nullptr)
        s.*p.field.whole = wholeValue(p.reading, refs[index], inputs);
    else if constexpr (p.field.flag != nullptr)
        s.*p.field.flag = flagValue(p.reading, refs[index], inputs);
}

// Each row's reading, unrolled at compile time: the snapshot runs once per audio block.
template <std::size_t... Rows>
Settings snapshotRows(const Refs& refs, const SnapshotInputs& inputs, std::index_sequence<Rows...>) noexcept
{
    Settings s;
    (storeRow<Rows>(s, refs, inputs), ...);
    return s;
}
} // namespace

Refs::Refs(juce::AudioProcessorValueTreeState& state) : values(resolve(state)) {}

Settings snapshot(const Refs& refs, const SnapshotInputs& inputs) noexcept
{
    return snapshotRows(refs, inputs, std::make_index_sequence<count>());
}
} // namespace mirl::params
