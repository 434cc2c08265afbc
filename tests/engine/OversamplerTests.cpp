/*
 * Drives the oversampler up and straight back down to check its delay, its gain at DC, its state
 * handling and its behaviour on extreme input. Most tests build an instance with makeOversampler
 * and push a whole signal through roundTrip, which carries the filter state from one sample to the
 * next. Tests of resetting compare a reused instance with a fresh one and expect identical output.
 * The last test holds the block calls to the results of the sample-by-sample calls, on stereo
 * pairs.
 */
#include "Oversampler.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using mirl::Oversampler;

// Sets the coefficients for the rate first and the factor second, then returns the instance by
// value. Tests that need silent filters take a new one from here.
Oversampler makeOversampler(double baseSampleRate, int factor)
{
    Oversampler os;
    os.setCoefficients(baseSampleRate);
    os.setFactor(factor);
    return os;
}

// Up-samples each input, leaves the oversampled samples untouched and down-samples them again.
std::vector<double> roundTrip(Oversampler& os, const std::vector<double>& input)
{
    std::vector<double> out;
    out.reserve(input.size());
    // Room for the largest factor, 4; at a lower factor only the first entries carry samples.
    double u[4] = {};
    for (const double x : input)
    {
        os.up(x, u);
        out.push_back(os.down(u));
    }
    return out;
}

std::vector<double> noise(size_t numSamples, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> out(numSamples);
    for (auto& x : out)
        x = dist(generator);
    return out;
}

// Centre of gravity of the impulse response, in base-rate samples.
double impulseDelay(Oversampler& os)
{
    // The instance must be silent on entry, since leftover state would be added to the response.
    // The 4096 samples leave the tail time to die away before the sums are taken.
    std::vector<double> impulse(4096, 0.0);
    impulse[0] = 1.0;
    const auto h = roundTrip(os, impulse);
    double moment = 0.0;
    double sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
    {
        moment += static_cast<double>(n) * h[n];
        sum += h[n];
    }
    // Dividing by the sum removes the overall gain from the result. A response of 0.5 at samples 2
    // and 3 would give (1.0 + 1.5) / 1.0 = 2.5.
    return moment / sum;
}

struct RateAndFactor
{
    double baseSampleRate;
    int factor;
};
// Both first-stage coefficient sets (below and above 80 kHz), each at both factors.
const RateAndFactor ratesAndFactors[] = {{44100.0, 2}, {44100.0, 4}, {96000.0, 2}, {96000.0, 4}};
} // namespace

TEST(Oversampler, ReportsTheDelaysOfItsCoefficientSets)
{
    struct Case
    {
        double baseSampleRate;
        int factor;
        int latency;
        double gainDelay;
    };
    // The coefficient set switches at exactly 80 kHz: 79999 still reports the longer delays and
    // 80000 the shorter. Going from 2x to 4x adds one sample of latency and about 0.4289 of gain
    // delay in both sets, for example 1.3414 to 1.7703.
    const Case cases[] = {
        {44100.0, 1, 0, 0.0},    {44100.0, 2, 3, 1.3414},  {44100.0, 4, 4, 1.7703},  {8000.0, 2, 3, 1.3414},
        {79999.0, 4, 4, 1.7703}, {80000.0, 2, 2, 0.8579},  {80000.0, 4, 3, 1.2868},  {96000.0, 1, 0, 0.0},
        {96000.0, 2, 2, 0.8579}, {192000.0, 4, 3, 1.2868}, {384000.0, 2, 2, 0.8579},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.baseSampleRate << " Hz, " << c.factor << "x");
        const auto os = makeOversampler(c.baseSampleRate, c.factor);
        EXPECT_EQ(os.getFactor(), c.factor);
        EXPECT_EQ(os.latency(), c.latency);
        EXPECT_NEAR(os.gainDelay(), c.gainDelay, 1e-4);
        // The static query must agree with the configured instance, so that a caller can learn the
        // latency without building one.
        EXPECT_EQ(Oversampler::latencyFor(c.baseSampleRate, c.factor), os.latency());
    }
    // A factor of 0 counts as no oversampling and reports no delay.
    EXPECT_EQ(Oversampler::latencyFor(44100.0, 0), 0);
}

