#pragma once

#include "EnvelopeModel.h"

#include <cstdint>

namespace mirl
{

// Mode 0: feed-forward gain computer with a short peak hold, so the release never drops below the
// loudest target of the last 2.5 to 5 ms, and an optional programme-dependent release.
class CleanModel final : public EnvelopeModel
{
public:
    void reset() override;
    void configure(const ModelParams& params) override;
    void process(const double* levelDb, double* gainDb, int count) noexcept override;
    [[nodiscard]] double staticGainDb(double levelDb) const override;
    [[nodiscard]] Handover exportState() const override;
    void importState(const Handover& handover) override;
    // The hold chunks.
    void alignToTimeline(std::int64_t timelineSample) noexcept override;

private:
    [[nodiscard]] float staticCurve(double levelDb) const noexcept;

    float thresholdDb = 0.0f;
    float slope = 0.0f;
    float kneeDb = 0.0f;
    // The attack is a step (the envelope moves this share of the way to its target per sample), the
    // release a keep factor (the envelope keeps this share of itself per sample).
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
    double fastRate = 0.0;
    double slowRate = 0.0;
    // Reductions in dB (0 or positive).
    double follower = 0.0;
    double envelope = 0.0;
    double chunkPeak = 0.0;
    double previousChunkPeak = 0.0;
    bool autoFollow = false;
    int chunkLength = 1;
    int chunkPosition = 0;
};

} // namespace mirl
