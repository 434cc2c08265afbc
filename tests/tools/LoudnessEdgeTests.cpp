/*
 * Checks the host's loudness meter and its file writer against independent results: a slow sinc
 * interpolation, libebur128, and sums worked out by hand. The crafted signals go straight into
 * LoudnessMeter, Levels or AudioFileWriter, while the drum tests run the host and take its JSON
 * report or its output file. Peaks are compared in decibels, so the tolerances are decibels as
 * well. libebur128 and libsndfile are used through their C calls, where each state or file that is
 * opened has to be closed by hand.
 */
#include "HostTest.h"
#include "audio/AudioFiles.h"
#include "measurement/Loudness.h"

#include <ebur128.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>

namespace
{
using mirl::test::runHost;
using mirl::test::runHostSplit;

constexpr double pi = juce::MathConstants<double>::pi;

// Expects a gain above zero: 0.5 gives about -6.02, and 0 gives minus infinity.
double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}

// The true peak of one channel as mirl-host measures it.
double meterTruePeakDb(const std::vector<float>& x, double rate)
{
    // The meter reads JUCE buffers, so the samples are copied into one first. The whole signal
    // goes in with a single add, and finish then returns the figures.
    juce::AudioBuffer<float> b(1, (int)x.size());
    std::copy(x.begin(), x.end(), b.getWritePointer(0));
    mirl::host::LoudnessMeter meter(1, rate);
    meter.add(b, 0, b.getNumSamples());
    return meter.finish().truePeakDbtp;
}

double libebur128TruePeakDb(const std::vector<float>& x, double rate)
{
    auto* state = ebur128_init(1, (unsigned long)rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, x.data(), x.size());
    double peak = 0.0;
    // libebur128 returns a linear peak, hence toDb at the end. Channel 0 is the only one.
    ebur128_true_peak(state, 0, &peak);
    ebur128_destroy(&state);
    return toDb(peak);
}

// Sums the power series of the Bessel function, each term being the last one times (x / 2k)
// squared. For x = 2 the terms are 1, 1, 0.25, 0.028 and so on, about 2.28 in all. The window
// below asks for at most x = 10, where terms shrink from k = 6 on, so 59 steps are plenty.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The signal between its samples, rebuilt 16 times over by a sinc of 64 samples each side (Kaiser, beta 10):
// a reference far longer and finer than any meter's filter, around the given stretch of samples.
double referencePeakDb(const std::vector<float>& x, int from, int to)
{
    // Each of the 16 points per sample sums up to 128 products with a Bessel series in each, which
    // is why callers pass a short stretch around the crest and not the whole signal.
    constexpr int factor = 16, half = 64;
    double peak = 0.0;
    for (int n = from; n < to; ++n)
        for (int p = 0; p < factor; ++p)
        {
            double sum = 0.0;
            // k runs from n - 63 to n + 64, cut at the ends of the signal. The distance t then
            // stays between -64 and 64, so `edge` never leaves -1 to 1 and the square root below
            // never gets a negative number.
            for (int k = std::max(0, n - half + 1); k <= std::min((int)x.size() - 1, n + half); ++k)
            {
                const double t = n + (double)p / factor - k, edge = t / half;
                // t is exactly 0 when p is 0 and k is n; the sinc is 1 there, where the division
                // would be 0 by 0.
                const double sinc = t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t);
                sum += x[(size_t)k] * sinc * besselI0(10.0 * std::sqrt(1.0 - edge * edge)) / besselI0(10.0);
            }
            peak = std::max(peak, std::abs(sum));
        }
    return toDb(peak);
}

// A crest of 0.5 between two samples: a cosine under a bell of a few of its periods, whose top lies
// `offset` of a sample after sample 2000.
std::vector<float> crest(double hz, double offset, double rate)
{
    std::vector<float> x(4000);
    // The bell's width is 2.5 periods: at 2000 Hz and 48 kHz a period is 24 samples and the width
    // 60. With the centre in the middle of 4000 samples, the bell has died away long before either
    // end. At t = 0 bell and cosine are both 1, which makes the top exactly 0.5.
    const double centre = 2000.0 + offset, width = 2.5 * rate / hz;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double t = (double)n - centre;
        x[n] = (float)(0.5 * std::exp(-0.5 * (t / width) * (t / width)) * std::cos(2.0 * pi * hz * t / rate));
    }
    return x;
}

