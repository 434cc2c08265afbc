#pragma once

#include "LoopCurve.h"

#include <cstdint>

namespace mirl
{

// Samples per control tick: settings, glides and the models' slow updates run once at the start of each.
constexpr int controlTickSamples = 32;

struct ModelParams
{
    double thresholdDb = -18.0;
    double ratio = 4.0;
    double kneeDb = 6.0;
    double attackMs = 10.0;
    double releaseMs = 120.0;
    bool autoRelease = false;
};

// Gain reduction in progress, carried from the outgoing to the incoming model on a mode change.
struct Handover
{
    double reductionDb = 0.0;
    // The part of reductionDb held by the model's slow followers, 0..reductionDb.
    double heldReductionDb = 0.0;
};

// Turns key levels in dB into gains in dB (0 or negative), one per sample.
class EnvelopeModel
{
public:
    virtual ~EnvelopeModel() = default;
    // Stores the rate, reconfigures from the last parameters and clears the state.
    void prepare(double newSampleRate)
    {
        sampleRate = newSampleRate;
        configure(params);
        reset();
    }
    virtual void reset() = 0;
    virtual void configure(const ModelParams& params) = 0;
    // At most controlTickSamples levels at a time, as the engine hands them over.
    virtual void process(const double* levelDb, double* gainDb, int count) noexcept = 0;
    // Called once per 32-sample control tick.
    virtual void tick() {}
    // Gain in dB that a steady key level settles at: the loop static curve unless the model has its own.
    [[nodiscard]] virtual double staticGainDb(double levelDb) const { return curve.staticGainDb(levelDb); }
    [[nodiscard]] virtual Handover exportState() const = 0;
    virtual void importState(const Handover& handover) = 0;
    // Places what the model counts in fixed stretches of time on a grid counted from timeline sample 0;
    // `timelineSample` is the position of the next sample processed.
    virtual void alignToTimeline(std::int64_t) noexcept {}

protected:
    // The parameters of the last configure, which prepare configures from again.
    ModelParams params;
    double sampleRate = 44100.0;
    // The gain computer of the models that follow the loop curve.
    LoopCurve curve;
};

} // namespace mirl
