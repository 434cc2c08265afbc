#pragma once

#include "Vst3Sdk.h"

#include <atomic>

namespace mirl
{
// What every private interface the plug-in offers our host needs of the VST3 object model: the answer to a
// query for its own ID and a reference count. An object the processor owns lives as long as the processor
// and only follows the count; one made for a caller deletes itself when the last reference goes.
enum class Lifetime
{
    ownedByProcessor,
    deletesItself
};

template <typename Interface, const Steinberg::TUID& interfaceId, Lifetime lifetime>
class OwnInterface : public Interface
{
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(queried, interfaceId))
        {
            addRef();
            *obj = static_cast<Interface*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if constexpr (lifetime == Lifetime::deletesItself)
            if (left == 0)
                delete this;
        return left;
    }

protected:
    virtual ~OwnInterface() = default;

private:
    std::atomic<Steinberg::uint32> references{1};
};
} // namespace mirl
