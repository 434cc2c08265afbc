/*
 * Renders the plug-in's editor to a PNG with no window on screen. A matching interface query
 * yields a tap object that holds at most one open editor and does all component work on the
 * message thread. Opening creates that editor, advancing steps its clocks by hand, and either PNG
 * call draws it, closes it and encodes the image, opening one first if none is there. While an
 * editor exists, the processor's telemetry may carry the requested drawer state; destroying the
 * editor stores the earlier values again.
 */
#include "EditorSnapshot.h"

#include "OwnInterface.h"
#include "PluginEditor.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace mirl
{
namespace
{
constexpr double framePeriod = 1.0 / 60.0;
// The most one write into a host's stream carries.
constexpr std::size_t maxWriteBytes = 1 << 20;

// Components live on the plug-in's message thread, whichever thread the host calls from.
template <typename Work> void onMessageThread(Work&& work)
{
    // The call blocks until the message thread has run the lambda, so passing the address of
    // `work` and capturing the caller's locals by reference is valid.
    juce::MessageManager::getInstance()->callFunctionOnMessageThread(
        [](void* context) -> void*
        {
            (*static_cast<Work*>(context))();
            return nullptr;
        },
        &work);
}

class SnapshotTap final : public OwnInterface<IEditorSnapshot, editorSnapshotIid, Lifetime::deletesItself>
{
public:
    explicit SnapshotTap(MirlProcessor& p) : processor(p) {}
    ~SnapshotTap() override
    {
        // Without this, the member's own destruction would close the editor on whichever thread
        // deletes the tap.
        onMessageThread([this] { editor.reset(); });
    }

    Steinberg::tresult PLUGIN_API openEditor(const EditorSnapshotRequest* request) override
    {
        if (request == nullptr)
            return Steinberg::kInvalidArgument;
        onMessageThread(
            [&]
            {
                // The old editor must go first: its destructor restores the drawer state, which
                // the new one then saves. A plain assignment would construct the new one first,
                // saving the overridden state and then losing its requested drawer.
                editor.reset();
                editor = std::make_unique<SnapshotEditor>(processor, *request);
            });
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API advanceEditor(double seconds) override
    {
        // Written as a negation so that NaN is refused along with negative times.
        if (editor == nullptr || !(seconds >= 0.0))
            return Steinberg::kInvalidArgument;
        onMessageThread([&] { editor->advance(seconds); });
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API writeEditorPng(const EditorSnapshotRequest* request,
                                                 const char* pngPathUtf8) override
    {
        if (request == nullptr || pngPathUtf8 == nullptr)
            return Steinberg::kInvalidArgument;
        juce::MemoryOutputStream png;
        // Encoding to memory first leaves an existing file untouched when drawing fails.
        if (!draw(*request, png))
            return Steinberg::kResultFalse;
        juce::FileOutputStream stream(juce::File(juce::String::fromUTF8(pngPathUtf8)));
        // An existing file opens positioned at its end, so rewinding and truncating replace its
        // content instead of appending.
        const bool written = stream.openedOk() && stream.setPosition(0) && stream.truncate().wasOk() &&
                             stream.write(png.getData(), png.getDataSize());
        return written ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API drawEditorPng(const EditorSnapshotRequest* request,
                                                Steinberg::IBStream* stream) override
    {
        if (request == nullptr || stream == nullptr)
            return Steinberg::kInvalidArgument;
        juce::MemoryOutputStream png;
        if (!draw(*request, png))
            return Steinberg::kResultFalse;
        const auto* bytes = static_cast<const char*>(png.getData());
        for (std::size_t done = 0; done < png.getDataSize();)
        {
            // For example, 2,621,440 bytes go out as 1,048,576 twice and then 524,288.
            const auto chunk =
                (Steinberg::int32)std::min<std::size_t>(png.getDataSize() - done, maxWriteBytes);
            Steinberg::int32 written = 0;
            if (stream->write(const_cast<char*>(bytes + done), chunk, &written) != Steinberg::kResultOk ||
                written != chunk)
                return Steinberg::kResultFalse;
            done += (std::size_t)chunk;
        }
        return Steinberg::kResultOk;
    }

private:
    // Draws the open editor, or one opened now, closes it and encodes the picture.
    bool draw(const EditorSnapshotRequest& request, juce::MemoryOutputStream& png)
    {
        bool encoded = false;
        onMessageThread(
            [&]
            {
                // With an editor already open, only the request's scale counts; its width, page
                // and drawer are ignored.
                if (editor == nullptr)
                    editor = std::make_unique<SnapshotEditor>(processor, request);
                const auto image = editor->draw(request.scale);
                editor.reset();
                juce::PNGImageFormat format;
                encoded = image.isValid() && format.writeImageToStream(image, png);
            });
        return encoded;
    }

    MirlProcessor& processor;
    std::unique_ptr<SnapshotEditor> editor;
};

void applyDrawer(MirlProcessor::Telemetry& telemetry, SnapshotDrawer drawer)
{
    if (drawer == SnapshotDrawer::asSaved)
        return;
    // `closed` also selects page 0, since only `duck` selects page 1.
    telemetry.drawerOpen.store(drawer != SnapshotDrawer::closed);
    telemetry.drawerPage.store(drawer == SnapshotDrawer::duck ? 1 : 0);
}
} // namespace

SnapshotEditor::SnapshotEditor(MirlProcessor& p, const EditorSnapshotRequest& request)
    : processor(p), savedOpen(p.getTelemetry().drawerOpen.load()),
      savedPage(p.getTelemetry().drawerPage.load())
{
    applyDrawer(processor.getTelemetry(), request.drawer);
    editor = std::make_unique<MirlEditor>(processor);
    // Only `advance` moves time, so the picture does not depend on how fast this machine is.
    editor->stopTimer();
    editor->getPanel().stopTimer();
    editor->millisecondClock = [this] { return clockSeconds * 1000.0; };
    editor->setSize(request.width, editor->getHeight());
    editor->applyWindowShape();
    // Setting this field requests no repaint by itself, hence the call after it.
    editor->getPanel().setupOpen = request.page == SnapshotPage::setup;
    editor->getPanel().repaintAll();
}

SnapshotEditor::~SnapshotEditor()
{
    // Closing first lets the saved values overwrite anything the editor stores while it shuts
    // down.
    editor.reset();
    processor.getTelemetry().drawerOpen.store(savedOpen);
    processor.getTelemetry().drawerPage.store(savedPage);
}

void SnapshotEditor::advance(double seconds)
{
    // The remainder carries over: 0.03 s runs one frame and keeps about 0.0133 s, so another 0.03
    // s runs two.
    for (frameDue += seconds; frameDue >= framePeriod; frameDue -= framePeriod)
    {
        clockSeconds += framePeriod;
        editor->onVBlank(clockSeconds);
        // `frames` persists between calls, so timers keep firing on every second refresh however
        // the time is divided.
        if (++frames % 2 == 0)
        {
            editor->timerCallback();
            editor->getPanel().timerCallback();
        }
    }
}

juce::Image SnapshotEditor::draw(float scale)
{
    return editor->createComponentSnapshot(editor->getLocalBounds(), true, scale);
}

juce::Image renderEditor(MirlProcessor& processor, const EditorSnapshotRequest& request)
{
    SnapshotEditor editor(processor, request);
    return editor.draw(request.scale);
}

Steinberg::tresult queryEditorSnapshot(MirlProcessor& processor, const Steinberg::TUID queried, void** obj)
{
    if (!Steinberg::FUnknownPrivate::iidEqual(queried, editorSnapshotIid))
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    *obj = static_cast<IEditorSnapshot*>(new SnapshotTap(processor));
    return Steinberg::kResultOk;
}
} // namespace mirl
