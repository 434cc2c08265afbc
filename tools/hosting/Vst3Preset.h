#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace mirl::host
{
// A VST3 preset file (.vstpreset), as the VST3 SDK defines it: a header ('VST3', format version, the
// class ID of the plug-in's audio component as 32 hexadecimal digits, the offset of the chunk list), the
// chunks' data, then the chunk list ('List', entry count, and per chunk its ID, offset and size).
struct Vst3PresetChunk
{
    juce::String id;
    juce::int64 offset = 0, size = 0;
};

struct Vst3Preset
{
    int version = 0;
    juce::String classId;
    juce::int64 listOffset = 0;
    std::vector<Vst3PresetChunk> chunks;
    juce::MemoryBlock componentState; // the 'Comp' chunk: what the component's getState wrote
};

inline constexpr int vst3PresetVersion = 1;
inline constexpr size_t vst3PresetHeaderBytes = 48;

// The class ID of Mirl's audio component, derived from the manufacturer and plug-in codes the way
// JUCE's VST3 client declares it.
[[nodiscard]] juce::String mirlComponentClassId();

// The number JUCE's VST3 host gives a plug-in description (`uniqueId`) for a component class ID.
[[nodiscard]] int hostUniqueIdForClassId(const juce::String& classId);

// True when the data starts as a VST3 preset file does.
[[nodiscard]] bool looksLikeVst3Preset(const juce::MemoryBlock& data);

// A preset file holding one component state.
[[nodiscard]] juce::MemoryBlock makeVst3Preset(const juce::String& classId,
                                               const juce::MemoryBlock& componentState);

// Reads a preset file, refusing one whose header, chunk list or chunks do not hold together, or that
// has no component state; on failure `error` says what is wrong.
bool readVst3Preset(const juce::MemoryBlock& data, Vst3Preset& preset, juce::String& error);
} // namespace mirl::host
