/*
 * Checks that mirl-host warns about options that cannot change its result, and keeps quiet when
 * they can. The first test runs commands with an idle option and looks for a warning that names
 * it; the second gives such options the setting they depend on and allows no warning at all. Both
 * expect exit code 0, as an idle option is not an error. Most of the dependencies are on a switch,
 * such as External Sidechain or Duck, or on another option, such as --plot or --input.
 */
#include "HostTest.h"

namespace
{
using mirl::test::runHost;

using HostWarnings = mirl::test::HostTest;

TEST_F(HostWarnings, AnOptionThatHasNoEffectIsNamedAndTheRunStillSucceeds)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    const auto key = writeSine("key.wav", -6.0, 440.0, 0.2);
    const auto out = path("out.wav"), png = path("out.png");
    struct Case
    {
        // The whole command line, since the cases cover several subcommands and not just render.
        juce::StringArray args;
        const char* warns;
    };
    // When a setting is given twice the last one counts, so ratio=2 is the one reported and
    // ratio=8 is not. With --mode all the curves cover the modes anyway, which leaves mode=FET
    // nothing to select.
    const Case cases[] = {
        {{"render", in.getFullPathName(), out, "--sidechain", key.getFullPathName()},
         "--sidechain has no effect while External Sidechain is Off; --set extkey=On listens to it"},
        {{"render", in.getFullPathName(), out, "--plot-width", "800"},
         "--plot-width has no effect without --plot"},
        {{"render", in.getFullPathName(), out, "--plot-height", "800"},
         "--plot-height has no effect without --plot"},
        {{"render", in.getFullPathName(), out, "--bpm", "90"}, "--bpm has no effect while Duck is Off"},
        {{"render", in.getFullPathName(), out, "--time-signature", "3/4"},
         "--time-signature has no effect while Duck is Off"},
        {{"render", in.getFullPathName(), out, "--set", "ratio=2", "--set", "ratio=8"},
         "--set ratio=2 has no effect: a later --set ratio replaces it"},
        {{"render", in.getFullPathName(), "--out-dir", path("batch"), "--sidechain", key.getFullPathName()},
         "--sidechain has no effect while External Sidechain is Off"},
        {{"snapshot", png, "--bpm", "90"}, "--bpm has no effect without --input"},
        {{"snapshot", png, "--sidechain", key.getFullPathName()},
         "--sidechain has no effect without --input"},
        {{"snapshot", png, "--input", in.getFullPathName(), "--sidechain", key.getFullPathName()},
         "--sidechain has no effect while External Sidechain is Off"},
        {{"curve", png, "--set", "attack=5"}, "--set attack has no effect: the static curves are drawn from"},
        {{"curve", png, "--mode", "all", "--set", "mode=FET"}, "mode FET has no effect with --mode all"},
        {{"generate", "drums", out, "--freq", "440"}, "--freq has no effect on drums"},
        {{"generate", "drums", out, "--level", "-3"}, "--level has no effect on drums"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        // The commands carry no --overwrite, so what one case wrote is removed before the next
        // runs.
        file("out.wav").deleteFile();
        file("out.png").deleteFile();
        file("batch").deleteRecursively();
        const auto run = runHost(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // The text is matched together with its prefix, so it must open a warning and not merely
        // appear somewhere in the output.
        EXPECT_TRUE(run.output.contains(juce::String("mirl-host: warning: ") + c.warns)) << run.output;
    }
}

TEST_F(HostWarnings, TheSameOptionsWithTheirEffectSayNothing)
{
    const auto in = writeSine("in.wav", -12.0, 440.0, 0.2);
    const auto key = writeSine("key.wav", -6.0, 440.0, 0.2);
    // Each command holds what its options need: extkey=On for the sidechain, duck=On for tempo and
    // metre, --plot for its width and --input for the snapshot. The curve sets threshold and
    // leaves mode alone, so --mode all overrides nothing.
    const juce::StringArray cases[] = {
        {"render", in.getFullPathName(), path("out.wav"), "--sidechain", key.getFullPathName(), "--set",
         "extkey=On"},
        {"render", in.getFullPathName(), path("out.wav"), "--bpm", "90", "--time-signature", "3/4", "--set",
         "duck=On"},
        {"render", in.getFullPathName(), path("out.wav"), "--plot", path("plot.png"), "--plot-width", "800"},
        {"snapshot", path("out.png"), "--input", in.getFullPathName(), "--sidechain", key.getFullPathName(),
         "--set", "extkey=On", "--bpm", "90", "--set", "duck=On"},
        {"curve", path("out.png"), "--set", "threshold=-30", "--mode", "all"},
        {"generate", "sine", path("out.wav"), "--freq", "440", "--level", "-3"},
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE(args.joinIntoString(" "));
        // Clears the output of the last case but takes the two input files with it. They are
        // written again under the same names, because the commands above already hold their paths.
        dir.deleteRecursively();
        ASSERT_TRUE(dir.createDirectory());
        writeSine("in.wav", -12.0, 440.0, 0.2);
        writeSine("key.wav", -6.0, 440.0, 0.2);
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // Looks for the word anywhere, so a warning with another wording, or about another option,
        // fails the test too.
        EXPECT_FALSE(run.output.contains("warning")) << run.output;
    }
}
} // namespace
