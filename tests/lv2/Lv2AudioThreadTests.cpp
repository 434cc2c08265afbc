#include "Lv2TestSupport.h"
#include "RealtimeCounter.h"

namespace mirl::test
{
namespace
{
struct AudioThreadCase
{
    const char* name;
    lv2::BlockLengthOptions options;
    int hostBlock;
    int parts; // the parts the plug-in processes each block in
};

// The plug-in's whole run from the first block after activation on allocates nothing: also when the host
// sets its controls only after activating (as lv2file does), so that the first block starts the processor
// again from them, and when the host passes blocks longer than the processor was prepared for. Once the
// controls rest, the only lock is the one the framework holds around each processed part (the processor's
// callback lock, which excludes suspendProcessing); the controls' changes tell the framework's listeners
// under its own locks.
TEST(Lv2AudioThread, NoBlockAllocatesTheFirstAfterActivationIncluded)
{
    if (!countsLibraryCalls)
        GTEST_SKIP() << "the sanitizer runtime owns malloc and the lock functions";
    static lv2::World world{juce::File(MIRL_TEST_LV2_BUNDLE)};
    const AudioThreadCase cases[] = {
        {"controls set after activating", {false, true, 4, false}, 512, 1},
        {"blocks longer than the processor's own", {false, false, 4, false}, 10000, 3}};
    const std::vector<std::pair<const char*, float>> controls{
        {"mode", 2.0f}, {"oversampling", 2.0f}, {"lookahead", 5.0f}, {"threshold", -30.0f}, {"duck", 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        lv2::Instance lv2(world, 48000.0, c.hostBlock, c.options);
        lv2.activate();
        for (const auto& [id, value] : controls)
            lv2.setParameter(id, value);
        lv2.setTransport({120.0, 4, 4, true});
        juce::AudioBuffer<float> audio(2, c.hostBlock), sidechain(2, c.hostBlock);
        sidechain.clear();
        juce::Random random(7);
        long heap = 0, restingLocks = 0;
        std::string sites;
        for (int block = 0; block < 8; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.hostBlock; ++i)
                    audio.setSample(ch, i, random.nextFloat() - 0.5f);
            AudioThreadCalls calls;
            lv2.run(audio.getArrayOfWritePointers(), sidechain.getArrayOfReadPointers(), c.hostBlock,
                    [&](const std::function<void()>& pluginRun)
                    { calls = audioThreadCallsDuring(pluginRun); });
            heap += calls.heap;
            if (block > 0)
                restingLocks += calls.locks;
            if (sites.empty() && (calls.heap != 0 || (block > 0 && calls.locks != c.parts)))
                sites = "block " + std::to_string(block) + ":\n" + describeCallSites();
        }
        EXPECT_EQ(heap, 0) << sites;
        EXPECT_EQ(restingLocks, 7 * c.parts) << sites;
        // The controls did reach the processor at once: its latency is the one of 4x and the lookahead.
        EXPECT_GT(lv2.latency(), 240);
    }
}
} // namespace
} // namespace mirl::test
