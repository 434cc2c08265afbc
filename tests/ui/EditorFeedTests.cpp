/*
 * Drives the editor with simulated time to check how often it feeds the panel, what it repaints
 * and what happens when audio stops. The run method steps through display refreshes and 30 Hz
 * timer ticks in order of time, lets audioBlock fill the telemetry before an event, and counts the
 * feeds by their effects on the telemetry and the panel. RepaintRecorder stands in for the window
 * and collects the repainted areas. The clock and the audio position carry on from one run to the
 * next within a test.
 */
#include "AllocationCounter.h"
#include "PanelTestSupport.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using Rect = juce::Rectangle<int>;

// Keeps every area the editor is asked to repaint, as the window's peer would receive it.
class RepaintRecorder final : public juce::CachedComponentImage
{
public:
    explicit RepaintRecorder(std::vector<Rect>& areas) : recorded(areas) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        // A full repaint is kept as an empty rectangle, which equals none of the expected areas
        // and so fails the tests that compare them.
        recorded.push_back({});
        return false;
    }
    bool invalidate(const Rect& area) override
    {
        recorded.push_back(area);
        // Returning false ends the request here, so JUCE does not pass it on to a parent or a
        // window.
        return false;
    }
    void releaseResources() override {}

private:
    std::vector<Rect>& recorded;
};

// An editor on a real processor, driven by a simulated clock: display refreshes at a given rate, the
// editor's 30 Hz timer, and audio blocks that fill the telemetry as the audio thread does.
class EditorFeed : public testing::Test
{
protected:
    void SetUp() override
    {
        // From here on the editor's time moves only when a test changes nowSeconds.
        editor.millisecondClock = [this] { return nowSeconds * 1000.0; };
        // Room in advance, so that recording a repaint does not itself allocate while allocations
        // are being counted.
        repaints.reserve(100000);
        // The component takes ownership of the recorder.
        editor.setCachedComponentImage(new RepaintRecorder(repaints));
        // JUCE drops repaint requests for a component that is not visible, and nothing would be
        // recorded.
        editor.setVisible(true);
    }

    MirlProcessor::Telemetry& telemetry() { return processor.getTelemetry(); }
    mirl::CompPanel& panel() { return editor.getPanel(); }

    // One audio block: meter peaks, duck phase and the key levels due for the audio time it covers.
    void audioBlock(float levelDb, float reductionDb, double seconds)
    {
        auto& t = telemetry();
        for (const int slot : {3, 4, 5, 6})
            t.meterPeaksDb[(size_t)slot] = levelDb;
        t.meterPeaksDb[2] = reductionDb;
        // The step gives each block a phase different from the last, which lets run recognise a
        // duck feed by the changed position.
        duckPhase = std::fmod(duckPhase + 0.0137f, 1.0f);
        t.duckPhase = duckPhase;
        t.duckSynced = true;
        // One key entry is due per 10 ms of audio, and the fraction is carried over. Blocks a
        // sixtieth of a second apart add 1.67 each, so the first pushes one entry and the next
        // two.
        keyDue += seconds / 0.01;
        for (; keyDue >= 1.0; keyDue -= 1.0)
            t.keyHistory.push(keyLevelDb);
        t.blockCounter.fetch_add(1);
    }

    struct Counts
    {
        int meterFeeds = 0, duckFeeds = 0;
    };

