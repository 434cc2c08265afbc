#pragma once

#include "EnvelopeModel.h"
#include "LoopCurve.h"

namespace mirl
{

// Modes 1 (variant 1, bus) and 4 (variant 4, vari-mu): a feedback compressor whose gain computer sees its
// own output. The release runs on the loop itself, or, with dualRelease, as a decaying reduction pulled
// toward one or two slow followers so that it depends on how long the programme has been compressed.
class LoopModel final : public EnvelopeModel
{
public:
    // Mode::VariMu gives the vari-mu model; any other mode the bus model.
    explicit LoopModel(Mode variant);

    void reset() override;
    void configure(const ModelParams& params) override;
    void process(const double* levelDb, double* gainDb, int count) noexcept override;
    [[nodiscard]] Handover exportState() const override;
    void importState(const Handover& handover) override;

private:
    template <bool Dual, bool First, bool Second>
    void run(const double* levelDb, double* gainDb, int count) noexcept;

    Mode variant;

    // A keep factor: the share of the reduction kept per sample in release.
    double releaseCoef = 0.0;
    double fastRate = 0.0;
    double slowRate = 0.0;
    double secondFastRate = 0.0;
    double secondSlowRate = 0.0;
    // Followers in dB of reduction.
    double follower = 0.0;
    double secondFollower = 0.0;
    LoopCurve::Step attackStep;
    LoopCurve::Step feedbackReleaseStep;
    // Gain in dB (0 or negative).
    double gain = 0.0;
    bool useFollower = false;
    bool useSecondFollower = false;
    bool dualRelease = false;
};

} // namespace mirl
