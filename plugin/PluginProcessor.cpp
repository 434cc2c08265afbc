#include "PluginProcessor.h"
#include "EditorSnapshot.h"
#include "PanelReadoutTap.h"
#include "PluginEditor.h"

#include "ModeCurves.h"
#include "NumberText.h"
#include "Oversampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace
{
constexpr int latchTimerHz = 20;
constexpr int stableTicksToLatch = 6;
constexpr float lookaheadMoveTolerance = 0.0001f;
constexpr int currentStateVersion = 3;

constexpr int modeParameter = mirl::params::indexOf("mode");
constexpr int releaseParameter = mirl::params::indexOf("release");
constexpr int autoReleaseParameter = mirl::params::indexOf("autorelease");
constexpr int qualityParameter = mirl::params::indexOf("oversampling");
constexpr int lookaheadParameter = mirl::params::indexOf("lookahead");

bool isMonoOrStereo(const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

// The oversampling factor a quality index asks for; the reserved index runs as 4x.
int factorForQuality(int qualityIndex)
{
    return qualityIndex < 1 ? 1 : (qualityIndex == 1 ? 2 : 4);
}

// The state's element for a parameter, appended (without a value) when the state has none.
juce::ValueTree parameterElement(juce::ValueTree& tree, const juce::String& id)
{
    auto child = tree.getChildWithProperty("id", id);
    if (!child.isValid())
    {
        child = juce::ValueTree("PARAM");
        child.setProperty("id", id, nullptr);
        tree.appendChild(child, nullptr);
    }
    return child;
}

void forceParameterToZero(juce::ValueTree& tree, const juce::String& id)
{
    parameterElement(tree, id).setProperty("value", 0.0, nullptr);
}

// Older states predate features whose defaults would change how a saved project sounds.
void migrate(juce::ValueTree& tree, int version)
{
    if (version <= 1)
        for (const char* id : {"mode", "oversampling", "colour", "duck"})
            forceParameterToZero(tree, id);
    else if (version == 2)
        forceParameterToZero(tree, "duck");
}

// A damaged document can name an attribute twice. The framework reads the first and saves the last, so a
// restore and the next save would disagree: only the first is kept.
void keepFirstOfRepeatedProperties(juce::ValueTree& tree)
{
    juce::NamedValueSet firsts;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto name = tree.getPropertyName(i); !firsts.contains(name))
            firsts.set(name, tree[name]);
    if (firsts.size() == tree.getNumProperties())
        return;
    tree.removeAllProperties(nullptr);
    for (const auto& property : firsts)
        tree.setProperty(property.name, property.value, nullptr);
}

// The framework's binary XML blob is a magic number, the length of the text, then the text. One shorter
// than its own header says was cut off (a partly written project file); what is left is not used.
bool isWholeXmlBlob(const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (data == nullptr || sizeInBytes < headerBytes)
        return false;
    const auto declaredText = juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    return declaredText <= (juce::uint32)(sizeInBytes - headerBytes);
}

// A damaged state can hold names the framework reads but cannot write back readably (stray bytes in an
// element name): a document damaged that far is not trusted with any setting.
bool savesReadably(const juce::ValueTree& tree)
{
    const auto xml = tree.createXml();
    return xml != nullptr &&
           juce::parseXML(xml->toString(juce::XmlElement::TextFormat().singleLine())) != nullptr;
}

// A stored value as the parameter would hold it: a non-finite one (or none) gives the default, one
// outside the range is clamped, and any value comes back on the parameter's own steps.
float restoredValue(const juce::RangedAudioParameter& parameter, const juce::var& stored)
{
    const auto& range = parameter.getNormalisableRange();
    const double value = stored.isVoid()     ? std::numeric_limits<double>::quiet_NaN()
                         : stored.isString() ? mirl::numberFromText(stored.toString())
                                             : (double)stored;
    if (!std::isfinite(value))
        return parameter.convertFrom0to1(parameter.getDefaultValue());
    const auto clamped = (float)juce::jlimit((double)range.start, (double)range.end, value);
    return parameter.convertFrom0to1(parameter.convertTo0to1(clamped));
}
} // namespace

