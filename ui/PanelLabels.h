#pragma once

#include "Skin.h"

// Lettering and dimming shared by the setup page and the drawer.
namespace mirl::labels
{
// Opacity of lettering and values while the plug-in is bypassed.
[[nodiscard]] inline float textAlpha(bool power)
{
    return power ? 1.0f : 0.35f;
}

// Opacity of accent-coloured lines and switch thumbs while the plug-in is bypassed.
[[nodiscard]] inline float accentAlpha(bool power)
{
    return power ? 1.0f : 0.5f;
}

// The lettering of switch labels, status words and the drawer's status line.
[[nodiscard]] inline juce::Font smallFont()
{
    return skin::font(9.0f, true).withExtraKerningFactor(0.03f);
}

[[nodiscard]] inline juce::Font captionFont()
{
    return skin::font(9.0f, true).withExtraKerningFactor(0.06f);
}

[[nodiscard]] inline juce::Colour captionColour()
{
    return skin::colours::screenDim.brighter(0.35f);
}

// The switches on the glass: track, the light thumb of a plain choice, the lettering on a thumb.
inline const juce::Colour switchTrack{0xff1e1e22u};
inline const juce::Colour lightThumb{0xfff2f2f2u};
inline const juce::Colour onThumbText{0xff101012u};

// The 300 × 24 box whose top-left corner is (x, y).
[[nodiscard]] inline juce::Rectangle<float> boxAt(float x, float y)
{
    return {x, y, 300.0f, 24.0f};
}

// The 300 × 24 box centred on (x, y).
[[nodiscard]] inline juce::Rectangle<float> boxAround(float x, float y)
{
    return {x - 150.0f, y - 12.0f, 300.0f, 24.0f};
}

// Text left-aligned and vertically centred in the box at (x, y), in the font and colour already set.
inline void drawLeft(juce::Graphics& g, const juce::String& text, float x, float y)
{
    g.drawText(text, boxAt(x, y), juce::Justification::centredLeft, false);
}

inline void drawCaption(juce::Graphics& g, const juce::String& text, float x, float y, float alpha = 1.0f)
{
    g.setFont(captionFont());
    g.setColour(captionColour().withMultipliedAlpha(alpha));
    drawLeft(g, text, x, y);
}
} // namespace mirl::labels
