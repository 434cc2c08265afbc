/*
 * Checks how parameters, bus layout and restored state reach the audio callback, partly by
 * comparing rendered output sample by sample. Each render builds a fresh processor, sets the
 * layout, then the parameters, then prepares it and processes the same programme in place, so two
 * renders differ only through sidechain layout or settings. The later tests drive the processor
 * directly and read its latency, block counter and input meter after the call that should have
 * changed them.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Set = juce::AudioChannelSet;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Takes the value in the parameter's own units, as setValueNotifyingHost expects 0 to 1.
void setParameter(MirlProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

bool setLayout(MirlProcessor& processor, const Set& main, const Set& sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(main);
    layout.inputBuses.add(sidechain);
    layout.outputBuses.add(main);
    return processor.setBusesLayout(layout);
}

void prepare(MirlProcessor& processor)
{
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
}

// Runs the buffer (main channels, then sidechain channels) through the processor in host blocks.
void process(MirlProcessor& processor, juce::AudioBuffer<float>& audio)
{
    juce::MidiBuffer midi;
    for (int pos = 0; pos < audio.getNumSamples(); pos += blockSize)
    {
        // The last block may be short: 24000 samples make 46 blocks of 512 and one of 448.
        const int n = juce::jmin(blockSize, audio.getNumSamples() - pos);
        // Refers to the caller's samples from pos on, so the output replaces the input in place.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(), pos, n);
        processor.processBlock(block, midi);
    }
}

// A loud drum-like burst on a steady tone on both main channels, so attack, release and colour all show;
// the sidechain channels stay silent.
juce::AudioBuffer<float> programme(int numChannels)
{
    juce::AudioBuffer<float> audio(numChannels, 24000);
    audio.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // The burst lasts from 125 to 250 ms, at nine times the level around it.
            const float burst = (i >= 6000 && i < 12000) ? 0.9f : 0.1f;
            audio.setSample(
                ch, i,
                burst * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * i / sampleRate));
        }
    return audio;
}

// The main output of a fresh processor on the programme, after `configure` has set its parameters.
template <typename Configure> juce::AudioBuffer<float> render(const Set& sidechain, Configure&& configure)
{
    MirlProcessor processor;
    EXPECT_TRUE(setLayout(processor, Set::stereo(), sidechain));
    configure(processor);
    prepare(processor);
    // A disabled sidechain has size 0, which leaves a buffer of the two main channels alone.
    auto audio = programme(2 + sidechain.size());
    process(processor, audio);
    return audio;
}

// Compares exactly, with no tolerance, over the two main channels. The second buffer must be at
// least as long as the first.
int differingSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    int count = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            count += a.getSample(ch, i) != b.getSample(ch, i) ? 1 : 0;
    return count;
}

TEST(Snapshot, ReservedModesRunAsClean)
{
    auto inMode = [](float mode) { return [mode](MirlProcessor& p) { setParameter(p, "mode", mode); }; };
    const auto clean = render(Set::stereo(), inMode(0.0f));
    // Without this check the equalities below would also pass if the mode had no effect at all.
    ASSERT_GT(differingSamples(clean, render(Set::stereo(), inMode(1.0f))), 0) << "BUS must sound different";
    for (const float mode : {5.0f, 6.0f, 7.0f})
    {
        SCOPED_TRACE("mode " + juce::String(mode));
        EXPECT_EQ(differingSamples(clean, render(Set::stereo(), inMode(mode))), 0);
    }
}

TEST(Snapshot, ExternalKeyWithoutASidechainKeysFromTheMainInput)
{
    auto withExtKey = [](bool on)
    { return [on](MirlProcessor& p) { setParameter(p, "extkey", on ? 1.0f : 0.0f); }; };
    // With a connected but silent sidechain the switch is audible: nothing drives the compressor.
    ASSERT_GT(
        differingSamples(render(Set::stereo(), withExtKey(false)), render(Set::stereo(), withExtKey(true))),
        0);

    EXPECT_EQ(differingSamples(render(Set::disabled(), withExtKey(false)),
                               render(Set::disabled(), withExtKey(true))),
              0);

    // The parameter stays on while the telemetry reports that no key is available, so the fallback
    // does not rewrite the user's setting.
    MirlProcessor processor;
    ASSERT_TRUE(setLayout(processor, Set::stereo(), Set::disabled()));
    setParameter(processor, "extkey", 1.0f);
    prepare(processor);
    auto audio = programme(2);
    process(processor, audio);
    EXPECT_FALSE(processor.getTelemetry().extKeyAvailable.load());
    EXPECT_GT(*processor.valueTreeState.getRawParameterValue("extkey"), 0.5f)
        << "the parameter keeps its value";
}

// The latched quality and lookahead feed the snapshot; a restore on the message thread (where these tests
// run) latches them at once instead of waiting for the latency timer, and reports the latency they give.
TEST(Snapshot, RestoreOnTheMessageThreadLatchesQualityAndLookaheadAtOnce)
{
    MirlProcessor processor;
    processor.setRateAndBufferSizeDetails(96000.0, blockSize);
    processor.prepareToPlay(96000.0, blockSize);
    ASSERT_EQ(processor.getLatencySamples(), 2);

    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    auto state = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize());
    ASSERT_NE(state, nullptr);
    // The edit goes through the saved XML, so the live parameters change only when the state is
    // restored.
    state->getChildByAttribute("id", "oversampling")->setAttribute("value", 2);
    state->getChildByAttribute("id", "lookahead")->setAttribute("value", 20);
    juce::AudioProcessor::copyXmlToBinary(*state, blob);
    processor.setStateInformation(blob.getData(), (int)blob.getSize());

    // At 96 samples per millisecond a lookahead of 20 ms gives 1920; the other 3 samples go with
    // the restored oversampling choice, where the default gave 2.
    EXPECT_EQ(processor.getLatencySamples(), 3 + 1920);
}

TEST(Snapshot, EmptyBlockStillCountsAsABlock)
{
    MirlProcessor processor;
    prepare(processor);
    const auto before = processor.getTelemetry().blockCounter.load();
    juce::AudioBuffer<float> empty(4, 0);
    juce::MidiBuffer midi;
    processor.processBlock(empty, midi);
    EXPECT_EQ(processor.getTelemetry().blockCounter.load(), before + 1);
}

TEST(Snapshot, InputMeterHoldsThePeakUntilTheEditorTakesIt)
{
    constexpr int leftInputSlot = 3;
    MirlProcessor processor;
    prepare(processor);
    auto& slot = processor.getTelemetry().meterPeaksDb[leftInputSlot];
    juce::MidiBuffer midi;
    auto blockWithPeak = [&](float peak)
    {
        juce::AudioBuffer<float> block(4, blockSize);
        block.clear();
        block.setSample(0, blockSize / 2, peak);
        processor.processBlock(block, midi);
    };

    // A peak of 0.5 is -6.02 dB; the twenty blocks at 0.01, or -40 dB, must not lower it.
    blockWithPeak(0.5f);
    for (int b = 0; b < 20; ++b)
        blockWithPeak(0.01f);
    EXPECT_NEAR(slot.load(), -6.02f, 0.01f);

    // The exchange reads the peak and resets the slot in one atomic step. From -100 dB the next
    // block registers even at -40 dB.
    EXPECT_NEAR(slot.exchange(MirlProcessor::Telemetry::meterResetDb[leftInputSlot]), -6.02f, 0.01f);
    EXPECT_EQ(slot.load(), -100.0f);
    blockWithPeak(0.01f);
    EXPECT_NEAR(slot.load(), -40.0f, 0.01f);
}
} // namespace
