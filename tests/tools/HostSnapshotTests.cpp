#include "RunHost.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
using mirl::test::runHost;

class HostSnapshotTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    [[nodiscard]] juce::File file(const char* name) const { return dir.getChildFile(name); }

    juce::File dir = juce::File::createTempFile("mirl-snapshot");
};

TEST_F(HostSnapshotTest, DrawsTheEditorAtTheAskedSize)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        int width, height;
        bool drawerGlass;
    };
    const Case cases[] = {
        {"defaults", {}, 1072, 272, false},
        {"wide and dense with the duck page",
         {"--width", "2144", "--scale", "2", "--drawer", "duck"},
         4288,
         1808,
         true},
        {"narrowest with the sidechain page", {"--width", "804", "--drawer", "sidechain"}, 804, 339, true},
        {"settings and a closed drawer",
         {"--set", "threshold=-30", "--set", "mode=FET", "--drawer", "off"},
         1072,
         272,
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto out = file("panel.png");
        juce::StringArray args{"snapshot", out.getFullPathName()};
        args.addArray(c.options);
        const auto run = runHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom(out);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), c.width);
        EXPECT_EQ(image.getHeight(), c.height);
        // A grille hole near the top left is dark; the metal beside it is light.
        const float s = (float)image.getWidth() / 1072.0f;
        const auto hole = image.getPixelAt(juce::roundToInt(19.26f * s), juce::roundToInt(39.34f * s));
        const auto metal = image.getPixelAt(juce::roundToInt(23.0f * s), juce::roundToInt(43.0f * s));
        EXPECT_LT(hole.getBrightness(), 0.2f);
        EXPECT_GT(metal.getBrightness(), 0.6f);
        if (c.drawerGlass)
        {
            EXPECT_LT(
                image.getPixelAt(juce::roundToInt(220.0f * s), juce::roundToInt(386.0f * s)).getBrightness(),
                0.1f);
        }
        out.deleteFile();
    }
}

TEST_F(HostSnapshotTest, BadInputIsRefusedWithOneLineAndNoFile)
{
    const auto out = file("panel.png").getFullPathName();
    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        {"no output", {"snapshot"}, "expected one output file"},
        {"two outputs", {"snapshot", out, file("b.png").getFullPathName()}, "expected one output file"},
        {"not a png", {"snapshot", file("panel.jpg").getFullPathName()}, ".png"},
        {"missing folder", {"snapshot", file("nowhere/panel.png").getFullPathName()}, "no such folder"},
        {"width too small", {"snapshot", out, "--width", "500"}, "--width"},
        {"width too large", {"snapshot", out, "--width", "3000"}, "--width"},
        {"width not a number", {"snapshot", out, "--width", "wide"}, "--width"},
        {"scale zero", {"snapshot", out, "--scale", "0"}, "--scale"},
        {"scale negative", {"snapshot", out, "--scale", "-2"}, "--scale"},
        {"drawer unknown", {"snapshot", out, "--drawer", "up"}, "--drawer"},
        {"option without value", {"snapshot", out, "--width"}, "needs a value"},
        {"unknown option", {"snapshot", out, "--colour", "red"}, "unknown option"},
        {"malformed setting", {"snapshot", out, "--set", "threshold"}, "ID=VALUE"},
        {"unknown parameter", {"snapshot", out, "--set", "loudness=3"}, "unknown parameter"},
        {"value out of range", {"snapshot", out, "--set", "threshold=20"}, "outside the range"},
        {"missing state", {"snapshot", out, "--state", file("none.state").getFullPathName()}, "state file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto run = runHost(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.output.contains(c.says)) << run.output;
        // Debug builds of JUCE (the host's and the plug-in's) announce their version; those lines are not
        // ours.
        int ownLines = 0;
        for (const auto& line : juce::StringArray::fromLines(run.output.trimEnd()))
            ownLines += line.startsWith("JUCE v") ? 0 : 1;
        EXPECT_EQ(ownLines, 1) << run.output;
        EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
}
} // namespace
