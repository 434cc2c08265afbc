/*
 * Renders the factory presets through the host program, measures what each does to its material
 * and holds the results against recorded figures, a rule of no clipping and a claim per preset.
 * SetUp makes three input files; measure chooses among them by the preset's material text, runs
 * three renders and returns a Figures that the tests judge. figureTable links the keys in the
 * preset sources to the fields of Figures, and both the comparison and record walk through it.
 * With MIRL_RECORD_PRESET_FIGURES set to 1 the first test rewrites the sources in place of
 * comparing.
 */
#include "HostTest.h"
#include "hosting/Presets.h"

#include <ebur128.h>
#include <gtest/gtest.h>

namespace
{
using mirl::test::readWav;
using mirl::test::runHost;

// What a preset does to its material, in the figures recorded beside it in its source.
struct Figures
{
    // The reductions are read from the host's printed summary, the rest of these is computed from
    // samples. A crest factor is peak minus RMS level, both in dB: a peak of -3 over an RMS of -15
    // gives 12.
    double meanReductionDb = 0.0, maxReductionDb = 0.0, crestInDb = 0.0, crestOutDb = 0.0,
           loudnessChangeLu = 0.0;
    double drumDemoReductionDb = 0.0;
    // Taken over the whole file with the first bar, unlike outputPeakDb, which covers the settled
    // part.
    double peakInDb = 0.0, peakOutDb = 0.0;
    double outputPeakDb = 0.0, phraseSpreadInDb = 0.0, phraseSpreadOutDb = 0.0; // for the presets' claims
    // Samples that clipped in a 24-bit render of the material and of the drum demo.
    juce::int64 clippedOnMaterial = 0, clippedOnDrumDemo = 0;
};

// One row for a recorded figure. The key is both the start of its line in the preset source and
// its key in the preset's figures; the pointer to member lets one loop read or write any of them.
// The tolerance is absolute, in the row's unit.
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
    {"measured drum demo reduction", &Figures::drumDemoReductionDb, "dB", 0.2},
    {"measured peak in", &Figures::peakInDb, "dBFS", 0.1},
    {"measured peak out", &Figures::peakOutDb, "dBFS", 0.3},
};

// The figures leave out the first bar of the material, where every preset starts from rest.
constexpr double settleSeconds = 2.0;

// Copies the material from settleSeconds on. At 48000 Hz that skips 96000 samples, leaving 6 of 8
// seconds. The file has to be longer than the skipped part, or the buffer length would be
// negative.
juce::AudioBuffer<float> settled(const mirl::test::WavData& d)
{
    const int skip = (int)(settleSeconds * d.sampleRate);
    juce::AudioBuffer<float> b(d.samples.getNumChannels(), d.samples.getNumSamples() - skip);
    for (int c = 0; c < b.getNumChannels(); ++c)
        b.copyFrom(c, 0, d.samples, c, skip, b.getNumSamples());
    return b;
}

double peakDb(const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        peak = std::max(peak, b.getMagnitude(c, 0, b.getNumSamples()));
    return juce::Decibels::gainToDecibels((double)peak, -200.0);
}

// Averages the squares over all channels and samples together, so a full-scale sine reads about
// -3.01 dB. The sum is kept in double, as hundreds of thousands of small squares would lose
// precision in float.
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
double loudness(const juce::AudioBuffer<float>& b, double sampleRate)
{
    const auto channels = (unsigned)b.getNumChannels();
    auto* state = ebur128_init(channels, (unsigned long)sampleRate, EBUR128_MODE_I);
    // libebur128 takes interleaved samples while the JUCE buffer keeps channels apart: in stereo,
    // sample i of channel c goes to 2 * i + c.
    std::vector<float> frames((size_t)b.getNumSamples() * channels);
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            frames[(size_t)i * channels + c] = b.getSample((int)c, i);
    // The length is in frames, that is samples per channel, not the size of the vector.
    ebur128_add_frames_float(state, frames.data(), (size_t)b.getNumSamples());
    double lufs = 0.0;
    ebur128_loudness_global(state, &lufs);
    ebur128_destroy(&state);
    return lufs;
}

// The newlines on both sides make the whole line match, so a preset is not found by a part of its
// name. The name line therefore needs a line before it. Without a match the result is an empty
// File.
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
    // Replaces lines that are already there and adds none, so a new figure needs its line in the
    // source before it can be recorded. A mean reduction of 3.14159 becomes "measured mean
    // reduction = 3.14 dB". The " =" after the key keeps it from matching a longer key.
    for (auto& line : lines)
        for (const auto& f : figureTable)
            if (line.startsWith(juce::String(f.key) + " ="))
                line = juce::String(f.key) + " = " + juce::String(figures.*f.field, 2) + " " + f.unit;
    // A failed write ends record but not the test, which goes on to the next preset.
    ASSERT_TRUE(file.replaceWithText(lines.joinIntoString("\n") + "\n", false, false, "\n"));
}

