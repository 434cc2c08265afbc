/*
 * Runs the built plug-in in a VST3 host and checks what that host is told and hears: the latency,
 * the bypassed, keyed and ducked audio, and bounces that must repeat sample for sample. A test
 * sets parameters by their texts, prepares the plug-in, reads the latency and then processes audio
 * in place, so an input needed later is copied first. The play heads defined here are moved before
 * a block goes in, since the plug-in can ask for the position while it processes. They are locals
 * of a test, so the plug-in's pointer to them is cleared before they go.
 */
#include "HostedMirl.h"
#include "RunHost.h"
#include "WavFiles.h"

namespace
{
using mirl::test::HostedMirlTest;
using Set = juce::AudioChannelSet;

// The floor of -200 dB keeps a silent stretch finite, so differences between two levels can still
// be taken.
double rmsDb(const juce::AudioBuffer<float>& b, int channel, int start, int n)
{
    return juce::Decibels::gainToDecibels((double)b.getRMSLevel(channel, start, n), -200.0);
}

// The level is the peak, and a sine's RMS lies 3.01 dB under it: a tone made at -40 dB reads
// -43.01 dB in rmsDb. The phase starts at zero on sample 0, and the channel's old content is
// overwritten.
void fillSine(juce::AudioBuffer<float>& b, int channel, double hz, double peakDb, double rate)
{
    const double a = juce::Decibels::decibelsToGain(peakDb);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample(channel, i, (float)(a * std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
}

TEST_F(HostedMirlTest, ReportsTheLatencyOfQualityAndLookahead)
{
    struct Case
    {
        const char* label;
        double rate;
        const char* quality;
        const char* lookahead;
        int latency;
    };
    // The expected figure is the lookahead in samples plus a few samples that depend on quality
    // and rate. 5 ms at 48 kHz is 240, plus 3 gives 243; 20 ms at 96 kHz is 1920, plus 3 gives
    // 1923. Without lookahead the small part stands alone: 0, 4 and 2.
    const Case cases[] = {
        {"48 kHz, High Quality, 5 ms", 48000.0, "High Quality", "5", 243},
        {"96 kHz, High Quality 4x, 20 ms", 96000.0, "High Quality 4x", "20", 1923},
        {"48 kHz, Performance, no lookahead", 48000.0, "Performance", "Off", 0},
        {"44.1 kHz, High Quality 4x", 44100.0, "High Quality 4x", "Off", 4},
        {"88.2 kHz, High Quality", 88200.0, "High Quality", "Off", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        load(c.rate, 512);
        setText("oversampling", c.quality);
        setText("lookahead", c.lookahead);
        // Preparing after the texts are set lets the latency be checked at once, without waiting
        // for a timer as the next two tests do.
        plugin().prepareToPlay(c.rate, 512);
        EXPECT_EQ(hostLatency(), c.latency);
        EXPECT_EQ(mirl::host::reportedLatency(plugin()), c.latency);
        plugin().releaseResources();
    }
}

TEST_F(HostedMirlTest, QualityChangeReachesTheLatencyAtTheNextTimerTick)
{
    load(44100.0, 512);
    plugin().prepareToPlay(44100.0, 512);
    ASSERT_EQ(hostLatency(), 3);
    setText("oversampling", "High Quality 4x");
    // Nothing is prepared or processed after the change, so pumping messages is what lets the new
    // figure through. The loop leaves as soon as the value moves and gives up after 1000 turns of
    // 10 ms, which keeps a slow machine from failing the test.
    for (int waited = 0; waited < 10000 && plugin().getLatencySamples() == 3; waited += 10)
        pumpMessages(10);
    EXPECT_EQ(plugin().getLatencySamples(), 4);
}

TEST_F(HostedMirlTest, DraggedLookaheadKeepsTheOldLatencyUntilItRests)
{
    plugin().prepareToPlay(48000.0, 512);
    ASSERT_EQ(hostLatency(), 3);
    // Ten steps from 1 to 10 ms, about 400 ms in all. Whole numbers are exact in a float, so the
    // last pass really sets 10 ms, the value the final check counts on.
    for (float ms = 1.0f; ms <= 10.0f; ms += 1.0f) // a drag: a new value every 40 ms
    {
        setText("lookahead", juce::String(ms).toRawUTF8());
        pumpMessages(40);
        EXPECT_EQ(plugin().getLatencySamples(), 3) << "while dragging at " << ms << " ms";
    }
    pumpMessages(200); // four ticks at rest: still not six
    EXPECT_EQ(plugin().getLatencySamples(), 3);
    // The new latency may come at any moment from here, so the wait polls for up to ten seconds
    // instead of fixing a delay.
    for (int waited = 0; waited < 10000 && plugin().getLatencySamples() == 3; waited += 50)
        pumpMessages(50);
    // The resting value of 10 ms is 480 samples at 48 kHz, on top of the 3 that were reported
    // before the drag.
    EXPECT_EQ(plugin().getLatencySamples(), 3 + 480);
}

TEST_F(HostedMirlTest, BypassDelaysTheInputByExactlyTheReportedLatency)
{
    struct Case
    {
        const char* quality;
        const char* lookahead;
    };
    // Three different delays, so that a bypass path with a fixed delay could not pass: no
    // lookahead, 3 ms (144 samples) and 7.5 ms (360 samples), the last two with the oversampling
    // delay added.
    const Case cases[] = {{"Performance", "Off"}, {"High Quality", "3"}, {"High Quality 4x", "7.5"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.quality);
        load(48000.0, 256);
        ASSERT_TRUE(setLayout(Set::stereo(), Set::disabled()));
        setText("oversampling", c.quality);
        setText("lookahead", c.lookahead);
        setText("bypass", "On");
        // Ducking is switched on so that the test also shows bypass overriding it: a gain dip
        // would make the output differ from the delayed input.
        setText("duck", "On");
        plugin().prepareToPlay(48000.0, 256);
        const int latency = hostLatency();

        auto audio = noise(2, 9000, 7);
        // The copy has to be made before process, which writes the output over its input.
        const juce::AudioBuffer<float> input(audio);
        process(audio, 256);
        EXPECT_EQ(samplesNotDelayedBy(audio, input, latency, 0), 0) << "latency " << latency;
        plugin().releaseResources();
    }
}

TEST_F(HostedMirlTest, SidechainKeysTheCompressorOnlyWhenExternalKeyIsOn)
{
    struct Case
    {
        const char* label;
        Set sidechain;
        const char* extKey;
        bool expectReduction;
    };
    // Reduction needs both the switch and a connected bus. The last two rows take away one of them
    // each, and the quiet main signal must then pass unchanged.
    const Case cases[] = {
        {"external key on", Set::stereo(), "On", true},
        {"external key on, mono sidechain", Set::mono(), "On", true},
        {"external key off", Set::stereo(), "Off", false},
        {"sidechain bus disabled", Set::disabled(), "On", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        load(48000.0, 512);
        ASSERT_TRUE(setLayout(Set::stereo(), c.sidechain));
        setText("extkey", c.extKey);
        setText("threshold", "-30");
        setText("colour", "0");
        plugin().prepareToPlay(48000.0, 512);

        // A disabled bus has no channels, so the buffer shrinks to the two main ones and the loop
        // that fills the key does nothing. Key channels come after the main pair, from index 2.
        const int keyChannels = c.sidechain.size();
        juce::AudioBuffer<float> audio(2 + keyChannels, 24000);
        audio.clear();
        fillSine(audio, 0, 440.0, -40.0, 48000.0); // quiet main, below the threshold
        fillSine(audio, 1, 440.0, -40.0, 48000.0);
        for (int k = 0; k < keyChannels; ++k)
            fillSine(audio, 2 + k, 440.0, -6.0, 48000.0); // loud key
        process(audio, 512);

        // Only the second half is measured, after the compressor has had 250 ms to settle. Those
        // 12000 samples hold exactly 110 cycles of 440 Hz, so an untouched main signal reads its
        // full -43.01 dB and the change comes out as 0.
        const double changeDb = rmsDb(audio, 0, 12000, 12000) - (-43.01);
        if (c.expectReduction)
            EXPECT_LT(changeDb, -10.0);
        else
            EXPECT_NEAR(changeDb, 0.0, 0.1);

        mirl::MeterReading reading;
        auto* tap =
            static_cast<mirl::IMeterTap*>(mirl::host::queryProcessorInterface(plugin(), mirl::meterTapIid));
        ASSERT_NE(tap, nullptr);
        tap->takeMeters(&reading);
        // The query handed over a counted reference, so it is given back once the reading has been
        // copied out.
        tap->release();
        // The meter tells whether a key bus is there, not whether it is in use: with the external
        // key off but a stereo sidechain connected, it must still read true.
        EXPECT_EQ(reading.externalKeyAvailable, keyChannels > 0);
        plugin().releaseResources();
    }
}

// The transport a sequencer gives while it plays from the start of bar 1.
class PlayingTransport final : public juce::AudioPlayHead
{
public:
    explicit PlayingTransport(double sampleRate) : rate(sampleRate) {}
    void moveTo(juce::int64 sample) { position = sample; }
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        // Two quarter notes a second: sample 24000 at 48 kHz is half a second, which gives
        // position 1, the second beat.
        const double ppq = (double)position / rate * 2.0; // 120 BPM
        info.setIsPlaying(true);
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setPpqPosition(ppq);
        // A 4/4 bar is four quarter notes long, so the position is rounded down to a multiple of
        // four: 5.5 gives 4.
        info.setPpqPositionOfLastBarStart(std::floor(ppq / 4.0) * 4.0);
        return info;
    }

private:
    double rate;
    juce::int64 position = 0;
};

// Index of the quietest sample, on a steady carrier, within a window: where the duck dips.
int deepestDip(const juce::AudioBuffer<float>& b, int from, int to)
{
    // The window runs from `from` up to but not including `to`, on channel 0. The strict
    // comparison keeps the earliest of equally quiet samples.
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs(b.getSample(0, i)) < std::abs(b.getSample(0, best)))
            best = i;
    return best;
}

TEST_F(HostedMirlTest, DuckFollowsTheHostBeatCompensatedForLatencyAndFreeRunsWithoutIt)
{
    for (const bool withTransport : {true, false})
    {
        SCOPED_TRACE(withTransport ? "host transport" : "no play head");
        load(48000.0, 480);
        ASSERT_TRUE(setLayout(Set::stereo(), Set::disabled()));
        // With the threshold at 0 dB the constant 0.5 stays under it, so a change in level can be
        // put down to the ducker.
        setText("threshold", "0");
        setText("colour", "0");
        setText("lookahead", "5");
        setText("duck", "On");
        setText("duckdepth", "100");
        PlayingTransport transport(48000.0);
        plugin().setPlayHead(withTransport ? &transport : nullptr);
        plugin().prepareToPlay(48000.0, 480);
        const int latency = hostLatency();
        ASSERT_EQ(latency, 243);

        juce::AudioBuffer<float> audio(2, 60000);
        // A constant instead of a tone: a sine crosses zero by itself, and deepestDip would take
        // those samples for the dip.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(audio.getWritePointer(ch), 0.5f, audio.getNumSamples());
        juce::MidiBuffer midi;
        // 60000 is 125 blocks of 480, so no shorter last block is needed here.
        for (int pos = 0; pos < audio.getNumSamples(); pos += 480)
        {
            transport.moveTo(pos);
            juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, pos, 480);
            plugin().processBlock(block, midi);
        }
        // The beat at 24000 samples: heard exactly on it when the ducker follows the host (it looks
        // ahead by the latency), and the latency early when it runs on its own clock.
        const int expected = withTransport ? 24000 + latency : 24000;
        // The window is one beat wide with the beat at 24000 in its middle, which leaves out the
        // dips at 0 and 48000.
        const int dip = deepestDip(audio, 12000, 36000);
        EXPECT_NEAR(dip, expected, 2);
        EXPECT_LT(std::abs(audio.getSample(0, dip)), 0.01f);
        // A quarter of a beat before the dip the level must have recovered to nearly 0.5. Without
        // this check an output that was silent throughout would pass the one above.
        EXPECT_GT(std::abs(audio.getSample(0, expected - 6000)), 0.45f);
        plugin().setPlayHead(nullptr);
        plugin().releaseResources();
    }
}
// A sequencer's transport at 120 BPM in 4/4 whose play head can stand or run, at a sample position.
class Timeline final : public juce::AudioPlayHead
{
public:
    explicit Timeline(double sampleRate) : rate(sampleRate) {}
    // Called before each processBlock, since the position stays where it was put and does not
    // advance by itself.
    void set(bool isPlaying, juce::int64 sample)
    {
        playing = isPlaying;
        position = sample;
    }
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double ppq = (double)position / rate * 2.0;
        info.setIsPlaying(playing);
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(position);
        info.setPpqPosition(ppq);
        info.setPpqPositionOfLastBarStart(std::floor(ppq / 4.0) * 4.0);
        return info;
    }

private:
    double rate;
    bool playing = false;
    juce::int64 position = 0;
};

// Bursts of noise, 30 ms on and 50 ms off, so that every burst's onset and release cross the grids.
juce::AudioBuffer<float> noiseBursts(int numSamples)
{
    juce::AudioBuffer<float> audio(2, numSamples);
    juce::Random random(11);
    // At 48 kHz a period is 3840 samples, 80 ms, of which the first 1440 are the burst. The gap is
    // noise at a tenth of the level, 20 dB down, not silence. The fixed seed makes repeated calls
    // return the same material.
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample(ch, i, (i % 3840 < 1440 ? 1.0f : 0.1f) * (random.nextFloat() * 2.0f - 1.0f));
    return audio;
}

// A host that keeps processing while it is stopped starts each bounce at another point of the plug-in's
// own sample count; what the bounce holds must not show it.
TEST_F(HostedMirlTest, BouncesFromOnePositionRepeatWhateverRanBeforeThem)
{
    constexpr double rate = 48000.0;
    // 77 samples past the start of the second bar, which is at 96000, so that the bounce does not
    // begin on a round block boundary.
    constexpr juce::int64 start = 96077;
    const auto material = noiseBursts(24000);
    struct Run
    {
        int silentSamples;
        int blockSize;
    };
    // The first run is the reference. The others shift the plug-in's sample count by 85 or 1000
    // samples before the bounce, and the last also changes the block size.
    const Run runs[] = {{0, 512}, {85, 512}, {1000, 512}, {85, 300}};
    ASSERT_TRUE(setLayout(Set::stereo(), Set::disabled()));
    Timeline timeline(rate);
    plugin().setPlayHead(&timeline);
    for (const char* mode : {"CLEAN", "BUS", "FET", "OPTO", "VARI-MU"})
    {
        SCOPED_TRACE(mode);
        setText("mode", mode);
        setText("threshold", "-30");
        setText("attack", "1");
        setText("release", "40");
        // The host hands the changes to the plug-in with the next block it processes.
        plugin().prepareToPlay(rate, 512);
        juce::AudioBuffer<float> handOver(2, 512);
        handOver.clear();
        juce::MidiBuffer none;
        // Without this block the first run would still start under the previous mode's settings
        // and the later ones would not, and the comparison would fail for that reason alone.
        plugin().processBlock(handOver, none);
        plugin().releaseResources();
        juce::AudioBuffer<float> first;
        for (const auto& run : runs)
        {
            SCOPED_TRACE(juce::String(run.silentSamples) + " silent samples, blocks of " +
                         juce::String(run.blockSize));
            plugin().prepareToPlay(rate, run.blockSize);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> silence(2, run.blockSize);
            for (int done = 0; done < run.silentSamples; done += run.blockSize)
            {
                const int n = juce::jmin(run.blockSize, run.silentSamples - done);
                // Cleared on each pass because the plug-in writes its output into the same memory.
                silence.clear();
                juce::AudioBuffer<float> block(silence.getArrayOfWritePointers(), 2, 0, n);
                timeline.set(false, start);
                plugin().processBlock(block, midi);
            }

            juce::AudioBuffer<float> audio(material);
            for (int pos = 0; pos < audio.getNumSamples(); pos += run.blockSize)
            {
                const int n = juce::jmin(run.blockSize, audio.getNumSamples() - pos);
                juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, pos, n);
                timeline.set(true, start + pos);
                plugin().processBlock(block, midi);
            }
            plugin().releaseResources();

            if (first.getNumSamples() == 0)
            {
                first = audio;
                // The reference must be at least 3 dB quieter than the material. This proves that
                // the compressor is working, as otherwise the runs could agree simply because
                // nothing was done to them.
                EXPECT_LT(rmsDb(audio, 0, 0, audio.getNumSamples()),
                          rmsDb(material, 0, 0, audio.getNumSamples()) - 3.0);
                continue;
            }
            int differing = 0;
            float largest = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                {
                    const float d = std::abs(audio.getSample(ch, i) - first.getSample(ch, i));
                    // Exact equality is asked for, so even a difference in the last bit counts;
                    // the largest one is kept just for the message.
                    differing += d != 0.0f;
                    largest = juce::jmax(largest, d);
                }
            EXPECT_EQ(differing, 0) << "largest difference " << largest;
        }
    }
    plugin().setPlayHead(nullptr);
}

