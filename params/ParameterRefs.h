/*
 * Lets the processor read its parameters as numbers, switches or steps through pointers found
 * once. Values come in each parameter's own units, not 0..1, so mix arrives as 0 to 100.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mirl::params
{
// The live raw values of all parameters, resolved once so the audio thread never looks up an ID.
struct Refs
{
    explicit Refs(juce::AudioProcessorValueTreeState& state);

    std::atomic<float>* mode;
    std::atomic<float>* threshold;
    std::atomic<float>* ratio;
    std::atomic<float>* attack;
    std::atomic<float>* release;
    std::atomic<float>* knee;
    std::atomic<float>* makeup;
    std::atomic<float>* mix;
    std::atomic<float>* colour;
    std::atomic<float>* schpf;
    std::atomic<float>* lookahead;
    std::atomic<float>* hold;
    std::atomic<float>* range;
    std::atomic<float>* autoMakeup;
    std::atomic<float>* autoRelease;
    std::atomic<float>* rms;
    std::atomic<float>* extKey;
    std::atomic<float>* oversampling;
    std::atomic<float>* bypass;
    std::atomic<float>* duck;
    std::atomic<float>* duckRate;
    std::atomic<float>* duckDepth;
    std::atomic<float>* duckLength;
    std::atomic<float>* duckShape;
};

// Relaxed order suffices because each value stands alone; a caller reading several can see a new
// one beside an old one.
[[nodiscard]] inline float load(const std::atomic<float>* value) noexcept
{
    return value->load(std::memory_order_relaxed);
}
[[nodiscard]] inline bool isOn(const std::atomic<float>* value) noexcept
{
    return load(value) > 0.5f;
}
// Steps are held as floats; rounding reads 2.9999 as 3, where a plain cast would give 2.
[[nodiscard]] inline int rounded(const std::atomic<float>* value) noexcept
{
    return juce::roundToInt(load(value));
}
} // namespace mirl::params
