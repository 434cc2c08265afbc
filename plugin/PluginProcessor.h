#pragma once

#include "CompressorEngine.h"
#include "KeyLevelRing.h"
#include "MeterTap.h"
#include "OwnInterface.h"
#include "ParameterLayout.h"
#include "ParameterRefs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

class MirlProcessor : public juce::AudioProcessor, public juce::VST3ClientExtensions, private juce::Timer
{
public:
    // Everything the audio thread tells the editor, and the panel state kept between editors. Lock-free:
    // each field is one atomic word, or the key ring with its own counters.
    struct Telemetry
    {
        static constexpr int numMeters = 8;
        // Slot order follows the block report: input, output, reduction, input L/R, output L/R, key.
        static constexpr float meterResetDb[numMeters] = {-100.0f, -100.0f, 0.0f,    -100.0f,
                                                          -100.0f, -100.0f, -100.0f, -100.0f};

        Telemetry() noexcept;

        std::array<std::atomic<float>, numMeters> meterPeaksDb;
        std::atomic<float> duckPhase{0.0f};
        std::atomic<bool> duckSynced{false};
        std::atomic<bool> duckActive{false};
        std::atomic<std::uint32_t> blockCounter{0};
        mirl::KeyLevelRing keyHistory;
        mirl::GainHistoryRing gainHistory;
        std::atomic<bool> extKeyAvailable{false};
        std::atomic<bool> drawerOpen{false};
        std::atomic<std::int32_t> drawerPage{0};
    };

    MirlProcessor();
    ~MirlProcessor() override;

    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    double getTailLengthSeconds() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Mirl Compressor"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void reset() override;
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    [[nodiscard]] Telemetry& getTelemetry() noexcept { return telemetry; }

    std::int32_t queryIAudioProcessor(const Steinberg::TUID queried, void** obj) override;

    juce::AudioProcessorValueTreeState valueTreeState;

private:
    static BusesProperties busLayout();

    void timerCallback() override;
    // Tells the host the value an on/off parameter took when it was handed one between 0 and 1.
    void announceRoundedOnOffValues();
    // Re-latches quality and lookahead and reports the latency they give; `force` latches at once.
    void syncLatency(bool force);
    // Hands quality and lookahead to the engine and reports the latency they give.
    void latch(int qualityIndex, float lookaheadMs);
    void keepOwnContent(juce::ValueTree& tree) const;
    void settleParameterValues(juce::ValueTree& tree) const;
    [[nodiscard]] int latencyFor(int qualityIndex, float lookaheadMs) const;
    [[nodiscard]] mirl::Settings snapshotSettings(int oversamplingFactor, float lookaheadMs,
                                                  bool sidechainAvailable) const;
    [[nodiscard]] bool sidechainConnected() const;
    void readTransport();
    void publish(const mirl::BlockReport& report) noexcept;

    // Lives as long as the processor; the reference count only follows the VST3 contract.
    class MeterTap final
        : public mirl::OwnInterface<mirl::IMeterTap, mirl::meterTapIid, mirl::Lifetime::ownedByProcessor>
    {
    public:
        explicit MeterTap(Telemetry& t) : telemetry(t) {}
        Steinberg::tresult PLUGIN_API takeMeters(mirl::MeterReading* reading) override;

    private:
        Telemetry& telemetry;
    };

    class GainHistoryTap final : public mirl::OwnInterface<mirl::IGainHistoryTap, mirl::gainHistoryTapIid,
                                                           mirl::Lifetime::ownedByProcessor>
    {
    public:
        explicit GainHistoryTap(mirl::GainHistoryRing& r) : ring(r) {}
        Steinberg::tresult PLUGIN_API takeGainHistory(mirl::GainTick* ticks, Steinberg::int32 capacity,
                                                      Steinberg::int32* count,
                                                      Steinberg::int32* samplesPerTick) override;

    private:
        mirl::GainHistoryRing& ring;
    };

    Telemetry telemetry;
    MeterTap meterTap{telemetry};
    GainHistoryTap gainHistoryTap{telemetry.gainHistory};
    mirl::params::Refs refs;
    mirl::CompressorEngine engine;
    juce::AudioProcessorParameter* bypassParameter;

    std::vector<mirl::params::OnOff*> onOffParameters;

    // The latches, the lookahead's rest count and the reported latency change together, whichever
    // threads the host calls from: preparation, a restore and the timer never interleave their updates.
    // Held while the host hears of a latency change, so that no two threads touch the reported latency at
    // once. Never waited for on the audio thread (a reset only tries it); re-entrant, as a host may prepare
    // again from inside a latency change notice on the same thread (the thread the VST3 threading rules give
    // both calls).
    juce::CriticalSection latchLock;
    // The oversampling factor (1, 2 or 4) the engine runs, not the quality index it comes from.
    std::atomic<std::int32_t> qualityLatch{2};
    std::atomic<float> lookaheadLatch{0.0f};
    std::atomic<double> hostSampleRate{44100.0};
    float pendingLookahead = 0.0f;
    int lookaheadStableTicks = 6;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MirlProcessor)
};
