#include "CompressorEngine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Fixed inputs per mode, quality and feature against recorded outputs, so that work on the engine's speed
// cannot change what it sounds like beyond -120 dB. To re-record after an intended change of the sound, run
// the test binary with MIRL_RECORD_GOLDEN=1 (it then writes tests/engine/golden/*.f32 instead of comparing)
// and commit the files.
namespace
{
using namespace mirl;
using namespace mirl::enginetest;

constexpr int goldenLength = 2048;
constexpr double goldenRate = 48000.0;
constexpr int firstPartLength = 1000;
constexpr double allowedPeakDifference = 1e-6;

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

// A key that differs from the programme: a bass note that swells and dies every 683 samples.
Channels sidechainKey()
{
    Channels key(2, std::vector<float>(goldenLength));
    for (int n = 0; n < goldenLength; ++n)
    {
        const double swell = std::sin(pi * (n % 683) / 683.0);
        key[0][static_cast<std::size_t>(n)] =
            static_cast<float>(swell * std::sin(2.0 * pi * 55.0 * n / goldenRate));
        key[1][static_cast<std::size_t>(n)] = 0.5f * key[0][static_cast<std::size_t>(n)];
    }
    return key;
}

enum class Feature
{
    plain,
    ducking,
    sidechain,
    rms,
    partialMix
};

struct Case
{
    int mode;
    int oversampling;
    Feature feature;
};

// Prefix of the fixture file; the plain cases keep the names they were first recorded under.
const char* featureName(Feature feature)
{
    constexpr const char* names[] = {"", "duck_", "sidechain_", "rms_", "mix60_"};
    return names[static_cast<int>(feature)];
}

std::string caseName(const Case& c)
{
    return featureName(c.feature) + std::string("mode") + std::to_string(c.mode) + "_x" +
           std::to_string(c.oversampling);
}

std::vector<float> render(const Case& c)
{
    Settings s;
    s.mode = c.mode;
    s.oversamplingFactor = c.oversampling;
    s.thresholdDb = -24.0f;
    s.attackMs = 5.0f;
    s.releaseMs = 80.0f;
    s.colour = 0.5f;
    s.lookaheadMs = 1.0f;
    s.holdMs = 2.0f;
    if (c.feature == Feature::ducking)
    {
        s.duck = true;
        s.duckRate = 0;
        s.duckDepth = 0.7f;
        s.duckShape = 1;
    }
    s.externalKey = c.feature == Feature::sidechain;
    if (s.externalKey)
        s.scHpfHz = 80.0f;
    s.rmsDetector = c.feature == Feature::rms;
    if (c.feature == Feature::partialMix)
        s.mix = 0.6f;
    auto engine = makeEngine(s, goldenRate);

    const Channels audio = drumLoop();
    const Channels key = sidechainKey();
    const auto part = [](const Channels& x, int from, int to) {
        return Channels{{x[0].begin() + from, x[0].begin() + to}, {x[1].begin() + from, x[1].begin() + to}};
    };
    const bool keyed = c.feature == Feature::sidechain;
    Channels head = part(audio, 0, firstPartLength);
    Channels tail = part(audio, firstPartLength, goldenLength);
    const Channels headKey = part(key, 0, firstPartLength);
    const Channels tailKey = part(key, firstPartLength, goldenLength);
    run(*engine, head, 100, keyed ? &headKey : nullptr);
    s.thresholdDb = -30.0f;
    s.makeupDb = 3.0f;
    s.autoRelease = true;
    engine->handOver(s);
    run(*engine, tail, 37, keyed ? &tailKey : nullptr);

    std::vector<float> interleaved;
    for (std::size_t i = 0; i < head[0].size() + tail[0].size(); ++i)
        for (std::size_t ch = 0; ch < 2; ++ch)
            interleaved.push_back(i < head[0].size() ? head[ch][i] : tail[ch][i - head[0].size()]);
    return interleaved;
}

std::string fixturePath(const Case& c)
{
    return std::string(MIRL_TEST_DATA_DIR) + "/" + caseName(c) + ".f32";
}

std::vector<Case> goldenCases()
{
    std::vector<Case> cases;
    for (int mode = 0; mode < 5; ++mode)
        for (int oversampling : {1, 2, 4})
            cases.push_back({mode, oversampling, Feature::plain});
    cases.push_back({1, 2, Feature::ducking});
    cases.push_back({3, 1, Feature::ducking});
    cases.push_back({2, 1, Feature::sidechain});
    cases.push_back({4, 4, Feature::sidechain});
    cases.push_back({0, 1, Feature::rms});
    cases.push_back({1, 1, Feature::partialMix});
    cases.push_back({3, 4, Feature::partialMix});
    return cases;
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << caseName(c);
}

class CompressorEngineGolden : public testing::TestWithParam<Case>
{
};

// The recorded fixture of a case, or nothing when it is missing or of another length.
std::optional<std::vector<float>> readFixture(const Case& c, std::size_t length)
{
    std::ifstream file(fixturePath(c), std::ios::binary);
    std::vector<float> recorded(length);
    file.read(reinterpret_cast<char*>(recorded.data()),
              static_cast<std::streamsize>(recorded.size() * sizeof(float)));
    if (!file.good() || file.gcount() != static_cast<std::streamsize>(recorded.size() * sizeof(float)) ||
        file.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    return recorded;
}

struct Difference
{
    double peak = 0.0;
    std::size_t worst = 0;
};

Difference peakDifference(const std::vector<float>& output, const std::vector<float>& expected)
{
    Difference d;
    for (std::size_t i = 0; i < output.size(); ++i)
    {
        const double difference = std::abs(static_cast<double>(output[i]) - expected[i]);
        if (!(difference <= d.peak))
        {
            d.peak = difference;
            d.worst = i;
        }
    }
    return d;
}

TEST_P(CompressorEngineGolden, OutputMatchesTheRecordedFixture)
{
    const Case c = GetParam();
    const auto output = render(c);
    const auto expected = readFixture(c, output.size());
    if (std::getenv("MIRL_RECORD_GOLDEN") != nullptr)
    {
        // A fixture that still holds within the tolerance is kept as it is, so that re-recording an
        // unchanged engine changes no file.
        if (expected && peakDifference(output, *expected).peak <= allowedPeakDifference)
            return;
        std::ofstream file(fixturePath(c), std::ios::binary);
        file.write(reinterpret_cast<const char*>(output.data()),
                   static_cast<std::streamsize>(output.size() * sizeof(float)));
        ASSERT_TRUE(file.good());
        return;
    }
    ASSERT_TRUE(expected.has_value()) << fixturePath(c);
    const auto difference = peakDifference(output, *expected);
    EXPECT_LE(difference.peak, allowedPeakDifference)
        << "worst at sample " << difference.worst / 2 << ", channel " << difference.worst % 2;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompressorEngineGolden, testing::ValuesIn(goldenCases()),
                         [](const testing::TestParamInfo<Case>& param) { return caseName(param.param); });

} // namespace
