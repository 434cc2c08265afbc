/*
 * Checks how mirl-host reads values typed on its command line, by running `render` and looking at
 * the exit code, the messages and the files it leaves. Accepted forms are compared through the
 * saved state and the audio, which must match those of the canonical text byte for byte. Refused
 * values must end with exit code 2, a message that says what would be taken, and no output file. A
 * state file that cannot be used is treated more mildly: the render warns, goes on without it and
 * succeeds.
 */
#include "HostTest.h"

namespace
{
using HostValues = mirl::test::HostTest;
using mirl::test::runHost;

// Each typed form must set the parameter exactly as its canonical text does: the saved states agree.
TEST_F(HostValues, EveryAcceptedFormGivesTheValueOfItsCanonicalText)
{
    const auto in = writeNoise("in.wav", 4800);
    struct Case
    {
        const char* typed;
        const char* canonical;
    };
    // A bare number picks a choice counted from 0, so mode=2 is FET, after CLEAN and BUS. Units
    // are converted: 1.2 s is 1200 ms and 0.2 kHz is 200 Hz. The bytes C2 B5 are the micro sign
    // and CE BC the Greek letter mu, which look alike and must both be taken. The duckrate row
    // types the canonical text itself, to show that 1/2 is read as a name and not as a number.
    const Case cases[] = {
        {"oversampling=1x", "oversampling=Performance"},
        {"oversampling=2x", "oversampling=High Quality"},
        {"oversampling=4X", "oversampling=High Quality 4x"},
        {"oversampling=high quality", "oversampling=High Quality"},
        {"mode=opto", "mode=OPTO"},
        {"mode=2", "mode=FET"},
        {"duckshape=4", "duckshape=SOFT"},
        {"duckrate=1/2", "duckrate=1/2"},
        {"bypass=1", "bypass=On"},
        {"extkey=on", "extkey=On"},
        {"threshold=-20 dBFS", "threshold=-20.0 dB"},
        {"threshold=-20dbfs", "threshold=-20.0 dB"},
        {"threshold=-20", "threshold=-20.0 dB"},
        {"release=1.2 s", "release=1200 ms"},
        {"release=1.2s", "release=1200 ms"},
        {"attack=0.002s", "attack=2.00 ms"},
        {"attack=2000 us", "attack=2.00 ms"},
        {"attack=20us", "attack=20 \xc2\xb5s"},
        {"attack=20 \xce\xbcs", "attack=20 \xc2\xb5s"},
        {"hold=0.05 s", "hold=50.0 ms"},
        {"lookahead=2000 us", "lookahead=2.0 ms"},
        {"schpf=0.2 kHz", "schpf=200 Hz"},
        {"schpf=0.2khz", "schpf=200 Hz"},
        {"ratio=4", "ratio=4.0:1"},
        {"ratio=4:1", "ratio=4.0:1"},
        {"ratio=4 : 1", "ratio=4.0:1"},
        {"mix=50 %", "mix=50%"},
        {"colour=25", "colour=25%"},
        {"range=off", "range=Off"},
    };
    for (const auto& c : cases)
    {
        // juce::String's plain char constructor expects ASCII, so the rows with a micro sign have
        // to go through fromUTF8.
        SCOPED_TRACE(juce::String::fromUTF8(c.typed));
        const auto typed = runHost({"render", in.getFullPathName(), path("typed.wav"), "--overwrite", "--set",
                                    juce::String::fromUTF8(c.typed), "--save-state", path("typed.state")});
        const auto canonical =
            runHost({"render", in.getFullPathName(), path("canonical.wav"), "--overwrite", "--set",
                     juce::String::fromUTF8(c.canonical), "--save-state", path("canonical.state")});
        // Both exit codes are checked first, because two runs that failed in the same way would
        // say nothing about the value.
        ASSERT_EQ(typed.exitCode, 0) << typed.output;
        ASSERT_EQ(canonical.exitCode, 0) << canonical.output;
        // The state shows that the stored values agree; the audio shows that processing does too.
        EXPECT_TRUE(file("typed.state").hasIdenticalContentTo(file("canonical.state")));
        EXPECT_TRUE(file("typed.wav").hasIdenticalContentTo(file("canonical.wav")));
        // With --overwrite a run that saved no state would go unnoticed, as the pair left by the
        // last case would still match. A missing file compares as different.
        file("typed.state").deleteFile();
        file("canonical.state").deleteFile();
    }
}

// Values the plug-in's own parsing would bend into another choice or clamp silently.
TEST_F(HostValues, AValueThatCouldBeReadAsAnotherIsRefusedWithTheChoicesOrTheRange)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    // The choices of a parameter in full, in the order and form the message prints them, so a new
    // or renamed choice has to be changed here too.
    const char* quality = "the choices are Performance (1x), High Quality (2x), High Quality 4x (4x)";
    const char* modes = "the choices are CLEAN (0), BUS (1), FET (2), OPTO (3), VARI-MU (4)";
    struct Case
    {
        const char* setting;
        const char* says;
    };
    // A bare 2 for oversampling could mean the third choice, High Quality 4x, or the factor 2x,
    // High Quality, so it is refused. Mode has indexes 0 to 4, which makes 5 the first one past
    // the end. Units belong to the parameter: Threshold takes dBFS, Knee does not. A ratio may end
    // in :1 but not in :2.
    const Case cases[] = {
        {"oversampling=8x", quality},
        {"oversampling=3x", quality},
        {"oversampling=16x", quality},
        {"oversampling=0x", quality},
        {"oversampling=0x10", quality},
        {"oversampling=2", "a bare number is refused, as the names hold numbers"},
        {"oversampling=0", quality},
        {"oversampling=High Quality 4x (reserved)", quality},
        {"oversampling=hq", quality},
        {"mode=5", modes},
        {"mode=6", modes},
        {"mode=7", modes},
        {"mode=(reserved)", modes},
        {"mode=1.0", modes},
        {"mode=-1", modes},
        {"duckshape=7", "the choices are SMOOTH (0), FAST (1), LATE (2), HOLD (3), SOFT (4)"},
        {"duckrate=4", "the choices are 1/8, 1/4, 1/2, 1/1 (a bare number is refused"},
        {"duckrate=(reserved)", "the choices are 1/8, 1/4, 1/2, 1/1"},
        {"bypass=2", "the choices are Off (0), On (1)"},
        {"threshold=-70 dBFS",
         "outside the range of Threshold; Threshold takes a level in dB or dBFS from -60.0 dB to 0.0 dB, for "
         "example --set threshold=\"-30.0 dB\""},
        {"release=3 s", "outside the range of Release; Release takes a time in s, ms, us or"},
        {"schpf=1 kHz",
         "outside the range of Sidechain HPF; Sidechain HPF takes a frequency in Hz or kHz from "
         "Off to 500 Hz (or Off), for example --set schpf=\"120 Hz\""},
        {"knee=3 dBFS", "not a value of Knee; Knee takes a level in dB from 0.0 dB to 24.0 dB"},
        {"attack=2 Hz", "not a value of Attack"},
        {"mix=50 dB", "not a value of Mix; Mix takes a percentage from 0% to 100%"},
        {"ratio=4:2", "not a value of Ratio; Ratio takes a ratio such as 4 or 4:1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        // No --overwrite here: each case expects out.wav to be absent, so none is left for the
        // next one.
        const auto run = runHost({"render", in.getFullPathName(), path("out.wav"), "--set", c.setting});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(run.output.contains(c.says)) << run.output;
        // The typed value may itself say "(reserved)" and be quoted at the start of the message,
        // so just the text after "choices" is searched. A message without that word gives an empty
        // string, which passes.
        EXPECT_FALSE(run.output.fromFirstOccurrenceOf("choices", false, false).containsIgnoreCase("reserved"))
            << run.output;
        // The value has to be refused before the output is opened.
        EXPECT_FALSE(file("out.wav").exists());
    }
}

// Covers numbers that a lenient parser would cut short, such as 120 out of 120abc, and real
// numbers just past a limit. The second kind has its own wording, "outside the range".
TEST_F(HostValues, NumbersWithStrayCharactersOrBeyondTheRangeAreRefused)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.1);
    struct Case
    {
        // Flag and value together, so that --bpm and --time-signature can go through the same loop
        // as --set.
        juce::StringArray option;
        const char* mentions;
    };
    // 0x10 must not pass as 0 or 16, nor nan as a level. 10 us is below the shortest attack of 20
    // us, and 0.5 is above the threshold's top of 0 dB. The oversampling parameter is called
    // Quality in messages.
    const Case cases[] = {
        {{"--set", "threshold=-12abc"}, "not a value of Threshold"},
        {{"--set", "threshold=0x10"}, "not a value of Threshold"},
        {{"--set", "threshold=-12 dBx"}, "not a value of Threshold"},
        {{"--set", "threshold=nan"}, "not a value of Threshold"},
        {{"--set", "threshold=0.5"}, "outside the range of Threshold"},
        {{"--set", "release=2502"}, "outside the range of Release"},
        {{"--set", "attack=10 us"}, "outside the range of Attack"},
        {{"--set", "mode=2abc"}, "not a choice of Mode"},
        {{"--set", "bypass=1abc"}, "not a choice of Bypass"},
        {{"--set", "oversampling=7"}, "not a choice of Quality"},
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
    // The counterpart of the refusals above. The upper end of release has a little slack: 2500.1
    // is taken here, while 2502 is refused. 0.02ms is the shortest attack, 20 us, in another unit.
    for (const char* setting : {"threshold=0", "threshold=-60.0 dB", "release=2500 ms", "release=2500.1",
                                "attack=20 us", "attack=0.02ms", "ratio=4:1", "makeup=+3 dB", "mix=50%",
                                "schpf=Off", "schpf=120 Hz", "hold=off", "bypass=1", "mode=opto"})
    {
        SCOPED_TRACE(setting);
        const auto run =
            runHost({"render", in.getFullPathName(), path("out.wav"), "--overwrite", "--set", setting});
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
}

TEST_F(HostValues, AStateThatCannotBeUsedIsIgnoredWithAWarning)
{
    const auto in = writeNoise("in.wav", 20000);
    // The reference for an ignored state: a render at the defaults.
    ASSERT_EQ(runHost({"render", in.getFullPathName(), path("plain.wav")}).exitCode, 0);
    // Threshold -40 makes this render the reference for a state that is used, and good.bin is the
    // source of the damaged files.
    ASSERT_EQ(runHost({"render", in.getFullPathName(), path("saved.wav"), "--set", "threshold=-40",
                       "--save-state", path("good.bin")})
                  .exitCode,
              0);
    juce::MemoryBlock good;
    ASSERT_TRUE(file("good.bin").loadFileAsData(good));
    // As long as the good state, so the length alone cannot give the file away. The seed is fixed
    // to make the bytes repeatable.
    juce::MemoryBlock random(good.getSize());
    juce::Random noise(7);
    noise.fillBitsRandomly(random.getData(), random.getSize());
    ASSERT_TRUE(file("random.bin").replaceWithData(random.getData(), random.getSize()));
    ASSERT_TRUE(file("cut.bin").replaceWithData(good.getData(), good.getSize() / 2));

    for (const char* state : {"random.bin", "cut.bin"})
    {
        SCOPED_TRACE(state);
        const auto run =
            runHost({"render", in.getFullPathName(), path("out.wav"), "--overwrite", "--state", path(state)});
        // Unlike `state show`, which ends with code 2 on a damaged file, a render goes on and just
        // warns.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.output.contains("warning: the state in " + path(state))) << run.output;
        EXPECT_TRUE(run.output.contains("was ignored")) << run.output;
        // Equal to the default render, so nothing from the damaged file has reached the plug-in.
        EXPECT_TRUE(file("out.wav").hasIdenticalContentTo(file("plain.wav")));
    }
    // The undamaged file has to work through the same option, or the loop above would pass even if
    // --state ignored whatever it was given. No --set is given, so the match with saved.wav comes
    // from the state.
    const auto run = runHost(
        {"render", in.getFullPathName(), path("out.wav"), "--overwrite", "--state", path("good.bin")});
    EXPECT_FALSE(run.output.contains("warning")) << run.output;
    EXPECT_TRUE(file("out.wav").hasIdenticalContentTo(file("saved.wav")));
}
} // namespace
