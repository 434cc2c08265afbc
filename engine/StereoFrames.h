#pragma once

#include "StereoPair.h"

namespace mirl::frames
{
// The engine's input and output conversions for a stereo signal, several frames per instruction in the
// widest vector unit, each frame computed exactly as one at a time.

// Reads count frames of left and right into pairs, a non-finite sample as 0; writes the same samples to
// lineLeft and lineRight (the lookahead lines, here not delaying); raises peak to the largest magnitude of
// each lane.
void read(const float* left, const float* right, int count, double* lineLeft, double* lineRight,
          StereoPair* path, StereoPair& peak) noexcept;

// Writes count pairs, each scaled by gain[i] and, when duck is not null, by duck[i], to left and right as
// floats, and raises peak to the largest magnitude of each lane written. Returns false, having written
// nothing from that frame on, at the first frame with a lane beyond limit or not finite; the caller then
// finishes from that frame, whose index `done` receives.
[[nodiscard]] bool write(const StereoPair* path, const double* gain, const double* duck, int count,
                         double limit, float* left, float* right, StereoPair& peak, int& done) noexcept;
// The base-rate path without colour, in place: each frame's wetDry with itself times gain[i] as the wet one.
void mixGained(StereoPair* path, const double* gain, const double* mix, const double* makeup,
               int count) noexcept;
// The key detector's input level of each frame: the larger magnitude of left and right, each limited to
// inputLimit and taken as 0 where not finite, then limited to levelCap.
void loudest(const float* left, const float* right, int count, float inputLimit, double levelCap,
             double* level) noexcept;
} // namespace mirl::frames