TEST(Oversampler, FactorOnePassesSamplesUnchanged)
{
    auto os = makeOversampler(44100.0, 1);
    const auto input = noise(256, 1);
    // Exact equality on purpose: at factor 1 not even rounding may touch the signal.
    EXPECT_EQ(roundTrip(os, input), input);
}

TEST(Oversampler, DcSettlesAtUnityThroughUpAndDown)
{
    for (const auto& c : ratesAndFactors)
    {
        SCOPED_TRACE(testing::Message() << c.baseSampleRate << " Hz, " << c.factor << "x");
        auto os = makeOversampler(c.baseSampleRate, c.factor);
        double u[4] = {};
        double out = 0.0;
        // Repeats the constant input until the start-up transient has faded; only the values from
        // the last pass are checked.
        for (int i = 0; i < 2000; ++i)
        {
            os.up(1.0, u);
            out = os.down(u);
        }
        // Each oversampled phase must reach unity by itself. A gain that differed between phases
        // could average out on the way down and leave the final output correct.
        for (int k = 0; k < c.factor; ++k)
            EXPECT_NEAR(u[k], 1.0, 1e-9) << "oversampled sample " << k;
        EXPECT_NEAR(out, 1.0, 1e-9);
    }
}

TEST(Oversampler, ImpulseArrivesAtTheReportedLatency)
{
    for (const auto& c : ratesAndFactors)
    {
        SCOPED_TRACE(testing::Message() << c.baseSampleRate << " Hz, " << c.factor << "x");
        auto os = makeOversampler(c.baseSampleRate, c.factor);
        // The reported latency is a whole number while the filters' delay is fractional, so half a
        // sample is the closest agreement that can be asked for.
        EXPECT_NEAR(impulseDelay(os), static_cast<double>(os.latency()), 0.5);
    }
}

TEST(Oversampler, ChangingTheFactorStartsFromSilence)
{
    auto changed = makeOversampler(44100.0, 2);
    (void)roundTrip(changed, noise(64, 2));
    changed.setFactor(4);
    EXPECT_EQ(changed.getFactor(), 4);
    // Any state left from the noise would ring into these zeros, so exact silence shows that the
    // new factor cleared it.
    EXPECT_EQ(roundTrip(changed, std::vector<double>(16, 0.0)), std::vector<double>(16, 0.0));

    auto fresh = makeOversampler(44100.0, 4);
    const auto input = noise(64, 3);
    // Both instances now hold silent filters with the same settings, so their outputs must be
    // equal without a tolerance.
    EXPECT_EQ(roundTrip(changed, input), roundTrip(fresh, input));

    auto same = makeOversampler(44100.0, 2);
    (void)roundTrip(same, noise(64, 4));
    same.setFactor(2);
    // Setting the current factor again must not reset anything: the tail of the earlier noise
    // still comes out when a zero goes in.
    EXPECT_NE(roundTrip(same, std::vector<double>(1, 0.0)).front(), 0.0) << "the same factor keeps the state";
}

TEST(Oversampler, ClearRecoversFromANonFiniteSample)
{
    // The engine zeroes non-finite input before the oversampler and clears it after a non-finite output;
    // the filters themselves carry a NaN on.
    auto os = makeOversampler(48000.0, 4);
    (void)roundTrip(os, {std::numeric_limits<double>::quiet_NaN()});
    // The input is already back to zero here, so this NaN comes from the filter state. Finite
    // input does not flush it out.
    EXPECT_TRUE(std::isnan(roundTrip(os, {0.0}).front()));

    // Clearing empties the state but keeps the rate and factor: the output below matches a fresh
    // 48 kHz, 4x instance without setting either again.
    os.clear();
    auto fresh = makeOversampler(48000.0, 4);
    const auto input = noise(64, 5);
    EXPECT_EQ(roundTrip(os, input), roundTrip(fresh, input));
}