// Ardour bounces a session from its start as this host plays: stopped blocks of silence, then, playing with
// its clock held at the start, an export pre-roll of silence and the first `latency` samples of the track,
// then each block reported at the position of the output it makes, its input's position less the latency.
juce::AudioBuffer<float> bounceAsArdour(juce::AudioPluginInstance& plugin, Timeline& timeline,
                                        const juce::AudioBuffer<float>& material, int latency)
{
    constexpr int cycle = 1024;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> silence(2, cycle);
    // The caller must have set this timeline as play head and prepared the plug-in for blocks of
    // 1024.
    auto play = [&](juce::AudioBuffer<float>& audio, int from, int n, bool playing, juce::int64 position)
    {
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, from, n);
        timeline.set(playing, position);
        plugin.processBlock(block, midi);
    };
    for (int i = 0; i < 96; ++i)
    {
        silence.clear();
        play(silence, 0, cycle, false, 256);
    }
    for (const int n : {cycle, 765})
    {
        silence.clear();
        play(silence, 0, n, true, 0);
    }
    // The extra `latency` samples of silence at the end push out the last of the delayed material.
    juce::AudioBuffer<float> audio(2, material.getNumSamples() + latency);
    audio.clear();
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom(ch, 0, material, ch, 0, material.getNumSamples());
    int pos = 0;
    while (pos < audio.getNumSamples())
    {
        // The first block is just the latency long, so that later ones start at position 0 and go
        // on in full cycles. With a latency of 100 the blocks are 100 samples at position 0, then
        // 1024 at 0, 1024 at 1024 and so on. With none, full cycles start at once.
        const int n = juce::jmin(pos < latency ? latency - pos : cycle, audio.getNumSamples() - pos);
        play(audio, pos, n, true, juce::jmax(0, pos - latency));
        pos += n;
    }
    juce::AudioBuffer<float> aligned(2, material.getNumSamples());
    // Dropping the first `latency` samples puts output sample 0 on material sample 0, as a host
    // does when it compensates.
    for (int ch = 0; ch < 2; ++ch)
        aligned.copyFrom(ch, 0, audio, ch, latency, material.getNumSamples());
    return aligned;
}

