#include "HostedMirl.h"
#include "RealtimeCounter.h"
#include "hosting/OfflinePlayback.h"

namespace
{
using mirl::test::audioThreadCallsDuring;
using mirl::test::HostedMirlTest;

constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 4096;
constexpr int framesPerSize = 12288;
const int blockSizes[] = {1, 16, 32, 37, 64, 128, 512, 4096};
// The file the bundle's code runs from, inside the bundle folder.
const char* const bundleBinary = "Mirl Compressor.vst3/Contents/";

struct Case
{
    const char* label;
    const char* mode;
    const char* quality;
    const char* colour;
    const char* lookahead;
    const char* duck;
};

// A whole hosted block, through JUCE's VST3 host and the plug-in's VST3 wrapper: no allocation anywhere, and
// the only lock the bundle takes is the one the framework's wrapper holds around every block (the
// processor's callback lock, which excludes suspendProcessing; uncontended it is one atomic exchange). The
// host side's own locks (JUCE's event lists) belong to the host, not to the plug-in, and are not counted.
TEST_F(HostedMirlTest, AudioThreadNeitherAllocatesNorLocksAtAnyBlockSize)
{
    if (!mirl::test::countsLibraryCalls)
        GTEST_SKIP() << "the sanitizer runtime owns malloc and the lock functions";
    const Case cases[] = {
        {"CLEAN, Performance", "CLEAN", "Performance", "0", "Off", "Off"},
        {"defaults", "BUS", "High Quality", "50", "Off", "Off"},
        {"FET, 4x, lookahead", "FET", "High Quality 4x", "50", "5", "Off"},
        {"OPTO, 4x, ducking", "OPTO", "High Quality 4x", "80", "Off", "On"},
        {"VARI-MU, Performance", "VARI-MU", "Performance", "50", "Off", "Off"},
    };
    for (const auto& c : cases)
    {
        load(sampleRate, maxBlock);
        setText("mode", c.mode);
        setText("oversampling", c.quality);
        setText("colour", c.colour);
        setText("lookahead", c.lookahead);
        setText("duck", c.duck);
        mirl::host::RenderPlayHead playHead(sampleRate, 120.0, 4, 4);
        plugin().setPlayHead(&playHead);
        plugin().prepareToPlay(sampleRate, maxBlock);
        auto audio = noise(4, maxBlock, 7);
        process(audio, maxBlock);
        pumpMessages(100);

        juce::MidiBuffer midi;
        juce::int64 position = 0;
        for (const int block : blockSizes)
        {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(block) + "-frame blocks");
            long heap = 0;
            long bundleLocks = 0;
            int blocks = 0;
            std::string sites;
            for (int done = 0; done < framesPerSize; done += block, ++blocks)
            {
                audio = noise(4, block, done);
                playHead.moveTo(position);
                position += block;
                const auto calls = audioThreadCallsDuring([&] { plugin().processBlock(audio, midi); });
                heap += calls.heap;
                const int locks = mirl::test::locksFrom(bundleBinary);
                bundleLocks += locks;
                if (sites.empty() && (calls.heap != 0 || locks != 1))
                    sites = mirl::test::describeCallSites();
            }
            EXPECT_EQ(heap, 0) << sites;
            EXPECT_EQ(bundleLocks, blocks) << sites;
        }
        plugin().setPlayHead(nullptr);
    }
}
} // namespace