TEST(Oversampler, StaysFiniteForExtremeFiniteInput)
{
    const std::vector<double> extremes = mirl::enginetest::extremeFiniteSamples();
    std::vector<double> input(2048);
    // The stride of 5 becomes 6 at every seventh sample, as i / 7 goes up by one: index 6 picks 30
    // and index 7 picks 36, before the modulo. This varies which extremes follow one another.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = extremes[(i * 5 + i / 7) % extremes.size()];

    for (const double sampleRate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0})
        for (const int factor : {2, 4})
        {
            SCOPED_TRACE(testing::Message() << sampleRate << " Hz, " << factor << "x");
            auto os = makeOversampler(sampleRate, factor);
            double u[4] = {};
            for (const double x : input)
            {
                // Both directions are checked for each sample, since the intermediate values can
                // overflow even where the final output would not.
                os.up(x, u);
                for (int k = 0; k < factor; ++k)
                    ASSERT_TRUE(std::isfinite(u[k]));
                ASSERT_TRUE(std::isfinite(os.down(u)));
            }
        }
}

// The block forms the engine runs over a sub-block give exactly what sample-by-sample up and down give, for
// both coefficient sets and both factors, across several blocks of differing lengths.
TEST(Oversampler, BlockFormsMatchSampleBySample)
{
    struct Case
    {
        const char* label;
        double rate;
        int factor;
    };
    const Case cases[] = {{"48 kHz, 2x", 48000.0, 2},
                          {"48 kHz, 4x", 48000.0, 4},
                          {"96 kHz, 2x", 96000.0, 2},
                          {"96 kHz, 4x", 96000.0, 4}};
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        mirl::BasicOversampler<mirl::StereoPair> bySample;
        mirl::BasicOversampler<mirl::StereoPair> byBlock;
        // The two instances get the same settings and, below, the same input, so any difference
        // comes from the way they are called.
        for (auto* os : {&bySample, &byBlock})
        {
            os->setCoefficients(c.rate);
            os->setFactor(c.factor);
        }
        int mismatches = 0;
        // The filter state runs on from block to block, so an error in what a block hands over
        // shows up in the next one. No count may exceed 32, the size of the arrays below.
        for (const int count : {32, 7, 1, 32, 16})
        {
            mirl::StereoPair x[32];
            mirl::StereoPair upSample[32][4];
            mirl::StereoPair upBlock[32][4];
            mirl::StereoPair downSample[32];
            mirl::StereoPair downBlock[32];
            for (int i = 0; i < count; ++i)
                x[i] = mirl::StereoPair{dist(generator), dist(generator)};
            for (int i = 0; i < count; ++i)
                bySample.up(x[i], upSample[i]);
            byBlock.upBlock(x, upBlock, count);
            // Something other than the up-sampled signal on the way down, as the engine's colour gives.
            for (int i = 0; i < count; ++i)
                for (int k = 0; k < c.factor; ++k)
                {
                    upSample[i][k] = upSample[i][k] * 0.7 + 0.01;
                    upBlock[i][k] = upBlock[i][k] * 0.7 + 0.01;
                }
            for (int i = 0; i < count; ++i)
                downSample[i] = bySample.down(upSample[i]);
            byBlock.downBlock(upBlock, downBlock, count);
            for (int i = 0; i < count; ++i)
            {
                // Only the first entries up to the factor are compared; at 2x the other two hold
                // no output.
                for (int k = 0; k < c.factor; ++k)
                    for (int lane = 0; lane < 2; ++lane)
                        mismatches += upSample[i][k][lane] != upBlock[i][k][lane];
                for (int lane = 0; lane < 2; ++lane)
                    mismatches += downSample[i][lane] != downBlock[i][lane];
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}
