#include "CompressorEngine.h"

#include "BlockMath.h"
#include "FastMath.h"
#include "FloatMode.h"
#include "ModeCurves.h"
#include "StereoFrames.h"
#include "WetDry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirl
{

namespace
{
constexpr double ln10Over20 = 2.302585092994046 / 20.0;
constexpr double keyCeilingDb = 24.0;
constexpr double keyFloorDb = -120.0;
constexpr int rangeBisectionSteps = 44;
constexpr double referenceDriveLevel = 0.1259; // -18 dBFS
constexpr double thresholdSnapDb = 0.001;
constexpr double pathFadeSilent = 0.001;
constexpr double outputLimit = 3.0e38;
constexpr double meterFloor = 1e-5;
constexpr double meterFloorDb = -100.0;
// Seven levels, padded to eight so that the conversion runs in whole vectors.
constexpr int meterCount = 8;
// Time constants of the controls that glide per sample.
constexpr double pathFadeSeconds = 0.001;
constexpr double pathBlendSeconds = 0.0015;
constexpr double mixGlideSeconds = 0.02;
constexpr double colourGlideSeconds = 0.01;
constexpr double thresholdGlideSeconds = 0.02;

[[nodiscard]] double dbToGain(double db) noexcept
{
    return std::exp(db * ln10Over20);
}

[[nodiscard]] float meterDb(double value) noexcept
{
    return static_cast<float>(20.0 * std::log10(std::max(meterFloor, value)));
}

// Clamps like std::clamp but lets a NaN land on the lower bound, so it cannot reach an integer conversion.
[[nodiscard]] double clampOrLow(double value, double lo, double hi) noexcept
{
    return value > lo ? std::min(value, hi) : lo;
}

// The share blend of the way from the base-rate path to the oversampled one, as the path blend glides.
[[nodiscard]] StereoPair blendPaths(StereoPair base, StereoPair oversampled, double blend) noexcept
{
    return base + (oversampled - base) * blend;
}

// A time as a whole number of samples, as the lookahead line and the hold window count it.
[[nodiscard]] long samplesForMs(double ms, double rate) noexcept
{
    return std::lround(ms * 0.001 * rate);
}

} // namespace

struct CompressorEngine::BlockPeaks
{
    int channelCount = 0;
    double input[2] = {0.0, 0.0};
    double output[2] = {0.0, 0.0};
    double key = 0.0;
    double minGainDb = 0.0;
    double subBlockDuckGain = 1.0;
};

CompressorEngine::CompressorEngine() = default;

void CompressorEngine::prepare(const ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    const long maxLookahead = samplesForMs(limits::maxLookaheadMs, sampleRate);
    const auto lookaheadLength = static_cast<std::size_t>(maxLookahead + 2);
    for (auto& line : lookaheadLines)
        line.assign(lookaheadLength, 0.0);

    hold.prepare(static_cast<int>(samplesForMs(limits::maxHoldMs, sampleRate) + maxLookahead + 4));

    keyDetector.prepare(sampleRate);
    keyHistoryInterval =
        static_cast<std::int32_t>(std::max(1L, std::lround(keyHistoryStepSeconds * sampleRate)));
    ducker.prepare(sampleRate);

    for (auto& model : models)
        model->prepare(sampleRate);

    oversampler.setCoefficients(sampleRate);

    pathFade.setTime(pathFadeSeconds, sampleRate);
    pathBlend.setTime(pathBlendSeconds, sampleRate);
    mixAmount.setTime(mixGlideSeconds, sampleRate);
    makeupGain.setTime(mixGlideSeconds, sampleRate);
    colourGlideStep = onePoleStep(colourGlideSeconds, sampleRate);
    thresholdGlideCoef = onePoleStep(thresholdGlideSeconds, sampleRate / controlTickSamples);

    restart(pendingSettings);
}

void CompressorEngine::restart(const Settings& snapshot) noexcept
{
    handOver(snapshot);
    activeFactor = 0;
    applySettings(true);
    reset();
}

void CompressorEngine::reset() noexcept
{
    keyDetector.reset();
    keyHistoryPeak = 0.0;
    tickMinGainDb = 0.0;
    tickMinDuckGain = 1.0;
    keyHistoryCount = 0;

    for (auto& model : models)
        model->reset();

    if (activeFactor != 0 && pathSwitchPending())
        switchAudioPath(pendingFactor, pendingLookaheadSamples);

    oversampler.clear();
    colourStage.clear();
    std::fill(std::begin(dryAlign), std::end(dryAlign), StereoPair{});
    for (auto& line : lookaheadLines)
        std::fill(line.begin(), line.end(), 0.0);
    lookaheadWrite = 0;
    gainAlignment.fill(1.0);
    currentGain = 1.0;

    makeupGain.snap();
    mixAmount.snap();
    pathBlend.snap();
    pathFade.setTarget(1.0);
    pathFade.snap();

    hold.reset();

    const auto targets = colourTargets(activeMode, activeSettings.colour, 0.0, driveScale);
    colourDrive = targets.drive;
    colourAsymmetry = targets.asymmetry;

    samplesToTick = controlTickSamples;

    ducker.reset();
    transportValid = false;
    followingTimeline = false;
    duckActive = ducker.isActive();
}

bool CompressorEngine::handOver(const Settings& snapshot) noexcept
{
    if (snapshot == pendingSettings)
        return false;
    pendingSettings = snapshot;
    settingsDirty = true;
    return true;
}

void CompressorEngine::setTransport(const Transport& t) noexcept
{
    transport = t;
    transportValid = true;
}

int CompressorEngine::latencySamples() const noexcept
{
    const int oversamplerLatency = oversampler.getFactor() == 1 ? 0 : oversampler.latency();
    return oversamplerLatency + activeLookaheadSamples;
}

bool CompressorEngine::pathSwitchPending() const noexcept
{
    return pendingFactor != activeFactor || pendingLookaheadSamples != activeLookaheadSamples;
}

void CompressorEngine::applySettings(bool initial) noexcept
{
    activeSettings = pendingSettings;
    settingsDirty = false;
    const Mode mode = modeFromIndex(activeSettings.mode);
    activeSettings.mode = static_cast<std::int32_t>(mode);
    const auto& s = activeSettings;

    if (initial)
        smoothedThresholdDb = s.thresholdDb;

    if (mode != activeMode)
    {
        // The reduction in progress carries over into the new mode instead of jumping to 0 dB.
        const Handover handover = currentModel().exportState();
        activeMode = mode;
        configureModel();
        if (!initial)
            currentModel().importState(handover);
    }

    const int factor = oversamplingFactor(s.oversamplingFactor);
    const int lookahead = lookaheadSamplesFor(s.lookaheadMs, sampleRate);
    if (!initial && activeFactor != 0)
    {
        pendingFactor = factor;
        pendingLookaheadSamples = std::min(lookahead, lookaheadCapacity());
        pathFade.setTarget(pathSwitchPending() ? 0.0 : 1.0);
    }
    else
    {
        switchAudioPath(factor, lookahead);
        pathFade.setTarget(1.0);
        pathFade.snap();
    }

    keyDetector.setHighPass(s.scHpfHz);
    keyDetector.setDetection(modes::row(activeMode).rmsDetection && s.rmsDetector,
                             modes::row(activeMode).keyPeakRelease);

    colourStage.setEmphasis(colourEmphasisDb(activeMode));

    mixAmount.setTarget(s.bypass ? 0.0 : clampOrLow(s.mix, 0.0, 1.0));
    pathBlend.setTarget(pathBlendTarget());
    ducker.setParams(s.duck && !s.bypass, s.duckRate, s.duckShape, s.duckDepth, s.duckLength, initial);

    configureModel();

    if (initial)
    {
        makeupGain.snap();
        mixAmount.snap();
        pathBlend.snap();
    }
}

// A mode without colour and bypass hear the base-rate path, which has no colour stage.
double CompressorEngine::pathBlendTarget() const noexcept
{
    const bool colours = modes::row(activeMode).colour.law != modes::ColourLaw::none;
    return (activeFactor == 1 || (colours && !activeSettings.bypass)) ? 1.0 : 0.0;
}

void CompressorEngine::configureModel() noexcept
{
    const auto& s = activeSettings;
    auto& model = currentModel();
    model.configure(
        ModelParams{smoothedThresholdDb, s.ratio, s.kneeDb, s.attackMs, s.releaseMs, s.autoRelease});

    // The further the effective threshold lies below -18 dBFS, the harder the colour stage is driven.
    const auto curve = modes::effectiveCurve(activeMode, smoothedThresholdDb, s.ratio, s.kneeDb);
    driveScale = std::clamp(referenceDriveLevel / dbToGain(curve.thresholdDb), colour::minDriveScale,
                            colour::maxDriveScale);

    holdSamples =
        static_cast<std::int32_t>(samplesForMs(clampOrLow(s.holdMs, 0.0, limits::maxHoldMs), sampleRate));

    // The range caps the key level at the point where the static reduction reaches it, leaving the model
    // itself untouched.
    rangeLevelDb = keyCeilingDb;
    if (s.rangeDb < limits::rangeUnlimitedDb && -model.staticGainDb(keyCeilingDb) > s.rangeDb)
    {
        double lo = keyFloorDb;
        double hi = keyCeilingDb;
        for (int step = 0; step < rangeBisectionSteps; ++step)
        {
            const double mid = (lo + hi) / 2.0;
            if (-model.staticGainDb(mid) > s.rangeDb)
                hi = mid;
            else
                lo = mid;
        }
        rangeLevelDb = lo;
    }

    double makeupDb = s.makeupDb;
    if (s.autoMakeup && !s.externalKey)
        makeupDb -= 0.5 * model.staticGainDb(std::min(rangeLevelDb, 0.0));
    makeupGain.setTarget(dbToGain(makeupDb));
}

int CompressorEngine::lookaheadSamplesFor(double lookaheadMs, double sampleRate) noexcept
{
    return static_cast<int>(samplesForMs(clampOrLow(lookaheadMs, 0.0, limits::maxLookaheadMs), sampleRate));
}

int CompressorEngine::lookaheadCapacity() const noexcept
{
    const int length = static_cast<int>(lookaheadLines[0].size());
    return length >= 3 ? length - 2 : 0;
}

void CompressorEngine::switchAudioPath(int factor, int lookaheadSamples) noexcept
{
    pendingFactor = activeFactor = factor;
    pendingLookaheadSamples = activeLookaheadSamples = std::min(lookaheadCapacity(), lookaheadSamples);

    const int k = oversamplingFactor(factor);
    if (oversampler.getFactor() != k)
    {
        oversampler.setFactor(k);
        oversampler.clear();
    }
    colourStage.setPathRate(sampleRate * factor);

    gainAlignment.configure(oversampler.gainDelay(), k == 1 ? 0 : oversampler.latency());

    oversampler.clear();
    colourStage.clear();
    std::fill(std::begin(dryAlign), std::end(dryAlign), StereoPair{});
    gainAlignment.fill(currentGain);

    pathBlend.setTarget(pathBlendTarget());
    pathBlend.snap();
}

void CompressorEngine::beginTick() noexcept
{
    if (settingsDirty)
    {
        settingsDirty = false;
        applySettings(false);
    }

    duckActive = ducker.isActive();

    if (pathSwitchPending() && pathFade.value() <= pathFadeSilent)
    {
        switchAudioPath(pendingFactor, pendingLookaheadSamples);
        pathFade.setTarget(1.0);
    }

    const double targetDb = activeSettings.thresholdDb;
    if (smoothedThresholdDb != targetDb)
    {
        double t = smoothedThresholdDb + (targetDb - smoothedThresholdDb) * thresholdGlideCoef;
        // Also lands when the glide is not comparable (a non-finite value), so it cannot stick.
        if (!(std::abs(targetDb - t) >= thresholdSnapDb))
            t = targetDb;
        smoothedThresholdDb = t;
        configureModel();
    }

    currentModel().tick();
}

// While the host plays from a known position, the control ticks and CLEAN's hold chunks keep to grids
// counted from the timeline's start, so that what comes out at a timeline position does not depend on how
// long the plug-in ran before the transport started. They are placed when playback starts or jumps and
// then run on by themselves.
void CompressorEngine::followTimeline(int numSamples) noexcept
{
    const bool following = transportValid && transport.isPlaying && transport.hasTimeInSamples;
    if (following && (!followingTimeline || transport.timeInSamples != nextTimelineSample))
    {
        const auto phase = static_cast<std::int32_t>(transport.timeInSamples % controlTickSamples);
        samplesToTick = controlTickSamples - (phase < 0 ? phase + controlTickSamples : phase);
        for (auto& model : models)
            model->alignToTimeline(transport.timeInSamples);
    }
    followingTimeline = following;
    nextTimelineSample = transport.timeInSamples + numSamples;
}

BlockReport CompressorEngine::process(float* const* channels, int numChannels, int numSamples,
                                      const float* const* sidechain, int numSidechainChannels) noexcept
{
    const ScopedFlushToZero flushToZero;

    BlockPeaks peaks;
    peaks.channelCount = std::clamp(numChannels, 0, 2);
    if (numSamples <= 0)
        return makeReport(peaks);

    followTimeline(numSamples);
    const int oversamplerLatency = oversampler.getFactor() == 1 ? 0 : oversampler.latency();
    ducker.beginBlock(transportValid ? &transport : nullptr, oversamplerLatency + activeLookaheadSamples);
    transportValid = false;

    const int sidechainCount = std::clamp(numSidechainChannels, 0, 2);
    for (int pos = 0; pos < numSamples;)
    {
        if (samplesToTick == controlTickSamples)
            beginTick();
        const int count = std::min<int>(samplesToTick, numSamples - pos);
        processSubBlock(channels, peaks.channelCount, sidechain, sidechainCount, pos, count, peaks);
        pos += count;
    }

    return makeReport(peaks);
}

void CompressorEngine::processSubBlock(float* const* channels, int numChannels, const float* const* sidechain,
                                       int numSidechainChannels, int start, int count,
                                       BlockPeaks& peaks) noexcept
{
    double levelDb[controlTickSamples];
    double gainDb[controlTickSamples];

    if (numSidechainChannels > 0 && sidechain != nullptr && activeSettings.externalKey)
        keyDetector.process(sidechain, numSidechainChannels, start, count, levelDb);
    else
        keyDetector.process(channels, numChannels, start, count, levelDb);

    const double blockPeak = keyDetector.takeBlockPeak();
    peaks.key = std::max(peaks.key, blockPeak);
    feedKeyHistory(blockPeak, count);

    applyHoldAndRange(levelDb, count);

    peaks.subBlockDuckGain = 1.0;
    currentModel().process(levelDb, gainDb, count);
    const bool gainFinite = std::isfinite(gainDb[count - 1]);
    const bool outputFinite = processSamples(channels, numChannels, start, count, gainDb, peaks);

    if (!duckActive)
        ducker.skip(count);

    samplesToTick -= count;
    const bool tickDone = samplesToTick <= 0;
    if (tickDone)
        samplesToTick = controlTickSamples;
    if (gainHistoryOut != nullptr && gainHistoryOut->wanted.load(std::memory_order_relaxed))
        feedGainHistory(gainDb, count, peaks.subBlockDuckGain, tickDone);

    if (!(gainFinite && outputFinite))
    {
        repairSubBlock(channels, numChannels, start, count);
        const auto ticksLeft = samplesToTick;
        reset();
        samplesToTick = ticksLeft;
    }
}

void CompressorEngine::feedKeyHistory(double blockPeak, int count) noexcept
{
    keyHistoryPeak = std::max(keyHistoryPeak, blockPeak);
    keyHistoryCount += count;
    if (keyHistoryCount >= keyHistoryInterval)
    {
        if (keyHistoryOut != nullptr)
            keyHistoryOut->push(meterDb(keyHistoryPeak));
        keyHistoryCount -= keyHistoryInterval;
        keyHistoryPeak = 0.0;
    }
}

void CompressorEngine::feedGainHistory(const double* gainDb, int count, double duckGain,
                                       bool tickDone) noexcept
{
    for (int i = 0; i < count; ++i)
        tickMinGainDb = std::min(tickMinGainDb, gainDb[i]);
    tickMinDuckGain = std::min(tickMinDuckGain, duckGain);
    if (!tickDone)
        return;
    const bool bypassed = activeSettings.bypass && mixAmount.value() <= 0.0;
    gainHistoryOut->push({bypassed ? 0.0f : static_cast<float>(std::max(0.0, -tickMinGainDb)),
                          bypassed ? 0.0f : meterDb(tickMinDuckGain)});
    tickMinGainDb = 0.0;
    tickMinDuckGain = 1.0;
}

// Reduction starts before a peak reaches the delayed audio and is held after it has passed: the key level is
// the largest of the lookahead and hold window. The range then caps it.
void CompressorEngine::applyHoldAndRange(double* levelDb, int count) noexcept
{
    const int window = activeLookaheadSamples + holdSamples;
    if (window <= 0)
        hold.skip(count);
    else
        for (int i = 0; i < count; ++i)
            levelDb[i] = hold.push(levelDb[i], window);
    for (int i = 0; i < count; ++i)
        levelDb[i] = std::min(levelDb[i], rangeLevelDb);
}

CompressorEngine::ControlPlan CompressorEngine::planControls() const noexcept
{
    ControlPlan plan;
    plan.smoothing =
        !(pathFade.isSettled() && pathBlend.isSettled() && mixAmount.isSettled() && makeupGain.isSettled());
    // Only FET, OPTO and VARI-MU steer the saturator by the reduction of the moment; otherwise the targets
    // hold for the whole tick and, once the smoothed pair has reached them, updating it changes nothing.
    plan.colourVaries =
        modes::colourFollowsReduction(activeMode) && activeSettings.colour >= colour::minAmount;
    if (!plan.colourVaries)
        plan.fixedColour = colourTargets(activeMode, activeSettings.colour, 0.0, driveScale);
    plan.colourMoving = plan.colourVaries || colourDrive != plan.fixedColour.drive ||
                        colourAsymmetry != plan.fixedColour.asymmetry;
    return plan;
}

// The per-sample control work of a sub-block, done once for both channels. Each control evolves on its own,
// so each gets its own pass, and one that holds still fills its row at once.
template <int Factor>
void CompressorEngine::computeControls(const double* gainDb, int count, SubBlockControls& controls,
                                       BlockPeaks& peaks) noexcept
{
    const ControlPlan plan = planControls();
    controls.firstHistoryIndex = gainAlignment.slot();
    controls.firstLookaheadWrite = lookaheadWrite;
    controls.ducking = duckActive;

    computeGains<Factor>(gainDb, count, controls, peaks);
    computeMixControls(plan.smoothing, count, controls);
    computeColourControls(plan, gainDb, count, controls);
    if (duckActive)
        for (int i = 0; i < count; ++i)
            controls.duck[i] = ducker.next();
    if (duckActive && gainHistoryOut != nullptr)
        peaks.subBlockDuckGain = *std::min_element(controls.duck, controls.duck + count);

    const int lineLength = static_cast<int>(lookaheadLines[0].size());
    lookaheadWrite = lineLength > 0 ? (lookaheadWrite + count) % lineLength : 0;
}

template <int Factor>
void CompressorEngine::computeGains(const double* gainDb, int count, SubBlockControls& controls,
                                    BlockPeaks& peaks) noexcept
{
    double minGainDb = peaks.minGainDb;
    for (int i = 0; i < count; ++i)
        minGainDb = std::min(minGainDb, gainDb[i]);
    peaks.minGainDb = minGainDb;

    blockmath::dbToGain(gainDb, controls.gain, count);
    if (Factor > 1)
        gainAlignment.push<Factor>(controls.gain, count, controls.ramp, controls.gainLatent);
    if (count > 0)
        currentGain = controls.gain[count - 1];
}

void CompressorEngine::computeMixControls(bool smoothing, int count, SubBlockControls& controls) noexcept
{
    if (!smoothing)
    {
        // Whole rows, whatever the count: a length known at compile time lets the fill unroll.
        std::fill(std::begin(controls.fade), std::end(controls.fade), pathFade.value());
        std::fill(std::begin(controls.blend), std::end(controls.blend), pathBlend.value());
        std::fill(std::begin(controls.mix), std::end(controls.mix), mixAmount.value());
        std::fill(std::begin(controls.makeup), std::end(controls.makeup), makeupGain.value());
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        controls.fade[i] = pathFade.step();
        controls.blend[i] = pathBlend.step();
        controls.mix[i] = mixAmount.step();
        controls.makeup[i] = makeupGain.step();
    }
}

void CompressorEngine::computeColourControls(const ControlPlan& plan, const double* gainDb, int count,
                                             SubBlockControls& controls) noexcept
{
    if (!plan.colourMoving)
    {
        const bool on = colourDrive >= ColourStage::minDrive;
        controls.anyColour = on;
        // With the stage off and its filters already clear, nothing reads the rows.
        if (!on && !colourStageSaturating)
            return;
        std::fill_n(controls.colourOn, count, on);
        std::fill_n(controls.saturator, count,
                    saturatorPoint(colourDrive, colourAsymmetry, saturatorBias(on)));
        return;
    }
    // The targets hold for the tick while the pair glides toward them, and the cached bias serves.
    if (!plan.colourVaries)
    {
        for (int i = 0; i < count; ++i)
        {
            glideColour(plan.fixedColour);
            controls.colourOn[i] = colourDrive >= ColourStage::minDrive;
            controls.anyColour = controls.anyColour || controls.colourOn[i];
            controls.saturator[i] =
                saturatorPoint(colourDrive, colourAsymmetry, saturatorBias(controls.colourOn[i]));
        }
        return;
    }
    if (modes::row(activeMode).colour.law != modes::ColourLaw::optical)
    {
        computeReductionColour(gainDb, count, controls);
        return;
    }

    // In OPTO the asymmetry follows the reduction, so its bias changes with every sample.
    // The glide recurs; the biases and operating points of its results do not, and are worked out after it,
    // the biases all at once while the stage is on throughout.
    double drive[controlTickSamples];
    double asymmetry[controlTickSamples];
    bool allOn = true;
    const auto& steering = modes::row(activeMode).colour;
    for (int i = 0; i < count; ++i)
    {
        glideColour(colourTargets(steering, activeSettings.colour, gainDb[i], controls.gain[i], driveScale));
        drive[i] = colourDrive;
        asymmetry[i] = colourAsymmetry;
        controls.colourOn[i] = colourDrive >= ColourStage::minDrive;
        controls.anyColour = controls.anyColour || controls.colourOn[i];
        allOn = allOn && controls.colourOn[i];
    }

    double bias[controlTickSamples];
    if (allOn)
        blockmath::atanh(asymmetry, bias, count);
    else
        for (int i = 0; i < count; ++i)
            bias[i] = colourBias(drive[i], asymmetry[i]);
    for (int i = 0; i < count; ++i)
        controls.saturator[i] = saturatorPoint(drive[i], asymmetry[i], bias[i]);

    // The settled controls reuse the last bias while the asymmetry stays where the glide left it.
    biasColourOn = controls.colourOn[count - 1];
    biasAsymmetry = asymmetry[count - 1];
    biasValue = bias[count - 1];
}

// FET and VARI-MU: the drive follows the reduction of every sample, the asymmetry holds. The drive targets
// are worked out all at once; then the glide, which alone recurs, runs on locals that the rows written cannot
// alias, with the bias cache of saturatorBias.
void CompressorEngine::computeReductionColour(const double* gainDb, int count,
                                              SubBlockControls& controls) noexcept
{
    const auto& steering = modes::row(activeMode).colour;
    const double amount = colour::heldAmount(activeSettings.colour);
    const double scale = colour::heldDriveScale(driveScale);
    double driveTarget[controlTickSamples];
    for (int i = 0; i < count; ++i)
        driveTarget[i] = colour::reductionDrive(steering, amount, scale, gainDb[i]);

    const double asymmetryTarget = steering.asymmetry;
    const double step = colourGlideStep;
    double drive = colourDrive;
    double asymmetry = colourAsymmetry;
    bool cachedOn = biasColourOn;
    double cachedAsymmetry = biasAsymmetry;
    double cachedBias = biasValue;
    bool anyOn = controls.anyColour;
    for (int i = 0; i < count; ++i)
    {
        drive += step * (driveTarget[i] - drive);
        asymmetry += step * (asymmetryTarget - asymmetry);
        const bool on = drive >= ColourStage::minDrive;
        if (on != cachedOn || asymmetry != cachedAsymmetry)
        {
            cachedOn = on;
            cachedAsymmetry = asymmetry;
            cachedBias = colourBias(drive, asymmetry);
        }
        controls.colourOn[i] = on;
        anyOn = anyOn || on;
        controls.saturator[i] = saturatorPoint(drive, asymmetry, cachedBias);
    }
    controls.anyColour = anyOn;
    colourDrive = drive;
    colourAsymmetry = asymmetry;
    biasColourOn = cachedOn;
    biasAsymmetry = cachedAsymmetry;
    biasValue = cachedBias;
}

void CompressorEngine::glideColour(const ColourTargets& targets) noexcept
{
    colourDrive += colourGlideStep * (targets.drive - colourDrive);
    colourAsymmetry += colourGlideStep * (targets.asymmetry - colourAsymmetry);
}

// The asymmetry settles on its target in every mode but OPTO, so the bias is recomputed only when it moves.
double CompressorEngine::saturatorBias(bool colourOn) noexcept
{
    if (colourOn != biasColourOn || colourAsymmetry != biasAsymmetry)
    {
        biasColourOn = colourOn;
        biasAsymmetry = colourAsymmetry;
        biasValue = colourBias(colourDrive, colourAsymmetry);
    }
    return biasValue;
}

// Whether the stages saturate this base sample. A stage below its minimum drive passes the sample untouched;
// it only has to be called once more to clear its filters after it has saturated.
template <bool Colour> bool CompressorEngine::stageSaturates(const SubBlockControls& controls, int i) noexcept
{
    if (!Colour)
        return false;
    const bool on = controls.colourOn[i];
    if (!on && colourStageSaturating)
        (void)colourStage.process(StereoPair{}, controls.saturator[i]);
    colourStageSaturating = on;
    return on;
}

bool CompressorEngine::processSamples(float* const* channels, int numChannels, int start, int count,
                                      const double* gainDb, BlockPeaks& peaks) noexcept
{
    switch (activeFactor)
    {
        case 1:
            return runPath<1>(channels, numChannels, start, count, gainDb, peaks);
        case 2:
            return runPath<2>(channels, numChannels, start, count, gainDb, peaks);
        default:
            return runPath<4>(channels, numChannels, start, count, gainDb, peaks);
    }
}

// Both channels run side by side through the gain, colour and oversampling; for a mono signal the input pass
// fills the second lane with silence.
template <int Factor>
bool CompressorEngine::runPath(float* const* channels, int numChannels, int start, int count,
                               const double* gainDb, BlockPeaks& peaks) noexcept
{
    SubBlockControls controls;
    computeControls<Factor>(gainDb, count, controls, peaks);
    if (numChannels == 0)
        return true;

    float* const samples[2] = {channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr};
    // Left uninitialised: the input pass writes both lanes of the first count entries, and no more are read.
    StereoPair path[controlTickSamples];
    if (numChannels > 1)
        readInput<2>(samples, count, controls, peaks, path);
    else
        readInput<1>(samples, count, controls, peaks, path);
    if (controls.anyColour || colourStageSaturating)
        runPair<Factor, true>(path, count, controls);
    else
        runPair<Factor, false>(path, count, controls);

    return numChannels > 1 ? writeOutput<2>(samples, count, controls, peaks, path)
                           : writeOutput<1>(samples, count, controls, peaks, path);
}

// Lanes is 1 for a mono signal, 2 for both channels side by side, so that a stereo pair shares one pass. A
// mono signal's second lane carries silence: its filters then hold what a silent right channel leaves, ready
// for a later stereo layout.
template <int Lanes>
void CompressorEngine::readInput(const float* const* samples, int count, const SubBlockControls& controls,
                                 BlockPeaks& peaks, StereoPair* path) noexcept
{
    double* const lines[2] = {lookaheadLines[0].data(), lookaheadLines[1].data()};
    const int lineLength = static_cast<int>(lookaheadLines[0].size());
    const int lookahead = activeLookaheadSamples;
    int write = controls.firstLookaheadWrite;
    StereoPair inputPeak{peaks.input[0], peaks.input[1]};

    if (Lanes == 2 && lookahead == 0 && lineLength > 0)
    {
        // Without lookahead the lines only record: whole runs between their wrap points at once.
        for (int done = 0; done < count;)
        {
            const int n = std::min(count - done, lineLength - write);
            frames::read(samples[0] + done, samples[1] + done, n, lines[0] + write, lines[1] + write,
                         path + done, inputPeak);
            done += n;
            write += n;
            if (write >= lineLength)
                write = 0;
        }
        peaks.input[0] = inputPeak[0];
        peaks.input[1] = inputPeak[1];
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        StereoPair x = lanes::finiteOrZero(StereoPair{samples[0][i], Lanes > 1 ? samples[1][i] : 0.0});
        inputPeak = lanes::max(inputPeak, lanes::abs(x));
        if (lineLength > 0)
        {
            int read = write - lookahead;
            if (read < 0)
                read += lineLength;
            for (int c = 0; c < Lanes; ++c)
            {
                lines[c][write] = x[c];
                if (lookahead > 0)
                    x[c] = lines[c][read];
            }
            if (++write >= lineLength)
                write = 0;
        }
        path[i] = x;
    }

    for (int c = 0; c < Lanes; ++c)
        peaks.input[c] = inputPeak[c];
}

template <int Factor, bool Colour>
void CompressorEngine::runPair(StereoPair* path, int count, const SubBlockControls& controls) noexcept
{
    if (Colour && std::all_of(controls.colourOn, controls.colourOn + count, [](bool on) { return on; }))
    {
        runSaturated<Factor>(path, count, controls);
        return;
    }
    if (!Colour)
    {
        if (Factor == 1)
            frames::mixGained(path, controls.gain, controls.mix, controls.makeup, count);
        else
            runClean<Factor>(path, count, controls);
        return;
    }
    for (int i = 0; i < count; ++i)
        path[i] = Factor == 1 ? basePathSample<Colour>(path[i], controls, i)
                              : oversampledPathSample<Factor, Colour>(path[i], controls, i);
}

// An oversampled sub-block without colour: the up-sampling over the whole sub-block, then the ramped gain,
// makeup and mix of each oversampled sample, then the down-sampling and the blend with the aligned base path.
template <int Factor>
void CompressorEngine::runClean(StereoPair* path, int count, const SubBlockControls& controls) noexcept
{
    StereoPair up[controlTickSamples][4];
    oversampler.upBlock(path, up, count);
    StereoPair base[controlTickSamples];
    alignedBasePaths(path, controls, count, base);
    for (int i = 0; i < count; ++i)
    {
        const double mix = controls.mix[i];
        const double makeup = controls.makeup[i];
        for (int k = 0; k < Factor; ++k)
            up[i][k] = wetDry(up[i][k], controls.ramp[i][k] * up[i][k], makeup, mix);
    }
    downsampleAndBlend(up, base, controls, count, path);
}

void CompressorEngine::downsampleAndBlend(const StereoPair (*up)[4], const StereoPair* base,
                                          const SubBlockControls& controls, int count,
                                          StereoPair* path) noexcept
{
    StereoPair oversampled[controlTickSamples];
    oversampler.downBlock(up, oversampled, count);
    for (int i = 0; i < count; ++i)
        path[i] = blendPaths(base[i], oversampled[i], controls.blend[i]);
}

template <int Lanes>
bool CompressorEngine::writeOutput(float* const* samples, int count, const SubBlockControls& controls,
                                   BlockPeaks& peaks, const StereoPair* path) noexcept
{
    StereoPair outputPeak{peaks.output[0], peaks.output[1]};
    bool finite = true;

    // A stereo sub-block nearly always lies within the limit throughout; from a frame that does not, the
    // loop below takes over.
    int first = 0;
    if (Lanes == 2 && frames::write(path, controls.fade, controls.ducking ? controls.duck : nullptr, count,
                                    outputLimit, samples[0], samples[1], outputPeak, first))
    {
        peaks.output[0] = outputPeak[0];
        peaks.output[1] = outputPeak[1];
        return true;
    }

    for (int i = first; i < count; ++i)
    {
        StereoPair out = path[i] * controls.fade[i];
        if (controls.ducking)
            out = out * controls.duck[i];
        // Nearly always within the limit; only beyond it does each lane need its own test and limit.
        if (!lanes::allWithin(out, outputLimit))
        {
            for (int c = 0; c < Lanes; ++c)
            {
                finite = finite && std::isfinite(out[c]);
                out[c] = std::clamp(out[c], -outputLimit, outputLimit);
            }
        }
        for (int c = 0; c < Lanes; ++c)
            samples[c][i] = static_cast<float>(out[c]);
        outputPeak = lanes::max(outputPeak, lanes::abs(out));
    }

    for (int c = 0; c < Lanes; ++c)
        peaks.output[c] = outputPeak[c];
    return finite;
}

template <bool Colour>
StereoPair CompressorEngine::basePathSample(StereoPair x, const SubBlockControls& controls, int i) noexcept
{
    const StereoPair y = x * controls.gain[i];
    const StereoPair wet =
        stageSaturates<Colour>(controls, i) ? colourStage.saturate(y, controls.saturator[i]) : y;
    return wetDry(x, wet, controls.makeup[i], controls.mix[i]);
}

template <int Factor, bool Colour>
StereoPair CompressorEngine::oversampledPathSample(StereoPair x, const SubBlockControls& controls,
                                                   int i) noexcept
{
    const StereoPair base = alignedBasePath(x, controls, i);
    const double mix = controls.mix[i];
    const double makeup = controls.makeup[i];

    // Sized for the largest factor: the oversampler's own branches on its factor write up to four.
    StereoPair up[4];
    oversampler.up(x, up);
    if (stageSaturates<Colour>(controls, i))
    {
        for (int k = 0; k < Factor; ++k)
        {
            const StereoPair wet = colourStage.saturate(controls.ramp[i][k] * up[k], controls.saturator[i]);
            up[k] = wetDry(up[k], wet, makeup, mix);
        }
    }
    else
    {
        for (int k = 0; k < Factor; ++k)
            up[k] = wetDry(up[k], controls.ramp[i][k] * up[k], makeup, mix);
    }
    const StereoPair oversampled = oversampler.down(up);
    return blendPaths(base, oversampled, controls.blend[i]);
}

// alignedBasePath for a whole sub-block, with the same results; the ring held in a local copy, which the
// samples written cannot alias.
void CompressorEngine::alignedBasePaths(const StereoPair* x, const SubBlockControls& controls, int count,
                                        StereoPair* base) noexcept
{
    StereoPair ring[GainAlignment::ringSize];
    std::copy(std::begin(dryAlign), std::end(dryAlign), ring);
    const int latency = gainAlignment.latencySamples();
    for (int i = 0; i < count; ++i)
    {
        const int slot = GainAlignment::wrap(controls.firstHistoryIndex + i);
        ring[slot] = x[i];
        const StereoPair aligned = ring[GainAlignment::wrap(slot - latency)];
        base[i] = wetDry(aligned, aligned * controls.gainLatent[i], controls.makeup[i], controls.mix[i]);
    }
    std::copy(std::begin(ring), std::end(ring), dryAlign);
}

// The base-rate path delayed by the oversampled path's latency, for the blend between the two.
StereoPair CompressorEngine::alignedBasePath(StereoPair x, const SubBlockControls& controls, int i) noexcept
{
    const int slot = GainAlignment::wrap(controls.firstHistoryIndex + i);
    dryAlign[slot] = x;
    const StereoPair aligned = dryAlign[GainAlignment::wrap(slot - gainAlignment.latencySamples())];
    return wetDry(aligned, aligned * controls.gainLatent[i], controls.makeup[i], controls.mix[i]);
}

// A sub-block throughout which the colour stage saturates. Only the filters around the saturator recur from
// sample to sample, not its tanh; so the up-sampling, gain and emphasis run first over the whole sub-block,
// then one tanh over all of it in the widest vector unit, then de-emphasis, DC blocker, mix and
// down-sampling.
template <int Factor>
void CompressorEngine::runSaturated(StereoPair* path, int count, const SubBlockControls& controls) noexcept
{
    // Sized for the largest factor: the oversampler's own branches on its factor write up to four.
    StereoPair up[controlTickSamples][4];
    constexpr auto perSample = static_cast<std::size_t>(Factor);
    StereoPair gained[controlTickSamples][perSample];
    StereoPair argument[controlTickSamples][perSample];
    if (Factor > 1)
        oversampler.upBlock(path, up, count);
    for (int i = 0; i < count; ++i)
    {
        const SaturatorPoint& point = controls.saturator[i];
        if (Factor == 1)
            gained[i][0] = path[i] * controls.gain[i];
        for (int k = 0; k < Factor; ++k)
        {
            if (Factor > 1)
                gained[i][k] = controls.ramp[i][k] * up[i][k];
            argument[i][k] = colourStage.emphasise(gained[i][k]) * point.drive + point.bias;
        }
    }

    StereoPair shaped[controlTickSamples][perSample];
    // A pair is two doubles side by side, so the rows read as one array of samples.
    blockmath::tanh(reinterpret_cast<const double*>(&argument[0][0]),
                    reinterpret_cast<double*>(&shaped[0][0]), count * Factor * 2);

    StereoPair base[controlTickSamples];
    if (Factor > 1)
        alignedBasePaths(path, controls, count, base);
    for (int i = 0; i < count; ++i)
    {
        const SaturatorPoint& point = controls.saturator[i];
        const double mix = controls.mix[i];
        const double makeup = controls.makeup[i];
        if (Factor == 1)
        {
            const StereoPair wet = colourStage.finish(gained[i][0], shaped[i][0], point);
            path[i] = wetDry(path[i], wet, makeup, mix);
            continue;
        }
        for (int k = 0; k < Factor; ++k)
        {
            const StereoPair wet = colourStage.finish(gained[i][k], shaped[i][k], point);
            up[i][k] = wetDry(up[i][k], wet, makeup, mix);
        }
    }
    if (Factor > 1)
        downsampleAndBlend(up, base, controls, count, path);
    colourStageSaturating = true;
}

void CompressorEngine::repairSubBlock(float* const* channels, int numChannels, int start, int count) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = start; i < start + count; ++i)
            if (!std::isfinite(channels[c][i]))
                channels[c][i] = 0.0f;
}

