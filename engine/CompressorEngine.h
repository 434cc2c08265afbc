#pragma once

#include "ColourStage.h"
#include "EnvelopeModel.h"
#include "GainAlignment.h"
#include "GainHistoryRing.h"
#include "KeyDetector.h"
#include "KeyLevelRing.h"
#include "ModeCurves.h"
#include "OnePole.h"
#include "Oversampler.h"
#include "Settings.h"
#include "SlidingMaximum.h"
#include "StereoPair.h"
#include "TempoDucker.h"
#include "Transport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace mirl
{

// The whole signal path: key detection, hold and range, the envelope model of the current mode, lookahead,
// oversampled gain and colour, makeup, mix and ducking. Control work runs once per 32-sample tick.
class CompressorEngine
{
public:
    CompressorEngine();
    CompressorEngine(const CompressorEngine&) = delete;
    CompressorEngine& operator=(const CompressorEngine&) = delete;

    void prepare(const ProcessSpec& spec);
    void reset() noexcept;
    // Starts again from `snapshot` as a preparation does, without sizing anything: the settings take
    // effect at once instead of gliding from the ones before, and the memory of the signal is cleared.
    void restart(const Settings& snapshot) noexcept;

    // Processes the first two channels in place; sidechain may be null. Further channels are untouched.
    BlockReport process(float* const* channels, int numChannels, int numSamples,
                        const float* const* sidechain, int numSidechainChannels) noexcept;

    [[nodiscard]] const Settings& getPendingSettings() const noexcept { return pendingSettings; }

    // Takes a fresh parameter snapshot; it comes into force at the next control tick.
    bool handOver(const Settings& snapshot) noexcept;

    // The host position for the next block only.
    void setTransport(const Transport& t) noexcept;

    // The key ring receives one level per this much audio: the step of the panel's key trace.
    static constexpr double keyHistoryStepSeconds = 0.01;
    void setKeyHistoryOut(KeyLevelRing* ring) noexcept { keyHistoryOut = ring; }
    // Where each control tick's gain goes once the ring's reader wants it.
    void setGainHistoryOut(GainHistoryRing* ring) noexcept { gainHistoryOut = ring; }

    // Oversampler latency plus lookahead: what the host must compensate.
    [[nodiscard]] int latencySamples() const noexcept;
    // The lookahead, in samples at sampleRate, that a setting of lookaheadMs runs, within what the engine
    // runs; a setting that is not a number runs none.
    [[nodiscard]] static int lookaheadSamplesFor(double lookaheadMs, double sampleRate) noexcept;

    [[nodiscard]] const Settings& getActiveSettings() const noexcept { return activeSettings; }
    [[nodiscard]] int getActiveFactor() const noexcept { return activeFactor; }
    [[nodiscard]] int getActiveLookaheadSamples() const noexcept { return activeLookaheadSamples; }
    [[nodiscard]] int getLookaheadLineLength() const noexcept
    {
        return static_cast<int>(lookaheadLines[0].size());
    }
    [[nodiscard]] double getSmoothedThresholdDb() const noexcept { return smoothedThresholdDb; }
    [[nodiscard]] double getRangeLevelDb() const noexcept { return rangeLevelDb; }
    [[nodiscard]] double getPathFade() const noexcept { return pathFade.value(); }

private:
    struct BlockPeaks;

    // What the per-sample controls need to do during one sub-block.
    struct ControlPlan
    {
        bool smoothing = true;
        bool colourVaries = true;
        bool colourMoving = true;
        ColourTargets fixedColour;
    };

    // The per-sample controls of one sub-block, shared by both channels.
    struct SubBlockControls
    {
        int firstHistoryIndex = 0;
        int firstLookaheadWrite = 0;
        bool ducking = false;
        bool anyColour = false;
        double gain[controlTickSamples];
        double gainLatent[controlTickSamples];
        double ramp[controlTickSamples][4];
        double fade[controlTickSamples];
        double blend[controlTickSamples];
        double mix[controlTickSamples];
        double makeup[controlTickSamples];
        SaturatorPoint saturator[controlTickSamples];
        bool colourOn[controlTickSamples];
        double duck[controlTickSamples];
    };

    void applySettings(bool initial) noexcept;
    void configureModel() noexcept;
    void switchAudioPath(int factor, int lookaheadSamples) noexcept;
    void beginTick() noexcept;
    void followTimeline(int numSamples) noexcept;

    [[nodiscard]] EnvelopeModel& currentModel() noexcept
    {
        return *models[static_cast<std::size_t>(activeMode)];
    }
    [[nodiscard]] bool pathSwitchPending() const noexcept;
    [[nodiscard]] double pathBlendTarget() const noexcept;
    [[nodiscard]] int lookaheadCapacity() const noexcept;

    void processSubBlock(float* const* channels, int numChannels, const float* const* sidechain,
                         int numSidechainChannels, int start, int count, BlockPeaks& peaks) noexcept;
    void feedKeyHistory(double blockPeak, int count) noexcept;
    void feedGainHistory(const double* gainDb, int count, double duckGain, bool tickDone) noexcept;
    void applyHoldAndRange(double* levelDb, int count) noexcept;
    [[nodiscard]] bool processSamples(float* const* channels, int numChannels, int start, int count,
                                      const double* gainDb, BlockPeaks& peaks) noexcept;
    [[nodiscard]] ControlPlan planControls() const noexcept;
    template <int Factor>
    [[nodiscard]] bool runPath(float* const* channels, int numChannels, int start, int count,
                               const double* gainDb, BlockPeaks& peaks) noexcept;
    template <int Factor>
    void computeControls(const double* gainDb, int count, SubBlockControls& controls,
                         BlockPeaks& peaks) noexcept;
    template <int Factor>
    void computeGains(const double* gainDb, int count, SubBlockControls& controls,
                      BlockPeaks& peaks) noexcept;
    void computeMixControls(bool smoothing, int count, SubBlockControls& controls) noexcept;
    void computeColourControls(const ControlPlan& plan, const double* gainDb, int count,
                               SubBlockControls& controls) noexcept;
    void computeReductionColour(const double* gainDb, int count, SubBlockControls& controls) noexcept;
    void glideColour(const ColourTargets& targets) noexcept;
    [[nodiscard]] double saturatorBias(bool colourOn) noexcept;
    template <bool Colour>
    [[nodiscard]] bool stageSaturates(const SubBlockControls& controls, int i) noexcept;
    // Lookahead and input peak of the channels, one per lane of path.
    template <int Lanes>
    void readInput(const float* const* samples, int count, const SubBlockControls& controls,
                   BlockPeaks& peaks, StereoPair* path) noexcept;
    template <int Factor, bool Colour>
    void runPair(StereoPair* path, int count, const SubBlockControls& controls) noexcept;
    template <int Factor>
    void runSaturated(StereoPair* path, int count, const SubBlockControls& controls) noexcept;
    template <int Factor>
    void runClean(StereoPair* path, int count, const SubBlockControls& controls) noexcept;
    [[nodiscard]] StereoPair alignedBasePath(StereoPair x, const SubBlockControls& controls, int i) noexcept;
    // Down-samples a sub-block's oversampled path and blends it with the aligned base path into path.
    void downsampleAndBlend(const StereoPair (*up)[4], const StereoPair* base,
                            const SubBlockControls& controls, int count, StereoPair* path) noexcept;
    void alignedBasePaths(const StereoPair* x, const SubBlockControls& controls, int count,
                          StereoPair* base) noexcept;
    // Fade, duck, limit and output peak of the lanes of path, written back to the channels.
    template <int Lanes>
    [[nodiscard]] bool writeOutput(float* const* samples, int count, const SubBlockControls& controls,
                                   BlockPeaks& peaks, const StereoPair* path) noexcept;
    template <bool Colour>
    [[nodiscard]] StereoPair basePathSample(StereoPair x, const SubBlockControls& controls, int i) noexcept;
    template <int Factor, bool Colour>
    [[nodiscard]] StereoPair oversampledPathSample(StereoPair x, const SubBlockControls& controls,
                                                   int i) noexcept;
    static void repairSubBlock(float* const* channels, int numChannels, int start, int count) noexcept;
    [[nodiscard]] BlockReport makeReport(const BlockPeaks& peaks) const noexcept;

    Settings pendingSettings;
    Settings activeSettings;
    bool settingsDirty = false;
    double sampleRate = 44100.0;
    Mode activeMode = Mode::Clean;
    double smoothedThresholdDb = -18.0;
    double driveScale = 1.0;
    std::int32_t samplesToTick = controlTickSamples;
    KeyDetector keyDetector;
    KeyLevelRing* keyHistoryOut = nullptr;
    GainHistoryRing* gainHistoryOut = nullptr;
    double tickMinGainDb = 0.0, tickMinDuckGain = 1.0;
    double keyHistoryPeak = 0.0;
    std::int32_t keyHistoryCount = 0;
    std::int32_t keyHistoryInterval = 480;
    // One model per mode, in mode order, each as its mode's row makes it.
    std::array<std::unique_ptr<EnvelopeModel>, modeCount> models = modes::makeModels();
    BasicOversampler<StereoPair> oversampler;
    BasicColourStage<StereoPair> colourStage;
    std::int32_t activeFactor = 1; // 0 until prepare has built the path
    std::int32_t pendingFactor = 1;
    double currentGain = 1.0;
    GainAlignment gainAlignment;
    StereoPair dryAlign[GainAlignment::ringSize] = {};
    std::vector<double> lookaheadLines[2];
    std::int32_t activeLookaheadSamples = 0;
    std::int32_t pendingLookaheadSamples = 0;
    std::int32_t lookaheadWrite = 0;
    std::int32_t holdSamples = 0;
    double rangeLevelDb = 24.0;
    SlidingMaximum hold;
    // Steps: the share of the way to the target that each sample, or each tick, glides.
    double colourGlideStep = 0.0;
    double thresholdGlideCoef = 0.0;
    // Fades the output out and in around a change of the audio path.
    OnePole pathFade{1.0};
    OnePole makeupGain{1.0};
    OnePole mixAmount{1.0};
    // 1 hears the oversampled path, 0 the aligned base-rate path.
    OnePole pathBlend{1.0};
    double colourDrive = 0.0;
    double colourAsymmetry = 0.0;
    TempoDucker ducker;
    Transport transport;
    bool transportValid = false;
    // While the host plays from a known position: the timeline sample the next block should start at.
    bool followingTimeline = false;
    std::int64_t nextTimelineSample = 0;
    bool duckActive = false;

    // Caches of the per-sample work that the controls above make redundant.
    bool colourStageSaturating = false;
    bool biasColourOn = false;
    double biasAsymmetry = 0.0;
    double biasValue = 0.0;
};

} // namespace mirl
