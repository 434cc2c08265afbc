#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace mirl
{

// Flushes denormal results to zero and treats denormal inputs as zero while it lives, then restores the
// caller's floating-point mode. Decaying filter and envelope states would otherwise crawl through the
// denormal range at many times the cost of a normal operation.
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() noexcept
    {
#if defined(__x86_64__) || defined(_M_X64)
        saved = _mm_getcsr();
        _mm_setcsr(saved | flushToZeroBit | denormalsAreZeroBit);
#elif defined(__aarch64__)
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        asm volatile("msr fpcr, %0" : : "r"(saved | flushToZeroBit));
#endif
    }

    ~ScopedFlushToZero()
    {
#if defined(__x86_64__) || defined(_M_X64)
        _mm_setcsr(saved);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0" : : "r"(saved));
#endif
    }

    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
#if defined(__x86_64__) || defined(_M_X64)
    static constexpr unsigned int flushToZeroBit = 0x8000u;
    static constexpr unsigned int denormalsAreZeroBit = 0x0040u;
    unsigned int saved = 0;
#elif defined(__aarch64__)
    static constexpr std::uint64_t flushToZeroBit = std::uint64_t{1} << 24;
    std::uint64_t saved = 0;
#endif
};

} // namespace mirl
