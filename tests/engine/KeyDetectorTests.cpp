/*
 * Checks how the detector turns audio samples into a key level in dB. A detector is prepared for a
 * sample rate, given a high-pass frequency and a detection type, and then fed through the helper
 * levels, which passes the signal on in short sub-blocks. Since the filter, the averaged or
 * released level and the block peak live on between calls, many tests feed a loud signal, change a
 * setting, and look at the first samples that follow.
 */
#include "KeyDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using mirl::KeyDetector;
using Channels = std::vector<std::vector<float>>;

constexpr double rate = 48000.0;
constexpr double pi = 3.141592653589793;
constexpr int engineCallSamples = 32;

// The phase starts at 0, so a 1 kHz tone at 48 kHz reaches its first crest at sample 12. The crest
// test depends on that.
std::vector<float> sine(double frequencyHz, double amplitude, int numSamples, double sampleRate = rate)
{
    std::vector<float> out(static_cast<size_t>(numSamples));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * pi * frequencyHz * static_cast<double>(i) / sampleRate));
    return out;
}

// Key levels in dB, fed in sub-blocks of at most 32 samples as the engine does.
std::vector<double> levels(KeyDetector& detector, const Channels& channels)
{
    // The length of the first channel counts for all of them, so the others must be at least as
    // long.
    const int numSamples = static_cast<int>(channels[0].size());
    std::vector<const float*> inputs;
    for (const auto& channel : channels)
        inputs.push_back(channel.data());
    std::vector<double> out(static_cast<size_t>(numSamples));
    for (int pos = 0; pos < numSamples; pos += engineCallSamples)
    {
        const int n = std::min(engineCallSamples, numSamples - pos);
        // The inputs are passed as whole-signal pointers together with a start position, whereas
        // the output pointer is already advanced to that position.
        detector.process(inputs.data(), static_cast<int>(inputs.size()), pos, n, out.data() + pos);
    }
    return out;
}

// A 20 Hz setting leaves the high-pass off. The two false flags select peak detection without
// release, so the level follows each sample directly.
KeyDetector peakDetector(double scHpfHz = 20.0, double sampleRate = rate)
{
    KeyDetector detector;
    detector.prepare(sampleRate);
    detector.setHighPass(scHpfHz);
    detector.setDetection(false, false);
    return detector;
}

double maxFrom(const std::vector<double>& v, size_t first)
{
    // The index must lie inside the vector, because the iterator returned for an empty range
    // cannot be dereferenced.
    return *std::max_element(v.begin() + static_cast<std::ptrdiff_t>(first), v.end());
}

double minFrom(const std::vector<double>& v, size_t first)
{
    return *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(first), v.end());
}

// Peak level of a steady full-scale tone in dB, read over the last quarter of a second of it.
double settledToneDb(KeyDetector& detector, double toneHz, double sampleRate = rate)
{
    const auto out = levels(detector, {sine(toneHz, 1.0, static_cast<int>(sampleRate), sampleRate)});
    // The maximum is needed because the peak reading without release falls between crests. The
    // first three quarters of a second let the filter settle.
    return maxFrom(out, out.size() * 3 / 4);
}
} // namespace

TEST(KeyDetector, SteadySampleReadsItsLevelCappedAtPlus24AndFlooredAtMinus120)
{
    struct Case
    {
        const char* name;
        float sample;
        double expectedDb;
    };
    // The cap of +24 dB is an amplitude of about 15.85, so 15.0 still reads its own level while
    // 16.03 is limited. The floor works the same way: 1e-7 would be -140 dB and reads -120.
    const Case cases[] = {
        {"silence", 0.0f, -120.0},
        {"below the floor", 1e-7f, -120.0},
        {"full scale", 1.0f, 0.0},
        {"negative half scale", -0.5f, -6.0206},
        {"just under the cap", 15.0f, 23.5218},
        {"at +24.1 dBFS", 16.03f, 24.0},
        {"far above the cap", -1000.0f, 24.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const bool rms : {false, true})
        {
            SCOPED_TRACE(rms ? "rms" : "peak");
            KeyDetector detector;
            detector.prepare(rate);
            detector.setDetection(rms, false);
            // The 4800 samples are 100 ms, ten time constants of the average. What is left of the
            // start-up error is about 0.0002 dB, below the tolerance. A constant signal can be
            // read because no high-pass has been switched on, which would remove it.
            const auto out = levels(detector, {std::vector<float>(4800, c.sample)});
            // A constant reads its peak through the RMS detector too once the 10 ms average has
            // settled, plus the 3 dB that make a sine read its peak.
            const double expected = rms && c.expectedDb > -120.0 ? c.expectedDb + 3.0103 : c.expectedDb;
            EXPECT_NEAR(out.back(), expected, 1e-3);
        }
    }
}

