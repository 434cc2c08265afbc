#include "HostTest.h"
#include "Lv2TestSupport.h"
#include "Sanitized.h"

#include <algorithm>

namespace mirl::test
{
namespace
{
struct RenderCase
{
    const char* name;
    std::vector<host::Setting> settings;
    double bpm;
    int beatsPerBar, beatUnit;
    bool positionEveryBlock = true;
    bool keyed = false; // a key signal on the sidechain
    bool beatInPosition = true;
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
        configureVst3(c.settings);
        // The host knows the latency it compensates before it plays: the same settings' through the VST3.
        plugin().prepareToPlay(input.sampleRate, renderBlock);
        const int compensated = hostLatency();
        lv2::Instance lv2(world(), input.sampleRate, renderBlock);
        EXPECT_TRUE(lv2.restoreState(vst3PluginBlob()));
        lv2.activate();
        lv2.setTransport(
            {c.bpm, c.beatsPerBar, c.beatUnit, c.positionEveryBlock, compensated, c.beatInPosition});

        const int length = input.samples.getNumSamples();
        const int tail = (int)(0.1 * input.sampleRate); // beyond the largest latency
        juce::AudioBuffer<float> rendered(2, length + tail), block(2, renderBlock), sidechain(2, renderBlock);
        for (int pos = 0; pos < rendered.getNumSamples(); pos += renderBlock)
        {
            const int n = std::min(renderBlock, rendered.getNumSamples() - pos);
            block.clear();
            sidechain.clear();
            for (int ch = 0; ch < 2; ++ch)
                if (pos < length)
                {
                    block.copyFrom(ch, 0, input.samples, ch, pos, std::min(n, length - pos));
                    if (c.keyed)
                        sidechain.copyFrom(ch, 0, key.samples, ch, pos, std::min(n, length - pos));
                }
            lv2.run(block.getArrayOfWritePointers(), sidechain.getArrayOfReadPointers(), n);
            for (int ch = 0; ch < 2; ++ch)
                rendered.copyFrom(ch, pos, block, ch, 0, n);
        }
        latency = lv2.latency();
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
    plugin().prepareToPlay(input.sampleRate, renderBlock);
    EXPECT_EQ(latency, hostLatency());

    double maxDifference = 0.0, maxInputChange = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < lv2.getNumSamples(); ++i)
        {
            maxDifference = std::max(maxDifference,
                                     (double)std::abs(lv2.getSample(ch, i) - vst3.samples.getSample(ch, i)));
            maxInputChange = std::max(maxInputChange, (double)std::abs(vst3.samples.getSample(ch, i) -
                                                                       input.samples.getSample(ch, i)));
        }
    // The same code on the same samples: no difference at all, but for the ducker's last bits. An LV2
    // position with time:beat carries no bar start (JUCE's client reads the beat alone), and one with only
    // the bar and its beat gives the position by another sum, so the ducker finds its phase in the bar
    // otherwise than from a VST3 host's bar start; during the pre-roll, before the first bar line, the two
    // round apart by an ulp of the beat.
    const bool ducked = std::any_of(c.settings.begin(), c.settings.end(),
                                    [](const host::Setting& s) { return s.id == "duck" && s.value == "On"; });
    EXPECT_LE(maxDifference, ducked ? 1e-9 : 0.0);
    EXPECT_GT(maxInputChange, 0.01); // the settings do change the sound
}

struct BlockLengthCase
{
    const char* name;
    lv2::BlockLengthOptions options;
    int hostBlock; // the blocks the host passes
};

class Lv2BlockLengthTest : public Lv2MirlTest
{
protected:
    void TearDown() override
    {
        dir.deleteRecursively();
        Lv2MirlTest::TearDown();
    }

    // The drum demo with the ducker on the host's transport through one instance, in the host's blocks.
    static juce::AudioBuffer<float> render(const WavData& input, const lv2::BlockLengthOptions& options,
                                           int hostBlock)
    {
        lv2::Instance lv2(world(), input.sampleRate, hostBlock, options);
        for (const auto& [id, value] : std::vector<std::pair<const char*, float>>{
                 {"duck", 1.0f}, {"duckrate", 0.0f}, {"threshold", -30.0f}, {"oversampling", 2.0f}})
            lv2.setParameter(id, value);
        lv2.activate();
        lv2.setTransport({93.0, 4, 4, true});
        juce::AudioBuffer<float> rendered(input.samples), sidechain(2, hostBlock);
        sidechain.clear();
        for (int pos = 0; pos < rendered.getNumSamples(); pos += hostBlock)
        {
            const int n = std::min(hostBlock, rendered.getNumSamples() - pos);
            float* channels[] = {rendered.getWritePointer(0, pos), rendered.getWritePointer(1, pos)};
            lv2.run(channels, sidechain.getArrayOfReadPointers(), n);
        }
        return rendered;
    }

    const juce::File dir = juce::File::createTempFile("mirl-lv2-blocks");
};

TEST_F(Lv2BlockLengthTest, EveryWayAHostGivesBlockLengthsRendersAlike)
{
    const BlockLengthCase cases[] = {
        {"eight-byte atom:Int, as Audacity 3.2 passes it", {true, true, 8, false}, 512},
        {"atom:Long", {true, true, 8, true}, 512},
        {"no bounded block length, as lv2file", {false, true, 4, false}, 512},
        {"no maximum at all, blocks longer than the processor's own", {false, false, 4, false}, 10000}};
    ASSERT_TRUE(dir.createDirectory());
    const auto drums = dir.getChildFile("drums.wav");
    const auto generated = runHost({"generate", "drums", drums.getFullPathName(), "--seconds", "3"});
    ASSERT_EQ(generated.exitCode, 0) << generated.output;
    const auto input = readWav(drums);
    const auto reference = render(input, {}, renderBlock);
    double change = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.samples.getNumSamples(); ++i)
            change = std::max(change,
                              (double)std::abs(reference.getSample(ch, i) - input.samples.getSample(ch, i)));
    EXPECT_GT(change, 0.01);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::AudioBuffer<float> rendered;
        ASSERT_NO_THROW(rendered = render(input, c.options, c.hostBlock));
        double difference = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                difference = std::max(
                    difference, (double)std::abs(rendered.getSample(ch, i) - reference.getSample(ch, i)));
        EXPECT_EQ(difference, 0.0);
    }
}

