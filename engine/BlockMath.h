#pragma once

// dB conversions over a whole sub-block at a time, with polynomials and no tables, so that the compiler
// runs several samples side by side in the widest vector unit the machine offers. Accurate to a few parts in
// 1e14: far below what a gain or a level in dB can show.
namespace mirl::blockmath
{

// gain[i] = 10^(db[i] / 20), for db within +-6150 dB (beyond, the gain at that limit); a NaN stays NaN. The
// two arrays must not overlap.
void dbToGain(const double* __restrict db, double* __restrict gain, int count) noexcept;

// db[i] = 20 log10(gain[i]) for gain[i] above floor, else floorDb. floor must be a positive normal number;
// gains must be finite. The two arrays must not overlap.
void gainToDb(const double* __restrict gain, double* __restrict db, int count, double floor,
              double floorDb) noexcept;

// y[i] = atanh(x[i]) for |x[i]| < 1, within 2e-14. The two arrays must not overlap.
void atanh(const double* __restrict x, double* __restrict y, int count) noexcept;

// gain[i] = the static curve of a compressor that sees its own output (threshold, loop gain above 0, knee
// width at the output), at level[i] in dB; 0 for a non-finite level. The two arrays must not overlap.
void loopStaticGain(double thresholdDb, double loopGain, double kneeWidth, const double* __restrict level,
                    double* __restrict gain, int count) noexcept;

// t[i] = tanh(x[i]), within 3e-14 of it also near 0; a NaN stays NaN. The two arrays must not overlap.
void tanh(const double* __restrict x, double* __restrict t, int count) noexcept;

} // namespace mirl::blockmath
