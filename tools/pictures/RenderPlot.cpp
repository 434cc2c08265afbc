/*
 * Gathers a render's levels and gain into one entry per pixel column, then paints them. addInput,
 * addOutput and addGain cut each block into runs that fall in a single column and fold every run
 * into that column's peaks, sums and ranges. paint changes none of this, so it shows what has been
 * added up to then. It wraps the caption first, because the number of lines decides where the
 * panels start, and draws the curves last, over the grid.
 */
#include "RenderPlot.h"

#include "JuceCompat.h"

namespace mirl::host
{
namespace
{
using plotStyle::background, plotStyle::grid, plotStyle::label, plotStyle::panel;
const juce::Colour inputPeak{0xff5b6b84}, inputRms{0xffd8e0ee}, outputPeak{0xffc7862f}, outputRms{0xffffc266};
const juce::Colour reductionFill{0xff6a2430}, reductionTrace{0xffff4d5e}, duckTrace{0xff4dc3ff};
constexpr int pixelsPerTimeTick = 110;
constexpr float minLabelSpacing = 15.0f;
// A ducker gain has to fall below this before the picture shows a ducker trace, so tiny deviations
// from 0 dB do not bring one up.
constexpr float duckingFromDb = -0.01f;
const juce::String captionGap = "   |   ";

double db(double gain)
{
    // Silence becomes -200 dB instead of minus infinity, which the level panel then clamps to its
    // bottom.
    return juce::Decibels::gainToDecibels(gain, -200.0);
}

double rmsDb(double sumSquares, juce::int64 count)
{
    // A column without samples divides 0 by 1 and comes out as silence.
    return db(std::sqrt(sumSquares / (double)juce::jmax<juce::int64>(1, count)));
}

void addLevels(float& peak, double& sumSquares, juce::int64& count, const juce::AudioBuffer<float>& b,
               int numChannels, int start, int n)
{
    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = b.getReadPointer(c, start);
        for (int i = 0; i < n; ++i)
        {
            peak = std::max(peak, std::abs(x[i]));
            sumSquares += (double)x[i] * x[i];
        }
    }
    // Counts samples, not frames: 100 frames of two channels add 200, so the RMS is the mean over
    // all channels.
    count += (juce::int64)numChannels * n;
}

void drawLegend(juce::Graphics& g, int x, int y, bool ducked)
{
    std::vector<std::pair<const char*, juce::Colour>> entries = {{"input peak", inputPeak},
                                                                 {"input RMS", inputRms},
                                                                 {"output peak", outputPeak},
                                                                 {"output RMS", outputRms},
                                                                 {"gain reduction", reductionTrace}};
    if (ducked)
        entries.emplace_back("ducker gain", duckTrace);
    for (const auto& [name, colour] : entries)
    {
        g.setColour(colour);
        g.fillRect(x, y + 4, 14, 6);
        g.setColour(label);
        const int textWidth = (int)std::ceil(compat::stringBounds(g.getCurrentFont(), name).getWidth());
        g.drawSingleLineText(name, x + 19, y + 12);
        x += 19 + textWidth + 18;
    }
}
} // namespace

juce::StringArray wrapCaption(const juce::StringArray& parts, const juce::Font& font, int width)
{
    const auto fits = [&](const juce::String& text)
    { return compat::stringBounds(font, text).getWidth() <= (float)width; };
    juce::StringArray lines;
    juce::String line;
    const auto place = [&](const juce::String& piece, const juce::String& gap)
    {
        // The gap counts towards the width. A piece that starts a line is taken without a test, so
        // a single word wider than the picture gets a line to itself and runs over.
        if (line.isNotEmpty() && fits(line + gap + piece))
            line += gap + piece;
        else
        {
            if (line.isNotEmpty())
                lines.add(line);
            line = piece;
        }
    };
    for (const auto& part : parts)
    {
        if (fits(part))
        {
            place(part, captionGap);
            continue;
        }
        juce::StringArray words;
        words.addTokens(part, " ", "");
        // The first word follows the previous part with the wide gap, on the same line if it fits;
        // the other words follow with plain spaces. The part after this one may in turn join its
        // last line.
        place(words[0], captionGap);
        for (int i = 1; i < words.size(); ++i)
            place(words[i], " ");
    }
    if (line.isNotEmpty())
        lines.add(line);
    return lines;
}

RenderPlot::RenderPlot(juce::int64 totalFrames, double sampleRate, int w, int h)
    : frames(juce::jmax<juce::int64>(1, totalFrames)), rate(sampleRate), width(w), height(h),
      columns((size_t)juce::jmax(1, plotGeometry(w, h, 1.0, 0.0).levels.getWidth()))
{
}

