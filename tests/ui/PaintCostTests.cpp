#include "DrumLoop.h"
#include "PanelTestSupport.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using Rect = juce::Rectangle<int>;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double refreshHz = 60.0;

// Collects the areas the editor asks to repaint into one list, as the window's peer does between paints.
class PeerRegion final : public juce::CachedComponentImage
{
public:
    PeerRegion(juce::RectangleList<int>& regionOut, Rect boundsIn) : region(regionOut), bounds(boundsIn) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        region.add(bounds);
        return false;
    }
    bool invalidate(const Rect& area) override
    {
        region.add(area.getIntersection(bounds));
        return false;
    }
    void releaseResources() override {}

private:
    juce::RectangleList<int>& region;
    Rect bounds;
};

// The editor at `width` on a processor playing drums, with a simulated 60 Hz display: each refresh the
// audio due is processed in host blocks, the display feeds the panel, the 30 Hz timers tick on every other
// refresh, and what the editor asked to repaint is painted as the window's peer paints it, as one list of
// rectangles into a back buffer.
class PlayingEditor
{
public:
    PlayingEditor(int width, bool drawerOpen, float pixelScaleIn) : pixelScale(pixelScaleIn)
    {
        processor.getTelemetry().drawerOpen = drawerOpen;
        processor.getTelemetry().drawerPage = 0;
        processor.prepareToPlay(sampleRate, blockSize);
        audio.setSize(processor.getTotalNumInputChannels(), blockSize);
        editor = std::make_unique<MirlEditor>(processor);
        editor->stopTimer();
        panel().stopTimer();
        editor->millisecondClock = [this] { return nowSeconds * 1000.0; };
        editor->setSize(width, 0);
        editor->applyWindowShape();
        for (int i = 0; i < mirl::CompPanel::resizeRepaintTicks; ++i)
            panel().timerCallback();
        editor->setCachedComponentImage(new PeerRegion(dirty, editor->getLocalBounds()));
        editor->setVisible(true);
        backBuffer = juce::Image(juce::Image::ARGB, juce::roundToInt((float)editor->getWidth() * pixelScale),
                                 juce::roundToInt((float)editor->getHeight() * pixelScale), true);
        dirty = editor->getLocalBounds();
        paintDirty();
    }

    ~PlayingEditor() { processor.releaseResources(); }

    mirl::CompPanel& panel() { return editor->getPanel(); }

    // One display refresh; returns the pixels painted.
    juce::int64 refresh()
    {
        for (audioDue += sampleRate / refreshHz; audioDue >= blockSize; audioDue -= blockSize)
        {
            if (playing)
                drums.fill(audio, 2);
            else
                audio.clear();
            juce::MidiBuffer midi;
            processor.processBlock(audio, midi);
        }
        nowSeconds += 1.0 / refreshHz;
        editor->onVBlank(nowSeconds);
        if (++frames % 2 == 0)
        {
            editor->timerCallback();
            panel().timerCallback();
        }
        return paintDirty();
    }

    juce::int64 paintDirty()
    {
        juce::int64 pixels = 0;
        for (const auto& r : dirty)
            pixels += (juce::int64)r.getWidth() * r.getHeight();
        if (!dirty.isEmpty())
        {
            lastRegion = dirty;
            juce::RectangleList<int> devicePixels;
            for (const auto& r : dirty)
                devicePixels.add((r.toFloat() * pixelScale).getSmallestIntegerContainer());
            dirty.clear();
            juce::LowLevelGraphicsSoftwareRenderer context(backBuffer, {}, devicePixels);
            context.addTransform(juce::AffineTransform::scale(pixelScale));
            juce::Graphics g(context);
            panel().paint(g);
        }
        return pixels;
    }

    // The panel's area for a layout rectangle, in component pixels, as its repaint requests round it.
    Rect pixelsOf(juce::Rectangle<float> design) const
    {
        const float s = (float)editor->getWidth() / mirl::layout::designWidth;
        return (design.translated(mirl::layout::designOffsetX, mirl::layout::designOffsetY) * s)
            .getSmallestIntegerContainer()
            .expanded(3);
    }

    float pixelScale;
    MirlProcessor processor;
    std::unique_ptr<MirlEditor> editor;
    juce::AudioBuffer<float> audio;
    mirl::test::DrumLoop drums{sampleRate};
    juce::Image backBuffer;
    juce::RectangleList<int> dirty, lastRegion;
    double nowSeconds = 100.0;
    double audioDue = 0.0;
    int frames = 0;
    bool playing = true;
};

struct Case
{
    const char* name;
    int width;
    bool drawerOpen;
    float pixelScale;
};

std::string caseName(const testing::TestParamInfo<Case>& c)
{
    return c.param.name;
}

