/*
 * Checks that the levels, loudness and clipping mirl-host reports are those of the file it wrote.
 * Each test renders the drum loop made in SetUp, reads the JSON document, and measures out.wav
 * again with libsndfile, sox and libebur128. The last two tests turn to --match-loudness and
 * --ceiling, where the document also tells which makeup was chosen and how far the result stayed
 * from the input's loudness.
 */
#include "HostTest.h"
#include "base/Json.h"

#include <ebur128.h>
#include <sndfile.h>

namespace
{
using mirl::host::Json;
using mirl::test::runCommand;
using mirl::test::runHost;
using mirl::test::runHostSplit;

class HostOutputFigures : public mirl::test::HostTest
{
protected:
    // Every test gets its own six seconds of drums. A failed assertion here makes gtest skip the
    // test's body, so no test runs without its input.
    void SetUp() override
    {
        HostTest::SetUp();
        const auto run = runHost({"generate", "drums", path("drums.wav"), "--seconds", "6"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }

    // Each call replaces out.wav, so a test must measure the file before it renders again. The
    // warnings and the summary are handed out through `err` when the caller asks for them.
    Json render(const juce::StringArray& extra, juce::String* err = nullptr)
    {
        juce::StringArray args{"render", path("drums.wav"), path("out.wav"), "--json", "--overwrite"};
        args.addArray(extra);
        const auto run = runHostSplit(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (err != nullptr)
            *err = run.err;
        return Json::parse(run.out.toStdString());
    }
};

// One figure of `sox FILE -n stats`, all channels together.
double soxStat(const juce::File& f, const char* label)
{
    // The -n stands for no output file: sox only measures. The number read is the first one after
    // the label, which is the overall column that sox prints before those of the channels.
    const auto run = runCommand({"sox", f.getFullPathName(), "-n", "stats"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output.fromFirstOccurrenceOf(label, false, false).trim().getDoubleValue();
}

// The floor of -300 dB lies far below JUCE's default of -100 dB, so very quiet results are not
// lifted to it.
double db(double gain)
{
    return juce::Decibels::gainToDecibels(gain, -300.0);
}

// The file as libsndfile reads it, which knows every encoding mirl-host writes.
struct Decoded
{
    std::vector<float> interleaved;
    int channels = 0;
    double rate = 0.0;
};

// Integer samples come back scaled so that full scale is 1.0, which lets peaks and RMS of all
// encodings be compared in dBFS. A file that does not open leaves channels at 0, which callers
// must check before dividing by it.
Decoded decode(const juce::File& f)
{
    Decoded d;
    SF_INFO info{};
    SNDFILE* sound = sf_open(f.getFullPathName().toRawUTF8(), SFM_READ, &info);
    EXPECT_NE(sound, nullptr) << f.getFullPathName();
    if (sound == nullptr)
        return d;
    d.channels = info.channels;
    d.rate = info.samplerate;
    d.interleaved.resize((size_t)(info.frames * info.channels));
    sf_readf_float(sound, d.interleaved.data(), info.frames);
    sf_close(sound);
    return d;
}

double peakOf(const Decoded& d)
{
    float peak = 0.0f;
    for (const float x : d.interleaved)
        peak = std::max(peak, std::abs(x));
    return peak;
}

// Squares are summed in double over all channels together, as in sox's overall figure. The max
// keeps an empty file from dividing by zero and gives 0.
double rmsOf(const Decoded& d)
{
    double sum = 0.0;
    for (const float x : d.interleaved)
        sum += (double)x * x;
    return std::sqrt(sum / (double)std::max<size_t>(1, d.interleaved.size()));
}

double integratedLoudness(const Decoded& d)
{
    auto* state = ebur128_init((unsigned)d.channels, (unsigned long)d.rate, EBUR128_MODE_I);
    // libebur128 counts frames, not samples, so the interleaved length is divided by the channel
    // count.
    ebur128_add_frames_float(state, d.interleaved.data(), d.interleaved.size() / (size_t)d.channels);
    double lufs = 0.0;
    ebur128_loudness_global(state, &lufs);
    ebur128_destroy(&state);
    return lufs;
}

// The output's figures are those of the file as written, after dither, rounding and clipping, as sox
// reads the file: a clipped integer output peaks at full scale, a float one keeps its peaks above it.
TEST_F(HostOutputFigures, TheSummaryDescribesTheFileAsWritten)
{
    struct Case
    {
        const char* label;
        juce::StringArray options;
        bool clips;
    };
    // The +8 dB of makeup clips the integer formats but not the float one. The u-law and A-law
    // cases matter because their coarse steps change the samples, so figures taken before encoding
    // would miss the 0.01 dB tolerance.
    const Case cases[] = {
        {"24-bit, clipped", {"--set", "makeup=+8 dB"}, true},
        {"16-bit, dithered and clipped", {"--set", "makeup=+8 dB", "--format", "int16"}, true},
        {"16-bit, within full scale", {"--format", "int16"}, false},
        {"u-law", {"--format", "ulaw"}, false},
        {"A-law", {"--format", "alaw"}, false},
        {"float", {"--set", "makeup=+8 dB", "--float"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto doc = render(c.options);
        const auto& out = doc["output"];
        const double peak = out["peakDbfs"].get<double>();
        const auto written = decode(file("out.wav"));
        ASSERT_GT(written.channels, 0);
        // The first pair of checks covers every encoding, float included; the sox pair after it is
        // a second opinion for the integer ones.
        EXPECT_NEAR(peak, db(peakOf(written)), 0.01);
        EXPECT_NEAR(out["rmsDbfs"].get<double>(), db(rmsOf(written)), 0.01);
        // sox reads float through its integer samples, clipping them at full scale.
        if (!doc["floatingPoint"].get<bool>())
        {
            EXPECT_NEAR(peak, soxStat(file("out.wav"), "Pk lev dB"), 0.01);
            EXPECT_NEAR(out["rmsDbfs"].get<double>(), soxStat(file("out.wav"), "RMS lev dB"), 0.01);
        }
        EXPECT_NEAR(doc["loudness"]["output"]["integratedLufs"].get<double>(), integratedLoudness(written),
                    0.01);
        // A true peak also counts the wave between samples, so it cannot lie below the sample
        // peak; the 0.01 leaves room for measuring error.
        EXPECT_GE(doc["loudness"]["output"]["truePeakDbtp"].get<double>(), peak - 0.01);
        EXPECT_EQ(doc["clippedSamples"].get<juce::int64>() > 0, c.clips);
        if (c.clips)
        {
            EXPECT_LE(peak, 0.0);
        }
        if (doc["floatingPoint"].get<bool>())
        {
            // The peak is in dBFS, so this asks for more than 1 dB above full scale, not for a
            // sample value above 1.0.
            EXPECT_GT(peak, 1.0) << "a float output keeps its peaks above full scale";
        }
    }
}

// --match-loudness names the makeup it chose, in the summary and the JSON, and when the match clips the
// integer output it says by how much the true peak passes full scale.
TEST_F(HostOutputFigures, MatchingLoudnessNamesItsMakeupAndTheHeadroomItLacks)
{
    juce::String err;
    const auto doc = render({"--match-loudness"}, &err);
    const auto& match = doc["matchLoudness"];
    ASSERT_TRUE(match.is_object()) << doc.dump(2);
    const double makeup = match["makeupDb"].get<double>(), off = match["offLu"].get<double>();
    EXPECT_GT(makeup, 3.0);
    EXPECT_LE(std::abs(off), 0.1) << "within one step of makeup";
    EXPECT_FALSE(match["heldByCeiling"].get<bool>());
    // The line is rebuilt from the document with the summary's rounding: makeup to one decimal and
    // the distance to two, without its sign.
    EXPECT_TRUE(err.contains("Makeup:         +" + juce::String(makeup, 1) + " dB by --match-loudness, " +
                             juce::String(std::abs(off), 2) +
                             " LU from the input's loudness before clipping"))
        << err;
    ASSERT_GT(doc["clippedSamples"].get<juce::int64>(), 0) << "the drum demo matched at 24 bits clips";
    const double truePeak = match["truePeakDbtp"].get<double>();
    EXPECT_GT(truePeak, 0.0);
    // One figure serves for both numbers in the message, because full scale is 0 dBTP: a true peak
    // of 2.31 dBTP lacks 2.31 dB of headroom.
    const auto missing = juce::String(truePeak, 2);
    EXPECT_TRUE(err.contains("matched in loudness, the output's true peak is " + missing + " dBTP, " +
                             missing + " dB of headroom missing"))
        << err;
    // Without the option the entry is null, so a reader can tell that no match was asked for.
    EXPECT_TRUE(render({})["matchLoudness"].is_null());
}

// Under --ceiling the match comes as near as it can without the true peak passing it, and says how far
// it stayed off; where the ceiling leaves room, the match is as close as without one.
TEST_F(HostOutputFigures, ACeilingHoldsTheMatchedTruePeakAndSaysHowFarItStayedOff)
{
    juce::String err;
    const auto held = render({"--match-loudness", "--ceiling", "-1"}, &err);
    const auto& match = held["matchLoudness"];
    // The two bounds work together: the first proves that the ceiling holds, and the second that
    // the makeup was not cut back more than half a dB further than needed.
    EXPECT_LE(held["loudness"]["output"]["truePeakDbtp"].get<double>(), -1.0);
    EXPECT_GT(held["loudness"]["output"]["truePeakDbtp"].get<double>(), -1.5) << "as near as it can";
    EXPECT_EQ(held["clippedSamples"], 0);
    EXPECT_TRUE(match["heldByCeiling"].get<bool>());
    EXPECT_EQ(match["ceilingDbtp"], -1.0);
    // A negative distance means quieter than the input, while the summary words it as "below" and
    // prints it positive, hence the change of sign in the expected text.
    const double off = match["offLu"].get<double>();
    EXPECT_LT(off, -1.0);
    EXPECT_TRUE(err.contains("held " + juce::String(-off, 2) +
                             " LU below the input's loudness by --ceiling -1.0 dBTP"))
        << err;

    // A sine at -30 dBFS has about 29 dB to go before a ceiling of -1, while the threshold of -40
    // still makes the compressor work. The match therefore needs makeup but never meets the
    // ceiling. The ceiling is also given with its unit here.
    writeSine("quiet.wav", -30.0, 440.0, 3.0);
    const auto run = runHostSplit({"render", path("quiet.wav"), path("quiet-out.wav"), "--json",
                                   "--match-loudness", "--ceiling", "-1 dBTP", "--set", "threshold=-40"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto roomy = Json::parse(run.out.toStdString())["matchLoudness"];
    EXPECT_FALSE(roomy["heldByCeiling"].get<bool>());
    EXPECT_LE(std::abs(roomy["offLu"].get<double>()), 0.05);

    // A ceiling without a match is only warned about and the render goes on; a value outside the
    // range, as in the next run, refuses it with 2.
    const auto idle = runHost({"render", path("quiet.wav"), path("idle.wav"), "--ceiling", "-1"});
    EXPECT_EQ(idle.exitCode, 0);
    EXPECT_TRUE(idle.output.contains("--ceiling has no effect without --match-loudness")) << idle.output;
    const auto wrong =
        runHost({"render", path("quiet.wav"), path("wrong.wav"), "--match-loudness", "--ceiling", "3"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.output.contains("--ceiling must be a true peak from -30 to 0 dBTP, got '3'"))
        << wrong.output;
}
} // namespace