int RenderPlot::columnOf(juce::int64 frame) const
{
    // Multiplies before dividing, in 64 bits, to keep the fraction. With 10 frames in 4 columns,
    // frames 0 to 2 go to column 0, 3 and 4 to column 1, 5 to 7 to column 2, and 8 and 9 to column
    // 3. Frames past the end count towards the last column.
    return (int)juce::jlimit<juce::int64>(0, (juce::int64)columns.size() - 1,
                                          frame * (juce::int64)columns.size() / frames);
}

juce::int64 RenderPlot::firstFrameOf(int column) const
{
    // The smallest frame whose column is `column`.
    return ((juce::int64)column * frames + (juce::int64)columns.size() - 1) / (juce::int64)columns.size();
}

template <typename Visit> void RenderPlot::forEachRun(juce::int64 firstFrame, int n, Visit&& visit)
{
    int done = 0;
    while (done < n)
    {
        const int column = columnOf(firstFrame + done);
        // The last column has no successor, so it takes the rest of the block.
        const auto next = column + 1 < (int)columns.size() ? firstFrameOf(column + 1) : firstFrame + n;
        // At least one frame, so the loop always advances. With 10 frames in 4 columns, 5 frames
        // from frame 2 split into runs of 1, 2 and 2.
        const int run = (int)juce::jlimit<juce::int64>(1, n - done, next - (firstFrame + done));
        visit(columns[(size_t)column], done, run);
        done += run;
    }
}

void RenderPlot::addInput(const juce::AudioBuffer<float>& b, int numChannels, int start, int n,
                          juce::int64 firstFrame)
{
    forEachRun(
        firstFrame, n,
        [&](Column& c, int offset, int run)
        { addLevels(c.input.peak, c.input.sumSquares, c.input.count, b, numChannels, start + offset, run); });
}

void RenderPlot::addOutput(const juce::AudioBuffer<float>& b, int numChannels, int start, int n,
                           juce::int64 firstFrame)
{
    forEachRun(firstFrame, n,
               [&](Column& c, int offset, int run) {
                   addLevels(c.output.peak, c.output.sumSquares, c.output.count, b, numChannels,
                             start + offset, run);
               });
}

void RenderPlot::addGain(juce::int64 firstFrame, int n, float reductionDb, float duckGainDb)
{
    // Clipped here because columnOf would otherwise squeeze outside frames into the first or last
    // column. It comes before the ducking test, so a gain wholly outside the render cannot switch
    // the ducker trace on.
    const juce::int64 from = std::max<juce::int64>(0, firstFrame),
                      to = std::min<juce::int64>(frames, firstFrame + n);
    if (to <= from)
        return;
    anyDucking = anyDucking || duckGainDb < duckingFromDb;
    forEachRun(from, (int)(to - from),
               [&](Column& c, int, int)
               {
                   // The first value replaces the defaults. Compared with the initial 0, a column
                   // that saw 3 and 5 dB would show a range from 0 instead of from 3.
                   c.reductionMin = c.metered ? std::min(c.reductionMin, reductionDb) : reductionDb;
                   c.reductionMax = c.metered ? std::max(c.reductionMax, reductionDb) : reductionDb;
                   c.duckGainDb = c.metered ? std::min(c.duckGainDb, duckGainDb) : duckGainDb;
                   c.metered = true;
               });
}

double RenderPlot::maxReductionDb() const
{
    double deepest = 0.0;
    // The ducker's gain is negative and shares the reduction panel, so its sign is turned. It
    // deepens the panel only when its trace is drawn.
    for (const auto& c : columns)
        deepest = std::max({deepest, (double)c.reductionMax, anyDucking ? -(double)c.duckGainDb : 0.0});
    return deepest;
}

