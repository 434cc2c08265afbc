#pragma once

#include "PlotGeometry.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace mirl::host
{
// A picture of a render over time, gathered while it streams: per pixel column the input and output
// peak and RMS, the range of the plug-in's gain reduction and the ducker's lowest gain. Every sample
// counts towards its column, so memory depends on the width alone, whatever the length.
class RenderPlot
{
public:
    RenderPlot(juce::int64 totalFrames, double sampleRate, int width, int height);

    void addInput(const juce::AudioBuffer<float>& b, int numChannels, int start, int n,
                  juce::int64 firstFrame);
    void addOutput(const juce::AudioBuffer<float>& b, int numChannels, int start, int n,
                   juce::int64 firstFrame);
    // The gain the plug-in applied over `n` frames of the output from `firstFrame`; frames outside the
    // render are left out.
    void addGain(juce::int64 firstFrame, int n, float reductionDb, float duckGainDb);

    [[nodiscard]] bool ducked() const { return anyDucking; }

    // The caption wraps between its parts, or between words where one part alone is too wide.
    [[nodiscard]] juce::Image paint(const juce::StringArray& captionParts) const;

private:
    struct Levels
    {
        float peak = 0.0f;
        double sumSquares = 0.0;
        juce::int64 count = 0;
    };
    struct Column
    {
        Levels input, output;
        float reductionMin = 0.0f, reductionMax = 0.0f, duckGainDb = 0.0f;
        bool metered = false;
    };

    [[nodiscard]] int columnOf(juce::int64 frame) const;
    [[nodiscard]] juce::int64 firstFrameOf(int column) const;
    template <typename Visit> void forEachRun(juce::int64 firstFrame, int n, Visit&& visit);
    [[nodiscard]] double maxReductionDb() const;

    juce::int64 frames;
    double rate;
    int width, height;
    std::vector<Column> columns;
    bool anyDucking = false;
};

// Breaks a caption into lines no wider than `width` in `font`, joining parts with wide gaps.
[[nodiscard]] juce::StringArray wrapCaption(const juce::StringArray& parts, const juce::Font& font,
                                            int width);
} // namespace mirl::host