TEST(TruePeak, ACrestBetweenSamplesReadsAsTheReferenceAndLibebur128ReadIt)
{
    struct Case
    {
        double rate, hz, offset;
        bool againstLibebur128; // which oversamples 4 times below 96 kHz, where the meter may take more
    };
    // The cases compared with libebur128 have their crest on a point it computes: a multiple of a
    // quarter sample at 4 times, a half sample at 96 kHz. The offsets 0.125 and 0.375 fall between
    // its points, so there only the reference counts.
    const Case cases[] = {
        {48000.0, 2000.0, 0.5, true},     {48000.0, 5000.0, 0.25, true},    {48000.0, 10000.0, 0.25, true},
        {48000.0, 10000.0, 0.75, true},   {48000.0, 14000.0, 0.25, true},   {48000.0, 14000.0, 0.5, true},
        {44100.0, 10000.0, 0.125, false}, {44100.0, 13000.0, 0.375, false}, {96000.0, 20000.0, 0.5, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.hz) + " Hz at " + juce::String(c.rate) + " Hz, crest " +
                     juce::String(c.offset) + " of a sample off");
        const auto x = crest(c.hz, c.offset, c.rate);
        const double reference = referencePeakDb(x, 1990, 2010);
        // Tests the reference itself before the meter is judged by it.
        ASSERT_NEAR(reference, toDb(0.5), 0.02) << "the crafted crest";
        // Makes sure that reading plain samples could not pass. The closest case is 2000 Hz half a
        // sample off, where the nearest samples stand at cos(0.131) = 0.991 of the top, about
        // 0.075 dB down.
        EXPECT_LT(toDb(*std::max_element(x.begin(), x.end())), reference - 0.05)
            << "no sample holds the crest";
        const double measured = meterTruePeakDb(x, c.rate);
        EXPECT_NEAR(measured, reference, 0.1);
        if (c.againstLibebur128)
        {
            EXPECT_NEAR(measured, libebur128TruePeakDb(x, c.rate), 0.1);
        }
    }
}

TEST(TruePeak, AStretchOfQuietSamplesIsMeasuredWhenItsPointsCouldPassTheLoudestSample)
{
    // Samples of one size whose signs follow the interpolation around the half sample after sample 500:
    // the point there sums them all, well above any sample.
    std::vector<float> pattern(2000, 0.0f);
    // n - 500.5 is never 0, so the division holds. Samples 500 and 501 are +0.3, 499 and 502 are
    // -0.3, and so on outwards, so each product with the sinc is positive at 500.5. An ideal sinc
    // gives about 2.38 times 0.3 there, some 7.5 dB above the samples.
    for (int n = 494; n < 506; ++n)
        pattern[(size_t)n] = (0.3f * (std::sin(pi * (n - 500.5)) / (n - 500.5) > 0.0 ? 1.0f : -1.0f));
    const double alone = meterTruePeakDb(pattern, 48000.0);
    ASSERT_GT(alone, toDb(0.3) + 3.0);
    // A lone sample just under that point, elsewhere in the same stretch of audio.
    auto withSample = pattern;
    // This is now the loudest sample, 0.25 dB under the hidden point and 400 samples away from it.
    // A meter that passed over the pattern because its samples are quieter would read about 0.25
    // dB low, far outside the 0.01 allowed.
    withSample[100] = (float)juce::Decibels::decibelsToGain(alone - 0.25);
    EXPECT_NEAR(meterTruePeakDb(withSample, 48000.0), alone, 0.01);
}

