/*
 * Finds each parameter's raw value by its ID and keeps the pointer, which is good only as long as
 * the state it came from. The state must already hold its layout when this runs. Each ID must be
 * spelt exactly as createLayout registers it: getRawParameterValue answers an unknown one with
 * null, which load would then dereference.
 */
#include "ParameterRefs.h"

namespace mirl::params
{
Refs::Refs(juce::AudioProcessorValueTreeState& state)
    : mode(state.getRawParameterValue("mode")), threshold(state.getRawParameterValue("threshold")),
      ratio(state.getRawParameterValue("ratio")), attack(state.getRawParameterValue("attack")),
      release(state.getRawParameterValue("release")), knee(state.getRawParameterValue("knee")),
      makeup(state.getRawParameterValue("makeup")), mix(state.getRawParameterValue("mix")),
      colour(state.getRawParameterValue("colour")), schpf(state.getRawParameterValue("schpf")),
      lookahead(state.getRawParameterValue("lookahead")), hold(state.getRawParameterValue("hold")),
      range(state.getRawParameterValue("range")), autoMakeup(state.getRawParameterValue("auto")),
      autoRelease(state.getRawParameterValue("autorelease")), rms(state.getRawParameterValue("rms")),
      extKey(state.getRawParameterValue("extkey")), oversampling(state.getRawParameterValue("oversampling")),
      bypass(state.getRawParameterValue("bypass")), duck(state.getRawParameterValue("duck")),
      duckRate(state.getRawParameterValue("duckrate")), duckDepth(state.getRawParameterValue("duckdepth")),
      duckLength(state.getRawParameterValue("ducklength")), duckShape(state.getRawParameterValue("duckshape"))
{
}
} // namespace mirl::params