// lv2file, a host that knows only control ports and applies its presets through them: it renders a file
// as mirl-host renders it through the VST3, latency apart, which lv2file leaves in.
TEST_F(Lv2BlockLengthTest, Lv2fileRendersAsMirlHost)
{
    if (builtWithSanitizers)
        GTEST_SKIP() << "lv2file is not instrumented and cannot load a plug-in built with the sanitizers";
    struct Case
    {
        const char* name;
        juce::StringArray lv2file, mirlHost;
        // lv2file reports no position and leaves the latency in, so the control ticks fall L samples
        // from where a compensating DAW, and mirl-host, puts them: BUS does not hear it, OPTO's
        // envelope moves in its last bits.
        double tolerance = 0.0;
    };
    const Case cases[] = {
        {"threshold", {"-p", "threshold:-30"}, {"--set", "threshold=-30"}},
        {"mode and quality",
         {"-p", "mode:3", "-p", "oversampling:1", "-p", "threshold:-36"},
         {"--set", "mode=OPTO", "--set", "oversampling=2x", "--set", "threshold=-36"},
         1e-8},
        {"mode and quality in one long block",
         {"-b", "100000", "-p", "mode:3", "-p", "oversampling:1", "-p", "threshold:-36"},
         {"--set", "mode=OPTO", "--set", "oversampling=2x", "--set", "threshold=-36"},
         1e-8},
        {"preset", {"-P", "Drum Bus Glue"}, {"--preset", "Drum Bus Glue"}},
        {"preset in one long block", {"-b", "100000", "-P", "Drum Bus Glue"}, {"--preset", "Drum Bus Glue"}},
        {"preset and a control on top",
         {"-P", "Drum Bus Glue", "-p", "threshold:-30", "-p", "oversampling:2"},
         {"--preset", "Drum Bus Glue", "--set", "threshold=-30", "--set", "oversampling=4x"}}};
    ASSERT_TRUE(dir.createDirectory());
    const auto generated = dir.getChildFile("generated.wav");
    ASSERT_EQ(runHost({"generate", "drums", generated.getFullPathName(), "--seconds", "3"}).exitCode, 0);
    // Float files on both sides: each program's own conversion to integers (lv2file's wraps at full
    // scale) stays out of the comparison.
    const auto input = readWav(generated);
    const auto drums = dir.getChildFile("drums.wav");
    writeWav(drums, input.samples, input.sampleRate, 32);
    const auto folder = juce::File(MIRL_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto viaLv2 = dir.getChildFile(juce::String("lv2-") + c.name + ".wav");
        const auto viaVst3 = dir.getChildFile(juce::String("vst3-") + c.name + ".wav");
        // lv2file clips the first of its blocks that passes full scale, and no later one: its output would
        // hang on its block length where the presets' makeup passes 0 dBFS.
        juce::StringArray lv2file{
            "/usr/bin/env", "LV2_PATH=" + folder,    "lv2file", "--ignore-clipping",
            "-i",           drums.getFullPathName(), "-o",      viaLv2.getFullPathName(),
            "-c",           "1:audio_in_1",          "-c",      "2:audio_in_2"};
        lv2file.addArray(c.lv2file);
        lv2file.add(MIRL_LV2_URI);
        const auto lv2Run = runCommand(lv2file);
        ASSERT_EQ(lv2Run.exitCode, 0) << lv2Run.output;
        juce::StringArray render{"render", drums.getFullPathName(), viaVst3.getFullPathName()};
        render.addArray(c.mirlHost);
        const auto vst3Run = runHost(render);
        ASSERT_EQ(vst3Run.exitCode, 0) << vst3Run.output;

        const auto lv2 = readWav(viaLv2), vst3 = readWav(viaVst3);
        ASSERT_EQ(lv2.samples.getNumSamples(), input.samples.getNumSamples());
        ASSERT_EQ(vst3.samples.getNumSamples(), input.samples.getNumSamples());
        // lv2file leaves in the latency that mirl-host compensates and names.
        const auto latencyLine = vst3Run.output.fromFirstOccurrenceOf("Latency:", false, false);
        const int latency = latencyLine.trimStart().getIntValue();
        ASSERT_GT(latency, 0) << vst3Run.output;
        double difference = 0.0, change = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i + latency < lv2.samples.getNumSamples(); ++i)
            {
                difference = std::max(difference, (double)std::abs(lv2.samples.getSample(ch, i + latency) -
                                                                   vst3.samples.getSample(ch, i)));
                change = std::max(
                    change, (double)std::abs(vst3.samples.getSample(ch, i) - input.samples.getSample(ch, i)));
            }
        EXPECT_LE(difference, c.tolerance);
        EXPECT_GT(change, 0.01);
    }
}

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
                               false},
                    RenderCase{"DuckerWithTheBarAndItsBeatOnlyWhenTheTransportStartsAsArdourSendsThem",
                               {{"duck", "On"}, {"duckrate", "1/8"}, {"duckdepth", "80"}},
                               93.0,
                               4,
                               4,
                               false,
                               false,
                               false}),
    [](const testing::TestParamInfo<RenderCase>& c) { return std::string(c.param.name); });
} // namespace
} // namespace mirl::test
