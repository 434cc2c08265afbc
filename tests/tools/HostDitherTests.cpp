#include "HostTest.h"

#include <gtest/gtest.h>

namespace
{
using mirl::test::readWav;
using mirl::test::runHost;

using HostDither = mirl::test::HostTest;

constexpr double rate = 48000.0, toneHz = 1000.0;

// The amplitude of one frequency in a signal, by correlation over a whole number of its cycles.
double amplitudeAt(const float* x, int n, double hz)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * i / rate;
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / n;
}

double db(double gain)
{
    return juce::Decibels::gainToDecibels(gain, -300.0);
}

// The mean power per 1 Hz bin over a band, leaving out the tone and its harmonics: the noise floor, as an
// amplitude a tone in one bin would have.
double floorIn(const float* x, int n, double fromHz, double toHz)
{
    double sum = 0.0;
    int bins = 0;
    for (double hz = fromHz; hz < toHz; hz += 7.0)
        if (std::abs(std::remainder(hz, toneHz)) > 20.0)
        {
            sum += std::pow(amplitudeAt(x, n, hz), 2.0);
            ++bins;
        }
    return std::sqrt(sum / bins);
}

// What rounding added to the signal: output less input, sample by sample.
std::vector<float> addedNoise(const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out)
{
    const int n = std::min(in.getNumSamples(), out.getNumSamples());
    EXPECT_EQ(in.getNumSamples(), out.getNumSamples());
    std::vector<float> e((size_t)n);
    for (int i = 0; i < n; ++i)
        e[(size_t)i] = out.getSample(0, i) - in.getSample(0, i);
    return e;
}

double rmsOf(const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += (double)v * v;
    return std::sqrt(sum / (double)x.size());
}

class HostDitherTone : public HostDither
{
protected:
    // A -95 dBFS 1 kHz tone in float, 0.58 of a 16-bit step.
    void SetUp() override
    {
        HostDither::SetUp();
        writeSine("tone.wav", -95.0, toneHz, 1.0, 1, rate, 32);
    }