MirlProcessor::Telemetry::Telemetry() noexcept
{
    for (int i = 0; i < numMeters; ++i)
        meterPeaksDb[(size_t)i].store(meterResetDb[i]);
}

juce::AudioProcessor::BusesProperties MirlProcessor::busLayout()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true)
        .withInput("Sidechain", juce::AudioChannelSet::stereo(), true);
}

MirlProcessor::MirlProcessor()
    : juce::AudioProcessor(busLayout()),
      valueTreeState(*this, nullptr, "STATE", mirl::params::createLayout()), refs(valueTreeState),
      bypassParameter(valueTreeState.getParameter("bypass"))
{
    for (auto* parameter : getParameters())
        if (auto* onOff = dynamic_cast<mirl::params::OnOff*>(parameter))
            onOffParameters.push_back(onOff);
    qualityLatch = factorForQuality(mirl::params::rounded(refs[qualityParameter]));
    pendingLookahead = mirl::params::load(refs[lookaheadParameter]);
    lookaheadLatch = pendingLookahead;
    // Reported from the start, so that the timer only ever reports a change.
    setLatencySamples(latencyFor(mirl::params::rounded(refs[qualityParameter]), pendingLookahead));
    startTimerHz(latchTimerHz);
}

MirlProcessor::~MirlProcessor()
{
    stopTimer();
}

bool MirlProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const auto mainOut = layout.outputBuses.isEmpty() ? juce::AudioChannelSet() : layout.outputBuses[0];
    const auto mainIn = layout.inputBuses.isEmpty() ? juce::AudioChannelSet() : layout.inputBuses[0];
    if (!isMonoOrStereo(mainOut) || mainIn != mainOut)
        return false;
    if (layout.inputBuses.size() > 1)
    {
        const auto& sidechain = layout.inputBuses[1];
        if (sidechain.size() > 0 && !isMonoOrStereo(sidechain))
            return false;
    }
    return true;
}

double MirlProcessor::getTailLengthSeconds() const
{
    // Slow modes and the programme-dependent release can hang on to reduction for many release times.
    const auto mode = mirl::modeFromIndex(mirl::params::rounded(refs[modeParameter]));
    const bool slowRelease =
        mirl::params::isOn(refs[autoReleaseParameter]) || mirl::modes::row(mode).longTail;
    const double releaseMultiple = slowRelease ? 40.0 : 5.0;
    const double tail = mirl::params::load(refs[releaseParameter]) * 0.001 * releaseMultiple + 1.0;
    return juce::jlimit(1.0, 30.0, tail);
}

juce::AudioProcessorEditor* MirlProcessor::createEditor()
{
    return new MirlEditor(*this);
}

bool MirlProcessor::sidechainConnected() const
{
    const auto* sidechain = getBusCount(true) > 1 ? getBus(true, 1) : nullptr;
    return sidechain != nullptr && sidechain->getCurrentLayout().size() > 0;
}

mirl::Settings MirlProcessor::snapshotSettings(int oversamplingFactor, float lookaheadMs,
                                               bool sidechainAvailable) const
{
    return mirl::params::snapshot(refs, {oversamplingFactor, lookaheadMs, sidechainAvailable});
}

void MirlProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    const juce::ScopedLock latching(latchLock);
    hostSampleRate.exchange(sampleRate);
    qualityLatch.exchange(factorForQuality(mirl::params::rounded(refs[qualityParameter])));
    lookaheadLatch.exchange(mirl::params::load(refs[lookaheadParameter]));
    engine.handOver(snapshotSettings(qualityLatch.load(), lookaheadLatch.load(), sidechainConnected()));
    engine.setKeyHistoryOut(&telemetry.keyHistory);
    engine.setGainHistoryOut(&telemetry.gainHistory);
    engine.prepare({sampleRate, maximumBlockSize, getTotalNumOutputChannels()});
    setLatencySamples(engine.latencySamples());
}