BlockReport CompressorEngine::makeReport(const BlockPeaks& peaks) const noexcept
{
    const int second = peaks.channelCount >= 2 ? 1 : 0;
    // All the block's levels in one conversion: a host calling with small blocks pays it on every call.
    double levels[meterCount] = {std::max(peaks.input[0], peaks.input[1]),
                                 std::max(peaks.output[0], peaks.output[1]),
                                 peaks.input[0],
                                 peaks.input[second],
                                 peaks.output[0],
                                 peaks.output[second],
                                 peaks.key,
                                 peaks.key};
    for (double& level : levels)
        level = std::min(level, std::numeric_limits<double>::max());
    double levelsDb[meterCount];
    blockmath::gainToDb(levels, levelsDb, meterCount, meterFloor, meterFloorDb);

    BlockReport report;
    report.inputPeakDb = static_cast<float>(levelsDb[0]);
    report.outputPeakDb = static_cast<float>(levelsDb[1]);
    report.gainReductionDb = (activeSettings.bypass && mixAmount.value() <= 0.0)
                                 ? 0.0f
                                 : static_cast<float>(std::max(0.0, -peaks.minGainDb));
    report.channelInputPeakDb[0] = static_cast<float>(levelsDb[2]);
    report.channelInputPeakDb[1] = static_cast<float>(levelsDb[3]);
    report.channelOutputPeakDb[0] = static_cast<float>(levelsDb[4]);
    report.channelOutputPeakDb[1] = static_cast<float>(levelsDb[5]);
    report.keyPeakDb = static_cast<float>(levelsDb[6]);
    report.duckPhase = static_cast<float>(ducker.cyclePhase());
    report.duckSynced = ducker.isSynced();
    report.duckActive = ducker.isActive();
    return report;
}

} // namespace mirl
