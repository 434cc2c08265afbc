/*
 * Finds what libsndfile's companding does to each 16-bit value by encoding all of them into a
 * headerless file in memory and decoding that again. The callbacks give libsndfile file access to
 * a Memory, whose position the write and the read pass share, so it must be rewound between them.
 */
#include "Companding.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace mirl::host
{
namespace
{
constexpr int steps = 65536;

// A file in memory, for libsndfile to encode into and decode from.
struct Memory
{
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* data)
{
    return (sf_count_t) static_cast<Memory*>(data)->bytes.size();
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* data)
{
    auto& m = *static_cast<Memory*>(data);
    const sf_count_t base = whence == SEEK_CUR   ? m.position
                            : whence == SEEK_END ? (sf_count_t)m.bytes.size()
                                                 : 0;
    // A seek before the start stops at 0; one past the end is kept, and reads there return 0
    // bytes.
    m.position = std::max<sf_count_t>(0, base + offset);
    return m.position;
}

sf_count_t memoryRead(void* ptr, sf_count_t count, void* data)
{
    auto& m = *static_cast<Memory*>(data);
    const auto n = std::clamp<sf_count_t>((sf_count_t)m.bytes.size() - m.position, 0, count);
    std::memcpy(ptr, m.bytes.data() + m.position, (size_t)n);
    m.position += n;
    return n;
}

sf_count_t memoryWrite(const void* ptr, sf_count_t count, void* data)
{
    auto& m = *static_cast<Memory*>(data);
    // Grows the file only when the write passes its end, so overwriting earlier bytes keeps what
    // follows them.
    m.bytes.resize(std::max(m.bytes.size(), (size_t)(m.position + count)));
    std::memcpy(m.bytes.data() + m.position, ptr, (size_t)count);
    m.position += count;
    return count;
}

sf_count_t memoryTell(void* data)
{
    return static_cast<Memory*>(data)->position;
}
} // namespace

// Returns all 65536 values or, if any stage fails, an empty vector, so check the size before
// indexing.
std::vector<float> companderSteps(int subtype)
{
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    Memory memory;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | subtype;
    std::vector<int> integers(steps);
    for (int i = 0; i < steps; ++i)
        integers[(size_t)i] = (int)((unsigned)(i - steps / 2) << 16);
    std::vector<float> decoded;
    if (SNDFILE* encoder = sf_open_virtual(&io, SFM_WRITE, &info, &memory))
    {
        const bool written = sf_writef_int(encoder, integers.data(), steps) == steps;
        // Closing comes before reading, so that everything the encoder holds has reached the
        // memory.
        sf_close(encoder);
        memory.position = 0;
        SNDFILE* decoder = written ? sf_open_virtual(&io, SFM_READ, &info, &memory) : nullptr;
        if (decoder != nullptr)
        {
            decoded.resize(steps);
            if (sf_readf_float(decoder, decoded.data(), steps) != steps)
                decoded.clear();
            sf_close(decoder);
        }
    }
    return decoded;
}
} // namespace mirl::host
