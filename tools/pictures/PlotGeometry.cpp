/*
 * Maps times and decibels to pixel positions for two kinds of picture, and draws or picks the
 * grid, ticks, labels, font and colours that go with them. plotGeometry and curveGeometry fix the
 * panels and the reduction depth first; the structs they return then place values in those panels.
 * Both structs and drawReductionGrid get a reduction's height from yForReductionIn, so curves and
 * grid lines agree.
 */
#include "PlotGeometry.h"

#include "audio/AudioFiles.h"

#include <MirlFonts.h>

namespace mirl::host
{
namespace
{
constexpr int captionHeight = 44, axisHeight = 34, leftMargin = 64, rightMargin = 20;
// Between the panels: room for the level panel's lowest label above the reduction panel's top one.
constexpr int gap = 28;
constexpr double levelShare = 0.62;
} // namespace

double reductionDepthFor(double deepestReductionDb)
{
    // A value on a limit keeps that depth: 12.0 gives 12, 12.5 gives 24. Past 48 the depth stays
    // 48, and yForReductionIn holds the value at the panel's bottom.
    for (const double depth : {6.0, 12.0, 24.0})
        if (deepestReductionDb <= depth)
            return depth;
    return 48.0;
}

PlotGeometry plotGeometry(int width, int height, double seconds, double maxReductionDb, int captionLines)
{
    PlotGeometry g;
    const int top = captionHeight + PlotGeometry::captionLineHeight *
                                        (juce::jmax(PlotGeometry::captionLines, captionLines) - 1);
    // A zero span would make xForSeconds divide by zero.
    g.seconds = seconds > 0.0 ? seconds : 1.0;
    g.reductionRangeDb = reductionDepthFor(maxReductionDb);
    // With up to three caption lines the top is 76, so a height of 600 leaves 600 - 76 - 34 - 28 =
    // 462: 286 for levels and the other 176 for reduction. Subtracting, rather than rounding
    // twice, loses no row.
    const int plotHeight = height - top - axisHeight - gap;
    const int levelHeight = (int)std::lround(plotHeight * levelShare);
    g.levels = {leftMargin, top, width - leftMargin - rightMargin, levelHeight};
    g.reduction = {leftMargin, top + levelHeight + gap, g.levels.getWidth(), plotHeight - levelHeight};
    return g;
}

float PlotGeometry::xForSeconds(double t) const
{
    // Not clamped: a time equal to the whole span lands on the panel's right edge, one past its
    // last column.
    return (float)(levels.getX() + std::floor(t / seconds * levels.getWidth()));
}

float PlotGeometry::yForLevelDb(double db) const
{
    const double clamped = juce::jlimit(levelBottomDb, levelTopDb, db);
    return (float)(levels.getY() +
                   (levelTopDb - clamped) / (levelTopDb - levelBottomDb) * levels.getHeight());
}

float PlotGeometry::yForReductionDb(double reductionDb) const
{
    return yForReductionIn(reduction, reductionRangeDb, reductionDb);
}

float yForReductionIn(const juce::Rectangle<int>& panel, double rangeDb, double reductionDb)
{
    const double clamped = juce::jlimit(0.0, rangeDb, reductionDb);
    return (float)(panel.getY() + clamped / rangeDb * panel.getHeight());
}

void drawReductionGrid(juce::Graphics& g, const juce::Rectangle<int>& panel, double rangeDb, int divisions)
{
    for (int i = 0; i <= divisions; ++i)
    {
        // Needs at least one division. 24 dB in three gives labels at 0, -8, -16 and -24.
        const double r = rangeDb * i / divisions;
        const float y = yForReductionIn(panel, rangeDb, r);
        g.setColour(plotStyle::grid);
        // The deepest line falls on the bottom edge, one row past the panel, so it is pulled up
        // into it.
        g.drawHorizontalLine(juce::jmin((int)y, panel.getBottom() - 1), (float)panel.getX(),
                             (float)panel.getRight());
        g.setColour(plotStyle::label);
        g.drawSingleLineText((i > 0 ? "-" : "") + juce::String((int)r) + " dB", panel.getX() - 8, (int)y + 4,
                             juce::Justification::right);
    }
}

juce::Font plotStyle::font()
{
    // The face the program carries, as the panel does: a server without fonts still gets its lettering. Its
    // line spacing is wide for its letters: at 16 its capitals stand about 8 pixels tall.
    static const juce::Typeface::Ptr face = juce::Typeface::createSystemTypefaceFor(
        MirlFonts::texgyreherosregular_otf, static_cast<size_t>(MirlFonts::texgyreherosregular_otfSize));
    return juce::Font(face).withHeight(16.0f);
}

juce::Colour curveColour(mirl::Mode mode)
{
    static const juce::Colour colours[] = {juce::Colour(0xff7fc8ff), juce::Colour(0xffffc266),
                                           juce::Colour(0xffff6b6b), juce::Colour(0xff9be38a),
                                           juce::Colour(0xffc9a0ff)};
    // The mode's value is the index, so the colours must keep the order of the modes.
    return colours[static_cast<int>(mode)];
}

CurveGeometry curveGeometry(int width, int height, double deepestReductionDb)
{
    CurveGeometry g;
    g.reductionRangeDb = reductionDepthFor(deepestReductionDb);
    // The second left margin is the space between the panels, where the right one has its labels.
    // A width of 1000 gives two panels of 426.
    const int panelWidth = (width - leftMargin - rightMargin - leftMargin) / 2;
    const int panelHeight = height - captionHeight - axisHeight;
    g.transfer = {leftMargin, captionHeight, panelWidth, panelHeight};
    g.reduction = {g.transfer.getRight() + leftMargin, captionHeight, panelWidth, panelHeight};
    return g;
}

float CurveGeometry::xForInputDb(const juce::Rectangle<int>& panel, double db) const
{
    const double clamped = juce::jlimit(lowDb, highDb, db);
    return (float)(panel.getX() + (clamped - lowDb) / (highDb - lowDb) * panel.getWidth());
}

float CurveGeometry::yForOutputDb(double db) const
{
    const double clamped = juce::jlimit(lowDb, highDb, db);
    return (float)(transfer.getY() + (highDb - clamped) / (highDb - lowDb) * transfer.getHeight());
}

float CurveGeometry::yForReductionDb(double reductionDb) const
{
    return yForReductionIn(reduction, reductionRangeDb, reductionDb);
}

double tickStepSeconds(double seconds, int pixels, int pixelsPerTick)
{
    // Seconds covered by one tick's worth of pixels; the first step no smaller is taken. 180 s
    // over 1116 pixels at 110 a tick wants 17.7, so the step is 30.
    const double wanted = seconds * pixelsPerTick / juce::jmax(1, pixels);
    static constexpr double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,    5,    10,    15,
                                       30,   60,   120,  300, 600, 900, 1800, 3600, 7200, 14400, 28800};
    for (const double step : steps)
        if (step >= wanted)
            return step;
    return steps[std::size(steps) - 1];
}

juce::String timeLabel(double t, double step)
{
    if (step < 60.0)
        return juce::String(t, step < 0.1 ? 2 : (step < 1.0 ? 1 : 0)) + " s";
    const auto total = (int)std::lround(t);
    // Minutes get two digits only behind an hour: 125 s reads 2:05, 3725 s reads 1:02:05.
    const auto minutes = juce::String((total / 60) % 60).paddedLeft('0', total >= 3600 ? 2 : 1);
    const auto secs = juce::String(total % 60).paddedLeft('0', 2);
    return (total >= 3600 ? juce::String(total / 3600) + ":" : juce::String()) + minutes + ":" + secs;
}

bool writePng(const juce::Image& image, PendingFile& file, juce::String& error)
{
    // Encoded in memory first, so a picture that fails to encode writes nothing to the file.
    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream(image, png))
    {
        error = "could not encode the picture";
        return false;
    }
    return file.write(png.getData(), png.getDataSize(), error) && file.finish(error);
}
} // namespace mirl::host
