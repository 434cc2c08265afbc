/*
 * Runs the processor's audio callback through 2000 erratic blocks and checks that no call
 * allocates on the calling thread and that no output sample is infinite or NaN. Each pass refills
 * a shared buffer, moves some parameters and jumps the transport, all outside the counting window,
 * so that only processBlock is measured. The random generator has a fixed seed, so a run draws the
 * same inputs every time. A separate test shows that the counter notices an allocation, as a
 * counter stuck at zero would let the main test pass for nothing.
 */
#include "AllocationCounter.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using mirl::test::allocationsDuring;

constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 4096;
constexpr int numBlocks = 2000;
constexpr int restartEvery = 250;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A host transport that jumps around: stopped or playing, sane or broken tempos, odd time signatures,
// missing fields, and sometimes no position at all.
class ErraticPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void jump(juce::Random& random)
    {
        if (random.nextInt(8) == 0)
        {
            position = {};
            return;
        }
        const double oddValues[] = {0.0, -120.0, 1.0e9, (double)inf, (double)nan};
        // Swaps in one of the five odd values one time in six, so a single position can mix sane
        // and broken fields.
        auto pick = [&](double sane) { return random.nextInt(6) == 0 ? oddValues[random.nextInt(5)] : sane; };

        PositionInfo info;
        info.setIsPlaying(random.nextBool());
        if (random.nextInt(5) != 0)
            info.setPpqPosition(pick(random.nextDouble() * 2000.0 - 100.0));
        if (random.nextInt(3) != 0)
            info.setPpqPositionOfLastBarStart(pick(random.nextInt(500) * 4.0));
        if (random.nextInt(5) != 0)
            info.setBpm(pick(20.0 + random.nextDouble() * 280.0));
        if (random.nextInt(4) != 0)
        {
            const int denominators[] = {0, 1, 2, 4, 8, 16, 32};
            // The numerator runs from -1 to 15 and the denominator may be 0, so signatures that no
            // real score would use turn up too.
            info.setTimeSignature(TimeSignature{random.nextInt(17) - 1, denominators[random.nextInt(7)]});
        }
        position = info;
    }

private:
    juce::Optional<PositionInfo> position;
};

// Noise at a random level on every channel, sometimes with infinities and NaNs scattered in.
void fillInput(juce::AudioBuffer<float>& audio, int numSamples, juce::Random& random)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        // The level falls between -60 and +12 dB, so some channels go well past full scale.
        const float level = juce::Decibels::decibelsToGain(random.nextFloat() * 72.0f - 60.0f);
        for (int i = 0; i < numSamples; ++i)
            audio.setSample(ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
    }
    // On average three blocks in four stay finite. An empty block must leave here as well, because
    // nextInt needs a bound above zero.
    if (numSamples == 0 || random.nextInt(4) != 0)
        return;
    const float broken[] = {nan, inf, -inf};
    // Usually one to eight bad samples; one time in ten the bound is the block length instead,
    // which can spoil much of the block.
    const int count = 1 + random.nextInt(random.nextInt(10) == 0 ? numSamples : 8);
    for (int k = 0; k < count; ++k)
        audio.setSample(random.nextInt(audio.getNumChannels()), random.nextInt(numSamples),
                        broken[random.nextInt(3)]);
}

// A host moving a few parameters between two blocks, to anywhere in their range.
void moveParameters(MirlProcessor& processor, juce::Random& random)
{
    const auto& parameters = processor.getParameters();
    const int moves = random.nextInt(4);
    for (int m = 0; m < moves; ++m)
    {
        auto* parameter = parameters[random.nextInt(parameters.size())];
        const auto id = dynamic_cast<juce::RangedAudioParameter&>(*parameter).getParameterID();
        processor.valueTreeState.getParameter(id)->setValueNotifyingHost(random.nextFloat());
    }
}

int countNonFinite(const juce::AudioBuffer<float>& audio, int numChannels, int numSamples)
{
    int count = 0;
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            count += std::isfinite(audio.getSample(ch, i)) ? 0 : 1;
    return count;
}

TEST(ProcessorAllocation, CountsAnAllocationInsideTheWindow)
{
    std::vector<float> grown;
    EXPECT_GE(allocationsDuring([&] { grown.resize(64); }), 1);
    EXPECT_EQ(allocationsDuring([] {}), 0);
}

TEST(ProcessorAllocation, ProcessBlockNeverAllocatesWhateverTheHostSends)
{
    MirlProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(processor.setBusesLayout(layout));
    ErraticPlayHead playHead;
    processor.setPlayHead(&playHead);
    processor.setRateAndBufferSizeDetails(sampleRate, maxBlock);
    processor.prepareToPlay(sampleRate, maxBlock);

    juce::Random random(20261220);
    // Two stereo inputs make four channels. The storage is sized once for the longest block, and
    // each block below only refers to it.
    juce::AudioBuffer<float> storage(4, maxBlock);
    juce::MidiBuffer midi;
    long allocations = 0;
    int nonFiniteOutputs = 0;
    for (int b = 0; b < numBlocks; ++b)
    {
        const int numSamples = random.nextInt(maxBlock + 1);
        fillInput(storage, numSamples, random);
        juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), 4, numSamples);
        moveParameters(processor, random);
        playHead.jump(random);

        allocations += allocationsDuring([&] { processor.processBlock(block, midi); });

        // Only the first two channels carry output; the other two are sidechain input.
        nonFiniteOutputs += countNonFinite(block, 2, numSamples);
        // A host restarting playback now and then: quality and lookahead moves reach the engine only so,
        // as no message loop runs the latency timer here.
        if (b % restartEvery == restartEvery - 1)
            processor.prepareToPlay(sampleRate, maxBlock);
    }
    // The play head is declared after the processor and so destroyed before it; detaching it keeps
    // the processor from holding a dead pointer.
    processor.setPlayHead(nullptr);

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(nonFiniteOutputs, 0);
}
} // namespace
