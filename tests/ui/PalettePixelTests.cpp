#include "CompPanel.h"
#include "PanelTestSupport.h"
#include "Skin.h"

#include <gtest/gtest.h>

#include <string>

// The panel's colours as painted, held against their specified values written out here, so that a changed
// palette entry or accent rule fails rather than moving the test's expectation along with it.
namespace
{
using mirl::CompPanel;
using Point = juce::Point<float>;

constexpr float pixelScale = 2.0f;
// The panel is painted only around the drawer's switch thumbs read below, in component pixels.
const juce::Rectangle<int> thumbArea{90, 335, 60, 25};

int distance(juce::Colour a, juce::Colour b)
{
    return std::abs((int)a.getRed() - (int)b.getRed()) + std::abs((int)a.getGreen() - (int)b.getGreen()) +
           std::abs((int)a.getBlue() - (int)b.getBlue());
}

testing::AssertionResult near(juce::Colour actual, juce::uint32 expected, int tolerance)
{
    if (distance(actual, juce::Colour(expected)) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << actual.toDisplayString(false) << " is not within " << tolerance
                                       << " of " << juce::Colour(expected).toDisplayString(false);
}

juce::Colour pixelAt(const juce::Image& image, Point design)
{
    return image.getPixelAt((int)std::floor((design.x + 20.0f) * pixelScale),
                            (int)std::floor((design.y - 14.0f) * pixelScale));
}

TEST(PalettePixels, ThePaletteHoldsItsSpecifiedValues)
{
    namespace colours = mirl::skin::colours;
    const std::pair<juce::Colour, juce::uint32> table[] = {
        {colours::orange, 0xffff9a2eu},     {colours::orangeDull, 0xff997b5au},
        {colours::violetLine, 0xffc8a0ffu}, {colours::violetSolid, 0xffa274ffu},
        {colours::violetDull, 0xff8a72c4u}, {colours::screenDim, 0xff4b4b50u},
        {colours::screenMid, 0xff7d7d82u},  {colours::labelDark, 0xff3c3c3cu},
        {colours::labelMid, 0xff5a5a5au},
    };
    for (const auto& [colour, argb] : table)
        EXPECT_EQ(colour.getARGB(), argb) << juce::Colour(argb).toDisplayString(true);
}

// The lamp's middle stop, 0.45 of the way out from its hot spot, is the solid accent of either end.
TEST(PalettePixels, ALitButtonGlowsInTheSolidAccentOfEitherEnd)
{
    const juce::Rectangle<float> face{20.0f, 20.0f, 40.0f, 24.0f};
    constexpr float scale = 5.0f;
    for (const auto& [accent, expected] : {std::pair{0.0f, 0xffff9a2eu}, std::pair{1.0f, 0xffa274ffu}})
    {
        SCOPED_TRACE(accent);
        juce::Image image(juce::Image::ARGB, 400, 320, true);
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colour(0xffc6c6c6u));
            g.addTransform(juce::AffineTransform::scale(scale));
            mirl::skin::drawLitButton(g, face, {}, true, false, accent);
        }
        const auto stop = face.getCentre().translated(-0.45f * 0.62f * face.getWidth(), 1.0f);
        EXPECT_TRUE(near(image.getPixelAt((int)(stop.x * scale), (int)(stop.y * scale)), expected, 6));
    }
}

// The sidechain switch's ON thumb is painted in the solid accent with a key and the dull one without; the
// duck rate's thumb in the solid accent: at full mix these are the palette's accent ends themselves.
TEST(PalettePixels, SwitchThumbsArePaintedInTheAccentsOfBothEnds)
{
    struct Case
    {
        const char* name;
        float fade;
        bool keyAvailable;
        juce::uint32 extThumb;
    };
    const Case cases[] = {
        {"orange, key", 0.0f, true, 0xffff9a2eu},
        {"violet, key", 1.0f, true, 0xffa274ffu},
        {"orange, no key", 0.0f, false, 0xff997b5au},
        {"violet, no key", 1.0f, false, 0xff8a72c4u},
    };
    CompPanel panel;
    panel.setSize(1072, 452);
    panel.setDrawer(true, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        panel.setExternalKey(true, c.keyAvailable);
        panel.accentFade = c.fade;
        const auto sidechain = mirl::test::paintPanel(panel, pixelScale, thumbArea);
        EXPECT_TRUE(near(pixelAt(sidechain, {66.0f + 39.0f, 362.0f}), c.extThumb, 3));
    }

    panel.setExternalKey(false, true);
    panel.accentFade = 0.0f;
    panel.setDrawer(true, 1);
    panel.setDuck(true, 0, 0);
    const auto duck = mirl::test::paintPanel(panel, pixelScale, thumbArea);
    EXPECT_TRUE(near(pixelAt(duck, {66.0f + 26.0f + 0.8f + 4.0f, 362.0f}), 0xffff9a2eu, 3));
}

} // namespace
