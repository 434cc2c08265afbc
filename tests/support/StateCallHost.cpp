/*
 * Opens a VST3 plug-in through its factory, feeds a saved state to both of its halves and records
 * which handler calls come back on the restoring thread. The constructor goes from module to
 * factory, component, controller and connection, and stops at the first step that fails, leaving
 * the reason isOpen reports. restoreComponentState marks its thread in stateCallThread, and the
 * handler methods go through handlerCalled, which compares the calling thread with that mark. The
 * module has to be loaded in the process beforehand, and isOpen has to be true before a restore,
 * which uses both halves unchecked.
 */
#include "StateCallHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace mirl::test
{
using namespace Steinberg;

namespace
{
// A stream over a copy of some bytes, as a host hands a saved state to a plug-in.
class BlockStream final : public IBStream
{
public:
    explicit BlockStream(const juce::MemoryBlock& bytes) : data(bytes) {}

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = (int64)data.getSize() - position;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires. With 10 bytes held and position at 8, a request for 4 copies 2; a negative
        // request copies nothing.
        const auto n = (int32)std::clamp<int64>(numBytes, 0, std::max<int64>(available, 0));
        if (n > 0)
            std::memcpy(buffer, static_cast<const char*>(data.getData()) + position, (size_t)n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        // A short read is still a success, so the reader learns of the end from numBytesRead.
        return kResultOk;
    }

    tresult PLUGIN_API write(void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;
        return kResultFalse;
    }

    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        // A mode other than current or end counts from the start. For 10 bytes, end with an offset
        // of -3 gives position 7, and an offset of 5 stays at 10.
        const auto base = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? (int64)data.getSize() : 0;
        position = std::clamp<int64>(base + pos, 0, (int64)data.getSize());
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(queried, IBStream::iid) ||
            FUnknownPrivate::iidEqual(queried, FUnknown::iid))
        {
            *obj = static_cast<IBStream*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is constant because the stream lives on the stack of restoreComponentState: a
    // release must not delete it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    juce::MemoryBlock data;
    int64 position = 0;
};

// Returns null for a null object or a refused interface. Otherwise the result carries a reference
// that the caller has to release.
template <typename Interface> Interface* query(FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface(iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(result);
}

juce::String textOf(const Vst::String128 text)
{
    return juce::String(
        juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)));
}
} // namespace

StateCallHost::StateCallHost(const juce::File& bundle)
{
    // For a bundle called Name.vst3 this is Contents/x86_64-linux/Name.so inside it.
    const auto library = bundle.getChildFile("Contents/x86_64-linux")
                             .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
    // The module is loaded and entered by JUCE's host of the same test; this shares it.
    module = dlopen(library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    using GetFactory = IPluginFactory* (*)();
    // With RTLD_NOLOAD, dlopen gives null when the library is not yet in the process, and the
    // symbol lookup is then skipped.
    auto* getFactory =
        module != nullptr ? reinterpret_cast<GetFactory>(dlsym(module, "GetPluginFactory")) : nullptr;
    factory = getFactory != nullptr ? getFactory() : nullptr;
    if (factory == nullptr)
    {
        failure = "no factory in " + library.getFullPathName();
        return;
    }

    // Ends at the first class of the audio effect category that yields a component; classes of
    // other categories, such as controllers, are passed over.
    for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo(i, &info) == kResultOk &&
            std::strcmp(info.category, kVstAudioEffectClass) == 0)
            factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
    }
    // The cast picks one base, since this class inherits FUnknown through both of its interfaces
    // and a plain conversion would be ambiguous.
    if (component == nullptr || component->initialize(static_cast<Vst::IHostApplication*>(this)) != kResultOk)
    {
        failure = "no audio component";
        return;
    }

    TUID controllerId;
    // The component itself names the class of its controller, so a plug-in that names none ends
    // here with a failure.
    if (component->getControllerClassId(controllerId) != kResultOk ||
        factory->createInstance(controllerId, Vst::IEditController::iid,
                                reinterpret_cast<void**>(&controller)) != kResultOk ||
        controller == nullptr ||
        controller->initialize(static_cast<Vst::IHostApplication*>(this)) != kResultOk)
    {
        failure = "no edit controller";
        return;
    }
    componentPoint = query<Vst::IConnectionPoint>(component, Vst::IConnectionPoint::iid);
    controllerPoint = query<Vst::IConnectionPoint>(controller, Vst::IConnectionPoint::iid);
    if (componentPoint == nullptr || controllerPoint == nullptr)
    {
        failure = "no connection points";
        return;
    }
    // Each half has to be told of its peer, so the connection is made in both directions.
    componentPoint->connect(controllerPoint);
    controllerPoint->connect(componentPoint);
    controller->setComponentHandler(this);
}

