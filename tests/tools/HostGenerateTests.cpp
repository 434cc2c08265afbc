/*
 * Runs the generate command of mirl-host and checks the WAV it writes, or that it writes none. One
 * test gives the same options in two orders, compares the two files byte for byte and reads one
 * back for its rate and level. The other gives one wrong option or value per run and expects exit
 * code 2, a message that mentions it and no file.
 */
#include "HostTest.h"

namespace
{
using HostGenerate = mirl::test::HostTest;
using mirl::test::readWav;
using mirl::test::runHost;

TEST_F(HostGenerate, OptionsMeanTheSameInAnyOrderAndTheRateHoldsForEverySignal)
{
    struct Case
    {
        const char* label;
        juce::StringArray options, reordered;
        double rate;
    };
    // 30000 Hz lies above 24000, half the default rate of 48000, so the first row passes only if
    // the frequency is judged after --rate is known, wherever that stands.
    const Case cases[] = {
        {"sine above the default Nyquist",
         {"sine", "--freq", "30000", "--rate", "96000", "--seconds", "0.5"},
         {"sine", "--seconds", "0.5", "--rate", "96000", "--freq", "30000"},
         96000.0},
        {"drums at 44.1 kHz",
         {"drums", "--rate", "44100", "--seconds", "1", "--channels", "1"},
         {"drums", "--channels", "1", "--seconds", "1", "--rate", "44100"},
         44100.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto a = c.options, b = c.reordered;
        // The path goes in behind the signal name first; the command word then shifts both, giving
        // generate sine a.wav --freq 30000.
        a.insert(1, path("a.wav"));
        b.insert(1, path("b.wav"));
        a.insert(0, "generate");
        b.insert(0, "generate");
        a.add("--overwrite");
        b.add("--overwrite");
        const auto runA = runHost(a), runB = runHost(b);
        ASSERT_EQ(runA.exitCode, 0) << runA.output;
        ASSERT_EQ(runB.exitCode, 0) << runB.output;
        EXPECT_TRUE(file("a.wav").hasIdenticalContentTo(file("b.wav")));
        const auto out = readWav(file("a.wav"));
        EXPECT_EQ(out.sampleRate, c.rate);
        EXPECT_GT(out.samples.getMagnitude(0, out.samples.getNumSamples()), 0.1f);
    }
    // a.wav still holds the last row, 1 second at 44100 Hz, so a row added behind it changes this
    // count.
    EXPECT_EQ(readWav(file("a.wav")).samples.getNumSamples(), 44100);
}

TEST_F(HostGenerate, BadValuesAreRefusedWithExitTwoAndNoFile)
{
    struct Case
    {
        juce::StringArray options;
        const char* mentions;
    };
    const Case cases[] = {
        {{"sine", "--freq", "30000"}, "--freq"},      {{"sine", "--seconds", "4abc"}, "--seconds"},
        {{"sine", "--seconds", "0"}, "--seconds"},    {{"drums", "--rate", "44100.5"}, "--rate"},
        {{"drums", "--channels", "3"}, "--channels"}, {{"drums", "--level"}, "--level"},
        {{"drums", "--loud", "1"}, "unknown option"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options.joinIntoString(" "));
        auto args = c.options;
        args.insert(1, path("out.wav"));
        args.insert(0, "generate");
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << run.output;
        EXPECT_FALSE(file("out.wav").exists());
    }
}
} // namespace
