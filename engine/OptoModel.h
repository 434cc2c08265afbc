#pragma once

#include "EnvelopeModel.h"
#include "LoopCurve.h"
#include "OnePole.h"

namespace mirl
{

// Mode 3: an optical cell as three parallel followers (fast, medium, slow) in the linear excess domain.
// The slow follower remembers long compression and stretches the medium release, so the cell recovers
// more slowly the longer and deeper it has been driven.
class OptoModel final : public EnvelopeModel
{
public:
    void reset() override;
    void configure(const ModelParams& params) override;
    void process(const double* levelDb, double* gainDb, int count) noexcept override;
    void tick() override;
    [[nodiscard]] double staticGainDb(double levelDb) const override;
    [[nodiscard]] Handover exportState() const override;
    void importState(const Handover& handover) override;

    // True when all three followers are exactly zero: the cell has fully recovered.
    [[nodiscard]] bool atRest() const noexcept
    {
        return fastFollower == 0.0 && mediumFollower == 0.0 && slowFollower == 0.0;
    }

private:
    void stepWeights() noexcept;
    void updateMediumRelease() noexcept;
    [[nodiscard]] double fastAttackStep(double excess) const noexcept;
    [[nodiscard]] double weightedExcess(double fast, double medium, double slow) const noexcept
    {
        return fast * weightFast + medium * weightMedium + slow * weightSlow.value();
    }

    // Followers in the linear excess domain, 10^(reduction/20) - 1.
    double fastFollower = 0.0;
    double mediumFollower = 0.0;
    double slowFollower = 0.0;
    double weightFast = 0.8;
    double weightMedium = 0.15;
    // Glides once per control tick toward the weight of the release mode.
    OnePole weightSlow{0.05};
    double memoryDepth = 1.5;
    double fastAttackRate = 0.0;
    // Every follower moves by a step: this share of the way to the excess per sample. The fast attack's
    // step for an excess of 1 or more, which no longer grows with the excess.
    double fastAttackFullStep = 0.0;
    double fastReleaseCoef = 0.0;
    double mediumAttackCoef = 0.0;
    double mediumReleaseCoef = 0.0;
    double mediumReleaseBase = 0.0;
    double slowAttackCoef = 0.0;
    double slowReleaseCoef = 0.0;
};

} // namespace mirl
