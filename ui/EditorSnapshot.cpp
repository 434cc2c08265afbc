/*
 * Draws the plug-in's editor off screen, to an image or a PNG file. `SnapshotEditor` wraps a real
 * `MirlEditor` with its timers stopped and its clock replaced; `SnapshotTap` offers that to a host
 * and keeps one such editor between calls. The host can open an editor, advance it and then write
 * it, which also closes it; writing with none open draws a freshly opened one. The drawer flags in
 * the processor's telemetry are borrowed while an editor lives, so the lifetimes of two must not
 * overlap.
 */
#include "EditorSnapshot.h"

#include "OwnInterface.h"
#include "PluginEditor.h"

#include <atomic>

namespace mirl
{
namespace
{
constexpr double framePeriod = 1.0 / 60.0;

// Components live on the plug-in's message thread, whichever thread the host calls from.
template <typename Work> void onMessageThread(Work&& work)
{
    // The call returns only after the function has run, so `work` may sit on the caller's stack
    // and capture locals by reference.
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
        // The last reference may be dropped on another thread, so the editor is destroyed here
        // rather than by the member's own destructor.
        onMessageThread([this] { editor.reset(); });
    }

    Steinberg::tresult PLUGIN_API openEditor(const EditorSnapshotRequest* request) override
    {
        if (request == nullptr)
            return Steinberg::kInvalidArgument;
        onMessageThread(
            [&]
            {
                // The old editor goes first: its destructor writes the saved drawer flags back,
                // which would otherwise overwrite those the new one sets, and the new one would
                // have saved the wrong state.
                editor.reset();
                editor = std::make_unique<SnapshotEditor>(processor, *request);
            });
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API advanceEditor(double seconds) override
    {
        // Written as a negation so that a NaN is rejected too.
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
        const juce::File file(juce::String::fromUTF8(pngPathUtf8));
        bool written = false;
        onMessageThread(
            [&]
            {
                // An editor that is already open keeps its own width, page and drawer; only
                // `scale` is taken from this request.
                if (editor == nullptr)
                    editor = std::make_unique<SnapshotEditor>(processor, *request);
                const auto image = editor->draw(request->scale);
                editor.reset();
                juce::FileOutputStream stream(file);
                juce::PNGImageFormat png;
                // JUCE opens an existing file positioned at its end, hence the rewind and
                // truncation; an invalid image stops the chain before old contents are touched.
                written = image.isValid() && stream.openedOk() && stream.setPosition(0) &&
                          stream.truncate().wasOk() && png.writeImageToStream(image, stream);
            });
        return written ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }

private:
    MirlProcessor& processor;
    std::unique_ptr<SnapshotEditor> editor;
};

void applyDrawer(MirlProcessor::Telemetry& telemetry, SnapshotDrawer drawer)
{
    if (drawer == SnapshotDrawer::asSaved)
        return;
    telemetry.drawerOpen.store(drawer != SnapshotDrawer::closed);
    telemetry.drawerPage.store(drawer == SnapshotDrawer::duck ? 1 : 0);
}
} // namespace

SnapshotEditor::SnapshotEditor(MirlProcessor& p, const EditorSnapshotRequest& request)
    : processor(p), savedOpen(p.getTelemetry().drawerOpen.load()),
      savedPage(p.getTelemetry().drawerPage.load())
{
    // Must precede the editor's construction, because `MirlEditor` reads the drawer flags in its
    // constructor.
    applyDrawer(processor.getTelemetry(), request.drawer);
    editor = std::make_unique<MirlEditor>(processor);
    // Only `advance` moves time, so the picture does not depend on how fast this machine is.
    editor->stopTimer();
    editor->getPanel().stopTimer();
    editor->millisecondClock = [this] { return clockSeconds * 1000.0; };
    editor->setSize(request.width, editor->getHeight());
    editor->applyWindowShape();
    editor->getPanel().setupOpen = request.page == SnapshotPage::setup;
    editor->getPanel().repaintAll();
}

SnapshotEditor::~SnapshotEditor()
{
    editor.reset();
    processor.getTelemetry().drawerOpen.store(savedOpen);
    processor.getTelemetry().drawerPage.store(savedPage);
}

void SnapshotEditor::advance(double seconds)
{
    // The remainder stays in `frameDue`: two calls of 0.01 s make one frame and leave about 0.0033
    // s for the next call.
    for (frameDue += seconds; frameDue >= framePeriod; frameDue -= framePeriod)
    {
        clockSeconds += framePeriod;
        editor->onVBlank(clockSeconds);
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