TEST_F(HostedMirlTest, RenderEqualsAnArdourBounceFromTheSessionStart)
{
    constexpr double rate = 48000.0;
    const auto material = noiseBursts(24000);
    const auto dir = juce::File::createTempFile("mirl-ardour-bounce");
    ASSERT_TRUE(dir.createDirectory());
    const auto input = dir.getChildFile("in.wav");
    mirl::test::writeWav(input, material, rate, 32);
    struct Case
    {
        const char* quality;
        const char* lookahead;
        int latency;
    };
    // The latencies are for 48 kHz: 2 ms of lookahead is 96 samples, and with the 4 of the 4x
    // quality that makes 100.
    const Case cases[] = {{"High Quality", "0", 3}, {"High Quality 4x", "2", 100}, {"Performance", "0", 0}};
    ASSERT_TRUE(setLayout(Set::stereo(), Set::disabled()));
    Timeline timeline(rate);
    plugin().setPlayHead(&timeline);
    for (const char* mode : {"CLEAN", "BUS", "FET", "OPTO", "VARI-MU"})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(mode) + ", " + c.quality + ", lookahead " + c.lookahead);
            const auto output = dir.getChildFile("out.wav");
            const auto run =
                mirl::test::runHost({"render", input.getFullPathName(), output.getFullPathName(), "--set",
                                     juce::String("mode=") + mode, "--set", "threshold=-30", "--set",
                                     juce::String("oversampling=") + c.quality, "--set",
                                     juce::String("lookahead=") + c.lookahead, "--float", "--overwrite"});
            ASSERT_EQ(run.exitCode, 0) << run.output;
            const auto rendered = mirl::test::readWav(output).samples;

            setText("mode", mode);
            setText("threshold", "-30");
            setText("oversampling", c.quality);
            setText("lookahead", c.lookahead);
            // The host hands the changes to the plug-in with the next block it processes.
            plugin().prepareToPlay(rate, 1024);
            juce::AudioBuffer<float> handOver(2, 1024);
            handOver.clear();
            juce::MidiBuffer none;
            plugin().processBlock(handOver, none);
            plugin().releaseResources();
            // Prepared a second time so that the bounce starts afresh, with the settings already
            // taken over by the block above.
            plugin().prepareToPlay(rate, 1024);
            // The bounce cuts its blocks and aligns its result by this number, so a wrong one
            // would make the comparison below meaningless.
            ASSERT_EQ(hostLatency(), c.latency);
            const auto bounced = bounceAsArdour(plugin(), timeline, material, c.latency);
            plugin().releaseResources();

            ASSERT_EQ(rendered.getNumSamples(), bounced.getNumSamples());
            int differing = 0, first = -1;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < bounced.getNumSamples(); ++i)
                    if (bounced.getSample(ch, i) != rendered.getSample(ch, i))
                    {
                        ++differing;
                        // The channels are scanned one after the other, so the minimum is needed
                        // to find the earliest difference in either.
                        first = first < 0 ? i : juce::jmin(first, i);
                    }
            EXPECT_EQ(differing, 0) << "first at sample " << first;
        }
    plugin().setPlayHead(nullptr);
    dir.deleteRecursively();
}
} // namespace