constexpr double speechRate = 48000.0, speechSeconds = 8.0;

// A stretch of the speech-like material, from its start up to but not including its end, with its
// level relative to the loudest phrase.
struct Phrase
{
    double startSeconds, endSeconds, levelDb;
};
// The first phrase starts before settleSeconds, so phraseSpreadDb leaves it out. The others lie at
// -9, -2 and -12 dB, which puts the spread of the unprocessed voice near 10 dB. They must not
// overlap, since writeSpeechLike lets a later phrase replace an earlier one.
const Phrase phrases[] = {{0.3, 1.9, 0.0}, {2.4, 4.3, -9.0}, {5.1, 6.2, -2.0}, {6.6, 7.8, -12.0}};

// How far apart the loudest and the quietest phrase of the speech-like material lie, in RMS, counting
// the phrases after the first bar.
double phraseSpreadDb(const mirl::test::WavData& d)
{
    // Both start at the wrong extreme, so the first phrase counted sets both.
    double loudest = -200.0, quietest = 200.0;
    for (const auto& p : phrases)
        if (p.startSeconds >= settleSeconds)
        {
            // The last phrase ends at 7.8 seconds, so the file has to be at least that long.
            // measure calls this for drums and the bed as well, which are also generated with 8
            // seconds.
            const int start = (int)(p.startSeconds * d.sampleRate), end = (int)(p.endSeconds * d.sampleRate);
            juce::AudioBuffer<float> part(d.samples.getNumChannels(), end - start);
            for (int c = 0; c < part.getNumChannels(); ++c)
                part.copyFrom(c, 0, d.samples, c, start, end - start);
            loudest = std::max(loudest, rmsLevelDb(part));
            quietest = std::min(quietest, rmsLevelDb(part));
        }
    return loudest - quietest;
}

