/*
 * Checks the engine from two sides: that a steady tone settles at the reduction its curve
 * predicts, and that no input, setting or transport makes an output or a meter non-finite. The
 * first test goes through run with fixed blocks. The second calls process itself, because it
 * changes settings, transport, block length and the number of key channels from block to block.
 */
#include "CompressorEngine.h"
#include "EngineTestSupport.h"
#include "ModeCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace mirl;
using namespace mirl::enginetest;

// At 4:1, 12 dB over the threshold leaves 3 dB, so 9 dB must go.
TEST(CompressorEngineSteadyState,
     ASine12dBOverTheEffectiveThresholdSettlesAt9dBOfReductionInEveryModeAndQuality)
{
    constexpr double rate = 48000.0;
    // Three seconds, six times the release set below, so the envelope has settled before the last
    // quarter second is measured.
    constexpr int length = 144000;
    for (int mode = 0; mode < 5; ++mode)
    {
        for (int oversampling : {1, 2, 4})
        {
            SCOPED_TRACE(std::string(modes::modeName(modeFromIndex(mode))) + " at " +
                         std::to_string(oversampling) + "x");
            Settings s = plainSettings(mode, oversampling);
            s.thresholdDb = -24.0f;
            s.ratio = 4.0f;
            // A long release and a high frequency keep the droop of the envelope between crests small.
            s.releaseMs = 500.0f;
            const auto curve =
                modes::effectiveCurve(static_cast<Mode>(mode), s.thresholdDb, s.ratio, s.kneeDb);
            // The level is set from the threshold of the mode's own curve, not from the setting,
            // so the same 9 dB applies to each mode.
            const double amplitude = std::pow(10.0, (curve.thresholdDb + 12.0) / 20.0);

            auto engine = makeEngine(s, rate);
            // 4000 Hz at 48000 Hz is 12 samples per cycle, so a sample falls on each crest and the
            // sampled peak equals the amplitude.
            const auto input = sine(amplitude, 4000.0, length, rate);
            Channels audio = stereo(input, input);
            const auto reports = run(*engine, audio, 512);

            // The reduction is checked three ways: by the reported gain, by the output samples
            // themselves, and by the difference of the two peak meters.
            EXPECT_NEAR(reports.back().gainReductionDb, 9.0, 0.2);
            EXPECT_NEAR(toDb(peakOf(audio[0], length - 12000, length) / amplitude), -9.0, 0.2);
            EXPECT_NEAR(reports.back().outputPeakDb - reports.back().inputPeakDb, -9.0, 0.2);
        }
    }
}

TEST(CompressorEngineSteadyState, NoOutputSampleIsEverNonFiniteAtAnySampleRate)
{
    const double rates[] = {8000.0,  11025.0, 22050.0,  44100.0,  48000.0,
                            88200.0, 96000.0, 176400.0, 192000.0, 384000.0};
    // One generator runs on through all the rates, so adding or removing a rate changes what the
    // later ones draw.
    Random random(99);
    for (double rate : rates)
    {
        SCOPED_TRACE(rate);
        auto engine = makeEngine(randomSettings(random), rate);
        for (int block = 0; block < 24; ++block)
        {
            if (random.chance(0.5))
                engine->handOver(randomSettings(random));
            if (random.chance(0.5))
                engine->setTransport(randomTransport(random));
            // Zero is included: an empty block must pass as well.
            const int n = random.integer(0, 700);
            Channels audio(2, std::vector<float>(static_cast<std::size_t>(n)));
            Channels side(2, std::vector<float>(static_cast<std::size_t>(n)));
            for (auto* buffer : {&audio, &side})
                for (auto& channel : *buffer)
                    for (auto& sample : channel)
                        sample = randomSample(random);
            float* channels[] = {audio[0].data(), audio[1].data()};
            const float* sidechain[] = {side[0].data(), side[1].data()};
            // The key pointers are passed even when the channel count drawn is 0, so the external
            // key can be switched on with no key channel to read.
            const auto report = engine->process(channels, 2, n, sidechain, random.integer(0, 2));
            for (const auto& channel : audio)
                for (float sample : channel)
                    ASSERT_TRUE(std::isfinite(sample)) << "block " << block;
            ASSERT_TRUE(std::isfinite(report.gainReductionDb));
            ASSERT_TRUE(std::isfinite(report.outputPeakDb));
            ASSERT_TRUE(std::isfinite(report.keyPeakDb));
        }
    }
}

} // namespace
