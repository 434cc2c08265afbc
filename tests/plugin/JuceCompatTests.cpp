#include "JuceCompat.h"
#include "Skin.h"

#include <gtest/gtest.h>

namespace
{
TEST(JuceCompat, FontOptionsAndStringBoundsBehaveOnThisJuce)
{
    const auto requested =
        mirl::compat::makeFont(mirl::compat::FontOptions("Helvetica Neue", 14.0f, juce::Font::bold));
    EXPECT_FLOAT_EQ(requested.getHeight(), 14.0f);
    EXPECT_TRUE(requested.isBold());

    // Measured in the face the panel letters with, which a machine without any font of its own still has.
    const auto font = mirl::skin::font(14.0f, true);

    const auto shortText = mirl::compat::stringBounds(font, "GR");
    const auto longText = mirl::compat::stringBounds(font, "GAIN REDUCTION");
    EXPECT_GT(shortText.getWidth(), 0.0f);
    EXPECT_GT(longText.getWidth(), shortText.getWidth() * 3.0f);
    EXPECT_GT(longText.getHeight(), 5.0f);
    EXPECT_TRUE(mirl::compat::stringBounds(font, "").isEmpty());
}
} // namespace