    // The tone through the bypassed plug-in into 16 bits.
    juce::AudioBuffer<float> render(const juce::StringArray& dither, const char* name)
    {
        juce::StringArray args{"render",    path("tone.wav"), path(name), "--set",
                               "bypass=On", "--format",       "int16"};
        args.addArray(dither);
        const auto run = runHost(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        if (run.exitCode != 0)
        {
            juce::AudioBuffer<float> nothing(1, (int)rate);
            nothing.clear();
            return nothing;
        }
        const auto out = readWav(file(name));
        EXPECT_EQ(out.bitsPerSample, 16);
        return out.samples;
    }
    juce::AudioBuffer<float> input() { return readWav(file("tone.wav")).samples; }
};

// Rounded without dither, a tone below one step becomes a square wave: its odd harmonics stand far above
// the floor. TPDF dither leaves the tone at its level in a floor free of harmonics, and the noise it adds
// is what theory gives: a quarter of a step squared (a twelfth for rounding, a sixth for the dither).
TEST_F(HostDitherTone, ASixteenBitRenderKeepsAToneBelowOneStepAsATone)
{
    const auto plain = render({"--dither", "off"}, "plain.wav");
    const auto dithered = render({}, "dithered.wav");
    const int n = (int)rate;
    const double tone = juce::Decibels::decibelsToGain(-95.0);

    const auto* p = plain.getReadPointer(0);
    EXPECT_GT(db(amplitudeAt(p, n, 3.0 * toneHz)) - db(floorIn(p, n, 1100.0, 9000.0)), 40.0)
        << "without dither the rounding error follows the tone";

    const auto* d = dithered.getReadPointer(0);
    const double floorDb = db(floorIn(d, n, 1100.0, 9000.0));
    EXPECT_NEAR(db(amplitudeAt(d, n, toneHz)), db(tone), 0.5) << "the tone keeps its level";
    EXPECT_GT(db(amplitudeAt(d, n, toneHz)) - floorDb, 30.0) << "and stands above the noise";
    for (const double harmonic : {3.0, 5.0, 7.0})
        EXPECT_LT(db(amplitudeAt(d, n, harmonic * toneHz)) - floorDb, 12.0) << harmonic << "x the tone";

    const double step = 1.0 / 32768.0;
    EXPECT_NEAR(db(rmsOf(addedNoise(input(), dithered))), db(step / 2.0), 0.15) << "TPDF noise";
}

// Noise shaping moves the noise out of the band where hearing is keenest, at the cost of more noise in
// all: below TPDF's by several dB around 3 kHz, above it in total.
TEST_F(HostDitherTone, ShapedDitherIsQuieterWhereTheEarIsKeenest)
{
    const auto in = input();
    const auto tpdf = addedNoise(in, render({"--dither", "tpdf"}, "tpdf.wav"));
    const auto shapedOut = render({"--dither", "shaped"}, "shaped.wav");
    const auto shaped = addedNoise(in, shapedOut);
    const int n = (int)rate;
    const double tpdfBand = db(floorIn(tpdf.data(), n, 2000.0, 5000.0)),
                 shapedBand = db(floorIn(shaped.data(), n, 2000.0, 5000.0));
    EXPECT_LT(shapedBand, tpdfBand - 6.0);
    EXPECT_GT(db(rmsOf(shaped)), db(rmsOf(tpdf)));
    EXPECT_NEAR(db(amplitudeAt(shapedOut.getReadPointer(0), n, toneHz)), -95.0, 0.5)
        << "the tone keeps its level";
}

// The noise is the same every run, whatever the name of the output and the host's block size; a file that
// nothing changed keeps its bits, dither or not; and digital silence stays silent.
TEST_F(HostDither, DitherIsReproducibleAndLeavesUnchangedAudioAsItIs)
{
    writeSine("in16.wav", -20.0, 440.0, 0.5, 2, rate, 16);
    for (const char* name : {"a.wav", "b.wav"})
        ASSERT_EQ(runHost({"render", path("in16.wav"), path(name)}).exitCode, 0);
    ASSERT_EQ(runHost({"render", path("in16.wav"), path("c.wav"), "--block", "77"}).exitCode, 0);
    EXPECT_TRUE(file("a.wav").hasIdenticalContentTo(file("b.wav")));
    EXPECT_TRUE(file("a.wav").hasIdenticalContentTo(file("c.wav")));
    const auto processed = readWav(file("a.wav")).samples;
    const auto original = readWav(file("in16.wav")).samples;
    const auto noise = addedNoise(original, processed);
    EXPECT_GT(rmsOf(noise), 0.0);

    struct Case
    {
        const char* label;
        int bits;
        const char* dither;
    };
    const Case cases[] = {
        {"16-bit, default", 16, nullptr}, {"16-bit, shaped", 16, "shaped"}, {"24-bit, tpdf", 24, "tpdf"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        writeSine("in.wav", -6.0, 440.0, 0.5, 2, rate, c.bits);
        juce::StringArray args{"render", path("in.wav"), path("out.wav"),
                               "--set",  "bypass=On",    "--overwrite"};
        if (c.dither != nullptr)
            args.addArray({"--dither", c.dither});
        const auto run = runHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto a = readWav(file("in.wav")).samples, b = readWav(file("out.wav")).samples;
        ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ(a.getSample(ch, i), b.getSample(ch, i)) << "channel " << ch << " sample " << i;
    }

    juce::AudioBuffer<float> silence(2, 24000);
    silence.clear();
    mirl::test::writeWav(file("silence.wav"), silence, rate, 16);
    ASSERT_EQ(runHost({"render", path("silence.wav"), path("quiet.wav"), "--set", "threshold=-60"}).exitCode,
              0);
    EXPECT_EQ(readWav(file("quiet.wav")).samples.getMagnitude(0, 24000), 0.0f);
}

// --dither on an output without integer steps changes nothing, and says so; a wrong value is refused.
TEST_F(HostDither, DitherWhereNothingIsRoundedIsNamedAndAWrongValueRefused)
{
    writeSine("in.wav", -6.0, 440.0, 0.2);
    const auto floating = runHost({"render", path("in.wav"), path("out.wav"), "--float", "--dither", "tpdf"});
    EXPECT_EQ(floating.exitCode, 0) << floating.output;
    EXPECT_TRUE(floating.output.contains("--dither has no effect on WAV, 32-bit float output"))
        << floating.output;
    const auto wrong = runHost({"render", path("in.wav"), path("out2.wav"), "--dither", "rectangular"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.output.contains("--dither expects off, tpdf or shaped, got 'rectangular'"))
        << wrong.output;
}
} // namespace
