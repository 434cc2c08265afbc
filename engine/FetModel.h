#pragma once

#include "EnvelopeModel.h"
#include "LoopCurve.h"

namespace mirl
{

// Mode 2: a feedback compressor with a very fast attack that releases in the linear excess domain, so deep
// reduction recovers fast at first and slower near 0 dB.
class FetModel final : public EnvelopeModel
{
public:
    void reset() override;
    void configure(const ModelParams& params) override;
    void process(const double* levelDb, double* gainDb, int count) noexcept override;
    [[nodiscard]] Handover exportState() const override;
    void importState(const Handover& handover) override;

private:
    template <bool Follow> void run(const double* levelDb, double* gainDb, int count) noexcept;

    // A keep factor: the share of the excess kept per sample in release.
    double releaseCoef = 0.0;
    double fastRate = 0.0;
    double slowRate = 0.0;
    // Follower in the linear excess domain, 10^(reduction/20) - 1.
    double follower = 0.0;
    LoopCurve::Step attackStep;
    // Gain in dB (0 or negative).
    double gain = 0.0;
    // The excess of gain, 10^(-gain/20) - 1.
    double gainExcess = 0.0;
    bool useFollower = false;
};

} // namespace mirl
