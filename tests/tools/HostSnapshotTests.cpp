/*
 * Runs the host's snapshot command and judges the pictures it writes by their size and by single
 * pixels. The fixture gives each test an empty folder and can write a sine to play through the
 * plug-in. For the meters, onNeedle turns an expected gain reduction into a design point, at turns
 * that into a pixel, and warm or brightness decides whether something lit is drawn there. Other
 * tests compare two pictures, so that a change can be put down to the one thing that differs
 * between the runs. The design-point helpers hold only for pictures 1072 pixels wide.
 */
#include "RunHost.h"
#include "WavFiles.h"
#include "cli/CommandTable.h"
#include "hosting/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using mirl::test::runHost;

// The point the needle turns about, in design coordinates. It must follow the panel's layout if
// the meter is moved, since the needle checks measure from here.
const juce::Point<float> meterPivot{170.0f, 208.0f};

// A scratch folder per test, removed afterwards.
class HostSnapshotTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.createDirectory()); }
    // Also clears pictures left behind when a test stops early at a failed assertion.
    void TearDown() override { dir.deleteRecursively(); }

    [[nodiscard]] juce::File file(const char* name) const { return dir.getChildFile(name); }

    // Both channels carry the same 1 kHz sine at 48 kHz. The level is the peak, not the RMS: -6 dB
    // gives an amplitude of about 0.5, and 2 seconds make 96000 samples.
    juce::File writeSine(const char* name, double peakDb, double seconds) const
    {
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> b(2, (int)(seconds * rate));
        const double a = juce::Decibels::decibelsToGain(peakDb);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(c, i,
                            (float)(a * std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));
        mirl::test::writeWav(file(name), b, rate, 24);
        return file(name);
    }

    // The picture's pixel under a design point, at 1072 pixels wide.
    static juce::Colour at(const juce::Image& image, juce::Point<float> design)
    {
        // The picture's origin is offset from the design's by 20 across and 14 down. The half
        // accounts for a pixel's centre lying half a unit past its index. A design y of 231.1
        // becomes 216.6 and so row 217.
        return image.getPixelAt(juce::roundToInt(design.x + 20.0f - 0.5f),
                                juce::roundToInt(design.y - 14.0f - 0.5f));
    }

    static juce::Point<float> onNeedle(float reductionDb, float distance)
    {
        // The scale runs from 46 degrees right of upright at 0 dB to 46 degrees left at 20 dB, so
        // more reduction swings the needle left. 9 dB gives 46 - 41.4 = 4.6 degrees; the last
        // factor converts to radians.
        const float angle = (46.0f - 92.0f * reductionDb / 20.0f) * 0.017453292f;
        // The cosine is negated because y grows downwards in a picture. At 9 dB and a distance of
        // 80 the point is about (176.4, 128.3); at 0 dB it is about (227.5, 152.4).
        return meterPivot + juce::Point<float>{distance * std::sin(angle), -distance * std::cos(angle)};
    }

    // Asks for a strong red that clearly exceeds blue. White and grey fail however bright they
    // are, because their red and blue are equal.
    static bool warm(juce::Colour c) { return c.getRed() > 0x90 && c.getRed() > c.getBlue() + 0x50; }

    // Takes the strongest channel, so a saturated colour counts as bright whatever its hue.
    static int brightness(juce::Colour c) { return juce::jmax(c.getRed(), c.getGreen(), c.getBlue()); }

    // createTempFile only picks a name that is not in use and creates nothing, which is why SetUp
    // has to make the folder.
    juce::File dir = juce::File::createTempFile("mirl-snapshot");
};

