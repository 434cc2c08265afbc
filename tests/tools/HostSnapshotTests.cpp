#include "AudioFiles.h"
#include "RunHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using mirl::test::runHost;

const juce::Point<float> meterPivot{170.0f, 208.0f};

// A scratch folder per test, removed afterwards.
class HostSnapshotTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File file(const char* name) const { return dir.getChildFile(name); }

    juce::File writeSine(const char* name, double peakDb, double seconds) const
    {
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> b(2, (int)(seconds * rate));
        const double a = juce::Decibels::decibelsToGain(peakDb);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(c, i,
                            (float)(a * std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));
        juce::String error;
        EXPECT_TRUE(mirl::host::writeAudioFileAtomically(file(name), b, rate, 24, error)) << error;
        return file(name);
    }

    // The picture's pixel under a design point, at 1072 pixels wide.
    static juce::Colour at(const juce::Image& image, juce::Point<float> design)
    {
        return image.getPixelAt(juce::roundToInt(design.x + 20.0f - 0.5f),
                                juce::roundToInt(design.y - 14.0f - 0.5f));
    }

    static juce::Point<float> onNeedle(float reductionDb, float distance)
    {
        const float angle = (46.0f - 92.0f * reductionDb / 20.0f) * 0.017453292f;
        return meterPivot + juce::Point<float>{distance * std::sin(angle), -distance * std::cos(angle)};
    }

    static bool warm(juce::Colour c) { return c.getRed() > 0x90 && c.getRed() > c.getBlue() + 0x50; }

    static int brightness(juce::Colour c) { return juce::jmax(c.getRed(), c.getGreen(), c.getBlue()); }

    juce::File dir = juce::File::createTempFile("mirl-snapshot");
};

TEST_F(HostSnapshotTest, APlayedFileLeavesTheMetersWhereItTookThem)
{
    // A steady sine 12 dB over the threshold at 4:1: 9 dB of gain reduction, input peaks at -6 dB.
    const auto input = writeSine("sine.wav", -6.0, 2.0);
    const auto played = file("played.png"), idle = file("idle.png");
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
    ASSERT_EQ(withAudio.getWidth(), 1072);
    ASSERT_EQ(without.getWidth(), 1072);

    EXPECT_TRUE(warm(at(withAudio, onNeedle(9.0f, 80.0f))))
        << at(withAudio, onNeedle(9.0f, 80.0f)).toString();
    EXPECT_FALSE(warm(at(withAudio, onNeedle(0.0f, 80.0f))));
    EXPECT_TRUE(warm(at(without, onNeedle(0.0f, 80.0f))));

    // The input bar reaches -6 dB (x 215.6) and no further.
    EXPECT_GT(brightness(at(withAudio, {200.0f, 231.1f})), 0xe0);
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

    const auto noValue = runHost({"snapshot", png.getFullPathName(), "--input"});
    EXPECT_EQ(noValue.exitCode, 2);
    EXPECT_TRUE(noValue.output.contains("--input needs a value")) << noValue.output;
    EXPECT_FALSE(png.exists());
}
} // namespace
