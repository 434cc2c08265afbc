#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double refreshSeconds = 1.0 / 60.0;

// Collects the areas the editor asks to repaint into one list of rectangles, as the window's peer does.
class PeerRegion final : public juce::CachedComponentImage
{
public:
    explicit PeerRegion(juce::RectangleList<int>& regionOut) : region(regionOut) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { return false; }
    bool invalidate(const juce::Rectangle<int>& r) override
    {
        region.add(r);
        return false;
    }
    void releaseResources() override {}

private:
    juce::RectangleList<int>& region;
};

// An open editor at `width` pixels with the drawer out on the sidechain page, driven by a simulated
// display, and the window's back buffer it paints into at one physical pixel per logical pixel.
struct OpenEditor
{
    explicit OpenEditor(int width)
    {
        processor.getTelemetry().drawerOpen = true;
        editor = std::make_unique<MirlEditor>(processor);
        editor->stopTimer();
        editor->getPanel().stopTimer();
        editor->millisecondClock = [this] { return nowSeconds * 1000.0; };
        editor->setSize(width, 0);
        editor->applyWindowShape();
        editor->getPanel().resized();
        for (int i = 0; i < 5; ++i)
            editor->getPanel().timerCallback();
        editor->setCachedComponentImage(new PeerRegion(dirty));
        editor->setVisible(true);
        backBuffer = juce::Image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        paint(juce::RectangleList<int>(editor->getLocalBounds()));
    }

    // One audio block's worth of telemetry, moving like programme material, then one display refresh.
    void refresh()
    {
        auto& t = processor.getTelemetry();
        phase += 0.37;
        const float level = -12.0f + 9.0f * (float)std::sin(phase);
        for (const int slot : {3, 4, 5, 6})
            t.meterPeaksDb[(size_t)slot] = level;
        t.meterPeaksDb[2] = 6.0f + 4.0f * (float)std::cos(phase);
        t.keyHistory.push(level);
        t.keyHistory.push(level - 1.0f);
        t.blockCounter.fetch_add(1);
        nowSeconds += refreshSeconds;
        editor->onVBlank(nowSeconds);
        // The panel's 30 Hz clock, which repaints the key picture, ticks on every other refresh.
        if (++refreshes % 2 == 0)
            editor->getPanel().timerCallback();
    }

    // One paint of `region`, as the peer paints its list of rectangles.
    void paint(const juce::RectangleList<int>& region)
    {
        juce::LowLevelGraphicsSoftwareRenderer context(backBuffer, {}, region);
        juce::Graphics g(context);
        editor->getPanel().paint(g);
    }

    MirlProcessor processor;
    std::unique_ptr<MirlEditor> editor;
    juce::Image backBuffer;
    juce::RectangleList<int> dirty;
    double nowSeconds = 100.0;
    double phase = 0.0;
    int refreshes = 0;
};

void reportWidth(benchmark::State& state)
{
    state.counters["width"] = (double)state.range(0);
}

// One feed from the telemetry and the repaint it asks for: the meter screen, and on some feeds the key
// picture beside it, each painted in its own rectangle.
void feedAndMeterRepaint(benchmark::State& state)
{
    OpenEditor open((int)state.range(0));
    for (auto _ : state)
    {
        open.dirty.clear();
        open.refresh();
        open.paint(open.dirty);
    }
    reportWidth(state);
    // Percent of one core that 60 of these a second take.
    state.counters["core_percent_at_60Hz"] = benchmark::Counter(
        1.0 / 6000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Everything painted, over the cached static layer.
void fullRepaint(benchmark::State& state)
{
    OpenEditor open((int)state.range(0));
    const juce::RectangleList<int> whole(open.editor->getLocalBounds());
    for (auto _ : state)
        open.paint(whole);
    reportWidth(state);
}

// The reference beside both: one blit of the cached static image over the whole window.
void staticLayerBlit(benchmark::State& state)
{
    OpenEditor open((int)state.range(0));
    const auto& layer = open.editor->getPanel().staticLayer;
    const auto whole = open.editor->getLocalBounds().toFloat();
    for (auto _ : state)
    {
        juce::Graphics g(open.backBuffer);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(layer, whole);
    }
    reportWidth(state);
}
} // namespace

BENCHMARK(feedAndMeterRepaint)->Arg(1072)->Arg(2144)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullRepaint)->Arg(1072)->Arg(2144)->Unit(benchmark::kMicrosecond);
BENCHMARK(staticLayerBlit)->Arg(1072)->Arg(2144)->Unit(benchmark::kMicrosecond);
