/*
 * Collects what a plug-in writes through the VST3 stream interface in a growing byte vector, which
 * the host then reads through a const reference. Writing and seeking share one cursor, so a
 * plug-in may go back and overwrite earlier bytes. Reading back through the stream is refused.
 */
#pragma once

#include "Vst3Sdk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace mirl
{
// A stream a host hands the plug-in to write bytes into, such as the PNG picture of its editor. It lives on
// the host's stack for the call: reference counts do not end it.
class ByteSink final : public Steinberg::IBStream
{
public:
    [[nodiscard]] const std::vector<unsigned char>& bytes() const noexcept { return data; }

    Steinberg::tresult PLUGIN_API read(void*, Steinberg::int32, Steinberg::int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;
        return Steinberg::kNotImplemented;
    }

    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override
    {
        // Zeroed first so that a rejected call still reports that nothing was written.
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;
        if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
            return Steinberg::kInvalidArgument;
        const auto end = position + static_cast<std::size_t>(numBytes);
        // Grows but never shrinks, so overwriting in the middle keeps the tail. After a seek past
        // the end the gap is filled with zeros: with 4 bytes held and the cursor at 10, writing 2
        // gives 12 bytes, 4 to 9 being zero.
        data.resize(std::max(data.size(), end));
        // An empty write may come with a null buffer, which memcpy must not be given.
        if (numBytes > 0)
            std::memcpy(data.data() + position, buffer, static_cast<std::size_t>(numBytes));
        position = end;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode,
                                       Steinberg::int64* result) override
    {
        // Any mode other than current or end counts from the start.
        const auto base = mode == kIBSeekCur   ? static_cast<Steinberg::int64>(position)
                          : mode == kIBSeekEnd ? static_cast<Steinberg::int64>(data.size())
                                               : 0;
        // A target before the start leaves the cursor where it was; one past the end is accepted,
        // and the data grows only at the next write.
        if (base + pos < 0)
            return Steinberg::kInvalidArgument;
        position = static_cast<std::size_t>(base + pos);
        if (result != nullptr)
            *result = static_cast<Steinberg::int64>(position);
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = static_cast<Steinberg::int64>(position);
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(queried, Steinberg::IBStream::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(queried, Steinberg::FUnknown::iid))
        {
            *obj = static_cast<Steinberg::IBStream*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<unsigned char> data;
    std::size_t position = 0;
};
} // namespace mirl