// Undoes the constructor from the end backwards, and the null checks let it follow a constructor
// that returned early. The handler is withdrawn first, so the controller no longer holds a pointer
// to this object. The factory and both halves go before the module, because their code lives in
// it.
StateCallHost::~StateCallHost()
{
    if (controller != nullptr)
        controller->setComponentHandler(nullptr);
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect(controllerPoint);
        controllerPoint->disconnect(componentPoint);
    }
    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
    if (factory != nullptr)
        factory->release();
    // Gives back just the reference dlopen took here; the library stays loaded while another
    // holder has it.
    if (module != nullptr)
        dlclose(module);
}

bool StateCallHost::isOpen(juce::String& reason) const
{
    reason = failure;
    return failure.isEmpty();
}

void StateCallHost::restoreComponentState(const juce::MemoryBlock& state)
{
    BlockStream stream(state);
    // There is one mark for the whole host, so two restores must not overlap.
    stateCallThread = std::this_thread::get_id();
    component->setState(&stream);
    // setState has moved the position; without the rewind the controller would read on from where
    // the component stopped.
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
    controller->setComponentState(&stream);
    // A default id matches no running thread, so calls that arrive after this are not recorded.
    stateCallThread = std::thread::id();
}

std::vector<juce::String> StateCallHost::callsInsideStateCalls() const
{
    const std::lock_guard<std::mutex> hold(callsLock);
    return insideCalls;
}

std::vector<juce::String> StateCallHost::programNames() const
{
    std::vector<juce::String> names;
    auto* units = query<Vst::IUnitInfo>(controller, Vst::IUnitInfo::iid);
    // A controller without unit information gives an empty list, not a failure.
    if (units == nullptr)
        return names;
    for (int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Vst::ProgramListInfo info{};
        if (units->getProgramListInfo(list, info) != kResultOk)
            continue;
        for (int32 program = 0; program < info.programCount; ++program)
        {
            Vst::String128 name{};
            units->getProgramName(info.id, program, name);
            names.push_back(textOf(info.name) + ": " + textOf(name));
        }
    }
    units->release();
    return names;
}

tresult PLUGIN_API StateCallHost::getName(Vst::String128 name)
{
    const char16_t hostName[] = u"Mirl state-call host";
    // std::end lies past the terminating zero of the literal, so the name is copied with its end
    // mark.
    std::copy(std::begin(hostName), std::end(hostName), name);
    return kResultOk;
}

tresult PLUGIN_API StateCallHost::createInstance(TUID, TUID, void** obj)
{
    *obj = nullptr;
    return kNotImplemented;
}

// Records a call when it comes from the thread that is inside restoreComponentState. Calls from
// other threads during a restore, and calls that the plug-in defers until after it, are left out.
void StateCallHost::handlerCalled(const juce::String& call)
{
    if (stateCallThread.load() != std::this_thread::get_id())
        return;
    const std::lock_guard<std::mutex> hold(callsLock);
    insideCalls.push_back(call);
}

tresult PLUGIN_API StateCallHost::beginEdit(Vst::ParamID id)
{
    handlerCalled("beginEdit " + juce::String(id));
    return kResultOk;
}

tresult PLUGIN_API StateCallHost::performEdit(Vst::ParamID id, Vst::ParamValue)
{
    handlerCalled("performEdit " + juce::String(id));
    return kResultOk;
}

tresult PLUGIN_API StateCallHost::endEdit(Vst::ParamID id)
{
    handlerCalled("endEdit " + juce::String(id));
    return kResultOk;
}

tresult PLUGIN_API StateCallHost::restartComponent(int32 flags)
{
    handlerCalled("restartComponent " + juce::String(flags));
    // Flags add up over the host's life, from whichever thread they come: 2 and then 4 read back
    // as 6.
    restarts |= flags;
    return kResultOk;
}

// FUnknown is answered through the IHostApplication base each time, so the object has one identity
// although it has two FUnknown bases.
tresult PLUGIN_API StateCallHost::queryInterface(const TUID queried, void** obj)
{
    if (FUnknownPrivate::iidEqual(queried, Vst::IHostApplication::iid) ||
        FUnknownPrivate::iidEqual(queried, FUnknown::iid))
    {
        *obj = static_cast<Vst::IHostApplication*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(queried, Vst::IComponentHandler::iid))
    {
        *obj = static_cast<Vst::IComponentHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
} // namespace mirl::test