TEST(TruePeak, TheDrumDemoReadsAsLibebur128ReadsIt)
{
    const juce::TemporaryFile drums(".wav");
    ASSERT_EQ(runHost({"generate", "drums", drums.getFile().getFullPathName(), "--seconds", "8"}).exitCode,
              0);
    const juce::TemporaryFile out(".wav");
    // Output and errors are kept apart, so that only the JSON reaches the parser.
    const auto run = runHostSplit({"render", drums.getFile().getFullPathName(),
                                   out.getFile().getFullPathName(), "--overwrite", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const double measured = nlohmann::json::parse(run.out.toStdString())["loudness"]["input"]["truePeakDbtp"];

    SF_INFO info{};
    SNDFILE* sound = sf_open(drums.getFile().getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr);
    // The samples are interleaved, so the buffer needs frames times channels, while the read and
    // the meter below count in frames.
    std::vector<float> frames((size_t)(info.frames * info.channels));
    sf_readf_float(sound, frames.data(), info.frames);
    sf_close(sound);
    auto* state =
        ebur128_init((unsigned)info.channels, (unsigned long)info.samplerate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, frames.data(), (size_t)info.frames);
    double peak = 0.0;
    // The host reports one peak for the whole file, so the loudest channel is the one to compare.
    for (unsigned c = 0; c < (unsigned)info.channels; ++c)
    {
        double channelPeak = 0.0;
        ebur128_true_peak(state, c, &channelPeak);
        peak = std::max(peak, channelPeak);
    }
    ebur128_destroy(&state);
    EXPECT_NEAR(measured, toDb(peak), 0.1);
}

TEST(Levels, RmsCountsEverySampleOfAChunkThatEndsBetweenLanes)
{
    // Four silent samples fill one group, and all the energy lies in the three left over. Dropping
    // the rest would give 0; the right sum is 3 x 0.25 over 7 samples, so the root is 0.5 times
    // the root of 3/7.
    const std::vector<float> x{0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f};
    mirl::host::Levels direct;
    direct.addChannel(x.data(), (int)x.size());
    EXPECT_DOUBLE_EQ(direct.rms(), 0.5 * std::sqrt(3.0 / 7.0));
    EXPECT_DOUBLE_EQ(direct.peak, 0.5);

    juce::AudioBuffer<float> b(1, (int)x.size());
    std::copy(x.begin(), x.end(), b.getWritePointer(0));
    mirl::host::LoudnessMeter meter(1, 48000.0);
    meter.add(b, 0, b.getNumSamples());
    // levels() is read after finish, and must agree with the direct count above.
    meter.finish();
    EXPECT_DOUBLE_EQ(meter.levels().rms(), 0.5 * std::sqrt(3.0 / 7.0));
}

// Adds nothing to HostTest; it only groups the tests below under their own name.
class HostEdges : public mirl::test::HostTest
{
};

// Integrated loudness of a file, as libebur128 measures it.
double integratedLufs(const juce::File& f)
{
    SF_INFO info{};
    SNDFILE* sound = sf_open(f.getFullPathName().toRawUTF8(), SFM_READ, &info);
    // A file that can't be opened reads as 0 LUFS and not as a failure, so callers check the exit
    // code of the run that wrote it first.
    if (sound == nullptr)
        return 0.0;
    std::vector<float> frames((size_t)(info.frames * info.channels));
    sf_readf_float(sound, frames.data(), info.frames);
    sf_close(sound);
    auto* state = ebur128_init((unsigned)info.channels, (unsigned long)info.samplerate, EBUR128_MODE_I);
    ebur128_add_frames_float(state, frames.data(), (size_t)info.frames);
    double lufs = 0.0;
    ebur128_loudness_global(state, &lufs);
    ebur128_destroy(&state);
    return lufs;
}

TEST_F(HostEdges, MatchLoudnessLandsWithinTheHalfStepTheReadmePromises)
{
    ASSERT_EQ(runHost({"generate", "drums", path("drums.wav"), "--seconds", "8"}).exitCode, 0);
    const double input = integratedLufs(file("drums.wav"));
    // Deep compression in every mode, and a render that starts only a little louder than its input.
    std::vector<juce::StringArray> settings;
    for (const auto* mode : {"CLEAN", "BUS", "FET", "OPTO", "VARI-MU"})
        settings.push_back({juce::String("mode=") + mode, "threshold=-30"});
    // The makeup leaves only about 0.2 dB to correct. That is four times the tolerance, so a
    // render left as it was would fail.
    settings.push_back({"mode=CLEAN", "threshold=0", "makeup=0.2"});
    for (const auto& set : settings)
    {
        SCOPED_TRACE(set.joinIntoString(" "));
        // Float output keeps integer rounding and clipping out of the loudness being compared.
        juce::StringArray args{"render",  path("drums.wav"),  path("out.wav"),
                               "--float", "--match-loudness", "--overwrite"};
        for (const auto& s : set)
            args.addArray({"--set", s});
        const auto run = runHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NEAR(integratedLufs(file("out.wav")), input, 0.05) << run.output;
    }
}

TEST_F(HostEdges, IntegerOutputRoundsHalfStepsAwayFromZero)
{
    // One step of a 24-bit sample, with full scale at 1.0.
    const double step = std::ldexp(1.0, -23);
    // Halves of a step are exact in a float, so these are true ties. Rounding to even would turn
    // 0.5, 2.5 and 100.5 into 0, 2 and 100, where 1, 3 and 101 are expected; the 0.49 pair catches
    // rounding that goes outwards too early.
    const std::vector<double> steps{0.5, 1.5, 2.5, 100.5, -0.5, -1.5, -2.5, -100.5, 0.49, -0.49};
    const std::vector<int> expected{1, 2, 3, 101, -1, -2, -3, -101, 0, 0};
    juce::AudioBuffer<float> b(1, (int)steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        b.setSample(0, (int)i, (float)(steps[i] * step));
    mirl::host::AudioFileWriter writer;
    juce::String error;
    const mirl::host::SampleFormat format{48000.0, 1, 24, false, SF_FORMAT_WAV | SF_FORMAT_PCM_24};
    // The order matters: create, write, finish, then commit, and the file is read back only after
    // commit reports done.
    ASSERT_TRUE(writer.create(file("ties.wav"), format, b.getNumSamples(), false, error)) << error;
    ASSERT_TRUE(writer.write(b, 0, b.getNumSamples(), error)) << error;
    ASSERT_TRUE(writer.finish(error)) << error;
    ASSERT_EQ(writer.commit(error), mirl::host::CommitResult::done) << error;

    SF_INFO info{};
    SNDFILE* sound = sf_open(path("ties.wav").toRawUTF8(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr);
    std::vector<int> read((size_t)info.frames);
    sf_read_int(sound, read.data(), info.frames);
    sf_close(sound);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE(steps[i]);
        // sf_read_int puts a 24-bit sample in the top bits of a 32-bit int, so a step of 1 reads
        // as 256. The division leaves no remainder, for negative values either.
        EXPECT_EQ(read[i] / 256, expected[i]);
    }
}
} // namespace