class PaintCost : public testing::TestWithParam<Case>
{
};

// Over a second of drums nothing but the meter screen, the key trace and the key readout changes: they are
// painted, each in its own rectangles, the body never, and the back buffer ends as a whole paint draws it.
TEST_P(PaintCost, ASecondOfDrumsPaintsOnlyWhatMoves)
{
    const auto& c = GetParam();
    PlayingEditor open(c.width, c.drawerOpen, c.pixelScale);
    for (int i = 0; i < 30; ++i)
        open.refresh();

    juce::RectangleList<int> moving(open.pixelsOf(mirl::layout::meterScreen));
    if (c.drawerOpen)
    {
        moving.add(open.pixelsOf(mirl::layout::pictureDirty));
        moving.add(open.pixelsOf(mirl::layout::keyReadout));
    }
    const auto before = open.panel().paintCounts;
    juce::int64 pixels = 0;
    int paintedFrames = 0, meterAndTraceFrames = 0;
    for (int frame = 0; frame < (int)refreshHz; ++frame)
    {
        const int bodyBefore = open.panel().paintCounts.body;
        const auto painted = open.refresh();
        if (painted == 0)
            continue;
        ++paintedFrames;
        pixels += painted;
        for (const auto& r : open.lastRegion)
            ASSERT_TRUE(moving.containsRectangle(r)) << "frame " << frame << " asked for " << r.toString();
        EXPECT_EQ(open.panel().paintCounts.body, bodyBefore) << "the body was repainted in frame " << frame;
        if (open.lastRegion.getNumRectangles() > 1)
            ++meterAndTraceFrames;
    }
    const auto& after = open.panel().paintCounts;
    const int meter = after.meter - before.meter, picture = after.picture - before.picture;
    const int readout = after.keyReadout - before.keyReadout,
              column = after.drawerColumn - before.drawerColumn;
    testing::Test::RecordProperty("paints", paintedFrames);
    testing::Test::RecordProperty("meter", meter);
    testing::Test::RecordProperty("picture", picture);
    testing::Test::RecordProperty("key_readout", readout);
    testing::Test::RecordProperty("pixels", std::to_string(pixels));

    EXPECT_EQ(after.body, before.body);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(after.staticRenders, before.staticRenders);
    EXPECT_GE(meter, 50);
    EXPECT_LE(paintedFrames, (int)refreshHz);
    // Never more than the moving areas, and on average much less than the whole window.
    juce::int64 movingArea = 0;
    for (const auto& r : moving)
        movingArea += (juce::int64)r.getWidth() * r.getHeight();
    EXPECT_LE(pixels, movingArea * paintedFrames);
    if (c.drawerOpen)
    {
        // The trace moves on every other feed, and is painted on every other timer tick.
        EXPECT_GE(picture, 13);
        EXPECT_LE(picture, 16);
        EXPECT_GE(meterAndTraceFrames, 13);
    }
    else
        EXPECT_EQ(picture + readout, 0);

    // Let the held peaks and throttled parts catch up, then compare with a whole paint.
    for (int i = 0; i < 4; ++i)
    {
        open.nowSeconds += 1.0 / refreshHz;
        open.editor->timerCallback();
        open.panel().timerCallback();
        open.paintDirty();
    }
    const auto whole = mirl::test::paintPanel(open.panel(), c.pixelScale);
    int differing = 0;
    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            differing += whole.getPixelAt(x, y) != open.backBuffer.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
}

// When the drums stop, once the meters have fallen, the readouts let go and the trace has run off the
// picture (8 s), the open editor paints nothing at all.
TEST_P(PaintCost, SilencePaintsNothing)
{
    const auto& c = GetParam();
    PlayingEditor open(c.width, c.drawerOpen, c.pixelScale);
    for (int i = 0; i < (int)refreshHz; ++i)
        open.refresh();
    open.playing = false;
    for (int i = 0; i < 9 * (int)refreshHz; ++i)
        open.refresh();
    const auto before = open.panel().paintCounts;
    juce::int64 pixels = 0;
    for (int i = 0; i < (int)refreshHz; ++i)
        pixels += open.refresh();
    EXPECT_EQ(pixels, 0);
    EXPECT_EQ(open.panel().paintCounts.paints, before.paints);
}

INSTANTIATE_TEST_SUITE_P(Widths, PaintCost,
                         testing::Values(Case{"drawer_open_1072", 1072, true, 1.0f},
                                         Case{"drawer_open_2144", 2144, true, 1.0f},
                                         Case{"drawer_open_1072_scale_2", 1072, true, 2.0f},
                                         Case{"drawer_closed_1072", 1072, false, 1.0f},
                                         Case{"drawer_closed_2144", 2144, false, 1.0f}),
                         caseName);
} // namespace
