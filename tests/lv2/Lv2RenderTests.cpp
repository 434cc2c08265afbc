/*
 * Renders one drum loop twice, through the VST3 with mirl-host and through the LV2 plug-in in this
 * process, and requires the two results to be equal in every sample. Each case brings its
 * settings, tempo and metre, and says whether a key signal feeds the sidechain. The VST3 side
 * takes the settings as command-line texts, the LV2 side as a state made from the same texts. The
 * LV2 output is shifted back by the reported latency before the comparison, so a wrong latency
 * shows up as a difference in sound too.
 */
#include "HostTest.h"
#include "Lv2TestSupport.h"

namespace mirl::test
{
namespace
{
struct RenderCase
{
    // Becomes the last part of the test's name, for which gtest accepts only letters, digits and
    // underscores, and no duplicates within the suite.
    const char* name;
    std::vector<host::Setting> settings;
    double bpm;
    int beatsPerBar, beatUnit;
    // Handed to setTransport. With false, the plug-in has to keep its own count of the position
    // after the transport has started.
    bool positionEveryBlock = true;
    bool keyed = false; // a key signal on the sidechain
};

std::ostream& operator<<(std::ostream& os, const RenderCase& c)
{
    return os << c.name;
}

constexpr int renderBlock = 512;

class Lv2RenderTest : public Lv2MirlTest, public testing::WithParamInterface<RenderCase>
{
protected:
    void SetUp() override
    {
        Lv2MirlTest::SetUp();
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    // The file through the VST3 with mirl-host, as a user renders it.
    WavData renderVst3(const juce::File& input, const juce::File& key, const RenderCase& c)
    {
        // Block size, tempo and metre go to mirl-host explicitly and must stay the ones renderLv2
        // uses, or the two renders are no longer comparable.
        const auto output = dir.getChildFile("vst3.wav");
        juce::StringArray args{"render",
                               input.getFullPathName(),
                               output.getFullPathName(),
                               "--float",
                               "--block",
                               juce::String(renderBlock),
                               "--bpm",
                               juce::String(c.bpm),
                               "--time-signature",
                               juce::String(c.beatsPerBar) + "/" + juce::String(c.beatUnit)};
        for (const auto& s : c.settings)
            args.addArray({"--set", s.id + "=" + s.value});
        if (c.keyed)
            args.addArray({"--sidechain", key.getFullPathName()});
        const auto run = runHost(args);
        // EXPECT rather than ASSERT, as gtest's fatal assertions work only in functions that
        // return void. The caller checks the channel and sample counts before it compares.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return readWav(output);
    }

    // The same file through the LV2 plug-in, set up from the state of the same settings, as a host
    // restores a session before it starts the audio; latency-compensated as mirl-host does.
    juce::AudioBuffer<float> renderLv2(const WavData& input, const WavData& key, const RenderCase& c,
                                       int& latency)
    {
        // The state blob is read from the hosted VST3, so that must have this case's settings
        // first.
        configureVst3(c.settings);
        lv2::Instance lv2(world(), input.sampleRate, renderBlock);
        EXPECT_TRUE(lv2.restoreState(vst3PluginBlob()));
        lv2.activate();
        lv2.setTransport({c.bpm, c.beatsPerBar, c.beatUnit, c.positionEveryBlock});

        const int length = input.samples.getNumSamples();
        // The aligned copy below reads from latency to latency + length, so the tail must be at
        // least as long as the latency. At 48 kHz it is 4800 samples.
        const int tail = (int)(0.1 * input.sampleRate); // beyond the largest latency
        juce::AudioBuffer<float> rendered(2, length + tail), block(2, renderBlock), sidechain(2, renderBlock);
        for (int pos = 0; pos < rendered.getNumSamples(); pos += renderBlock)
        {
            // The last block may be shorter: 196800 samples at 512 a block end in one of 192.
            const int n = std::min(renderBlock, rendered.getNumSamples() - pos);
            block.clear();
            sidechain.clear();
            // Past the end of the input both buffers stay at the silence they were cleared to,
            // which pushes the delayed end of the sound out. A block that straddles the end copies
            // only length - pos samples. The key is read at the same positions, so it must be at
            // least as long as the input.
            for (int ch = 0; ch < 2; ++ch)
                if (pos < length)
                {
                    block.copyFrom(ch, 0, input.samples, ch, pos, std::min(n, length - pos));
                    if (c.keyed)
                        sidechain.copyFrom(ch, 0, key.samples, ch, pos, std::min(n, length - pos));
                }
            // The plug-in works in place: block holds the input before the call and the output
            // after it.
            lv2.run(block.getArrayOfWritePointers(), sidechain.getArrayOfReadPointers(), n);
            for (int ch = 0; ch < 2; ++ch)
                rendered.copyFrom(ch, pos, block, ch, 0, n);
        }
        latency = lv2.latency();
        // Output sample latency + i belongs to input sample i, so dropping the first latency
        // samples brings the render back to the input's timing and length.
        juce::AudioBuffer<float> aligned(2, length);
        for (int ch = 0; ch < 2; ++ch)
            aligned.copyFrom(ch, 0, rendered, ch, latency, length);
        return aligned;
    }

    // createTempFile only picks an unused name and creates nothing; SetUp makes the directory.
    juce::File dir = juce::File::createTempFile("mirl-lv2-render");
};

TEST_P(Lv2RenderTest, DrumDemoThroughLv2EqualsMirlHostThroughVst3SampleForSample)
{
    const auto& c = GetParam();
    const auto drums = dir.getChildFile("drums.wav");
    const auto generated = runHost({"generate", "drums", drums.getFullPathName(), "--seconds", "4"});
    ASSERT_EQ(generated.exitCode, 0) << generated.output;
    const auto input = readWav(drums);
    const auto keyFile = dir.getChildFile("key.wav");
    // The key is made for every case, but only one with keyed set feeds it to the sidechain. It
    // lasts as long as the drums, as renderLv2 needs.
    const auto keyed = runHost(
        {"generate", "sine", keyFile.getFullPathName(), "--seconds", "4", "--freq", "70", "--level", "-3"});
    ASSERT_EQ(keyed.exitCode, 0) << keyed.output;
    const auto key = readWav(keyFile);
    const auto vst3 = renderVst3(drums, keyFile, c);
    ASSERT_EQ(vst3.samples.getNumChannels(), 2);
    ASSERT_EQ(vst3.samples.getNumSamples(), input.samples.getNumSamples());

    int latency = -1;
    const auto lv2 = renderLv2(input, key, c, latency);
    configureVst3(c.settings);
    // The hosted VST3 is prepared at the rate and block size of the render, so that its latency
    // can be compared with the LV2 one.
    plugin().prepareToPlay(input.sampleRate, renderBlock);
    EXPECT_EQ(latency, hostLatency());

    // Two peaks over both channels: LV2 against VST3, and VST3 against the dry input. The second
    // guards against an empty pass, since two plug-ins that both left the audio untouched would
    // agree as well.
    double maxDifference = 0.0, maxInputChange = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < lv2.getNumSamples(); ++i)
        {
            maxDifference = std::max(maxDifference,
                                     (double)std::abs(lv2.getSample(ch, i) - vst3.samples.getSample(ch, i)));
            maxInputChange = std::max(maxInputChange, (double)std::abs(vst3.samples.getSample(ch, i) -
                                                                       input.samples.getSample(ch, i)));
        }
    // The same code on the same samples: no difference at all.
    EXPECT_EQ(maxDifference, 0.0);
    EXPECT_GT(maxInputChange, 0.01); // the settings do change the sound
}

// The two flags at the end of a case go by position. The keyed case must therefore spell out true
// for positionEveryBlock to reach keyed, while the last case gives a single false and leaves keyed
// at its default.
INSTANTIATE_TEST_SUITE_P(
    Settings, Lv2RenderTest,
    testing::Values(RenderCase{"Defaults", {}, 120.0, 4, 4},
                    RenderCase{"Opto4xWithLookahead",
                               {{"mode", "OPTO"}, {"oversampling", "High Quality 4x"}, {"lookahead", "2"}},
                               120.0,
                               4,
                               4},
                    RenderCase{"DuckerAt120Bpm", {{"duck", "On"}, {"duckrate", "1/8"}}, 120.0, 4, 4},
                    RenderCase{"DuckerAt93BpmInSixEight",
                               {{"duck", "On"}, {"duckrate", "1/4"}, {"duckshape", "LATE"}},
                               93.0,
                               6,
                               8},
                    RenderCase{"KeyedByTheSidechain",
                               {{"extkey", "On"}, {"threshold", "-30"}, {"mode", "FET"}},
                               120.0,
                               4,
                               4,
                               true,
                               true},
                    RenderCase{"DuckerWithThePositionOnlyWhenTheTransportStarts",
                               {{"duck", "On"}, {"duckrate", "1/8"}, {"duckdepth", "80"}},
                               93.0,
                               4,
                               4,
                               false}),
    [](const testing::TestParamInfo<RenderCase>& c) { return std::string(c.param.name); });
} // namespace
} // namespace mirl::test
