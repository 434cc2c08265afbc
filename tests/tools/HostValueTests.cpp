#include "HostTest.h"

namespace
{
using HostValues = mirl::test::HostTest;
using mirl::test::runHost;

TEST_F(HostValues, ATextIsReadAsThePluginReadsItBeforeAnyStepIndex)
{
    const auto in = writeNoise("in.wav", 20000);
    struct Case
    {
        const char* typed;
        const char* named;
    };
    const Case cases[] = {{"1x", "Performance"},     {"2x", "High Quality"},
                          {"4x", "High Quality 4x"}, {"high quality", "High Quality"},
                          {"0", "Performance"},      {"2", "High Quality 4x"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        const auto typed = runHost({"render", in.getFullPathName(), path("typed.wav"), "--set",
                                    juce::String("oversampling=") + c.typed});
        const auto named = runHost({"render", in.getFullPathName(), path("named.wav"), "--set",
                                    juce::String("oversampling=") + c.named});
        ASSERT_EQ(typed.exitCode, 0) << typed.output;
        ASSERT_EQ(named.exitCode, 0) << named.output;
        EXPECT_TRUE(file("typed.wav").hasIdenticalContentTo(file("named.wav")));
        EXPECT_EQ(typed.output.fromFirstOccurrenceOf("Latency:", false, false)
                      .upToFirstOccurrenceOf("\n", false, false),
                  named.output.fromFirstOccurrenceOf("Latency:", false, false)
                      .upToFirstOccurrenceOf("\n", false, false));
    }
}

TEST_F(HostValues, NumbersWithStrayCharactersOrBeyondTheRangeAreRefused)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    struct Case
    {
        juce::StringArray option;
        const char* mentions;
    };
    const Case cases[] = {
        {{"--set", "threshold=-12abc"}, "not a value of Threshold"},
        {{"--set", "threshold=0x10"}, "not a value of Threshold"},
        {{"--set", "threshold=-12 dBx"}, "not a value of Threshold"},
        {{"--set", "threshold=nan"}, "not a value of Threshold"},
        {{"--set", "threshold=0.5"}, "outside the range of Threshold"},
        {{"--set", "release=2502"}, "outside the range of Release"},
        {{"--set", "attack=10 us"}, "outside the range of Attack"},
        {{"--set", "mode=2abc"}, "not a value of Mode"},
        {{"--set", "bypass=1abc"}, "not a value of Bypass"},
        {{"--set", "oversampling=7"}, "not a step of Quality"},
        {{"--time-signature", "4/4/4"}, "--time-signature"},
        {{"--time-signature", "4/"}, "--time-signature"},
        {{"--time-signature", "/4"}, "--time-signature"},
        {{"--bpm", "120abc"}, "--bpm"},
        {{"--bpm", "1.2.3"}, "--bpm"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.option.joinIntoString(" "));
        juce::StringArray args{"render", in.getFullPathName(), path("out.wav")};
        args.addArray(c.option);
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        EXPECT_FALSE(file("out.wav").exists());
    }
}

TEST_F(HostValues, NumbersAtTheEndsAndWithTheParametersOwnUnitsAreTaken)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    for (const char* setting : {"threshold=0", "threshold=-60.0 dB", "release=2500 ms", "release=2500.1",
                                "attack=20 us", "attack=0.02ms", "ratio=4:1", "makeup=+3 dB", "mix=50%",
                                "schpf=Off", "schpf=120 Hz", "hold=off", "bypass=1", "mode=opto"})
    {
        SCOPED_TRACE(setting);
        const auto run = runHost({"render", in.getFullPathName(), path("out.wav"), "--set", setting});
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
}

TEST_F(HostValues, AStateThatCannotBeUsedIsIgnoredWithAWarning)
{
    const auto in = writeNoise("in.wav", 20000);
    ASSERT_EQ(runHost({"render", in.getFullPathName(), path("plain.wav")}).exitCode, 0);
    ASSERT_EQ(runHost({"render", in.getFullPathName(), path("saved.wav"), "--set", "threshold=-40",
                       "--save-state", path("good.bin")})
                  .exitCode,
              0);
    juce::MemoryBlock good;
    ASSERT_TRUE(file("good.bin").loadFileAsData(good));
    juce::MemoryBlock random(good.getSize());
    juce::Random noise(7);
    noise.fillBitsRandomly(random.getData(), random.getSize());
    ASSERT_TRUE(file("random.bin").replaceWithData(random.getData(), random.getSize()));
    ASSERT_TRUE(file("cut.bin").replaceWithData(good.getData(), good.getSize() / 2));

    for (const char* state : {"random.bin", "cut.bin"})
    {
        SCOPED_TRACE(state);
        const auto run = runHost({"render", in.getFullPathName(), path("out.wav"), "--state", path(state)});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.output.contains("warning: the state in " + path(state))) << run.output;
        EXPECT_TRUE(run.output.contains("was ignored")) << run.output;
        EXPECT_TRUE(file("out.wav").hasIdenticalContentTo(file("plain.wav")));
    }
    const auto run = runHost({"render", in.getFullPathName(), path("out.wav"), "--state", path("good.bin")});
    EXPECT_FALSE(run.output.contains("warning")) << run.output;
    EXPECT_TRUE(file("out.wav").hasIdenticalContentTo(file("saved.wav")));
}
} // namespace