    // Runs `seconds` of wall time with display refreshes at `refreshHz` (none when 0) and the timer at
    // 30 Hz; `withAudio` lets blocks arrive as a playing host's do.
    Counts run(double seconds, double refreshHz, bool withAudio)
    {
        Counts counts;
        const double start = nowSeconds, end = start + seconds;
        // Without a display the next refresh lies past the end, so the loop never picks it.
        double nextRefresh = refreshHz > 0.0 ? start + 1.0 / refreshHz : end + 1.0;
        double nextTick = start + 1.0 / 30.0;
        int refreshes = 1, ticks = 1;
        // The small allowance lets in an event that falls exactly on the end despite rounding.
        while (std::min(nextRefresh, nextTick) <= end + 1e-9)
        {
            // When both fall on the same moment the refresh goes first and the tick follows in the
            // next pass.
            const bool refresh = nextRefresh <= nextTick;
            nowSeconds = refresh ? nextRefresh : nextTick;
            // Blocks arrive with the events that feed: the refreshes, or the timer without a display.
            if (withAudio && (refresh || refreshHz <= 0.0))
            {
                audioBlock(-6.0f, 5.0f, nowSeconds - lastAudioSeconds);
                lastAudioSeconds = nowSeconds;
            }
            const float phaseBefore = panel().duckPosition;
            // A feed resets the peak slot to -100 when it takes the value, so a slot that goes
            // from filled to -100 during the event means one meter feed.
            const bool metersPending = telemetry().meterPeaksDb[3].load() != -100.0f;
            if (refresh)
            {
                editor.onVBlank(nowSeconds);
                // Computed from the start and a count, not by adding up intervals, so rounding
                // errors do not build up.
                nextRefresh = start + ++refreshes / refreshHz;
            }
            else
            {
                // No message loop runs in the test, so both timers are called by hand.
                editor.timerCallback();
                panel().timerCallback();
                nextTick = start + ++ticks / 30.0;
            }
            if (metersPending && telemetry().meterPeaksDb[3].load() == -100.0f)
                ++counts.meterFeeds;
            if (withAudio && phaseBefore != panel().duckPosition)
                ++counts.duckFeeds;
        }
        return counts;
    }

    MirlProcessor processor;
    MirlEditor editor{processor};
    std::vector<Rect> repaints;
    double nowSeconds = 100.0;
    double lastAudioSeconds = 100.0;
    float duckPhase = 0.0f;
    double keyDue = 0.0;
    float keyLevelDb = -12.0f;
};

TEST_F(EditorFeed, TheDisplayRatePacesTheFeeds)
{
    struct Case
    {
        const char* name;
        double refreshHz;
        int meterFeeds, duckFeeds;
    };
    const Case cases[] = {{"120 Hz display", 120.0, 60, 60},
                          {"60 Hz display", 60.0, 60, 30},
                          {"no display refresh", 0.0, 30, 30}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An uncounted half second lets the editor adjust to the new refresh rate before the
        // measurement.
        run(0.5, c.refreshHz, true);
        const auto counts = run(1.0, c.refreshHz, true);
        EXPECT_NEAR(counts.meterFeeds, c.meterFeeds, 1);
        EXPECT_NEAR(counts.duckFeeds, c.duckFeeds, 1);
    }
}

TEST_F(EditorFeed, AStalledHostHoldsTheMetersThenLetsThemFall)
{
    run(1.0, 60.0, true);
    const auto& line = panel().inLines[0];
    EXPECT_FLOAT_EQ(line.level, -6.0f);
    EXPECT_TRUE(panel().duckLive);
    // The trace is a ring of 800 entries and keyTraceWrite is the next one to be written. Adding
    // 799 before the modulo gives the newest entry without going negative at 0.
    EXPECT_FLOAT_EQ(panel().keyTrace[(size_t)((panel().keyTraceWrite + 799) % 800)], -12.0f);

    run(6.0 / 60.0, 60.0, false);
    // The key ring ran dry less than 150 ms ago: the trace still shows the last levels.
    EXPECT_FLOAT_EQ(panel().keyTrace[(size_t)((panel().keyTraceWrite + 799) % 800)], -12.0f);
    // Ten refreshes without audio are 167 ms, and the level still has to hold.
    run(4.0 / 60.0, 60.0, false);
    EXPECT_FLOAT_EQ(line.level, -6.0f);
    EXPECT_TRUE(panel().duckLive);

    run(20.0 / 60.0, 60.0, false);
    // After the hold the level falls by 42 dB per second: 20 refreshes are a third of a second, so
    // -6 drops by 14 to -20.
    EXPECT_NEAR(line.level, -6.0f - 42.0f * 20.0f / 60.0f, 0.01f);
    EXPECT_FALSE(panel().duckLive);
    EXPECT_LT(panel().grFast, 1.0f);
    for (int back = 1; back <= 20; ++back)
        EXPECT_FLOAT_EQ(panel().keyTrace[(size_t)((panel().keyTraceWrite + 800 - back) % 800)], -100.0f);
}

