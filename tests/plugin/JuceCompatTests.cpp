#include "JuceCompat.h"

#include <gtest/gtest.h>

namespace
{
TEST(JuceCompat, FontOptionsAndStringBoundsBehaveOnThisJuce)
{
    const auto font =
        mirl::compat::makeFont(mirl::compat::FontOptions("Helvetica Neue", 14.0f, juce::Font::bold));
    EXPECT_FLOAT_EQ(font.getHeight(), 14.0f);
    EXPECT_TRUE(font.isBold());

    const auto shortText = mirl::compat::stringBounds(font, "GR");
    const auto longText = mirl::compat::stringBounds(font, "GAIN REDUCTION");
    EXPECT_GT(shortText.getWidth(), 0.0f);
    EXPECT_GT(longText.getWidth(), shortText.getWidth() * 3.0f);
    EXPECT_GT(longText.getHeight(), 5.0f);
    EXPECT_TRUE(mirl::compat::stringBounds(font, "").isEmpty());
}
} // namespace
