/*
 * Renders plots and curves with mirl-host and reads the PNG files back pixel by pixel. The
 * expected places come from the host's own geometry functions, which turn seconds and decibels
 * into columns and rows, while the expected values come from arithmetic on known signals or from
 * the engine's models. Traces are told apart by colour, with small tolerances for line width and
 * smoothing. The geometry must be built with the same size and duration as the picture, or every
 * expected place is off.
 */
#include "CleanModel.h"
#include "FetModel.h"
#include "HostTest.h"
#include "LoopModel.h"
#include "OptoModel.h"
#include "pictures/PlotGeometry.h"

namespace
{
using HostPictures = mirl::test::HostTest;
using mirl::test::runHost;

// Pictures that pass through loadPng must have this size; the tests that use another size load the
// file themselves.
constexpr int width = 1000, height = 500;

juce::Image loadPng(const juce::File& f)
{
    auto image = juce::ImageFileFormat::loadFrom(f);
    EXPECT_TRUE(image.isValid()) << f.getFullPathName();
    EXPECT_EQ(image.getWidth(), width);
    EXPECT_EQ(image.getHeight(), height);
    return image;
}

// Wide limits let in pixels that smoothing has mixed a little with the panel, yet keep out the
// other traces, which are near white, amber or blue.
bool isTraceRed(juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() < 120 && c.getBlue() < 130;
}

// The first pixel from the top of the level panel that is neither the panel nor a grid line: the top
// of the loudest trace in that column.
int topOfDrawing(const juce::Image& image, int x, const mirl::host::PlotGeometry& geo)
{
    // Both reference colours are sampled from the picture, one pixel inside the panel's left edge:
    // near the top corner for the bare panel and on the 0 dB row for a grid line. A change of
    // theme therefore needs no change here.
    const auto panelColour = image.getPixelAt(geo.levels.getX() + 1, geo.levels.getY() + 1);
    const auto gridColour = image.getPixelAt(geo.levels.getX() + 1, (int)geo.yForLevelDb(0.0));
    for (int y = geo.levels.getY() + 1; y < geo.levels.getBottom(); ++y)
        if (const auto c = image.getPixelAt(x, y); c != panelColour && c != gridColour)
            return y;
    // A column with nothing drawn gives the panel's bottom, which fails any check for a level well
    // above it.
    return geo.levels.getBottom();
}

TEST_F(HostPictures, PlotShowsAStepAtItsTimeAndTheReductionAtItsDepth)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> step(2, (int)(2 * rate));
    for (int i = 0; i < step.getNumSamples(); ++i)
    {
        const double level = i < (int)rate ? -40.0 : -6.0; // 12 dB over a -18 dB threshold
        const auto x = (float)(juce::Decibels::decibelsToGain(level) *
                               std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
        step.setSample(0, i, x);
        step.setSample(1, i, x);
    }
    mirl::test::writeWav(file("step.wav"), step, rate, 24);
    // The settings make the result plain to calculate: a hard knee and 4:1 turn 12 dB over the
    // threshold into 12 - 12 / 4 = 9 dB of reduction. The short attack and release let it settle
    // long before the columns that are read, and zero colour keeps the output's level to that sum.
    const auto run = runHost({"render",
                              path("step.wav"),
                              path("out.wav"),
                              "--plot",
                              path("plot.png"),
                              "--plot-width",
                              juce::String(width),
                              "--plot-height",
                              juce::String(height),
                              "--set",
                              "mode=CLEAN",
                              "--set",
                              "threshold=-18",
                              "--set",
                              "ratio=4",
                              "--set",
                              "knee=0",
                              "--set",
                              "attack=0.1",
                              "--set",
                              "release=20",
                              "--set",
                              "colour=0",
                              "--set",
                              "oversampling=Performance"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto image = loadPng(file("plot.png"));
    // Two seconds and 9 dB describe this render; they set the scales for the rows and columns
    // worked out below.
    const auto geo = mirl::host::plotGeometry(width, height, 2.0, 9.0);

    // Gain reduction settles at 9 dB (12 dB over at 4:1) in the second second.
    for (const double t : {1.3, 1.6, 1.9})
    {
        SCOPED_TRACE(t);
        const int x = (int)geo.xForSeconds(t) + 1;
        // Rows count downwards, so the last red row found is the deepest reduction in the column.
        // If there is no red, -1 remains and the check fails.
        int lowestRed = -1;
        for (int y = geo.reduction.getY(); y < geo.reduction.getBottom(); ++y)
            if (isTraceRed(image.getPixelAt(x, y)))
                lowestRed = y;
        EXPECT_NEAR(lowestRed, geo.yForReductionDb(9.0), 2.5);
    }
    // Before the step there is no reduction: the trace sits on the 0 dB line.
    int lowestRedBefore = -1;
    for (int y = geo.reduction.getY(); y < geo.reduction.getBottom(); ++y)
        if (isTraceRed(image.getPixelAt((int)geo.xForSeconds(0.8) + 1, y)))
            lowestRedBefore = y;
    EXPECT_NEAR(lowestRedBefore, geo.yForReductionDb(0.0), 2.5);

    // The RMS lines of the loud second: the sine's -9 dBFS in, 9 dB less out.
    const auto hasNear = [&](int x, float y, auto isColour)
    {
        // Searches two rows either side of the expected one, since rounding and the line's own
        // width can move it slightly.
        for (int dy = -2; dy <= 2; ++dy)
            if (isColour(image.getPixelAt(x, (int)std::lround(y) + dy)))
                return true;
        return false;
    };
    // One column is used for both lines. The input's is recognised by being near white and the
    // output's by its amber, so swapping the two would fail.
    const int loud = (int)geo.xForSeconds(1.6) + 1;
    EXPECT_TRUE(hasNear(loud, geo.yForLevelDb(-9.0),
                        [](juce::Colour c)
                        { return c.getRed() > 190 && c.getGreen() > 190 && c.getBlue() > 190; }));
    EXPECT_TRUE(hasNear(loud, geo.yForLevelDb(-18.0),
                        [](juce::Colour c)
                        { return c.getRed() > 230 && c.getGreen() > 160 && c.getBlue() < 150; }));

    // The input's peak jumps from -40 to -6 dBFS at one second.
    EXPECT_NEAR(topOfDrawing(image, (int)geo.xForSeconds(0.97), geo), geo.yForLevelDb(-40.0), 3.0);
    // A column covers a little over 2 ms here, so the columns 30 ms before and after the step are
    // well clear of it, and a plot shifted in time by more than that is caught.
    EXPECT_NEAR(topOfDrawing(image, (int)geo.xForSeconds(1.03), geo), geo.yForLevelDb(-6.0), 3.0);
}

TEST_F(HostPictures, PlotOfALongFileKeepsItsSizeAndRefusesAnotherExtension)
{
    // Ten minutes at 8 kHz are 4.8 million frames, so each of fewer than 1000 columns stands for
    // more than 4800 of them. The column must show their peak, not one sample picked from among
    // them.
    ASSERT_EQ(runHost({"generate", "sine", path("long.wav"), "--seconds", "600", "--rate", "8000",
                       "--channels", "1"})
                  .exitCode,
              0);
    const auto run = runHost({"render", path("long.wav"), path("out.wav"), "--plot", path("plot.png"),
                              "--plot-width", juce::String(width), "--plot-height", juce::String(height)});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto image = loadPng(file("plot.png"));
    // The reduction is passed as 0 because only the level panel is read.
    const auto geo = mirl::host::plotGeometry(width, height, 600.0, 0.0);
    // A steady sine: its peak stays at -6 dBFS in every column, the first and the last included.
    for (const double t : {0.5, 300.0, 599.0})
    {
        SCOPED_TRACE(t);
        EXPECT_NEAR(topOfDrawing(image, (int)geo.xForSeconds(t) + 1, geo), geo.yForLevelDb(-6.0), 3.0);
    }
    // The extension decides: .jpg is refused with 2 and a message that names .png, although the
    // input and the other options are fine.
    const auto refused = runHost({"render", path("long.wav"), path("out.wav"), "--plot", path("plot.jpg")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.output.contains(".png")) << refused.output;
}

// Builds the engine's model for a mode index. The order has to agree with the list of names in the
// curve test and with modeFromIndex. BUS and VARI-MU share one class and differ by the mode they
// are given; index 0 takes the default branch.
std::unique_ptr<mirl::EnvelopeModel> engineModel(int mode)
{
    switch (mode)
    {
        case 1:
            return std::make_unique<mirl::LoopModel>(mirl::Mode::Bus);
        case 2:
            return std::make_unique<mirl::FetModel>();
        case 3:
            return std::make_unique<mirl::OptoModel>();
        case 4:
            return std::make_unique<mirl::LoopModel>(mirl::Mode::VariMu);
        default:
            return std::make_unique<mirl::CleanModel>();
    }
}

// Distance from the pixel nearest in colour to the curve's colour, within a few pixels of where the
// curve should pass, to that place.
int pixelsOff(const juce::Image& image, int x, float expectedY, juce::Colour colour)
{
    // The start values stand for nothing found. The search covers 17 rows, and on a tie the upper
    // row stays, because only a strictly smaller distance replaces it.
    int bestY = -1000;
    float bestDistance = 1e9f;
    for (int y = (int)expectedY - 8; y <= (int)expectedY + 8; ++y)
    {
        const auto c = image.getPixelAt(x, y);
        // Sums the differences of the three channels, each from 0 to 1, so the result runs from 0
        // for the same colour to 3.
        const float distance = std::abs(c.getFloatRed() - colour.getFloatRed()) +
                               std::abs(c.getFloatGreen() - colour.getFloatGreen()) +
                               std::abs(c.getFloatBlue() - colour.getFloatBlue());
        if (distance < bestDistance)
        {
            bestDistance = distance;
            bestY = y;
        }
    }
    // A best match of 0.3 or more means that the curve is not there, and 1000 then fails any
    // tolerance. Otherwise the answer is in rows: with the curve expected at 200.4 and found at
    // row 201, it is 1.
    return bestDistance < 0.3f ? std::abs(bestY - (int)std::lround(expectedY)) : 1000;
}

TEST_F(HostPictures, CurvePassesThroughTheEnginesStaticCurveForEachMode)
{
    const char* names[] = {"CLEAN", "BUS", "FET", "OPTO", "VARI-MU"};
    for (int mode = 0; mode < 5; ++mode)
    {
        SCOPED_TRACE(names[mode]);
        // All five modes write to the same file, hence --overwrite.
        const auto run =
            runHost({"curve", path("curve.png"), "--overwrite", "--set", juce::String("mode=") + names[mode],
                     "--set", "threshold=-30", "--set", "ratio=4", "--set", "knee=6", "--width",
                     juce::String(width), "--height", juce::String(height)});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto image = loadPng(file("curve.png"));
        // The same threshold, ratio and knee go to the model as to the command, so the model's
        // static gain is the truth the picture is held to. It must be prepared and configured
        // before it is asked.
        auto model = engineModel(mode);
        model->prepare(48000.0);
        model->configure(mirl::ModelParams{-30.0, 4.0, 6.0});
        model->reset();
        // The gain at an input of +6 dB, with its sign turned, gives the geometry the depth of
        // reduction to make room for.
        const auto geo = mirl::host::curveGeometry(width, height, -model->staticGainDb(6.0));
        // Two inputs lie below the threshold of -30 dB and three above it, so both the part that
        // leaves the level alone and the sloping part are tested.
        for (const double in : {-54.0, -40.0, -25.0, -15.0, -3.0})
        {
            SCOPED_TRACE(in);
            const double gainDb = model->staticGainDb(in);
            // The picture holds two panels with the same input axis, so one input level has a
            // column in each. The transfer curve is read at input plus gain, the reduction curve
            // at the gain with its sign turned.
            const int xt = (int)std::lround(geo.xForInputDb(geo.transfer, in));
            const int xr = (int)std::lround(geo.xForInputDb(geo.reduction, in));
            EXPECT_LE(pixelsOff(image, xt, geo.yForOutputDb(in + gainDb),
                                mirl::host::curveColour(mirl::modeFromIndex(mode))),
                      2);
            EXPECT_LE(pixelsOff(image, xr, geo.yForReductionDb(-gainDb),
                                mirl::host::curveColour(mirl::modeFromIndex(mode))),
                      2);
        }
    }
}

TEST_F(HostPictures, CurveOfAllModesDrawsEveryModeAndNamesItsEffectiveValues)
{
    // Only the ratio is set, so the printed threshold of -18.0 dB shows that values left at their
    // defaults are named too.
    const auto run = runHost({"curve", path("all.png"), "--mode", "all", "--set", "ratio=8"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* expected :
         {"CLEAN: threshold -18.0 dB, ratio 8.0:1", "BUS:", "FET:", "OPTO:", "VARI-MU:"})
        EXPECT_TRUE(run.output.contains(expected)) << expected << "\n" << run.output;
    // A C number parser would read 0x10 as hexadecimal 16, which lies within the ratio's range; it
    // must be refused all the same.
    const auto refused = runHost({"curve", path("all.png"), "--set", "ratio=0x10"});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
}
// Per column of the reduction panel, the lowest row of the reduction trace: the deepest reduction there.
std::vector<int> reductionLane(const juce::Image& image, const mirl::host::PlotGeometry& geo)
{
    // The panel's outermost columns are left out, so its edges are not taken for the trace. A
    // column without any red yields -1.
    std::vector<int> lane;
    for (int x = geo.reduction.getX() + 1; x < geo.reduction.getRight() - 1; ++x)
    {
        int lowest = -1;
        for (int y = geo.reduction.getY(); y < geo.reduction.getBottom(); ++y)
            if (isTraceRed(image.getPixelAt(x, y)))
                lowest = y;
        lane.push_back(lowest);
    }
    return lane;
}

// The low threshold and very short attack give deep, fast reductions, the kind of trace that would
// change most if it were sampled too coarsely.
juce::StringArray drumRender(const juce::String& in, const juce::String& out, const juce::String& plot, int w,
                             int h)
{
    return {"render",
            in,
            out,
            "--plot",
            plot,
            "--plot-width",
            juce::String(w),
            "--plot-height",
            juce::String(h),
            "--set",
            "mode=FET",
            "--set",
            "threshold=-30",
            "--set",
            "attack=0.1",
            "--set",
            "release=50",
            "--overwrite"};
}

TEST_F(HostPictures, TheReductionLaneIsThePlugInsOwnWhateverTheHostBlock)
{
    ASSERT_EQ(runHost({"generate", "drums", path("drums.wav"), "--seconds", "4"}).exitCode, 0);
    // A tall picture gives each decibel more rows, so that a difference of 0.1 dB can be seen at
    // all.
    constexpr int tall = 2000;
    std::vector<std::vector<int>> lanes;
    // A column covers about 4 ms of these four seconds, while 4096 frames last about 85 ms at 48
    // kHz. A trace taken once per host block would thus come out in visible steps at the larger
    // size and differ from the one at 64.
    for (const int block : {64, 4096})
    {
        SCOPED_TRACE(block);
        auto args = drumRender(path("drums.wav"), path("out.wav"), path("plot.png"), width, tall);
        args.addArray({"--block", juce::String(block)});
        const auto run = runHost(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom(file("plot.png"));
        ASSERT_TRUE(image.isValid());
        lanes.push_back(reductionLane(image, mirl::host::plotGeometry(width, tall, 4.0, 0.0)));
    }
    const auto geo = mirl::host::plotGeometry(width, tall, 4.0, 24.0);
    // Converts the tolerance to rows: a panel 480 rows high over 24 dB has 20 rows per decibel, so
    // 0.1 dB would be 2 rows.
    const double pixelsPerDb = geo.reduction.getHeight() / geo.reductionRangeDb;
    int deepest = 0, differing = 0;
    for (size_t x = 0; x < lanes[0].size(); ++x)
    {
        deepest = std::max(deepest, lanes[0][x] - geo.reduction.getY());
        // The comparison counts as 1 or 0, so this adds up the columns that differ. Both lanes
        // have the same length because both pictures have the same width.
        differing += std::abs(lanes[0][x] - lanes[1][x]) > 0.1 * pixelsPerDb;
    }
    // Without this check two flat traces would agree and prove nothing.
    EXPECT_GT(deepest, 6.0 * pixelsPerDb) << "the drums must be compressed";
    EXPECT_EQ(differing, 0) << "columns whose deepest reduction differs by more than 0.1 dB";
}

bool isDuckBlue(juce::Colour c)
{
    return c.getRed() < 110 && c.getGreen() > 160 && c.getBlue() > 220;
}

TEST_F(HostPictures, TheDuckersGainIsDrawnWhenDuckingIsOn)
{
    ASSERT_EQ(runHost({"generate", "drums", path("drums.wav"), "--seconds", "2"}).exitCode, 0);
    // The run with ducking off is the control: it shows that nothing else in the panel is drawn in
    // this blue, so the pixels counted with ducking on belong to the ducker.
    for (const bool duck : {false, true})
    {
        SCOPED_TRACE(duck);
        const auto run =
            runHost({"render", path("drums.wav"), path("out.wav"), "--overwrite", "--plot", path("plot.png"),
                     "--plot-width", juce::String(width), "--plot-height", juce::String(height), "--set",
                     juce::String("duck=") + (duck ? "On" : "Off"), "--set", "duckdepth=100"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto image = loadPng(file("plot.png"));
        const auto geo = mirl::host::plotGeometry(width, height, 2.0, 0.0);
        int blue = 0, lowestBlue = -1;
        for (int x = geo.reduction.getX() + 1; x < geo.reduction.getRight(); ++x)
            for (int y = geo.reduction.getY(); y < geo.reduction.getBottom(); ++y)
                if (isDuckBlue(image.getPixelAt(x, y)))
                {
                    ++blue;
                    lowestBlue = std::max(lowestBlue, y);
                }
        if (duck)
        {
            // More than 100 pixels make it a trace and not a few stray matches.
            EXPECT_GT(blue, 100);
            // At a depth of 100 the dips must reach one of the panel's last three rows.
            EXPECT_GT(lowestBlue, geo.reduction.getBottom() - 4) << "the dips go to the bottom of the panel";
        }
        else
            EXPECT_EQ(blue, 0);
    }
}

// Rows of the picture, within the given columns and rows, that hold anything but the background.
std::vector<bool> inkedRows(const juce::Image& image, int x0, int x1, int y0, int y1)
{
    // The picture's top left pixel is taken as the background, so nothing may be drawn there.
    // Ranges leave out their upper ends, and entry 0 of the result is row y0.
    const auto background = image.getPixelAt(0, 0);
    std::vector<bool> rows;
    for (int y = y0; y < y1; ++y)
    {
        bool inked = false;
        // The scan of a row stops at its first pixel of ink, since one is enough.
        for (int x = x0; x < x1 && !inked; ++x)
            inked = image.getPixelAt(x, y) != background;
        rows.push_back(inked);
    }
    return rows;
}

TEST_F(HostPictures, TheCaptionWrapsWithinThePictureAndTheLaneLabelsStandApart)
{
    const juce::String in = writeSine("in.wav", -6.0, 1000.0, 1.0).getFullPathName();
    // The narrow picture and the many settings make the caption too long for one line, which
    // forces it to wrap.
    constexpr int narrow = 700;
    const auto run = runHost({"render",
                              in,
                              path("out.wav"),
                              "--plot",
                              path("plot.png"),
                              "--plot-width",
                              juce::String(narrow),
                              "--plot-height",
                              juce::String(height),
                              "--set",
                              "threshold=-30",
                              "--set",
                              "ratio=8",
                              "--set",
                              "attack=3",
                              "--set",
                              "release=200",
                              "--set",
                              "lookahead=5",
                              "--set",
                              "mix=80",
                              "--set",
                              "makeup=+3",
                              "--bpm",
                              "96"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto image = juce::ImageFileFormat::loadFrom(file("plot.png"));
    ASSERT_TRUE(image.isValid());
    const auto geo = mirl::host::plotGeometry(narrow, height, 1.0, 0.0);
    const int lineHeight = mirl::host::PlotGeometry::captionLineHeight;
    // Three lines of caption, the last holding the loudness figures: none reaches past the panels.
    for (int line = 0; line < 3; ++line)
    {
        SCOPED_TRACE(line);
        // The caption starts five rows from the top and its lines follow at the geometry's line
        // height, so each band holds one line. Some ink in every band shows that all three are
        // drawn.
        const auto band = inkedRows(image, geo.levels.getX(), geo.levels.getRight(), 5 + line * lineHeight,
                                    5 + (line + 1) * lineHeight);
        EXPECT_NE(std::find(band.begin(), band.end(), true), band.end());
    }
    // Looks at the strip right of the panels, down to 24 rows above them. A line that failed to
    // wrap would run into it, and any ink there fails the test.
    const auto beyond = inkedRows(image, geo.levels.getRight() + 1, narrow, 0, geo.levels.getY() - 24);
    EXPECT_EQ(std::find(beyond.begin(), beyond.end(), true), beyond.end())
        << "lettering cut at the right edge";

    // Between the level panel's -60 dB label and the reduction panel's 0 dB label runs a clear row.
    const auto labels =
        inkedRows(image, 0, geo.levels.getX() - 4, geo.levels.getBottom() - 4, geo.reduction.getY() + 4);
    // Walks down the strip left of the panels, which holds the labels: first ink, then a clear
    // row, then ink again. Rows of ink, ink, clear, ink pass; labels that touch leave no clear row
    // between them, so one of the later searches comes to the end and fails.
    const auto lowestLabel = std::find(labels.begin(), labels.end(), true);
    ASSERT_NE(lowestLabel, labels.end()) << "the level panel's lowest label is drawn";
    const auto firstClear = std::find(lowestLabel, labels.end(), false);
    ASSERT_NE(firstClear, labels.end());
    EXPECT_NE(std::find(firstClear, labels.end(), true), labels.end()) << "both labels are drawn";
}
} // namespace
