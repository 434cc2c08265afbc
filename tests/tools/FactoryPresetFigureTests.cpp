#include "HostTest.h"
#include "Presets.h"

#include <ebur128.h>
#include <gtest/gtest.h>

namespace
{
using mirl::test::readWav;
using mirl::test::runHost;

// What a preset does to its material, in the figures recorded beside it in its source.
struct Figures
{
    double meanReductionDb = 0.0, maxReductionDb = 0.0, crestInDb = 0.0, crestOutDb = 0.0,
           loudnessChangeLu = 0.0;
};

struct Figure
{
    const char* key;
    double Figures::*field;
    const char* unit;
    double tolerance;
};

// Wide enough for rounding and the last bits of floating point, narrow enough that an engine change
// that changes what a preset does is noticed.
const Figure figureTable[] = {
    {"measured mean reduction", &Figures::meanReductionDb, "dB", 0.2},
    {"measured max reduction", &Figures::maxReductionDb, "dB", 0.3},
    {"measured crest in", &Figures::crestInDb, "dB", 0.1},
    {"measured crest out", &Figures::crestOutDb, "dB", 0.3},
    {"measured loudness change", &Figures::loudnessChangeLu, "LU", 0.3},
};

double peakDb(const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        peak = std::max(peak, b.getMagnitude(c, 0, b.getNumSamples()));
    return juce::Decibels::gainToDecibels((double)peak, -200.0);
}

double rmsLevelDb(const juce::AudioBuffer<float>& b)
{
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            sum += (double)b.getSample(c, i) * b.getSample(c, i);
    return juce::Decibels::gainToDecibels(std::sqrt(sum / ((double)b.getNumChannels() * b.getNumSamples())),
                                          -200.0);
}

// Integrated loudness (EBU R 128) in LUFS.
double loudness(const mirl::test::WavData& d)
{
    const auto channels = (unsigned)d.samples.getNumChannels();
    auto* state = ebur128_init(channels, (unsigned long)d.sampleRate, EBUR128_MODE_I);
    std::vector<float> frames((size_t)d.samples.getNumSamples() * channels);
    for (int i = 0; i < d.samples.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            frames[(size_t)i * channels + c] = d.samples.getSample((int)c, i);
    ebur128_add_frames_float(state, frames.data(), (size_t)d.samples.getNumSamples());
    double lufs = 0.0;
    ebur128_loudness_global(state, &lufs);
    ebur128_destroy(&state);
    return lufs;
}

juce::File sourceOf(const juce::String& name)
{
    for (const auto& file :
         juce::File(MIRL_PRESET_SOURCE_DIR)
             .findChildFiles(juce::File::findFiles, false, "*.preset", juce::File::FollowSymlinks::no))
        if (file.loadFileAsString().contains("\nname = " + name + "\n"))
            return file;
    return {};
}

// Writes the measured figures into the preset's source, keeping every other line as it is.
void record(const juce::String& name, const Figures& figures)
{
    const auto file = sourceOf(name);
    juce::StringArray lines;
    lines.addLines(file.loadFileAsString());
    for (auto& line : lines)
        for (const auto& f : figureTable)
            if (line.startsWith(juce::String(f.key) + " ="))
                line = juce::String(f.key) + " = " + juce::String(figures.*f.field, 2) + " " + f.unit;
    ASSERT_TRUE(file.replaceWithText(lines.joinIntoString("\n") + "\n", false, false, "\n"));
}

class FactoryPresetFigureTest : public mirl::test::HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        for (const auto& args : {juce::StringArray{"generate", "drums", path("drums.wav"), "--seconds", "8"},
                                 juce::StringArray{"generate", "sine", path("bed.wav"), "--seconds", "8",
                                                   "--freq", "110", "--level", "-12"}})
        {
            const auto run = runHost(args);
            ASSERT_EQ(run.exitCode, 0) << run.output;
        }
    }

    // Renders the preset's material through it, as `mirl-host render --preset` does for a user.
    Figures measure(const mirl::host::PresetText& preset)
    {
        Figures figures;
        const bool bed = preset.material.startsWith("bed");
        const auto in = path(bed ? "bed.wav" : "drums.wav");
        juce::StringArray args{"render", in, path("out.wav"), "--preset", preset.name};
        if (preset.material.endsWith("keyed by drums"))
            args.addArray({"--sidechain", path("drums.wav")});
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const auto reduction = run.output.fromFirstOccurrenceOf("Gain reduction: mean ", false, false);
        figures.meanReductionDb = reduction.getDoubleValue();
        figures.maxReductionDb = reduction.fromFirstOccurrenceOf("max ", false, false).getDoubleValue();
        const auto before = readWav(juce::File(in)), after = readWav(file("out.wav"));
        figures.crestInDb = peakDb(before.samples) - rmsLevelDb(before.samples);
        figures.crestOutDb = peakDb(after.samples) - rmsLevelDb(after.samples);
        figures.loudnessChangeLu = loudness(after) - loudness(before);
        return figures;
    }
};

TEST_F(FactoryPresetFigureTest, EachPresetDoesToItsMaterialWhatTheFiguresBesideItRecord)
{
    const bool recording = juce::SystemStats::getEnvironmentVariable("MIRL_RECORD_PRESET_FIGURES", "") == "1";
    for (const auto& preset : mirl::host::factoryPresets())
    {
        SCOPED_TRACE(preset.name.toStdString() + " on " + preset.material.toStdString());
        const auto measured = measure(preset);
        if (recording)
        {
            record(preset.name, measured);
            continue;
        }
        for (const auto& f : figureTable)
        {
            const auto recorded = preset.figures.find(f.key);
            ASSERT_NE(recorded, preset.figures.end()) << f.key;
            EXPECT_NEAR(measured.*f.field, recorded->second, f.tolerance) << f.key;
        }
    }
}
} // namespace