// A reset starts the sound again from the current settings, quality and lookahead included, as a
// preparation does but without allocating: LV2 hosts that set their controls after activating have it
// called on the audio thread. So it never waits for the latches: while the timer holds them, the engine
// still starts from the current values, and the timer's next tick reports their latency.
void MirlProcessor::reset()
{
    const int qualityIndex = mirl::params::rounded(refs[qualityParameter]);
    const float lookaheadMs = mirl::params::load(refs[lookaheadParameter]);
    if (const juce::ScopedTryLock latching(latchLock); latching.isLocked())
    {
        pendingLookahead = lookaheadMs;
        lookaheadStableTicks = stableTicksToLatch;
        latch(qualityIndex, lookaheadMs);
    }
    else
    {
        qualityLatch.exchange(factorForQuality(qualityIndex));
        lookaheadLatch.exchange(lookaheadMs);
    }
    engine.restart(snapshotSettings(factorForQuality(qualityIndex), lookaheadMs, sidechainConnected()));
}

void MirlProcessor::timerCallback()
{
    announceRoundedOnOffValues();
    syncLatency(false);
}

void MirlProcessor::announceRoundedOnOffValues()
{
    for (auto* onOff : onOffParameters)
        if (onOff->takeRounded())
            onOff->setValueNotifyingHost(onOff->getValue());
}

int MirlProcessor::latencyFor(int qualityIndex, float lookaheadMs) const
{
    const double fs = hostSampleRate.load();
    const int oversampler = mirl::Oversampler::latencyFor(fs, factorForQuality(qualityIndex));
    return oversampler + mirl::CompressorEngine::lookaheadSamplesFor(lookaheadMs, fs);
}

void MirlProcessor::syncLatency(bool force)
{
    const juce::ScopedLock latching(latchLock);
    const int qualityIndex = mirl::params::rounded(refs[qualityParameter]);
    const float value = mirl::params::load(refs[lookaheadParameter]);
    float latched = lookaheadLatch.load();

    // A lookahead still being dragged would change the host's latency on every tick; wait until it rests.
    if (force)
    {
        pendingLookahead = value;
        lookaheadStableTicks = stableTicksToLatch;
        latched = value;
    }
    else if (std::abs(value - pendingLookahead) > lookaheadMoveTolerance)
    {
        pendingLookahead = value;
        lookaheadStableTicks = 0;
    }
    else if (lookaheadStableTicks < stableTicksToLatch)
    {
        if (++lookaheadStableTicks == stableTicksToLatch)
            latched = value;
    }
    else
    {
        latched = value;
    }

    latch(qualityIndex, latched);
}

void MirlProcessor::latch(int qualityIndex, float lookaheadMs)
{
    // Off the message thread the framework hands the latency change to the host on its message thread.
    if (const int latency = latencyFor(qualityIndex, lookaheadMs); latency != getLatencySamples())
        setLatencySamples(latency);
    qualityLatch.exchange(factorForQuality(qualityIndex));
    lookaheadLatch.exchange(lookaheadMs);
}

void MirlProcessor::readTransport()
{
    auto* host = getPlayHead();
    if (host == nullptr)
        return;
    const auto position = host->getPosition();
    if (!position.hasValue())
        return;

    mirl::Transport t;
    t.isPlaying = position->getIsPlaying();
    t.hasPpqPosition = position->getPpqPosition().hasValue();
    t.ppqPosition = position->getPpqPosition().orFallback(0.0);
    t.hasBarStart = position->getPpqPositionOfLastBarStart().hasValue();
    t.ppqPositionOfLastBarStart = position->getPpqPositionOfLastBarStart().orFallback(0.0);
    t.bpm = position->getBpm().orFallback(0.0);
    t.hasTimeInSamples = position->getTimeInSamples().hasValue();
    t.timeInSamples = position->getTimeInSamples().orFallback(0);
    t.barLengthQuarters = 0.0;
    if (const auto signature = position->getTimeSignature())
        if (signature->numerator >= 1 && signature->denominator >= 1)
            t.barLengthQuarters = signature->numerator * 4.0 / signature->denominator;
    engine.setTransport(t);
}