TEST(KeyDetector, RepairsNonFiniteAndOversizedInputBeforeTheFilter)
{
    struct Case
    {
        const char* name;
        float input;
        float repaired;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Non-finite samples become 0, while finite ones beyond 64 are limited to 64 with their sign
    // kept.
    const Case cases[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"+inf", inf, 0.0f},
        {"-inf", -inf, 0.0f},
        {"+1e30", 1e30f, 64.0f},
        {"-1e30", -1e30f, -64.0f},
        {"+65", 65.0f, 64.0f},
        {"-float max", -std::numeric_limits<float>::max(), -64.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // With the filter off, 64 and 65 would both read as the +24 dB cap. The 100 Hz case is
        // what shows the exact repaired value, because that value stays in the filter's state and
        // shapes the samples after it.
        for (const double scHpfHz : {20.0, 100.0})
        {
            SCOPED_TRACE(scHpfHz);
            auto signal = sine(1000.0, 0.5, 2000);
            auto reference = signal;
            signal[10] = c.input;
            reference[10] = c.repaired;
            auto detector = peakDetector(scHpfHz);
            auto referenceDetector = peakDetector(scHpfHz);
            // One bad sample must leave no trace beyond its repaired value, so the whole output
            // has to match exactly.
            EXPECT_EQ(levels(detector, {signal}), levels(referenceDetector, {reference}));
        }
    }
}

TEST(KeyDetector, StereoKeyFollowsTheLouderChannel)
{
    struct Case
    {
        const char* name;
        float left;
        float right;
        double expectedDb;
    };
    // The expected level is that of the larger magnitude whatever its sign. Averaging 0.5 and 0.25
    // would read about -8.5 dB and fail.
    const Case cases[] = {
        {"left louder", 0.5f, 0.25f, -6.0206},
        {"right louder", -0.25f, 0.5f, -6.0206},
        {"right silent", 0.1f, 0.0f, -20.0},
        {"left silent", 0.0f, -0.1f, -20.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto detector = peakDetector();
        const auto out = levels(detector, {std::vector<float>(64, c.left), std::vector<float>(64, c.right)});
        EXPECT_NEAR(out.back(), c.expectedDb, 1e-3);
    }
}

TEST(KeyDetector, FullScaleSineReadsZeroDbInRmsOnceSettledAndAtCrestsInPeak)
{
    const auto tone = sine(1000.0, 1.0, 9600);

    KeyDetector rmsDetector;
    rmsDetector.prepare(rate);
    rmsDetector.setDetection(true, false);
    const auto rmsOut = levels(rmsDetector, {tone});
    const size_t settled = 4800; // 100 ms, ten time constants of the average
    // Bounding both the maximum and the minimum also limits the ripple of the average, not just
    // its mean.
    EXPECT_NEAR(maxFrom(rmsOut, settled), 0.0, 0.1);
    EXPECT_NEAR(minFrom(rmsOut, settled), 0.0, 0.1);

    // A peak must be taken up at once with either setting, so the release may not make the crests
    // read lower.
    for (const bool release : {false, true})
    {
        SCOPED_TRACE(release ? "with release" : "without release");
        auto peak = peakDetector();
        peak.setDetection(false, release);
        const auto out = levels(peak, {tone});
        // 48 samples per cycle: sample 12 of every cycle is a crest.
        for (size_t crest = 12; crest < out.size(); crest += 48)
            ASSERT_NEAR(out[crest], 0.0, 1e-4) << "crest at " << crest;
    }
}

TEST(KeyDetector, HighPassSwitchesOnAbove20_5HzAndRetunesOnlyOnRealChanges)
{
    KeyDetector detector;
    detector.prepare(rate);

    detector.setHighPass(20.0);
    EXPECT_FALSE(detector.isHighPassOn());
    // The switching point itself still counts as off.
    detector.setHighPass(20.5);
    EXPECT_FALSE(detector.isHighPassOn());

    detector.setHighPass(21.0);
    EXPECT_TRUE(detector.isHighPassOn());
    EXPECT_FLOAT_EQ(detector.highPassFrequency(), 21.0f);

    // A change of 0.0009 Hz is ignored and the old frequency stays, while the 0.002 Hz change
    // below is taken over. EXPECT_FLOAT_EQ allows a few float steps of about 2e-6 here, so it can
    // tell these values apart.
    detector.setHighPass(21.0009);
    EXPECT_FLOAT_EQ(detector.highPassFrequency(), 21.0f);
    detector.setHighPass(21.002);
    EXPECT_FLOAT_EQ(detector.highPassFrequency(), 21.002f);

    // Switching off leaves the stored frequency as it was.
    detector.setHighPass(20.0);
    EXPECT_FALSE(detector.isHighPassOn());
    EXPECT_FLOAT_EQ(detector.highPassFrequency(), 21.002f);

    detector.prepare(96000.0);
    detector.setHighPass(500.0);
    // The tone sits at the corner, so it reads -3 dB if the coefficients fit 96 kHz. Coefficients
    // computed for 48 kHz would put the corner at 1000 Hz, and the tone would read about -12 dB.
    EXPECT_NEAR(settledToneDb(detector, 500.0, 96000.0), -3.01, 0.1) << "a new rate retunes the filter";
}

TEST(KeyDetector, HighPassShapesTheKey)
{
    struct Case
    {
        const char* name;
        double scHpfHz;
        double toneHz;
        double expectedDb;
        double toleranceDb;
    };
    // The values follow a second-order Butterworth response, 10 log10(1 + (corner / tone)^4). Two
    // octaves under the corner that is 10 log10(257), or 24.1 dB.
    const Case cases[] = {
        {"21 Hz corner", 21.0, 21.0, -3.01, 0.1},
        {"500 Hz corner", 500.0, 500.0, -3.01, 0.1},
        {"low tone two octaves under", 500.0, 125.0, -24.1, 0.3},
        {"bass under a 500 Hz filter", 500.0, 30.0, -48.9, 0.5},
        {"treble passes", 500.0, 5000.0, 0.0, 0.05},
        {"filter off", 20.0, 30.0, 0.0, 0.01},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto detector = peakDetector(c.scHpfHz);
        EXPECT_NEAR(settledToneDb(detector, c.toneHz), c.expectedDb, c.toleranceDb);
    }
}

TEST(KeyDetector, TurningTheHighPassOnStartsFromClearedState)
{
    auto detector = peakDetector(500.0);
    (void)levels(detector, {std::vector<float>(1000, 1.0f)});
    // Going below the switching point and back has to clear the filter. Otherwise the step from 1
    // to 0 would ring on, and the first silent sample would read above the floor.
    detector.setHighPass(20.0);
    detector.setHighPass(500.0);
    EXPECT_EQ(levels(detector, {std::vector<float>(32, 0.0f)}).front(), -120.0);

    auto kept = peakDetector(500.0);
    (void)levels(kept, {std::vector<float>(1000, 1.0f)});
    // Setting the frequency it already has must not reset anything, so here the same step does
    // leave a tail.
    kept.setHighPass(500.0);
    EXPECT_GT(levels(kept, {std::vector<float>(32, 0.0f)}).front(), -120.0) << "staying on keeps the state";
}

TEST(KeyDetector, PeakReleaseDecaysByOneOverEIn3Ms)
{
    std::vector<float> impulse(480, 0.0f);
    impulse[0] = 1.0f;
    // 3 ms at 48 kHz. Decaying by a factor of e in that time is 20 log10(e) = 8.6859 dB, and the
    // fall is a straight line in dB, so half the time gives half of it.
    const size_t threeMs = 144;

    auto released = peakDetector();
    released.setDetection(false, true);
    EXPECT_DOUBLE_EQ(released.releaseTimeMs(), 3.0);
    const auto out = levels(released, {impulse});
    EXPECT_NEAR(out[0], 0.0, 1e-9);
    EXPECT_NEAR(out[threeMs / 2], -8.6859 / 2.0, 1e-3);
    EXPECT_NEAR(out[threeMs], -8.6859, 1e-3);

    auto immediate = peakDetector();
    const auto fall = levels(immediate, {impulse});
    EXPECT_NEAR(fall[0], 0.0, 1e-9);
    // Without release nothing is held, so the sample after the impulse is already at the floor.
    EXPECT_EQ(fall[1], -120.0);
}

TEST(KeyDetector, EnteringAReleaseModeClearsTheHeldPeak)
{
    const std::vector<float> loud(32, 1.0f);
    const std::vector<float> silence(32, 0.0f);

    auto reentered = peakDetector();
    reentered.setDetection(false, true);
    (void)levels(reentered, {loud});
    // Leaving the release mode and entering it again has to drop the old peak, so that a level
    // from before the switch cannot reappear.
    reentered.setDetection(false, false);
    reentered.setDetection(false, true);
    EXPECT_EQ(levels(reentered, {silence}).front(), -120.0);

    auto staying = peakDetector();
    staying.setDetection(false, true);
    (void)levels(staying, {loud});
    staying.setDetection(false, true);
    // Repeating the same setting keeps the held peak. The first silent sample has then decayed by
    // one of 144 steps, about 0.06 dB.
    EXPECT_NEAR(levels(staying, {silence}).front(), -8.6859 / 144.0, 1e-4);
}

TEST(KeyDetector, BlockPeakHoldsTheLargestCappedSampleUntilTaken)
{
    auto detector = peakDetector();
    std::vector<float> signal(64, 0.25f);
    // The peak lies in the first 32-sample sub-block, so it must survive the second one. It is
    // returned as a linear magnitude, and taking it resets it to 0.
    signal[7] = -0.75f;
    (void)levels(detector, {signal});
    EXPECT_DOUBLE_EQ(detector.takeBlockPeak(), 0.75);
    EXPECT_EQ(detector.takeBlockPeak(), 0.0);

    (void)levels(detector, {std::vector<float>(8, 100.0f)});
    // The block peak is capped like the level: +24 dB is 10^(24 / 20), about 15.849.
    EXPECT_NEAR(detector.takeBlockPeak(), 15.848931925, 1e-9);
}

TEST(KeyDetector, NeverProducesANonFiniteLevel)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> hostile = {std::numeric_limits<float>::quiet_NaN(),
                                        inf,
                                        -inf,
                                        1e30f,
                                        -1e30f,
                                        std::numeric_limits<float>::max(),
                                        std::numeric_limits<float>::denorm_min(),
                                        -std::numeric_limits<float>::min() / 2.0f,
                                        0.0f,
                                        0.7f};
    struct Detection
    {
        const char* name;
        bool rms;
        bool release;
    };
    const Detection detections[] = {
        {"peak", false, false}, {"peak with release", false, true}, {"rms", true, false}};

    for (const double sampleRate : {8000.0, 44100.0, 96000.0, 192000.0, 384000.0})
        for (const double scHpfHz : {20.0, 21.0, 500.0})
            for (const auto& d : detections)
            {
                SCOPED_TRACE(testing::Message() << sampleRate << " Hz, filter " << scHpfHz << ", " << d.name);
                KeyDetector detector;
                detector.prepare(sampleRate);
                detector.setHighPass(scHpfHz);
                detector.setDetection(d.rms, d.release);
                Channels key(2, std::vector<float>(4096));
                for (size_t i = 0; i < key[0].size(); ++i)
                {
                    key[0][i] = hostile[i % hostile.size()];
                    // Multiplying by 7 visits all ten values in another order, and the offset of 3
                    // keeps the two channels from holding the same entry at the same sample.
                    key[1][i] = hostile[(i * 7 + 3) % hostile.size()];
                }
                const auto out = levels(detector, key);
                // The RMS reading of a capped constant lies 3 dB above the cap.
                const double ceilingDb = d.rms ? 24.0 + 3.0103 : 24.0;
                for (const double level : out)
                {
                    // An ASSERT ends the test at the first bad sample, which avoids thousands of
                    // repeated failures from one broken setting.
                    ASSERT_TRUE(std::isfinite(level));
                    ASSERT_GE(level, -120.0);
                    ASSERT_LE(level, ceilingDb + 1e-3);
                }
                EXPECT_TRUE(std::isfinite(detector.takeBlockPeak()));
            }
}
