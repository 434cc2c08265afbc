#include "JuceCompat.h"
#include "Skin.h"

#include <MirlFonts.h>

namespace mirl::skin
{
namespace
{
const juce::String platformFace{"Helvetica Neue"};

// Helvetica Neue's vertical proportions (ascender 952, descender 213, capitals 714 per 1000 units of the
// em): the panel's lettering is laid out for them, so the carried face is sized and seated to match.
constexpr float neueAscent = 952.0f / 1165.0f;
constexpr float neueCapHeight = 714.0f / 1165.0f;

// A face drawn at a uniform scale about its baseline, with its own ascent, so both weights share one
// baseline and their capitals stand as tall as Helvetica Neue's at the same font height.
class ResizedTypeface final : public juce::Typeface
{
public:
    ResizedTypeface(juce::Typeface::Ptr sourceFace, float targetCapHeight, float targetAscent)
        : juce::Typeface(sourceFace->getName(), sourceFace->getStyle()), source(std::move(sourceFace)),
          scale(scaleFor(*source, targetCapHeight)), ascent(targetAscent)
    {
    }

    [[nodiscard]] float getAscent() const override { return ascent; }
    [[nodiscard]] float getDescent() const override { return 1.0f - ascent; }
    [[nodiscard]] float getHeightToPointsFactor() const override { return ascent; }
    float getStringWidth(const juce::String& text) override { return source->getStringWidth(text) * scale; }

    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs,
                           juce::Array<float>& xOffsets) override
    {
        source->getGlyphPositions(text, glyphs, xOffsets);
        for (auto& offset : xOffsets)
            offset *= scale;
    }

    bool getOutlineForGlyph(int glyphNumber, juce::Path& path) override
    {
        if (!source->getOutlineForGlyph(glyphNumber, path))
            return false;
        path.applyTransform(juce::AffineTransform::scale(scale));
        return true;
    }

private:
    static float scaleFor(juce::Typeface& face, float targetCapHeight)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face.getGlyphPositions("H", glyphs, offsets);
        juce::Path capital;
        if (glyphs.isEmpty() || !face.getOutlineForGlyph(glyphs.getFirst(), capital) || capital.isEmpty())
            return 1.0f;
        return targetCapHeight / -capital.getBounds().getY();
    }

    juce::Typeface::Ptr source;
    float scale;
    float ascent;
};

juce::Typeface::Ptr carriedFace(const char* data, int size)
{
    return new ResizedTypeface(juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size)),
                               neueCapHeight, neueAscent);
}

struct Faces
{
    bool platformHasNeue = false;
    juce::Typeface::Ptr plain;
    juce::Typeface::Ptr bold;
};

const Faces& faces()
{
    static const Faces chosen = []
    {
        if (juce::Font::findAllTypefaceNames().contains(platformFace))
            return Faces{true, nullptr, nullptr};
        return Faces{false,
                     carriedFace(MirlFonts::texgyreherosregular_otf, MirlFonts::texgyreherosregular_otfSize),
                     carriedFace(MirlFonts::texgyreherosbold_otf, MirlFonts::texgyreherosbold_otfSize)};
    }();
    return chosen;
}
} // namespace

juce::Font font(float height, bool bold)
{
    const auto& f = faces();
    if (f.platformHasNeue)
        return compat::makeFont({platformFace, height, bold ? juce::Font::bold : juce::Font::plain});
    return juce::Font(bold ? f.bold : f.plain).withHeight(height);
}
} // namespace mirl::skin
