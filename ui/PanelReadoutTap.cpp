/*
 * Lets a host read the texts and the effective threshold that the open editor's panel holds,
 * through an interface obtained for a processor. `queryPanelReadout` creates a `ReadoutTap`, whose
 * `readPanel` fills the caller's struct on the message thread and waits for that to finish. The
 * tap keeps nothing between calls, so a readout describes whichever editor is active at that
 * moment.
 */
#include "PanelReadoutTap.h"

#include "OwnInterface.h"
#include "PluginEditor.h"

#include <atomic>
#include <cstring>

namespace mirl
{
namespace
{
void copyText(const juce::String& text, char* out)
{
    // Text that does not fit is cut; the capacity is in bytes and includes the terminator.
    text.copyToUTF8(out, PanelReadout::textCapacity);
}

class ReadoutTap final : public OwnInterface<IPanelReadout, panelReadoutIid, Lifetime::deletesItself>
{
public:
    explicit ReadoutTap(MirlProcessor& p) : processor(p) {}

    Steinberg::tresult PLUGIN_API readPanel(PanelReadout* readout) override
    {
        if (readout == nullptr)
            return Steinberg::kInvalidArgument;
        // A plain function pointer cannot capture, so both references travel through the one
        // context pointer.
        struct Work
        {
            MirlProcessor& processor;
            PanelReadout& readout;
        } work{processor, *readout};
        // Components live on the plug-in's message thread, whichever thread the host calls from.
        juce::MessageManager::getInstance()->callFunctionOnMessageThread(
            [](void* context) -> void*
            {
                auto& w = *static_cast<Work*>(context);
                // Cleared first, so that without an open editor the caller gets a blank readout,
                // still with `kResultOk`, and no leftovers from an earlier call.
                w.readout = {};
                const auto* editor = dynamic_cast<MirlEditor*>(w.processor.getActiveEditor());
                if (editor == nullptr)
                    return nullptr;
                const auto& panel = editor->getPanel();
                w.readout.editorOpen = 1;
                for (int slot = 0; slot < PanelReadout::numSlots; ++slot)
                    copyText(panel.params[(size_t)slot].text, w.readout.slotTexts[slot]);
                copyText(panel.modeName, w.readout.modeName);
                w.readout.effectiveThresholdDb = panel.effectiveThreshold;
                return nullptr;
            },
            &work);
        return Steinberg::kResultOk;
    }

private:
    MirlProcessor& processor;
};
} // namespace

Steinberg::tresult queryPanelReadout(MirlProcessor& processor, const Steinberg::TUID queried, void** obj)
{
    if (!Steinberg::FUnknownPrivate::iidEqual(queried, panelReadoutIid))
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    *obj = static_cast<IPanelReadout*>(new ReadoutTap(processor));
    return Steinberg::kResultOk;
}
} // namespace mirl
