#pragma once

#include "SnapshotTap.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>

class MirlEditor;
class MirlProcessor;

namespace mirl
{
// The editor of `processor` opened for drawing without a window: the drawer and width as requested, and
// its clocks driven by `advance` instead of the display and the wall clock. Closing it gives the
// processor back the drawer state it had. Message thread only.
class SnapshotEditor
{
public:
    SnapshotEditor(MirlProcessor& processor, const EditorSnapshotRequest& request);
    ~SnapshotEditor();

    // Display refreshes at 60 Hz and timer ticks at 30 Hz for `seconds` of display time.
    void advance(double seconds);
    // The window as it stands, at `scale` physical pixels per logical pixel.
    [[nodiscard]] juce::Image draw(float scale);

private:
    MirlProcessor& processor;
    const bool savedOpen;
    const int savedPage;
    std::unique_ptr<MirlEditor> editor;
    double clockSeconds = 1000.0;
    double frameDue = 0.0;
    int frames = 0;

    JUCE_DECLARE_NON_COPYABLE(SnapshotEditor)
};

// The editor of `processor` as it opens with the requested width and drawer, drawn at `scale` physical
// pixels per logical pixel. Runs on the message thread.
[[nodiscard]] juce::Image renderEditor(MirlProcessor& processor, const EditorSnapshotRequest& request);

// Hands out the snapshot interface when `queried` asks for it.
[[nodiscard]] Steinberg::tresult queryEditorSnapshot(MirlProcessor& processor, const Steinberg::TUID queried,
                                                     void** obj);
} // namespace mirl
