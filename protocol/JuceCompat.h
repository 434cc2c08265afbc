#pragma once

// The few JUCE 8 names the panel uses, mapped onto JUCE 7 where they do not exist yet.

#include <juce_gui_basics/juce_gui_basics.h>

namespace mirl::compat
{
#if JUCE_MAJOR_VERSION >= 8
using FontOptions = juce::FontOptions;

inline juce::Font makeFont(const FontOptions& options)
{
    return juce::Font(options);
}

inline juce::Rectangle<float> stringBounds(const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringBounds(font, text);
}

// Calls back once per display refresh with the refresh time in seconds.
class VBlank
{
public:
    VBlank(juce::Component* component, std::function<void(double)> callback)
        : attachment(component, [cb = std::move(callback)](double seconds) { cb(seconds); })
    {
    }

private:
    juce::VBlankAttachment attachment;
};
#else
// A font request by name, height and style, in the shape of JUCE 8's FontOptions.
class FontOptions
{
public:
    FontOptions() = default;
    FontOptions(const juce::String& typefaceName, float fontHeight, int fontStyle)
        : name(typefaceName), height(fontHeight), style(fontStyle)
    {
    }
    [[nodiscard]] FontOptions withName(const juce::String& n) const { return {n, height, style}; }
    [[nodiscard]] FontOptions withHeight(float h) const { return {name, h, style}; }
    [[nodiscard]] FontOptions withStyle(int s) const { return {name, height, s}; }

    juce::String name;
    float height = 12.0f;
    int style = juce::Font::plain;
};

inline juce::Font makeFont(const FontOptions& options)
{
    return options.name.isEmpty() ? juce::Font(options.height, options.style)
                                  : juce::Font(options.name, options.height, options.style);
}

inline juce::Rectangle<float> stringBounds(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true);
}

// JUCE 7's VBlankAttachment gives no timestamp, so the refresh time is read from the high-resolution clock.
class VBlank
{
public:
    VBlank(juce::Component* component, std::function<void(double)> callback)
        : attachment(component,
                     [cb = std::move(callback)] { cb(juce::Time::getMillisecondCounterHiRes() * 0.001); })
    {
    }

private:
    juce::VBlankAttachment attachment;
};
#endif
} // namespace mirl::compat