TEST_F(HostSnapshotTest, DrawsTheEditorAtTheAskedSize)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        // The size of the finished picture in pixels, after --scale has been applied.
        int width, height;
        bool drawerGlass;
    };
    // At 1072 wide the panel is 272 high, or 452 with a drawer open. The wide case is twice that
    // width at scale 2, so four times as large: 4 x 452 = 1808. The narrowest is three quarters:
    // 0.75 x 452 = 339.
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
        // These positions are pixels of a 1072-wide picture, scaled to the actual width. At 4288
        // wide the factor is 4 and the hole is sampled at (77, 157).
        const auto hole = image.getPixelAt(juce::roundToInt(19.26f * s), juce::roundToInt(39.34f * s));
        const auto metal = image.getPixelAt(juce::roundToInt(23.0f * s), juce::roundToInt(43.0f * s));
        EXPECT_LT(hole.getBrightness(), 0.2f);
        EXPECT_GT(metal.getBrightness(), 0.6f);
        // Empty drawer glass, right of the page chips on either page.
        if (c.drawerGlass)
        {
            // With the drawer closed the picture is only 272 rows high at this scale and has no
            // row 300, so the check runs only for cases that open it.
            EXPECT_LT(
                image.getPixelAt(juce::roundToInt(300.0f * s), juce::roundToInt(300.0f * s)).getBrightness(),
                0.1f);
        }
        // The next case writes to the same name without --overwrite and would be refused if the
        // file were still there.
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
    // The cases cover the output path, option values, settings and the state file. The widths 500
    // and 3000 lie on either side of the 804 and 2144 that are drawn successfully above.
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
        // JUCE's version line and the command's help line count as 0, and other lines as 1.
        // Trimming the end first keeps a final line break from adding an empty line to the count.
        for (const auto& line : juce::StringArray::fromLines(run.output.trimEnd()))
            ownLines += line.startsWith("JUCE v") || line == mirl::host::helpLine("snapshot") ? 0 : 1;
        EXPECT_EQ(ownLines, 1) << run.output;
        // Nothing was put in the folder, so it must still be empty. Folders are counted too, so
        // the missing one named in a case must not have been created.
        EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
}

TEST_F(HostSnapshotTest, APlayedFileLeavesTheMetersWhereItTookThem)
{
    // A steady sine 12 dB over the threshold at 4:1: 9 dB of gain reduction, input peaks at -6 dB.
    const auto input = writeSine("sine.wav", -6.0, 2.0);
    const auto played = file("played.png"), idle = file("idle.png");
    // Both runs get these settings, so the played file is the only difference between the two
    // pictures.
    const juce::StringArray common{"--set", "mode=CLEAN", "--set", "threshold=-18", "--set", "ratio=4"};
    auto args = juce::StringArray{"snapshot", played.getFullPathName(), "--input", input.getFullPathName()};
    args.addArray(common);
    const auto run = runHost(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains("Wrote"));
    auto idleArgs = juce::StringArray{"snapshot", idle.getFullPathName()};
    idleArgs.addArray(common);
    ASSERT_EQ(runHost(idleArgs).exitCode, 0);

    const auto withAudio = juce::ImageFileFormat::loadFrom(played);
    const auto without = juce::ImageFileFormat::loadFrom(idle);
    // The helper that finds a pixel assumes this width, so the test stops if either picture has
    // another.
    ASSERT_EQ(withAudio.getWidth(), 1072);
    ASSERT_EQ(without.getWidth(), 1072);

    // 80 units out from the pivot, the needle is expected 4.6 degrees right of upright.
    EXPECT_TRUE(warm(at(withAudio, onNeedle(9.0f, 80.0f))))
        << at(withAudio, onNeedle(9.0f, 80.0f)).toString();
    // The needle must also have left its rest position. The idle picture shows that it is drawn
    // there when nothing plays, so the check is looking at the right spot.
    EXPECT_FALSE(warm(at(withAudio, onNeedle(0.0f, 80.0f))));
    EXPECT_TRUE(warm(at(without, onNeedle(0.0f, 80.0f))));

    // The input bar reaches -6 dB (x 215.6) and no further.
    EXPECT_GT(brightness(at(withAudio, {200.0f, 231.1f})), 0xe0);
    // The two sample points, 200 and 222, lie either side of the bar's expected end at 215.6. The
    // idle picture must be dark at 200 as well, which shows that the audio lit the bar.
    EXPECT_LT(brightness(at(withAudio, {222.0f, 231.1f})), 0x40);
    EXPECT_LT(brightness(at(without, {200.0f, 231.1f})), 0x40);
}

