#pragma once

#include "SnapshotTap.h"

#include <juce_graphics/juce_graphics.h>

class MirlProcessor;

namespace mirl
{
// The editor of `processor` as it opens with the requested width and drawer, drawn at `scale` physical
// pixels per logical pixel. Runs on the message thread.
[[nodiscard]] juce::Image renderEditor(MirlProcessor& processor, const EditorSnapshotRequest& request);

// Hands out the snapshot interface when `queried` asks for it.
[[nodiscard]] Steinberg::tresult queryEditorSnapshot(MirlProcessor& processor, const Steinberg::TUID queried,
                                                     void** obj);
} // namespace mirl
