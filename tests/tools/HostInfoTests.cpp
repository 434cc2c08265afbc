/*
 * Runs the host's info command once on the built test bundle, where the printed report must hold
 * the expected names, layouts and settings, and once each on two paths that are no bundle, where
 * it must exit with 2 and print one line.
 */
#include "ParameterTable.h"
#include "RunHost.h"

#include <gtest/gtest.h>

namespace
{
using mirl::test::runHost;

TEST(MirlHostInfo, PrintsWhatAHostSees)
{
    const auto run = runHost({"info", MIRL_TEST_BUNDLE});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The count comes from the parameter table, so a longer table needs no edit here. The string
    // is a named local because the list below keeps only a raw pointer into it.
    const auto parameters = "Parameters (" + juce::String(mirl::params::count) + ")";
    for (const char* expected :
         {"Mirl Compressor", "Tolvane", "1.0.0", "Fx|Dynamics", "mono -> mono, stereo sidechain",
          "stereo -> stereo", parameters.toRawUTF8(), "threshold", "-18.0 dB", "4.0:1", "10.0 ms", "120 ms",
          "High Quality", "duckshape", "SMOOTH", "Latency:", "Tail:"})
        EXPECT_TRUE(run.output.contains(expected)) << expected << "\n" << run.output;
}

TEST(MirlHostInfo, RefusesSomethingThatIsNotABundle)
{
    const juce::TemporaryFile notABundle(".vst3");
    ASSERT_TRUE(notABundle.getFile().replaceWithText("not a plug-in"));
    for (const auto& path : {notABundle.getFile().getFullPathName(), juce::String("/no/such/Bundle.vst3")})
    {
        SCOPED_TRACE(path);
        const auto run = runHost({"info", path});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.output.trim().startsWith("mirl-host:")) << run.output;
        EXPECT_EQ(run.output.trim().indexOfChar('\n'), -1) << "one line expected:\n" << run.output;
    }
}
} // namespace
