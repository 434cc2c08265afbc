#include "EditorSnapshot.h"

#include "PluginEditor.h"

#include <atomic>

namespace mirl
{
namespace
{
class SnapshotTap final : public IEditorSnapshot
{
public:
    explicit SnapshotTap(MirlProcessor& p) : processor(p) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(queried, editorSnapshotIid))
        {
            addRef();
            *obj = static_cast<IEditorSnapshot*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    Steinberg::tresult PLUGIN_API writeEditorPng(const EditorSnapshotRequest* request,
                                                 const char* pngPathUtf8) override
    {
        if (request == nullptr || pngPathUtf8 == nullptr)
            return Steinberg::kInvalidArgument;
        Job job{processor, *request, juce::File(juce::String::fromUTF8(pngPathUtf8)), false};
        // Components live on the plug-in's message thread, whichever thread the host calls from.
        juce::MessageManager::getInstance()->callFunctionOnMessageThread(&Job::run, &job);
        return job.written ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }

private:
    struct Job
    {
        MirlProcessor& processor;
        EditorSnapshotRequest request;
        juce::File file;
        bool written;

        static void* run(void* context)
        {
            auto& job = *static_cast<Job*>(context);
            const auto image = renderEditor(job.processor, job.request);
            juce::FileOutputStream stream(job.file);
            juce::PNGImageFormat png;
            job.written = image.isValid() && stream.openedOk() && stream.setPosition(0) &&
                          stream.truncate().wasOk() && png.writeImageToStream(image, stream);
            return nullptr;
        }
    };

    MirlProcessor& processor;
    std::atomic<Steinberg::uint32> references{1};
};
} // namespace

juce::Image renderEditor(MirlProcessor& processor, const EditorSnapshotRequest& request)
{
    auto& telemetry = processor.getTelemetry();
    const bool savedOpen = telemetry.drawerOpen.load();
    const int savedPage = telemetry.drawerPage.load();
    if (request.drawer != SnapshotDrawer::asSaved)
    {
        telemetry.drawerOpen.store(request.drawer != SnapshotDrawer::closed);
        telemetry.drawerPage.store(request.drawer == SnapshotDrawer::duck ? 1 : 0);
    }
    juce::Image image;
    {
        MirlEditor editor(processor);
        editor.setSize(request.width, editor.getHeight());
        editor.applyWindowShape();
        image = editor.createComponentSnapshot(editor.getLocalBounds(), true, request.scale);
    }
    telemetry.drawerOpen.store(savedOpen);
    telemetry.drawerPage.store(savedPage);
    return image;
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