TEST_F(HostSnapshotTest, AnInputThatCannotBeReadIsRefusedAndWritesNothing)
{
    const auto png = file("out.png");
    const auto missing =
        runHost({"snapshot", png.getFullPathName(), "--input", file("none.wav").getFullPathName()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.output.contains("none.wav")) << missing.output;
    EXPECT_FALSE(png.exists());

    // The option is the last argument, so there is nothing after it to take as its value. The
    // message has to name the option.
    const auto noValue = runHost({"snapshot", png.getFullPathName(), "--input"});
    EXPECT_EQ(noValue.exitCode, 2);
    EXPECT_TRUE(noValue.output.contains("--input needs a value")) << noValue.output;
    EXPECT_FALSE(png.exists());
}
TEST_F(HostSnapshotTest, ThePageOptionDrawsTheSetupPage)
{
    // A design point on the setup chip, sampled in both pictures.
    const juce::Point<float> chip{920.0f, 52.0f};
    ASSERT_EQ(runHost({"snapshot", file("main.png").getFullPathName()}).exitCode, 0);
    const auto run = runHost({"snapshot", file("setup.png").getFullPathName(), "--page", "setup"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto main = juce::ImageFileFormat::loadFrom(file("main.png"));
    const auto setup = juce::ImageFileFormat::loadFrom(file("setup.png"));
    // The setup chip lights up; the page's rows replace the ratio readout.
    EXPECT_GT(at(setup, chip).getBrightness(), 0.8f) << at(setup, chip).toString();
    EXPECT_LT(at(main, chip).getBrightness(), 0.3f) << at(main, chip).toString();
    int changed = 0;
    // Samples a grid of 120 columns by 15 rows, 1800 points in all, over the area where the two
    // pages differ. More than 100 must change, which a few stray pixels could not reach.
    for (float x = 500.0f; x < 980.0f; x += 4.0f)
        for (float y = 70.0f; y < 130.0f; y += 4.0f)
            changed += at(main, {x, y}) != at(setup, {x, y}) ? 1 : 0;
    EXPECT_GT(changed, 100);
}

// The --set arguments that give a factory preset's every value.
juce::StringArray settingsOf(const char* preset)
{
    juce::StringArray args;
    // The result is used without a check, so the name must be that of an existing factory preset.
    // Each setting becomes two arguments, --set and then ID=VALUE.
    for (const auto& s : mirl::host::findFactoryPreset(preset)->settings)
        args.addArray(juce::StringArray{"--set", s.id + "=" + s.value});
    return args;
}

int differingPixels(const juce::Image& a, const juce::Image& b)
{
    // Pictures of different size count as differing everywhere, so a wrong size cannot pass for a
    // match. It also keeps the loop from reading outside the second picture.
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return differing;
}

// Draws the panel once from a preset and once from the same values spelled out with --set, and
// expects identical pictures. Both are then compared with the untouched panel.
TEST_F(HostSnapshotTest, APresetSetsThePanelUpAsItsValuesDoWithSetOnTop)
{
    const auto preset = file("preset.vstpreset").getFullPathName();
    // The file holds the factory preset with its threshold changed. The third case therefore needs
    // the same change on top of the plain values to match.
    ASSERT_EQ(
        runHost({"state", "make", preset, "--preset", "Warm Vari-Mu Bus", "--set", "threshold=-30"}).exitCode,
        0);
    struct Case
    {
        const char* label;
        juce::StringArray withPreset, withValues;
    };
    auto smashOnTop = settingsOf("Parallel Smash");
    // The list already sets mode and ratio once, so these repeat them with new values. The
    // expected picture depends on the later --set winning.
    smashOnTop.addArray(juce::StringArray{"--set", "mode=OPTO", "--set", "ratio=10"});
    auto warmOnTop = settingsOf("Warm Vari-Mu Bus");
    warmOnTop.addArray(juce::StringArray{"--set", "threshold=-30"});
    const Case cases[] = {
        {"a factory preset by its name in another case",
         {"--preset", "parallel SMASH"},
         settingsOf("Parallel Smash")},
        {"--set on top of a factory preset",
         {"--preset", "Parallel Smash", "--set", "mode=OPTO", "--set", "ratio=10"},
         smashOnTop},
        {"a preset file", {"--preset", preset}, warmOnTop},
    };
    ASSERT_EQ(runHost({"snapshot", file("default.png").getFullPathName()}).exitCode, 0);
    const auto defaults = juce::ImageFileFormat::loadFrom(file("default.png"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The cases reuse the same two picture names, hence --overwrite.
        auto args = juce::StringArray{"snapshot", file("preset.png").getFullPathName(), "--overwrite"};
        args.addArray(c.withPreset);
        const auto run = runHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        args = juce::StringArray{"snapshot", file("values.png").getFullPathName(), "--overwrite"};
        args.addArray(c.withValues);
        ASSERT_EQ(runHost(args).exitCode, 0);
        const auto fromPreset = juce::ImageFileFormat::loadFrom(file("preset.png"));
        const auto fromValues = juce::ImageFileFormat::loadFrom(file("values.png"));
        // Two pictures that failed to load would both be empty and so count as equal, which would
        // let the next check pass.
        ASSERT_TRUE(fromPreset.isValid());
        EXPECT_EQ(differingPixels(fromPreset, fromValues), 0);
        // Without this, a run that ignored both the preset and the settings would draw two equal
        // default panels and pass.
        EXPECT_GT(differingPixels(fromPreset, defaults), 1000) << "the preset shows on the panel";
    }
    // The file given to --state exists, so the refusal must come from combining the two options
    // and not from a missing file.
    const auto both = runHost(
        {"snapshot", file("both.png").getFullPathName(), "--preset", "Parallel Smash", "--state", preset});
    EXPECT_EQ(both.exitCode, 2) << both.output;
    EXPECT_TRUE(both.output.contains("--preset and --state each give the whole state")) << both.output;
    EXPECT_FALSE(file("both.png").exists());
}

TEST_F(HostSnapshotTest, ASidechainKeysTheMetersAsARenderWouldAndTheTransportIsTaken)
{
    // A quiet input under the threshold, keyed by a sine 12 dB over it: 9 dB of reduction at 4:1.
    const auto quiet = writeSine("quiet.wav", -30.0, 2.0);
    const auto key = writeSine("key.wav", -6.0, 2.0);
    // extkey is on in both runs. What the plain run lacks is the sidechain file, so its needle
    // should stay at 0 dB.
    const juce::StringArray common{"--input", quiet.getFullPathName(),
                                   "--set",   "mode=CLEAN",
                                   "--set",   "threshold=-18",
                                   "--set",   "ratio=4",
                                   "--set",   "extkey=On"};
    // The tempo, the time signature and duck=On are tried only here. The run has to take them
    // without printing a warning.
    auto keyed = juce::StringArray{"snapshot",
                                   file("keyed.png").getFullPathName(),
                                   "--sidechain",
                                   key.getFullPathName(),
                                   "--bpm",
                                   "90",
                                   "--time-signature",
                                   "6/8",
                                   "--set",
                                   "duck=On"};
    keyed.addArray(common);
    const auto run = runHost(keyed);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.output.contains("warning")) << run.output;
    auto plain = juce::StringArray{"snapshot", file("plain.png").getFullPathName()};
    plain.addArray(common);
    ASSERT_EQ(runHost(plain).exitCode, 0);

    const auto withKey = juce::ImageFileFormat::loadFrom(file("keyed.png"));
    const auto without = juce::ImageFileFormat::loadFrom(file("plain.png"));
    // The needle takes the accent of the external key; it stands where the key put it.
    const auto lit = [](juce::Colour c) { return brightness(c) > 0x90; };
    // The accent colour may not be reddish, so the needle is found by brightness instead of by
    // warm. Each picture is checked at both positions: lit where the needle should be and dark
    // where it should not, so a bright background cannot pass for a needle.
    EXPECT_TRUE(lit(at(withKey, onNeedle(9.0f, 80.0f)))) << at(withKey, onNeedle(9.0f, 80.0f)).toString();
    EXPECT_FALSE(lit(at(withKey, onNeedle(0.0f, 80.0f)))) << at(withKey, onNeedle(0.0f, 80.0f)).toString();
    EXPECT_TRUE(lit(at(without, onNeedle(0.0f, 80.0f)))) << at(without, onNeedle(0.0f, 80.0f)).toString();
    EXPECT_FALSE(lit(at(without, onNeedle(9.0f, 80.0f)))) << at(without, onNeedle(9.0f, 80.0f)).toString();
}
} // namespace
