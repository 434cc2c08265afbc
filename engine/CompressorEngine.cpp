#include "CompressorEngine.h"

#include "FastMath.h"
#include "FloatMode.h"
#include "ModeCurves.h"

#include <algorithm>
#include <cmath>

namespace mirl
{

namespace
{
constexpr double ln10Over20 = 2.302585092994046 / 20.0;
constexpr double maxLookaheadMs = 20.0;
constexpr double maxHoldMs = 500.0;
constexpr double rangeUnlimitedDb = 59.95;
constexpr double keyCeilingDb = 24.0;
constexpr double keyFloorDb = -120.0;
constexpr int rangeBisectionSteps = 44;
constexpr double referenceDriveLevel = 0.1259; // -18 dBFS
constexpr double minDriveScale = 0.25;
constexpr double maxDriveScale = 8.0;
constexpr double smootherSnap = 1e-6;
constexpr double thresholdSnapDb = 0.001;
constexpr double pathFadeSilent = 0.001;
constexpr double outputLimit = 3.0e38;
constexpr double meterFloor = 1e-5;
constexpr int ringMask = 7;
constexpr double minColour = 0.002;

[[nodiscard]] double dbToGain(double db) noexcept
{
    return std::exp(db * ln10Over20);
}

[[nodiscard]] float meterDb(double value) noexcept
{
    return static_cast<float>(20.0 * std::log10(std::max(meterFloor, value)));
}

[[nodiscard]] double onePole(double seconds, double rate) noexcept
{
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

// Clamps like std::clamp but lets a NaN land on the lower bound, so it cannot reach an integer conversion.
[[nodiscard]] double clampOrLow(double value, double lo, double hi) noexcept
{
    return value > lo ? std::min(value, hi) : lo;
}

[[nodiscard]] int factorFor(int oversampling) noexcept
{
    return oversampling >= 4 ? 4 : (oversampling >= 2 ? 2 : 1);
}

void smooth(double& value, double target, double coef) noexcept
{
    value += coef * (target - value);
    if (std::abs(target - value) <= smootherSnap)
        value = target;
}
} // namespace

struct CompressorEngine::BlockPeaks
{
    int channelCount = 0;
    double input[2] = {0.0, 0.0};
    double output[2] = {0.0, 0.0};
    double key = 0.0;
    double minGainDb = 0.0;
};

CompressorEngine::CompressorEngine() = default;

void CompressorEngine::prepare(const ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    const auto lookaheadLength = static_cast<std::size_t>(std::lround(0.02 * sampleRate) + 2);
    for (auto& line : lookaheadLines)
        line.assign(lookaheadLength, 0.0);

    const auto holdLength =
        static_cast<std::size_t>(std::lround(0.5 * sampleRate) + std::lround(0.02 * sampleRate) + 4);
    holdValues.assign(holdLength, 0.0);
    holdStamps.assign(holdLength, 0);

    keyDetector.prepare(sampleRate);
    keyHistoryInterval = static_cast<std::int32_t>(std::max(1L, std::lround(0.01 * sampleRate)));
    ducker.prepare(sampleRate);

    cleanModel.prepare(sampleRate);
    busModel.prepare(sampleRate);
    fetModel.prepare(sampleRate);
    optoModel.prepare(sampleRate);
    variMuModel.prepare(sampleRate);

    oversampler.setCoefficients(sampleRate);

    coef20ms = onePole(0.02, sampleRate);
    coef10ms = onePole(0.01, sampleRate);
    coef1_5ms = onePole(0.0015, sampleRate);
    coef1ms = onePole(0.001, sampleRate);
    thresholdGlideCoef = onePole(0.02, sampleRate / controlTickSamples);

    activeFactor = 0;
    applySettings(true);
    reset();
}

void CompressorEngine::reset() noexcept
{
    keyDetector.reset();
    keyHistoryPeak = 0.0;
    keyHistoryCount = 0;

    cleanModel.reset();
    busModel.reset();
    fetModel.reset();
    optoModel.reset();
    variMuModel.reset();

    if (activeFactor != 0 && pathSwitchPending())
        switchAudioPath(pendingFactor, pendingLookaheadSamples);

    oversampler.clear();
    colourStage.clear();
    std::fill(std::begin(dryAlign), std::end(dryAlign), StereoPair{});
    for (auto& line : lookaheadLines)
        std::fill(line.begin(), line.end(), 0.0);
    lookaheadWrite = 0;
    std::fill(std::begin(gainHistory), std::end(gainHistory), 1.0);
    previousGain = 1.0;
    historyIndex = 0;
    currentGain = 1.0;

    makeupGain = makeupGainTarget;
    mixAmount = mixAmountTarget;
    pathBlend = pathBlendTarget;
    pathFade = pathFadeTarget = 1.0;

    holdHead = holdCount = 0;
    holdClock = 0;

    const auto targets = colourTargets(modelIndex, activeSettings.colour, 0.0, driveScale);
    colourDrive = targets.drive;
    colourAsymmetry = targets.asymmetry;

    samplesToTick = controlTickSamples;

    ducker.reset();
    transportValid = false;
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

EnvelopeModel& CompressorEngine::modelFor(int index) noexcept
{
    switch (index)
    {
        case 1:
            return busModel;
        case 2:
            return fetModel;
        case 3:
            return optoModel;
        case 4:
            return variMuModel;
        default:
            return cleanModel;
    }
}

bool CompressorEngine::pathSwitchPending() const noexcept
{
    return pendingFactor != activeFactor || pendingLookaheadSamples != activeLookaheadSamples;
}

void CompressorEngine::applySettings(bool initial) noexcept
{
    activeSettings = pendingSettings;
    settingsDirty = false;
    if (activeSettings.mode < 0 || activeSettings.mode > 4)
        activeSettings.mode = 0;
    const auto& s = activeSettings;

    if (initial)
        smoothedThresholdDb = s.thresholdDb;

    if (s.mode != modelIndex)
    {
        // The reduction in progress carries over into the new mode instead of jumping to 0 dB.
        const Handover handover = currentModel().exportState();
        modelIndex = s.mode;
        configureModel();
        if (!initial)
            currentModel().importState(handover);
    }

    const int factor = factorFor(s.oversampling);
    const int lookahead =
        static_cast<int>(std::lround(clampOrLow(s.lookaheadMs, 0.0, maxLookaheadMs) * 0.001 * sampleRate));
    if (!initial && activeFactor != 0)
    {
        pendingFactor = factor;
        pendingLookaheadSamples = std::min(lookahead, lookaheadCapacity());
        pathFadeTarget = pathSwitchPending() ? 0.0 : 1.0;
    }
    else
    {
        switchAudioPath(factor, lookahead);
        pathFade = pathFadeTarget = 1.0;
    }

    keyDetector.setHighPass(s.scHpfHz);
    keyDetector.setDetection(modelIndex == 0 && s.rmsDetector,
                             modelIndex == 1 || modelIndex == 3 || modelIndex == 4);

    const double emphasisDb = colourEmphasisDb(modelIndex);
    colourStage.setEmphasis(emphasisDb);

    mixAmountTarget = s.bypass ? 0.0 : clampOrLow(s.mix, 0.0, 1.0);
    pathBlendTarget = (activeFactor == 1 || (modelIndex != 0 && !s.bypass)) ? 1.0 : 0.0;
    ducker.setParams(s.duck && !s.bypass, s.duckRate, s.duckShape, s.duckDepth, s.duckLength, initial);

    configureModel();

    if (initial)
    {
        makeupGain = makeupGainTarget;
        mixAmount = mixAmountTarget;
        pathBlend = pathBlendTarget;
    }
}

void CompressorEngine::configureModel() noexcept
{
    const auto& s = activeSettings;
    auto& model = currentModel();
    model.configure(
        ModelParams{smoothedThresholdDb, s.ratio, s.kneeDb, s.attackMs, s.releaseMs, s.autoRelease});

    // The further the effective threshold lies below -18 dBFS, the harder the colour stage is driven.
    const auto curve =
        modes::effectiveCurve(static_cast<Mode>(modelIndex), smoothedThresholdDb, s.ratio, s.kneeDb);
    driveScale = std::clamp(referenceDriveLevel / dbToGain(curve.thresholdDb), minDriveScale, maxDriveScale);

    holdSamples =
        static_cast<std::int32_t>(std::lround(clampOrLow(s.holdMs, 0.0, maxHoldMs) * 0.001 * sampleRate));

    // The range caps the key level at the point where the static reduction reaches it, leaving the model
    // itself untouched.
    rangeLevelDb = keyCeilingDb;
    if (s.rangeDb < rangeUnlimitedDb && -model.staticGainDb(keyCeilingDb) > s.rangeDb)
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
    makeupGainTarget = dbToGain(makeupDb);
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

    const int k = factorFor(factor);
    if (oversampler.getFactor() != k)
    {
        oversampler.setFactor(k);
        oversampler.clear();
    }
    colourStage.setPathRate(sampleRate * factor);

    pathLatencySamples = k == 1 ? 0 : oversampler.latency();
    const double gainDelay = oversampler.gainDelay();
    gainDelayWhole = static_cast<std::int32_t>(gainDelay);
    gainDelayFraction = gainDelay - gainDelayWhole;

    oversampler.clear();
    colourStage.clear();
    std::fill(std::begin(dryAlign), std::end(dryAlign), StereoPair{});
    std::fill(std::begin(gainHistory), std::end(gainHistory), currentGain);
    previousGain = currentGain;
    historyIndex = 0;

    pathBlend = pathBlendTarget =
        (activeFactor == 1 || (modelIndex != 0 && !activeSettings.bypass)) ? 1.0 : 0.0;
}

void CompressorEngine::beginTick() noexcept
{
    if (settingsDirty)
    {
        settingsDirty = false;
        applySettings(false);
    }

    duckActive = ducker.isActive();

    if (pathSwitchPending() && pathFade <= pathFadeSilent)
    {
        switchAudioPath(pendingFactor, pendingLookaheadSamples);
        pathFadeTarget = 1.0;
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

BlockReport CompressorEngine::process(float* const* channels, int numChannels, int numSamples,
                                      const float* const* sidechain, int numSidechainChannels) noexcept
{
    const ScopedFlushToZero flushToZero;

    BlockPeaks peaks;
    peaks.channelCount = std::clamp(numChannels, 0, 2);
    if (numSamples <= 0)
        return makeReport(peaks);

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

    currentModel().process(levelDb, gainDb, count);
    const bool gainFinite = std::isfinite(gainDb[count - 1]);
    const bool outputFinite = processSamples(channels, numChannels, start, count, gainDb, peaks);

    if (!duckActive)
        ducker.skip(count);

    samplesToTick -= count;
    if (samplesToTick <= 0)
        samplesToTick = controlTickSamples;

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

void CompressorEngine::applyHoldAndRange(double* levelDb, int count) noexcept
{
    // A sliding maximum over the lookahead and hold window: reduction starts before a peak reaches the
    // delayed audio and is held after it has passed.
    const int window = activeLookaheadSamples + holdSamples;
    const int capacity = static_cast<int>(holdValues.size());
    if (window <= 0)
    {
        holdCount = 0;
        holdClock += count;
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            if (capacity > 0)
                levelDb[i] = slidingMaximum(levelDb[i], window, capacity);
            ++holdClock;
        }
    }
    for (int i = 0; i < count; ++i)
        levelDb[i] = std::min(levelDb[i], rangeLevelDb);
}

// Monotonic queue of the levels of the last window + 1 samples; its head is their maximum.
double CompressorEngine::slidingMaximum(double level, int window, int capacity) noexcept
{
    const auto wrap = [capacity](int index) { return index >= capacity ? index - capacity : index; };
    double* const values = holdValues.data();
    std::int64_t* const stamps = holdStamps.data();

    while (holdCount > 0 && level >= values[wrap(holdHead + holdCount - 1)])
        --holdCount;
    if (holdCount == capacity)
    {
        holdHead = wrap(holdHead + 1);
        holdCount = capacity - 1;
    }
    const int slot = wrap(holdHead + holdCount);
    values[slot] = level;
    stamps[slot] = holdClock;
    ++holdCount;
    while (stamps[holdHead] < holdClock - window)
    {
        holdHead = wrap(holdHead + 1);
        --holdCount;
    }
    return values[holdHead];
}

CompressorEngine::ControlPlan CompressorEngine::planControls() const noexcept
{
    ControlPlan plan;
    plan.smoothing = !(pathFade == pathFadeTarget && pathBlend == pathBlendTarget &&
                       mixAmount == mixAmountTarget && makeupGain == makeupGainTarget);
    // Only FET, OPTO and VARI-MU steer the saturator by the reduction of the moment; otherwise the targets
    // hold for the whole tick and, once the smoothed pair has reached them, updating it changes nothing.
    plan.colourVaries = modelIndex >= 2 && modelIndex <= 4 && activeSettings.colour >= minColour;
    if (!plan.colourVaries)
        plan.fixedColour = colourTargets(modelIndex, activeSettings.colour, 0.0, driveScale);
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
    controls.firstHistoryIndex = historyIndex;
    controls.firstLookaheadWrite = lookaheadWrite;
    controls.ducking = duckActive;

    computeGains<Factor>(gainDb, count, controls, peaks);
    computeMixControls(plan.smoothing, count, controls);
    computeColourControls(plan, gainDb, count, controls);
    if (duckActive)
        for (int i = 0; i < count; ++i)
            controls.duck[i] = ducker.next();

    const int lineLength = static_cast<int>(lookaheadLines[0].size());
    lookaheadWrite = lineLength > 0 ? (lookaheadWrite + count) % lineLength : 0;
}

template <int Factor>
void CompressorEngine::computeGains(const double* gainDb, int count, SubBlockControls& controls,
                                    BlockPeaks& peaks) noexcept
{
    int i = 0;
    // At the base rate, two gains at a time side by side in the lanes of one exp, each lane what exp gives it
    // alone. The oversampled paths keep one loop, which leaves the compiler room to inline their filters.
    if (Factor == 1)
    {
        for (; i + 1 < count; i += 2)
        {
            const StereoPair gains = fastmath::dbToGain(StereoPair{gainDb[i], gainDb[i + 1]});
            controls.gain[i] = gains[0];
            controls.gain[i + 1] = gains[1];
            peaks.minGainDb = std::min({peaks.minGainDb, gainDb[i], gainDb[i + 1]});
        }
    }
    for (; i < count; ++i)
    {
        peaks.minGainDb = std::min(peaks.minGainDb, gainDb[i]);
        const double gain = fastmath::dbToGain(gainDb[i]);
        controls.gain[i] = gain;
        if (Factor > 1)
            delayGain<Factor>(gain, controls, i);
    }
    if (count > 0)
        currentGain = controls.gain[count - 1];
}

// The oversampled path meets the gain after the filters' fractional delay, the aligned base-rate path after
// their whole-sample latency; across the oversampled samples the gain ramps instead of stepping once per base
// sample. The base rate needs neither delay, so it leaves the history alone: it is refilled whenever the path
// changes.
template <int Factor>
void CompressorEngine::delayGain(double gain, SubBlockControls& controls, int i) noexcept
{
    gainHistory[historyIndex] = gain;
    const double d0 = gainHistory[(historyIndex - gainDelayWhole) & ringMask];
    const double d1 = gainHistory[(historyIndex - gainDelayWhole - 1) & ringMask];
    const double gainDelayed = d0 + (d1 - d0) * gainDelayFraction;
    controls.gainLatent[i] = gainHistory[(historyIndex - pathLatencySamples) & ringMask];
    for (int k = 0; k < Factor; ++k)
        controls.ramp[i][k] = previousGain + (k + 1) * (gainDelayed - previousGain) / Factor;
    previousGain = gainDelayed;
    historyIndex = (historyIndex + 1) & ringMask;
}

void CompressorEngine::computeMixControls(bool smoothing, int count, SubBlockControls& controls) noexcept
{
    if (!smoothing)
    {
        // Whole rows, whatever the count: a length known at compile time lets the fill unroll.
        std::fill(std::begin(controls.fade), std::end(controls.fade), pathFade);
        std::fill(std::begin(controls.blend), std::end(controls.blend), pathBlend);
        std::fill(std::begin(controls.mix), std::end(controls.mix), mixAmount);
        std::fill(std::begin(controls.makeup), std::end(controls.makeup), makeupGain);
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        smooth(pathFade, pathFadeTarget, coef1ms);
        smooth(pathBlend, pathBlendTarget, coef1_5ms);
        smooth(mixAmount, mixAmountTarget, coef20ms);
        smooth(makeupGain, makeupGainTarget, coef20ms);
        controls.fade[i] = pathFade;
        controls.blend[i] = pathBlend;
        controls.mix[i] = mixAmount;
        controls.makeup[i] = makeupGain;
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
    for (int i = 0; i < count; ++i)
    {
        const auto targets = plan.colourVaries
                                 ? colourTargets(modelIndex, activeSettings.colour, gainDb[i], driveScale)
                                 : plan.fixedColour;
        colourDrive += coef10ms * (targets.drive - colourDrive);
        colourAsymmetry += coef10ms * (targets.asymmetry - colourAsymmetry);
        controls.colourOn[i] = colourDrive >= ColourStage::minDrive;
        controls.anyColour = controls.anyColour || controls.colourOn[i];
        controls.saturator[i] =
            saturatorPoint(colourDrive, colourAsymmetry, saturatorBias(controls.colourOn[i]));
    }
}

// atanh is costly and the asymmetry settles on its target, so the bias is recomputed only when it moves.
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

// Lanes is 1 for a mono signal, 2 for both channels side by side, so that a stereo pair shares one pass.
template <int Lanes>
void CompressorEngine::readInput(const float* const* samples, int count, const SubBlockControls& controls,
                                 BlockPeaks& peaks, StereoPair* path) noexcept
{
    double* const lines[2] = {lookaheadLines[0].data(), lookaheadLines[1].data()};
    const int lineLength = static_cast<int>(lookaheadLines[0].size());
    const int lookahead = activeLookaheadSamples;
    int write = controls.firstLookaheadWrite;
    double inputPeak[2] = {peaks.input[0], peaks.input[1]};

    for (int i = 0; i < count; ++i)
    {
        int read = write - lookahead;
        if (read < 0)
            read += lineLength;
        // A mono signal's second lane carries silence: its filters then hold what a silent right channel
        // leaves, ready for a later stereo layout.
        StereoPair frame{};
        for (int c = 0; c < Lanes; ++c)
        {
            double x = samples[c][i];
            if (!std::isfinite(x))
                x = 0.0;
            inputPeak[c] = std::max(inputPeak[c], std::abs(x));

            if (lineLength > 0)
            {
                lines[c][write] = x;
                if (lookahead > 0)
                    x = lines[c][read];
            }
            frame[c] = x;
        }
        path[i] = frame;
        if (lineLength > 0 && ++write >= lineLength)
            write = 0;
    }

    for (int c = 0; c < Lanes; ++c)
        peaks.input[c] = inputPeak[c];
}

template <int Factor, bool Colour>
void CompressorEngine::runPair(StereoPair* path, int count, const SubBlockControls& controls) noexcept
{
    for (int i = 0; i < count; ++i)
        path[i] = Factor == 1 ? basePathSample<Colour>(path[i], controls, i)
                              : oversampledPathSample<Factor, Colour>(path[i], controls, i);
}

template <int Lanes>
bool CompressorEngine::writeOutput(float* const* samples, int count, const SubBlockControls& controls,
                                   BlockPeaks& peaks, const StereoPair* path) noexcept
{
    double outputPeak[2] = {peaks.output[0], peaks.output[1]};
    bool finite = true;

    for (int i = 0; i < count; ++i)
    {
        for (int c = 0; c < Lanes; ++c)
        {
            double out = path[i][c] * controls.fade[i];
            if (controls.ducking)
                out *= controls.duck[i];

            if (!std::isfinite(out))
                finite = false;
            const double limited = std::clamp(out, -outputLimit, outputLimit);
            samples[c][i] = static_cast<float>(limited);
            outputPeak[c] = std::max(outputPeak[c], std::abs(limited));
        }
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
    return x + controls.mix[i] * (wet * controls.makeup[i] - x);
}

template <int Factor, bool Colour>
StereoPair CompressorEngine::oversampledPathSample(StereoPair x, const SubBlockControls& controls,
                                                   int i) noexcept
{
    const int slot = (controls.firstHistoryIndex + i) & ringMask;
    dryAlign[slot] = x;
    const StereoPair aligned = dryAlign[(slot - pathLatencySamples) & ringMask];
    const double mix = controls.mix[i];
    const double makeup = controls.makeup[i];
    const StereoPair base = aligned + mix * (aligned * controls.gainLatent[i] * makeup - aligned);

    // Sized for the largest factor: the oversampler's own branches on its factor write up to four.
    StereoPair up[4];
    oversampler.up(x, up);
    if (stageSaturates<Colour>(controls, i))
    {
        for (int k = 0; k < Factor; ++k)
        {
            const StereoPair wet = colourStage.saturate(controls.ramp[i][k] * up[k], controls.saturator[i]);
            up[k] += mix * (wet * makeup - up[k]);
        }
    }
    else
    {
        for (int k = 0; k < Factor; ++k)
            up[k] += mix * (controls.ramp[i][k] * up[k] * makeup - up[k]);
    }
    const StereoPair oversampled = oversampler.down(up);
    return base + (oversampled - base) * controls.blend[i];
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
    BlockReport report;
    const int second = peaks.channelCount >= 2 ? 1 : 0;
    report.inputPeakDb = meterDb(std::max(peaks.input[0], peaks.input[1]));
    report.outputPeakDb = meterDb(std::max(peaks.output[0], peaks.output[1]));
    report.gainReductionDb = (activeSettings.bypass && mixAmount <= 0.0)
                                 ? 0.0f
                                 : static_cast<float>(std::max(0.0, -peaks.minGainDb));
    report.channelInputPeakDb[0] = meterDb(peaks.input[0]);
    report.channelInputPeakDb[1] = meterDb(peaks.input[second]);
    report.channelOutputPeakDb[0] = meterDb(peaks.output[0]);
    report.channelOutputPeakDb[1] = meterDb(peaks.output[second]);
    report.keyPeakDb = meterDb(peaks.key);
    report.duckPhase = static_cast<float>(ducker.cyclePhase());
    report.duckSynced = ducker.isSynced();
    report.duckActive = ducker.isActive();
    return report;
}

} // namespace mirl
