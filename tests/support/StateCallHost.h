#pragma once

#include "Vst3Sdk.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace mirl::test
{
// A VST3 host of its own, as DAWs are written, for what JUCE's host hides: it loads the bundle's module,
// makes the audio component and the edit controller, connects them and hands the controller its
// component handler. It restores states as a DAW loads a preset (the component's setState, then the
// controller's setComponentState, from the same bytes) and keeps every call the plug-in makes on the
// handler, noting those made while one of the two state calls was on the stack of the calling thread: a
// host that holds a lock of its own across the restore waits there for itself.
class StateCallHost final : public Steinberg::Vst::IHostApplication, public Steinberg::Vst::IComponentHandler
{
public:
    explicit StateCallHost(const juce::File& bundle);
    ~StateCallHost();

    // False with a reason when the plug-in could not be made.
    [[nodiscard]] bool isOpen(juce::String& reason) const;

    // Restores a component state (what the component's getState writes) in both halves.
    void restoreComponentState(const juce::MemoryBlock& state);

    // The handler's calls that arrived while a state call of this host was on the caller's stack.
    [[nodiscard]] std::vector<juce::String> callsInsideStateCalls() const;
    // The restart flags the handler has received so far, together.
    [[nodiscard]] Steinberg::int32 restartFlags() const { return restarts.load(); }

    [[nodiscard]] Steinberg::Vst::IEditController& editController() const { return *controller; }
    [[nodiscard]] Steinberg::IPluginFactory& pluginFactory() const { return *factory; }
    // The names of the programs of every program list the controller offers, as "list: program".
    [[nodiscard]] std::vector<juce::String> programNames() const;

    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid,
                                                 void** obj) override;

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    void handlerCalled(const juce::String& call);

    juce::String failure;
    void* module = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;

    std::atomic<std::thread::id> stateCallThread{};
    std::atomic<Steinberg::int32> restarts{0};
    mutable std::mutex callsLock;
    std::vector<juce::String> insideCalls;
};
} // namespace mirl::test
