/*
 * Times two ways of getting the panel's static layer onto a surface: rendering it afresh into an
 * image, and drawing that image into a second one. Both happen in each iteration under separate
 * steady-clock timings, so the averages and their ratio come from the same run. The order matters,
 * as the draw reads the image the render has just filled.
 */
#include "CompPanel.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One render of the static layer and one blit of the cached image, at a window width and display scale,
// reported side by side: what a paint costs after a resize, and what every other paint costs.
void BM_StaticLayerRenderVersusBlit(benchmark::State& state)
{
    const int width = (int)state.range(0);
    const int pixelScale = (int)state.range(1);
    mirl::CompPanel panel;
    panel.setSize(width, juce::roundToInt(width * 452.0 / 1072.0));
    panel.setDrawer(true, 0);
    const int w = width * pixelScale, h = panel.getHeight() * pixelScale;

    juce::Image layer(juce::Image::ARGB, w, h, true);
    juce::Image window(juce::Image::ARGB, w, h, true);
    double renderMs = 0.0, blitMs = 0.0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        layer.clear(layer.getBounds());
        {
            juce::Graphics g(layer);
            // Maps 1072 units across onto the full image width: 2144 at scale 2 gives 4288 / 1072
            // = 4.
            g.addTransform(juce::AffineTransform::scale((float)w / 1072.0f));
            panel.paintStatic(g);
        }
        renderMs += millisecondsSince(start);

        start = Clock::now();
        {
            juce::Graphics g(window);
            // Units here are logical pixels, so only the display scale applies and the layer lands
            // pixel for pixel.
            g.addTransform(juce::AffineTransform::scale((float)pixelScale));
            g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            g.drawImage(layer, panel.getLocalBounds().toFloat());
        }
        blitMs += millisecondsSince(start);
        benchmark::DoNotOptimize(window.getPixelAt(w / 2, h / 2));
    }
    const auto iterations = (double)state.iterations();
    state.counters["render_ms"] = renderMs / iterations;
    state.counters["blit_ms"] = blitMs / iterations;
    // The floor keeps the ratio finite if the blits measure as zero.
    state.counters["render_per_blit"] = renderMs / juce::jmax(blitMs, 1e-9);
}
BENCHMARK(BM_StaticLayerRenderVersusBlit)
    ->ArgNames({"width", "scale"})
    ->Args({1072, 1})
    ->Args({2144, 1})
    ->Args({1072, 2})
    ->Args({2144, 2})
    ->Unit(benchmark::kMillisecond);
} // namespace