class FactoryPresetFigureTest : public mirl::test::HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The tone and the drums come from the host program itself, so a failure here ends SetUp
        // before a preset is rendered.
        for (const auto& args : {juce::StringArray{"generate", "drums", path("drums.wav"), "--seconds", "8"},
                                 juce::StringArray{"generate", "sine", path("bed.wav"), "--seconds", "8",
                                                   "--freq", "110", "--level", "-12"}})
        {
            const auto run = runHost(args);
            ASSERT_EQ(run.exitCode, 0) << run.output;
        }
        writeSpeechLike(file("speech.wav"));
    }

    // A voice's level over time, without words: phrases of syllables about five a second at different
    // levels, with short gaps between syllables and longer pauses between phrases, as noise shaped towards
    // speech's band.
    static void writeSpeechLike(const juce::File& target)
    {
        juce::AudioBuffer<float> voice(1, (int)(speechRate * speechSeconds));
        // The fixed seed gives the same noise on each run; without it the recorded figures would
        // not repeat.
        juce::Random random(7);
        double low = 0.0, lower = 0.0;
        double t = 0.0;
        for (int i = 0; i < voice.getNumSamples(); ++i, t += 1.0 / speechRate)
        {
            double envelope = 0.0;
            // The squared sine starts at zero with the phrase and peaks every 0.2 seconds, first
            // after 0.1, which makes five syllables a second with gaps between them. A phrase at
            // -9 dB peaks at a factor of about 0.355. Outside the phrases the envelope stays 0.
            for (const auto& p : phrases)
                if (t >= p.startSeconds && t < p.endSeconds)
                    envelope =
                        juce::Decibels::decibelsToGain(p.levelDb) *
                        std::pow(std::sin(juce::MathConstants<double>::pi * 5.0 * (t - p.startSeconds)), 2.0);
            const double white = random.nextDouble() * 2.0 - 1.0;
            // The filters run through the pauses too, so they are already settled when a phrase
            // begins. The envelope is applied after them, which keeps the pauses at exact silence
            // with no filter tail.
            low += 0.25 * (white - low);   // below about 2 kHz
            lower += 0.02 * (low - lower); // the part below about 150 Hz, taken away
            voice.setSample(0, i, (float)(1.25 * envelope * (low - lower)));
        }
        mirl::test::writeWav(target, voice, speechRate, 24);
    }

    // Renders the preset's material through it, as `mirl-host render --preset` does for a user.
    Figures measure(const mirl::host::PresetText& preset)
    {
        Figures figures;
        // The start of the material text chooses the input, and text that starts with neither word
        // means drums.
        const auto input = path(preset.material.startsWith("bed")      ? "bed.wav"
                                : preset.material.startsWith("speech") ? "speech.wav"
                                                                       : "drums.wav");
        // In floating point, so that peaks a preset's makeup lifts above full scale count as they are.
        juce::StringArray args{"render",    input,     path("out.wav"), "--preset",
                               preset.name, "--float", "--overwrite"};
        // The end of the same text chooses the key signal: "bed keyed by speech" renders bed.wav
        // with speech.wav on the sidechain. Without such an ending no sidechain is passed.
        if (preset.material.endsWith("keyed by drums"))
            args.addArray({"--sidechain", path("drums.wav")});
        else if (preset.material.endsWith("keyed by speech"))
            args.addArray({"--sidechain", path("speech.wav")});
        const auto run = runHost(args);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot
        // stand in a function that returns Figures.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // These searches depend on the wording of the host's summary, so a change there has to be
        // followed here. getDoubleValue reads the number and stops at the unit; text that is not
        // found gives 0.
        const auto reduction = run.output.fromFirstOccurrenceOf("Gain reduction: mean ", false, false);
        figures.meanReductionDb = reduction.getDoubleValue();
        figures.maxReductionDb = reduction.fromFirstOccurrenceOf("max ", false, false).getDoubleValue();
        const auto before = readWav(juce::File(input)), after = readWav(file("out.wav"));
        const auto in = settled(before), out = settled(after);
        // Crest and loudness compare the settled parts of input and output, so the preset's start
        // from rest does not colour them.
        figures.crestInDb = peakDb(in) - rmsLevelDb(in);
        figures.crestOutDb = peakDb(out) - rmsLevelDb(out);
        figures.outputPeakDb = peakDb(out);
        figures.peakInDb = peakDb(before.samples);
        figures.peakOutDb = peakDb(after.samples);
        // Output minus input, so a preset that makes its material quieter gives a negative figure.
        figures.loudnessChangeLu = loudness(out, after.sampleRate) - loudness(in, before.sampleRate);
        figures.phraseSpreadInDb = phraseSpreadDb(before);
        figures.phraseSpreadOutDb = phraseSpreadDb(after);
        // Clipping needs an integer render, as floating point keeps values above full scale. This
        // one overwrites out.wav, so it has to come after the floating-point samples have been
        // read.
        args.removeString("--float");
        const auto integer = runHost(args);
        EXPECT_EQ(integer.exitCode, 0) << integer.output;
        figures.clippedOnMaterial = clippedIn(integer.output);
        // The drum demo runs without a sidechain, even for a preset whose material has one.
        const auto demo = runHost(
            {"render", path("drums.wav"), path("drums-out.wav"), "--preset", preset.name, "--overwrite"});
        EXPECT_EQ(demo.exitCode, 0) << demo.output;
        figures.drumDemoReductionDb =
            demo.output.fromFirstOccurrenceOf("Gain reduction: mean ", false, false).getDoubleValue();
        figures.clippedOnDrumDemo = clippedIn(demo.output);
        return figures;
    }

    // Takes the whole number that follows the label: "Clipped: 12" gives 12. A summary without the
    // label gives 0.
    static juce::int64 clippedIn(const juce::String& summary)
    {
        return summary.fromFirstOccurrenceOf("Clipped:", false, false).trim().getLargeIntValue();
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
            // Nothing is compared while recording, so such a run checks just that the renders and
            // writes succeed.
            continue;
        }
        for (const auto& f : figureTable)
        {
            const auto recorded = preset.figures.find(f.key);
            // Stops the test at a missing figure, since the next line reads through the iterator.
            ASSERT_NE(recorded, preset.figures.end()) << f.key;
            // With a recorded mean reduction of 3.14 dB and a tolerance of 0.2, measured values
            // from 2.94 to 3.34 pass.
            EXPECT_NEAR(measured.*f.field, recorded->second, f.tolerance) << f.key;
        }
    }
}

// Whatever a preset is for, a 24-bit render of its material or of the drum demo through it clips nothing:
// makeup that lifts peaks past full scale is the host's problem only in floating point.
TEST_F(FactoryPresetFigureTest, NoPresetClipsItsMaterialOrTheDrumDemoAt24Bits)
{
    for (const auto& preset : mirl::host::factoryPresets())
    {
        SCOPED_TRACE(preset.name.toStdString() + " on " + preset.material.toStdString());
        const auto f = measure(preset);
        // The peak in the message comes from the floating-point render, so it shows how far above
        // full scale the material went.
        EXPECT_EQ(f.clippedOnMaterial, 0) << "peak " << f.peakOutDb << " dBFS";
        EXPECT_EQ(f.clippedOnDrumDemo, 0);
    }
}

