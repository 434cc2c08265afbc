#pragma once

#include "Vst3Sdk.h"

#include <cstdint>

namespace mirl
{
enum class SnapshotDrawer : std::int32_t
{
    asSaved = -1,
    closed = 0,
    sidechain = 1,
    duck = 2
};

enum class SnapshotPage : std::int32_t
{
    main = 0,
    setup = 1
};

// The editor window's widths in logical pixels: the least it takes, the one it opens at (a pixel for each
// unit of the panel's design) and the largest.
inline constexpr std::int32_t editorMinWidth = 804;
inline constexpr std::int32_t editorDefaultWidth = 1072;
inline constexpr std::int32_t editorMaxWidth = 2 * editorDefaultWidth;

struct EditorSnapshotRequest
{
    std::int32_t width = editorDefaultWidth; // logical window width in pixels
    float scale = 1.0f;                      // physical pixels per logical pixel
    SnapshotDrawer drawer = SnapshotDrawer::asSaved;
    SnapshotPage page = SnapshotPage::main; // the display's page
};

// A VST3 interface of our own on the plug-in's audio processor: the plug-in draws its own editor as a PNG
// picture, with no window and no display, for our command-line host. Hosts that do not ask never see it.
class IEditorSnapshot : public Steinberg::FUnknown
{
public:
    // Opens the editor as the request asks. It stays open, with its clocks stopped, until the next
    // `drawEditorPng` or `writeEditorPng`, so that audio processed meanwhile reaches its meters through
    // `advanceEditor`.
    virtual Steinberg::tresult PLUGIN_API openEditor(const EditorSnapshotRequest* request) = 0;
    // Lets `seconds` of display time pass for the open editor: its refreshes, feeds and timers.
    virtual Steinberg::tresult PLUGIN_API advanceEditor(double seconds) = 0;
    // As `drawEditorPng`, with the plug-in writing the bytes into a file at the path.
    virtual Steinberg::tresult PLUGIN_API writeEditorPng(const EditorSnapshotRequest* request,
                                                         const char* pngPathUtf8) = 0;
    // Draws the open editor, or one opened now as the request asks, and closes it; writes the picture's
    // PNG bytes into `png` from its position on, leaving the file, if any, to the host.
    virtual Steinberg::tresult PLUGIN_API drawEditorPng(const EditorSnapshotRequest* request,
                                                        Steinberg::IBStream* png) = 0;
};

inline constexpr Steinberg::TUID editorSnapshotIid =
    INLINE_UID(0x4D69726C, 0x45646974, 0x6F72536E, 0x00000004);
} // namespace mirl
