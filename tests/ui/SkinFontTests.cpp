#include "JuceCompat.h"
#include "Skin.h"

#include <gtest/gtest.h>

namespace
{
namespace skin = mirl::skin;

float widthOf(const juce::Font& font, const juce::String& text)
{
    return mirl::compat::stringBounds(font, text).getWidth();
}

// The bounds of the letters' outlines as the panel centres them in a box 24 units high around centreY.
juce::Rectangle<float> centredInk(const juce::Font& font, const juce::String& text, float centreY)
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, text, -150.0f, centreY - 12.0f, 300.0f, 24.0f, juce::Justification::centred,
                         1);
    juce::Path outline;
    glyphs.createPath(outline);
    return outline.getBounds();
}

TEST(SkinFont, BoldLetteringIsBold)
{
    const auto plain = skin::font(13.2f, false);
    const auto bold = skin::font(13.2f, true);
    EXPECT_FALSE(plain.isBold());
    EXPECT_TRUE(bold.isBold());
    EXPECT_FLOAT_EQ(plain.getHeight(), 13.2f);
    EXPECT_FLOAT_EQ(bold.getHeight(), 13.2f);

    const float plainWidth = widthOf(plain, "THRESHOLD");
    const float boldWidth = widthOf(bold, "THRESHOLD");
    EXPECT_GT(boldWidth, plainWidth + 0.3f) << "plain " << plainWidth << ", bold " << boldWidth;

    // The strokes themselves are heavier: the stem of an I is half as wide again.
    const float plainStem = centredInk(plain, "I", 0.0f).getWidth();
    const float boldStem = centredInk(bold, "I", 0.0f).getWidth();
    EXPECT_GT(boldStem, plainStem * 1.4f) << "plain " << plainStem << ", bold " << boldStem;

    // Letter spacing, as every label adds it, keeps the weight.
    const auto spaced = bold.withExtraKerningFactor(0.03f);
    EXPECT_TRUE(spaced.isBold());
    EXPECT_GT(widthOf(spaced, "THRESHOLD"), boldWidth);
}

TEST(SkinFont, BothWeightsShareTheirBaselineAndCapitalHeight)
{
    const auto plain = centredInk(skin::font(13.2f, false), "TILE", 100.0f);
    const auto bold = centredInk(skin::font(13.2f, true), "TILE", 100.0f);
    EXPECT_NEAR(bold.getBottom(), plain.getBottom(), 0.05f);
    EXPECT_NEAR(bold.getY(), plain.getY(), 0.05f);
    EXPECT_FLOAT_EQ(skin::font(13.2f, true).getAscent(), skin::font(13.2f, false).getAscent());

    struct Case
    {
        float height;
        bool bold;
    };
    const Case cases[] = {{13.2f, false}, {13.2f, true}, {9.6f, true}, {10.2f, true}, {30.0f, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.height << (c.bold ? " bold" : " plain"));
        // Flat capitals stand 0.613 of the font height, as Helvetica Neue's do, centred on the box they are
        // drawn in.
        const auto ink = centredInk(skin::font(c.height, c.bold), "TILE", 100.0f);
        EXPECT_NEAR(ink.getHeight() / c.height, 0.613f, 0.005f);
        EXPECT_NEAR(ink.getCentreY(), 100.0f, 0.03f * c.height);
    }
}
} // namespace