// What each preset's name promises, in the measures a listener would take: these hold whatever the
// recorded figures are, so recording them again after an engine change cannot hide a preset that no
// longer does its job.
TEST_F(FactoryPresetFigureTest, EachPresetDoesWhatItsNameSaysOnItsMaterial)
{
    // holds decides the result; says is text for the failure message, so the two have to be
    // changed together.
    struct Claim
    {
        const char* preset;
        const char* says;
        std::function<bool(const Figures&)> holds;
    };
    // The bounds are strict. For Kick-Keyed Pump a maximum reduction of 11.95 dB passes and 11.85
    // fails, as the distance from 12 must be under 0.1.
    const Claim claims[] = {
        {"Drum Bus Glue", "a few dB on the hits, level kept within 2 LU",
         [](const Figures& f)
         { return f.meanReductionDb > 2 && f.meanReductionDb < 5 && f.loudnessChangeLu > -2; }},
        {"Parallel Smash", "over 20 dB crushing, blended back to within 1.5 LU",
         [](const Figures& f) { return f.maxReductionDb > 20 && std::abs(f.loudnessChangeLu) < 1.5; }},
        {"Gentle Vocal Leveller", "phrases evened: their spread down by 2 dB or more, never over 10 dB",
         [](const Figures& f)
         { return f.phraseSpreadOutDb < f.phraseSpreadInDb - 2 && f.maxReductionDb < 10; }},
        {"Fast Vocal Catcher", "little on average, the peaks caught: crest factor down",
         [](const Figures& f)
         { return f.meanReductionDb < 1.5 && f.maxReductionDb > 5 && f.crestOutDb < f.crestInDb; }},
        {"Bass Tightener", "a steady few dB",
         [](const Figures& f) { return f.meanReductionDb > 2 && f.meanReductionDb < 5; }},
        {"Master Bus Glue", "a dB or two, never more than 4",
         [](const Figures& f)
         { return f.meanReductionDb > 1 && f.meanReductionDb < 2.5 && f.maxReductionDb < 4; }},
        {"Warm Vari-Mu Bus", "several dB, level kept within 1 LU",
         [](const Figures& f) { return f.meanReductionDb > 3 && std::abs(f.loudnessChangeLu) < 1; }},
        {"Snare Crack", "the front let through: crest factor up by 3 dB or more",
         [](const Figures& f) { return f.crestOutDb > f.crestInDb + 3; }},
        {"Room Squash", "tails pulled up under the hits: crest factor down",
         [](const Figures& f) { return f.meanReductionDb > 8 && f.crestOutDb < f.crestInDb; }},
        {"De-Click Safety Limiter", "nothing above its -3 dBFS ceiling, the rest untouched",
         [](const Figures& f) { return f.outputPeakDb < -2.9 && f.meanReductionDb < 1; }},
        {"Kick-Keyed Pump", "pumping down to its 12 dB range",
         [](const Figures& f) { return std::abs(f.maxReductionDb - 12) < 0.1 && f.meanReductionDb > 4; }},
        {"Quarter Note Pump", "the level moving with the tempo, the compressor idle",
         [](const Figures& f) { return f.maxReductionDb == 0 && f.loudnessChangeLu < -1.5; }},
        {"Eighth Note Gate", "the level moving with the tempo, the compressor idle",
         [](const Figures& f) { return f.maxReductionDb == 0 && f.loudnessChangeLu < -1.5; }},
        {"Speech Ducking Bed", "the bed down by its 10 dB range while the voice speaks",
         [](const Figures& f) { return std::abs(f.maxReductionDb - 10) < 0.1 && f.loudnessChangeLu < -5; }},
    };
    // Catches a preset added without a claim. It is an EXPECT, so the claims that exist are still
    // tested.
    EXPECT_EQ(std::size(claims), mirl::host::factoryPresets().size()) << "a claim for every factory preset";
    for (const auto& claim : claims)
    {
        SCOPED_TRACE(claim.preset);
        const auto* preset = mirl::host::findFactoryPreset(claim.preset);
        // Reached when a claim names a preset that does not exist, for instance after a rename;
        // the test stops before the pointer is used.
        ASSERT_NE(preset, nullptr);
        // Measured afresh and judged without preset.figures, which keeps this test independent of
        // what was recorded.
        const auto f = measure(*preset);
        EXPECT_TRUE(claim.holds(f)) << claim.says << ": reduction mean " << f.meanReductionDb << " max "
                                    << f.maxReductionDb << " dB, crest " << f.crestInDb << " -> "
                                    << f.crestOutDb << " dB, loudness " << f.loudnessChangeLu << " LU, peak "
                                    << f.outputPeakDb << " dBFS, phrase spread " << f.phraseSpreadInDb
                                    << " -> " << f.phraseSpreadOutDb << " dB";
    }
}
} // namespace
