#pragma once

#include "ModeCurves.h"

#include <juce_graphics/juce_graphics.h>

namespace mirl::host
{
// Where a picture of levels over time puts things: one panel of levels in dBFS above one of gain
// reduction in dB, sharing a time axis in seconds.
struct PlotGeometry
{
    juce::Rectangle<int> levels, reduction;
    double seconds = 1.0;
    double reductionRangeDb = 6.0;

    static constexpr double levelTopDb = 6.0, levelBottomDb = -60.0;
    // A caption has room for this many lines before the panels move down for more.
    static constexpr int captionLines = 3, captionLineHeight = 16;

    // The left edge of the pixel column that holds a moment.
    [[nodiscard]] float xForSeconds(double t) const;
    [[nodiscard]] float yForLevelDb(double db) const;
    [[nodiscard]] float yForReductionDb(double reductionDb) const;
};

// The depth of a reduction panel: the smallest of 6, 12, 24 or 48 dB that holds the deepest reduction.
[[nodiscard]] double reductionDepthFor(double deepestReductionDb);

// Lays out a picture of the given size above a caption of `captionLines` lines.
[[nodiscard]] PlotGeometry plotGeometry(int width, int height, double seconds, double maxReductionDb,
                                        int captionLines = PlotGeometry::captionLines);

// Tick spacing for an axis of the given span, near `pixelsPerTick` apart: 1, 2 or 5 times a power of
// ten, or whole minutes and hours.
[[nodiscard]] double tickStepSeconds(double seconds, int pixels, int pixelsPerTick);
[[nodiscard]] juce::String timeLabel(double t, double step);

// Where a picture of static curves puts things: input level against output level on the left, against
// gain reduction on the right, both from -60 to +6 dBFS in.
struct CurveGeometry
{
    juce::Rectangle<int> transfer, reduction;
    double reductionRangeDb = 24.0;

    static constexpr double lowDb = -60.0, highDb = 6.0;

    [[nodiscard]] float xForInputDb(const juce::Rectangle<int>& panel, double db) const;
    [[nodiscard]] float yForOutputDb(double db) const;
    [[nodiscard]] float yForReductionDb(double reductionDb) const;
};

[[nodiscard]] CurveGeometry curveGeometry(int width, int height, double deepestReductionDb);

// The colour each mode's curve is drawn in, CLEAN to VARI-MU.
[[nodiscard]] juce::Colour curveColour(mirl::Mode mode);

// The look both pictures share: dark panels, grey grid and lettering.
namespace plotStyle
{
const juce::Colour background{0xff16181d}, panel{0xff20232a}, grid{0xff353a44}, label{0xffb8bec9};
[[nodiscard]] juce::Font font();
} // namespace plotStyle

// The y of a reduction in a panel that runs from 0 dB at its top to `rangeDb` at its bottom.
[[nodiscard]] float yForReductionIn(const juce::Rectangle<int>& panel, double rangeDb, double reductionDb);

// Grid lines and labels of such a panel, `divisions` steps from top to bottom.
void drawReductionGrid(juce::Graphics& g, const juce::Rectangle<int>& panel, double rangeDb, int divisions);

class PendingFile;

// Encodes a picture as PNG into a pending file and finishes it; the caller moves it into place.
bool writePng(const juce::Image& image, PendingFile& file, juce::String& error);
} // namespace mirl::host