juce::Image RenderPlot::paint(const juce::StringArray& captionParts) const
{
    const double seconds = (double)frames / rate;
    const auto font = plotStyle::font();
    // Wrapping needs the panel's width, which neither the line count nor the depth changes, so a
    // first layout supplies it. The second layout has the real values.
    const auto lines =
        wrapCaption(captionParts, font, plotGeometry(width, height, seconds, 0.0).levels.getWidth());
    const auto geo = plotGeometry(width, height, seconds, maxReductionDb(), lines.size());
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.setFont(font);
    g.fillAll(background);
    g.setColour(label);
    for (int i = 0; i < lines.size(); ++i)
        g.drawSingleLineText(lines[i], geo.levels.getX(), 17 + i * PlotGeometry::captionLineHeight);
    drawLegend(g, geo.levels.getX(), geo.levels.getY() - 21, anyDucking);

    g.setColour(panel);
    g.fillRect(geo.levels);
    g.fillRect(geo.reduction);
    // Labels at least a line apart: a short panel gets fewer of them.
    double levelStep = 12.0;
    // 12 dB takes 12/66 of the panel's height: at 66 pixels that is 12, too tight, so the step
    // doubles to 24 dB.
    while (geo.yForLevelDb(-levelStep) - geo.yForLevelDb(0.0) < minLabelSpacing && levelStep < 60.0)
        levelStep *= 2.0;
    for (double level = 0.0; level >= PlotGeometry::levelBottomDb; level -= levelStep)
    {
        const float y = geo.yForLevelDb(level);
        g.setColour(grid);
        g.drawHorizontalLine((int)y, (float)geo.levels.getX(), (float)geo.levels.getRight());
        g.setColour(label);
        g.drawSingleLineText(juce::String((int)level) + " dB", geo.levels.getX() - 8, (int)y + 4,
                             juce::Justification::right);
    }
    drawReductionGrid(g, geo.reduction, geo.reductionRangeDb,
                      juce::jlimit(1, 3, (int)((float)geo.reduction.getHeight() / minLabelSpacing)));
    const double step = tickStepSeconds(seconds, geo.levels.getWidth(), pixelsPerTimeTick);
    // The small allowance keeps the tick at the very end: three steps of 0.1 add up to slightly
    // more than 0.3.
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        const float x = geo.xForSeconds(t);
        g.setColour(grid);
        g.drawVerticalLine((int)x, (float)geo.levels.getY(), (float)geo.levels.getBottom());
        g.drawVerticalLine((int)x, (float)geo.reduction.getY(), (float)geo.reduction.getBottom());
        g.setColour(label);
        g.drawSingleLineText(timeLabel(t, step), (int)x, geo.reduction.getBottom() + 16,
                             juce::Justification::horizontallyCentred);
    }
    g.drawSingleLineText(anyDucking ? "gain reduction and ducker gain" : "gain reduction",
                         geo.reduction.getRight() - 4, geo.reduction.getY() - 5, juce::Justification::right);

    const auto floorY = geo.yForLevelDb(PlotGeometry::levelBottomDb);
    juce::Path inRms, outRms, duck;
    bool rmsStarted = false, duckStarted = false;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto& c = columns[i];
        const float x = (float)geo.levels.getX() + (float)i;
        if (c.input.count > 0)
        {
            g.setColour(inputPeak);
            g.drawVerticalLine((int)x, geo.yForLevelDb(db(c.input.peak)), floorY);
        }
        if (c.output.count > 0)
        {
            // Slightly transparent, so the input's bar shows through where the two overlap.
            g.setColour(outputPeak.withAlpha(0.8f));
            g.drawVerticalLine((int)x, geo.yForLevelDb(db(c.output.peak)), floorY);
            const float inY = geo.yForLevelDb(rmsDb(c.input.sumSquares, c.input.count));
            const float outY = geo.yForLevelDb(rmsDb(c.output.sumSquares, c.output.count));
            // One flag serves both RMS curves, as they gain points together. Columns without
            // output add none, and the line runs straight across them.
            if (!rmsStarted)
            {
                inRms.startNewSubPath(x, inY);
                outRms.startNewSubPath(x, outY);
                rmsStarted = true;
            }
            inRms.lineTo(x, inY);
            outRms.lineTo(x, outY);
        }
        if (c.metered)
        {
            const float top = geo.yForReductionDb(c.reductionMin),
                        bottom = geo.yForReductionDb(c.reductionMax);
            g.setColour(reductionFill);
            g.drawVerticalLine((int)x, (float)geo.reduction.getY(), top);
            g.setColour(reductionTrace);
            // A pixel more at each end keeps a steady reduction visible, where top and bottom are
            // equal.
            g.drawVerticalLine((int)x, top - 1.0f, bottom + 1.0f);
            if (anyDucking)
            {
                // A ducker gain of -6 dB is drawn at the same height as 6 dB of gain reduction.
                const float duckY = geo.yForReductionDb(-c.duckGainDb);
                if (!duckStarted)
                    duck.startNewSubPath(x, duckY);
                duck.lineTo(x, duckY);
                duckStarted = true;
            }
        }
    }
    // Stroked after the loop so that the curves lie over every column's bars, the output RMS on
    // top. Without ducking this path is empty.
    g.setColour(duckTrace);
    g.strokePath(duck, juce::PathStrokeType(1.2f));
    g.setColour(inputRms);
    g.strokePath(inRms, juce::PathStrokeType(1.2f));
    g.setColour(outputRms);
    g.strokePath(outRms, juce::PathStrokeType(1.2f));
    return image;
}
} // namespace mirl::host