void MirlProcessor::publish(const mirl::BlockReport& report) noexcept
{
    const float levels[Telemetry::numMeters] = {report.inputPeakDb,
                                                report.outputPeakDb,
                                                report.gainReductionDb,
                                                report.channelInputPeakDb[0],
                                                report.channelInputPeakDb[1],
                                                report.channelOutputPeakDb[0],
                                                report.channelOutputPeakDb[1],
                                                report.keyPeakDb};
    for (size_t i = 0; i < Telemetry::numMeters; ++i)
        if (levels[i] > telemetry.meterPeaksDb[i].load(std::memory_order_relaxed))
            telemetry.meterPeaksDb[i].store(levels[i], std::memory_order_relaxed);
    telemetry.duckPhase.store(report.duckPhase, std::memory_order_relaxed);
    telemetry.duckSynced.store(report.duckSynced, std::memory_order_relaxed);
    telemetry.duckActive.store(report.duckActive, std::memory_order_relaxed);
    // Last, so that a reader seeing the new count also sees this block's values.
    telemetry.blockCounter.fetch_add(1, std::memory_order_release);
}

void MirlProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numOut = getBusCount(false) > 0 ? getChannelCountOfBus(false, 0) : 0;
    const int numIn = getBusCount(true) > 0 ? getChannelCountOfBus(true, 0) : 0;
    const int numSamples = buffer.getNumSamples();
    auto main = getBusBuffer(buffer, false, 0);
    for (int c = numIn; c < numOut; ++c)
        main.clear(c, 0, numSamples);

    const float* sidechain[2] = {nullptr, nullptr};
    int numSc = 0;
    if (getBusCount(true) > 1 && getChannelCountOfBus(true, 1) > 0)
    {
        const auto view = getBusBuffer(buffer, true, 1);
        numSc = juce::jmin(view.getNumChannels(), 2);
        for (int c = 0; c < numSc; ++c)
            sidechain[c] = view.getReadPointer(c);
    }
    telemetry.extKeyAvailable.store(numSc > 0, std::memory_order_relaxed);

    engine.handOver(snapshotSettings(qualityLatch.load(), lookaheadLatch.load(), numSc > 0));
    readTransport();

    const auto report = engine.process(main.getArrayOfWritePointers(), juce::jmin(numIn, numOut), numSamples,
                                       numSc > 0 ? sidechain : nullptr, numSc);
    publish(report);
}

void MirlProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    auto tree = valueTreeState.copyState();
    tree.setProperty("stateVersion", currentStateVersion, nullptr);
    tree.setProperty("drawerOpen", telemetry.drawerOpen.load() ? 1 : 0, nullptr);
    tree.setProperty("drawerPage", (int)telemetry.drawerPage.load(), nullptr);
    if (const auto xml = tree.createXml())
        copyXmlToBinary(*xml, dest);
}

void MirlProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (!isWholeXmlBlob(data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(valueTreeState.state.getType()))
        return;
    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid() || !savesReadably(tree))
        return;

    keepFirstOfRepeatedProperties(tree);
    keepOwnContent(tree);
    migrate(tree, xml->getIntAttribute("stateVersion", 1));
    settleParameterValues(tree);
    // One step for the timer: a tick never latches a half-restored state, nor the old one after the restore.
    const juce::ScopedLock latching(latchLock);
    valueTreeState.replaceState(tree);

    telemetry.drawerOpen.exchange(xml->getIntAttribute("drawerOpen", 0) != 0);
    telemetry.drawerPage.exchange(xml->getIntAttribute("drawerPage", 0) > 0 ? 1 : 0);

    // A restore is not a drag: the restored quality and lookahead reach the engine and the host's latency
    // at once, whichever thread the host restores from. The lookahead's rest count belongs to the timer.
    if (juce::MessageManager::existsAndIsCurrentThread())
        syncLatency(true);
    else
        latch(mirl::params::rounded(refs[qualityParameter]), mirl::params::load(refs[lookaheadParameter]));
}

