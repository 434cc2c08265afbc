#include "CompressorEngine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Fixed inputs per mode and quality against recorded outputs, so that work on the engine's speed cannot
// change what it sounds like. To re-record after an intended change of the sound, run the test binary with
// MIRL_RECORD_GOLDEN=1 (it then writes tests/engine/golden/*.f32 instead of comparing) and commit the files.
namespace
{
using namespace mirl;
using namespace mirl::enginetest;

constexpr int goldenLength = 2048;
constexpr double goldenRate = 48000.0;

// A drum-like loop: a decaying low thump and a noise burst every 256 samples, the channels slightly apart.
Channels drumLoop()
{
    Random random(17);
    Channels audio(2, std::vector<float>(goldenLength));
    for (int n = 0; n < goldenLength; ++n)
    {
        const int sinceHit = n % 256;
        const double hitLevel = (n / 256) % 2 == 0 ? 0.9 : 0.5;
        const double envelope = hitLevel * std::exp(-sinceHit / 60.0);
        const double thump = std::sin(2.0 * pi * 70.0 * sinceHit / goldenRate);
        for (auto& channel : audio)
            channel[static_cast<std::size_t>(n)] =
                static_cast<float>(envelope * (0.7 * thump + 0.3 * random.uniform(-1.0, 1.0)) +
                                   0.01 * random.uniform(-1.0, 1.0));
    }
    return audio;
}

std::vector<float> render(int mode, int oversampling)
{
    Settings s;
    s.mode = mode;
    s.oversampling = oversampling;
    s.thresholdDb = -24.0f;
    s.attackMs = 5.0f;
    s.releaseMs = 80.0f;
    s.colour = 0.5f;
    s.lookaheadMs = 1.0f;
    s.holdMs = 2.0f;
    auto engine = makeEngine(s, goldenRate);

    Channels audio = drumLoop();
    Channels head = {{audio[0].begin(), audio[0].begin() + 1000},
                     {audio[1].begin(), audio[1].begin() + 1000}};
    Channels tail = {{audio[0].begin() + 1000, audio[0].end()}, {audio[1].begin() + 1000, audio[1].end()}};
    run(*engine, head, 100);
    s.thresholdDb = -30.0f;
    s.makeupDb = 3.0f;
    s.autoRelease = true;
    engine->handOver(s);
    run(*engine, tail, 37);

    std::vector<float> interleaved;
    for (std::size_t i = 0; i < head[0].size() + tail[0].size(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved.push_back(i < head[0].size() ? head[static_cast<std::size_t>(c)][i]
                                                     : tail[static_cast<std::size_t>(c)][i - head[0].size()]);
    return interleaved;
}

std::string fixturePath(int mode, int oversampling)
{
    return std::string(MIRL_TEST_DATA_DIR) + "/mode" + std::to_string(mode) + "_x" +
           std::to_string(oversampling) + ".f32";
}

TEST(CompressorEngineGolden, OutputMatchesTheRecordedFixtures)
{
    const bool recording = std::getenv("MIRL_RECORD_GOLDEN") != nullptr;
    for (int mode = 0; mode < 5; ++mode)
    {
        for (int oversampling : {1, 2, 4})
        {
            SCOPED_TRACE(fixturePath(mode, oversampling));
            const auto output = render(mode, oversampling);
            if (recording)
            {
                std::ofstream file(fixturePath(mode, oversampling), std::ios::binary);
                file.write(reinterpret_cast<const char*>(output.data()),
                           static_cast<std::streamsize>(output.size() * sizeof(float)));
                ASSERT_TRUE(file.good());
                continue;
            }
            std::ifstream file(fixturePath(mode, oversampling), std::ios::binary);
            ASSERT_TRUE(file.good());
            std::vector<float> expected(output.size());
            file.read(reinterpret_cast<char*>(expected.data()),
                      static_cast<std::streamsize>(expected.size() * sizeof(float)));
            ASSERT_EQ(file.gcount(), static_cast<std::streamsize>(expected.size() * sizeof(float)));
            for (std::size_t i = 0; i < output.size(); ++i)
                ASSERT_NEAR(output[i], expected[i], 1e-6) << "sample " << i / 2 << ", channel " << i % 2;
        }
    }
}

} // namespace
