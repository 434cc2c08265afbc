/*
 * Checks that the LV2 plug-in reports the same latency as the VST3 gives its host for equal
 * settings. The parameterised test hands the VST3's state to a new LV2 instance before activation;
 * the other changes parameters on a running instance and polls until the figure follows. In both,
 * the VST3 is prepared before its figure is taken, and the LV2 instance runs a block before its
 * own is read.
 */
#include "Lv2TestSupport.h"

#include <chrono>
#include <thread>

namespace mirl::test
{
namespace
{
struct LatencyCase
{
    double sampleRate;
    const char* quality;
    const char* lookahead;
};

std::ostream& operator<<(std::ostream& os, const LatencyCase& c)
{
    return os << c.sampleRate << " Hz, " << c.quality << ", lookahead " << c.lookahead;
}

void runSilence(lv2::Instance& lv2)
{
    juce::AudioBuffer<float> main(2, 128), sidechain(2, 128);
    main.clear();
    sidechain.clear();
    lv2.run(main.getArrayOfWritePointers(), sidechain.getArrayOfReadPointers(), 128);
}

class Lv2LatencyTest : public Lv2MirlTest, public testing::WithParamInterface<LatencyCase>
{
};

TEST_P(Lv2LatencyTest, ReportedLatencyEqualsTheVst3s)
{
    const auto& c = GetParam();
    load(c.sampleRate, 512);
    configureVst3({{"oversampling", c.quality}, {"lookahead", c.lookahead}});
    // Lookahead is set in milliseconds but latency counts samples, so the rate must be in place
    // before the figure is read: 5 ms is 240 samples at 48 kHz.
    plugin().prepareToPlay(c.sampleRate, 512);
    const int vst3 = hostLatency();

    lv2::Instance lv2(world(), c.sampleRate, 512);
    ASSERT_TRUE(lv2.restoreState(vst3PluginBlob()));
    lv2.activate();
    runSilence(lv2);
    EXPECT_EQ(lv2.latency(), vst3);
}

INSTANTIATE_TEST_SUITE_P(EveryQualityAndLookahead, Lv2LatencyTest,
                         testing::Values(LatencyCase{48000.0, "Performance", "0"},
                                         LatencyCase{48000.0, "Performance", "5"},
                                         LatencyCase{48000.0, "High Quality", "0"},
                                         LatencyCase{48000.0, "High Quality", "5"},
                                         LatencyCase{48000.0, "High Quality 4x", "0"},
                                         LatencyCase{48000.0, "High Quality 4x", "20"},
                                         LatencyCase{44100.0, "High Quality 4x", "2.5"},
                                         LatencyCase{96000.0, "High Quality", "0.7"},
                                         LatencyCase{96000.0, "High Quality 4x", "20"}));

TEST_F(Lv2MirlTest, LatencyFollowsAQualityAndLookaheadChangeWhilePlaying)
{
    configureVst3({{"oversampling", "High Quality 4x"}, {"lookahead", "3"}});
    plugin().prepareToPlay(48000.0, 512);
    const int expected = hostLatency();

    lv2::Instance lv2(world(), 48000.0, 512);
    lv2.activate();
    runSilence(lv2);
    const int before = lv2.latency();
    // The new instance still has its defaults. If they gave the target latency already, the loop
    // below would end at once and prove nothing.
    ASSERT_NE(before, expected);

    lv2.setParameter("oversampling", 2.0f);
    lv2.setParameter("lookahead", 3.0f);
    // The plug-in takes a settled change at its own timer's pace: wait for it, generously.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The body runs before the first comparison, so the new values reach the plug-in in a block.
    // The time limit only ends the loop; the check after it decides the result.
    do
    {
        runSilence(lv2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (lv2.latency() != expected && std::chrono::steady_clock::now() < limit);
    EXPECT_EQ(lv2.latency(), expected);
}
} // namespace
} // namespace mirl::test