TEST_F(EditorFeed, AKeyBacklogIsCaughtUpToTwentyFiveEntries)
{
    auto& ring = telemetry().keyHistory;
    for (int i = 0; i < 100; ++i)
        ring.push(-1.0f - 0.1f * (float)i);
    editor.feedPanel(1.0f / 30.0f);
    // The backlog of 100 is cut to 25, and the thirtieth of a second then takes another 3 entries
    // at 10 ms each. That leaves 22 in the ring and 78 in the trace.
    EXPECT_EQ(ring.size(), 22u);
    EXPECT_EQ(panel().keyTraceWrite, 78);
    // The skipped-ahead entries are still written in order, oldest first: index 40 holds -5.0.
    for (const int i : {0, 40, 77})
        EXPECT_FLOAT_EQ(panel().keyTrace[(size_t)i], -1.0f - 0.1f * (float)i) << i;
}

TEST_F(EditorFeed, ANewEditorDiscardsTheKeyBacklog)
{
    for (int i = 0; i < 50; ++i)
        telemetry().keyHistory.push(-20.0f);
    // The fixture's own editor is not stepped in this test, so the constructor has to be what
    // empties the ring.
    const MirlEditor another(processor);
    EXPECT_EQ(telemetry().keyHistory.size(), 0u);
}

TEST_F(EditorFeed, FeedingAllocatesNothingAndRepaintsOnlyMetersAndPicture)
{
    panel().setDrawer(true, 0);
    // Whatever is allocated or repainted once at the start happens here, outside the measurement.
    run(1.0, 60.0, true);
    repaints.clear();
    const long allocations = mirl::test::allocationsDuring(
        [&]
        {
            // Three situations are covered: a display with audio, the timer alone with audio, and
            // a stalled host.
            run(1.0, 60.0, true);
            run(0.5, 0.0, true);
            run(0.3, 60.0, false);
        });
    EXPECT_EQ(allocations, 0);

    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(repaints.empty());
    namespace areas = mirl::test::areasAt1072;
    for (const auto& area : repaints)
        EXPECT_TRUE(area == areas::meterScreen || area == areas::pictureDirty || area == areas::keyReadout)
            << area.toString();
}

TEST_F(EditorFeed, OnlyAVisibleMeterChangeRepaints)
{
    run(2.0, 60.0, true);
    repaints.clear();
    // Blocks keep arriving with the same levels and a moving duck phase, and none of that may
    // cause a repaint.
    run(0.5, 60.0, true);
    EXPECT_TRUE(repaints.empty());

    // A change of 0.0015 dB is too small to move anything on the screen. A duration of 0 adds no
    // audio time, so the key trace gets nothing new.
    audioBlock(-6.0015f, 5.0f, 0.0);
    nowSeconds += 1.0 / 60.0;
    editor.onVBlank(nowSeconds);
    EXPECT_TRUE(repaints.empty());

    audioBlock(-3.0f, 5.0f, 0.0);
    nowSeconds += 1.0 / 60.0;
    editor.onVBlank(nowSeconds);
    EXPECT_EQ(repaints, std::vector<Rect>{mirl::test::areasAt1072::meterScreen});
}

TEST_F(EditorFeed, TheExternalKeyFollowsTheSidechainSeenByTheAudio)
{
    auto* extKey = processor.valueTreeState.getParameter("extkey");
    extKey->setValueNotifyingHost(1.0f);
    EXPECT_FALSE(panel().extKeyAvailable);
    telemetry().extKeyAvailable = true;
    // The flag is plain telemetry without a change notice; the tick is what carries it to the
    // panel.
    editor.timerCallback();
    EXPECT_TRUE(panel().extKeyOn);
    EXPECT_TRUE(panel().extKeyAvailable);
}
} // namespace
