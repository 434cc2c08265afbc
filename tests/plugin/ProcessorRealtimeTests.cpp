/*
 * Checks that the processor's audio callback makes no heap or lock call, for five parameter sets
 * and eight block sizes from 1 to 4096 frames. One processor is built and prepared per set, then
 * runs through the sizes in turn, so its state carries over from one size to the next. Filling the
 * input and moving the transport happen outside the counted window. Where library calls cannot be
 * counted both tests skip; elsewhere the first test proves that the counter works.
 */
#include "PluginProcessor.h"
#include "RealtimeCounter.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <string>

namespace
{
using mirl::test::audioThreadCallsDuring;

constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 4096;
// A multiple of every size but 37, which takes 333 blocks and ends at 12321 frames.
constexpr int framesPerSize = 12288;
const int blockSizes[] = {1, 16, 32, 37, 64, 128, 512, 4096};

// A host's transport, playing on from one block to the next.
class PlayingHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(samplePosition);
        // At 120 BPM two quarter notes pass each second, so sample 24000 lies at position 1.0.
        info.setPpqPosition((double)samplePosition / sampleRate * 2.0);
        info.setPpqPositionOfLastBarStart(0.0);
        return info;
    }

    juce::int64 samplePosition = 0;
};

TEST(ProcessorRealtime, CountsHeapAndLockCallsInsideTheWindow)
{
    if (!mirl::test::countsLibraryCalls)
        GTEST_SKIP() << "the sanitizer runtime owns malloc and the lock functions";
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, nullptr);
    const auto calls = audioThreadCallsDuring(
        [&]
        {
            // Through a volatile pointer, so that the compiler cannot drop the pair.
            void* volatile block = std::malloc(16);
            std::free(block);
            pthread_mutex_lock(&mutex);
            pthread_mutex_unlock(&mutex);
        });
    pthread_mutex_destroy(&mutex);
    // Each pair counts once: malloc with free as one heap call, lock with unlock as one lock call.
    EXPECT_EQ(calls.heap, 1);
    EXPECT_EQ(calls.locks, 1);
    const auto none = audioThreadCallsDuring([] {});
    EXPECT_EQ(none.heap, 0);
    EXPECT_EQ(none.locks, 0);
}

// The processor's own audio callback, without a framework around it: no allocation and no lock in any
// mode, quality, ducking, sidechain or host block size.
TEST(ProcessorRealtime, ProcessBlockNeitherAllocatesNorLocksAtAnyBlockSize)
{
    if (!mirl::test::countsLibraryCalls)
        GTEST_SKIP() << "the sanitizer runtime owns malloc and the lock functions";
    struct Case
    {
        const char* label;
        int mode;
        int quality;
        float colour;
        bool duck;
        bool externalKey;
    };
    const Case cases[] = {
        {"CLEAN, Performance", 0, 0, 0.0f, false, false},    {"defaults", 1, 1, 50.0f, false, false},
        {"FET, 4x, external key", 2, 2, 50.0f, false, true}, {"OPTO, 4x, ducking", 3, 2, 80.0f, true, false},
        {"VARI-MU, Performance", 4, 0, 50.0f, false, false},
    };
    for (const auto& c : cases)
    {
        MirlProcessor processor;
        auto set = [&](const char* id, float value)
        {
            // Values arrive in the parameter's own units, while the host call takes 0 to 1.
            auto* p = processor.valueTreeState.getParameter(id);
            p->setValueNotifyingHost(p->convertTo0to1(value));
        };
        set("mode", (float)c.mode);
        set("oversampling", (float)c.quality);
        set("colour", c.colour);
        set("duck", c.duck ? 1.0f : 0.0f);
        set("extkey", c.externalKey ? 1.0f : 0.0f);
        PlayingHead playHead;
        processor.setPlayHead(&playHead);
        processor.setRateAndBufferSizeDetails(sampleRate, maxBlock);
        // Prepared once for the longest block; the shorter sizes then run without another prepare.
        processor.prepareToPlay(sampleRate, maxBlock);

        juce::Random random(21);
        juce::AudioBuffer<float> storage(4, maxBlock);
        juce::MidiBuffer midi;
        for (const int block : blockSizes)
        {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(block) + "-frame blocks");
            long heap = 0;
            long locks = 0;
            std::string sites;
            for (int done = 0; done < framesPerSize; done += block)
            {
                for (int ch = 0; ch < 4; ++ch)
                    for (int i = 0; i < block; ++i)
                        storage.setSample(ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
                juce::AudioBuffer<float> audio(storage.getArrayOfWritePointers(), 4, block);
                const auto calls = audioThreadCallsDuring([&] { processor.processBlock(audio, midi); });
                playHead.samplePosition += block;
                heap += calls.heap;
                locks += calls.locks;
                // Keeps the call sites of the first offending block only. This runs after the
                // window has closed, so building the text does not add to the counts.
                if (sites.empty() && (calls.heap != 0 || calls.locks != 0))
                    sites = mirl::test::describeCallSites();
            }
            EXPECT_EQ(heap, 0) << sites;
            EXPECT_EQ(locks, 0) << sites;
        }
        // Detached before the play head goes out of scope, which happens before the processor is
        // destroyed.
        processor.setPlayHead(nullptr);
    }
}
} // namespace