// A state holds this processor's attributes and one element per parameter. Anything else (a second
// element for a parameter, a damaged tag, another program's data) would be saved back with every later
// save: only the first element of each parameter stays, with its id and value.
void MirlProcessor::keepOwnContent(juce::ValueTree& tree) const
{
    static const juce::Identifier ownAttributes[] = {"stateVersion", "drawerOpen", "drawerPage"};
    for (int i = tree.getNumProperties(); --i >= 0;)
        if (const auto name = tree.getPropertyName(i);
            std::find(std::begin(ownAttributes), std::end(ownAttributes), name) == std::end(ownAttributes))
            tree.removeProperty(name, nullptr);

    std::set<juce::String> seen;
    for (int i = 0; i < tree.getNumChildren();)
    {
        auto child = tree.getChild(i);
        const auto id = child["id"].toString();
        if (!child.hasType("PARAM") || valueTreeState.getParameter(id) == nullptr || !seen.insert(id).second)
        {
            tree.removeChild(i, nullptr);
            continue;
        }
        keepFirstOfRepeatedProperties(child);
        for (int p = child.getNumProperties(); --p >= 0;)
            if (const auto name = child.getPropertyName(p);
                name != juce::Identifier("id") && name != juce::Identifier("value"))
                child.removeProperty(name, nullptr);
        child.removeAllChildren(nullptr);
        ++i;
    }
}

void MirlProcessor::settleParameterValues(juce::ValueTree& tree) const
{
    // A parameter the state does not mention returns to its default rather than keeping the value it had.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            parameterElement(tree, ranged->getParameterID());
    // So that no element brings a NaN or an out-of-range value back: what the parameters hold, what the host
    // reads and what the next save writes then agree.
    for (auto child : tree)
        if (const auto* parameter = valueTreeState.getParameter(child["id"].toString()))
            child.setProperty("value", restoredValue(*parameter, child["value"]), nullptr);
}

std::int32_t MirlProcessor::queryIAudioProcessor(const Steinberg::TUID queried, void** obj)
{
    if (meterTap.queryInterface(queried, obj) == Steinberg::kResultOk ||
        gainHistoryTap.queryInterface(queried, obj) == Steinberg::kResultOk)
        return Steinberg::kResultOk;
    if (mirl::queryPanelReadout(*this, queried, obj) == Steinberg::kResultOk)
        return Steinberg::kResultOk;
    return mirl::queryEditorSnapshot(*this, queried, obj);
}

Steinberg::tresult PLUGIN_API MirlProcessor::MeterTap::takeMeters(mirl::MeterReading* reading)
{
    if (reading == nullptr)
        return Steinberg::kInvalidArgument;
    // Same exchange as the editor's, so a reading holds the extremes since the previous one.
    auto take = [this](int slot)
    { return telemetry.meterPeaksDb[(size_t)slot].exchange(Telemetry::meterResetDb[slot]); };
    reading->blockCounter = telemetry.blockCounter.load(std::memory_order_acquire);
    reading->inputPeakDb = take(0);
    reading->outputPeakDb = take(1);
    reading->gainReductionDb = take(2);
    reading->externalKeyAvailable = telemetry.extKeyAvailable.load();
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API MirlProcessor::GainHistoryTap::takeGainHistory(mirl::GainTick* ticks,
                                                                             Steinberg::int32 capacity,
                                                                             Steinberg::int32* count,
                                                                             Steinberg::int32* samplesPerTick)
{
    if (ticks == nullptr || count == nullptr || samplesPerTick == nullptr || capacity < 0)
        return Steinberg::kInvalidArgument;
    *samplesPerTick = mirl::controlTickSamples;
    *count = 0;
    if (capacity == 0 || !ring.wanted.load(std::memory_order_acquire))
    {
        ring.start();
        return Steinberg::kResultOk;
    }
    mirl::GainTickValues value;
    while (*count < capacity && ring.pop(value))
        ticks[(*count)++] = {value.reductionDb, value.duckGainDb};
    return Steinberg::kResultOk;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MirlProcessor();
}
