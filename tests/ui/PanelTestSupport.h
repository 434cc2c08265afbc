#pragma once

#include "CompPanel.h"

#include <vector>

namespace mirl::test
{
// A panel that keeps every repaint it asks for, in component pixels.
class RecordingPanel : public CompPanel
{
public:
    std::vector<juce::Rectangle<int>> repaints;

protected:
    void requestRepaint(juce::Rectangle<int> area) override
    {
        repaints.push_back(area);
        CompPanel::requestRepaint(area);
    }
};

// Paints the panel as a display of `pixelScale` physical pixels per logical pixel would.
inline juce::Image paintPanel(CompPanel& panel, float pixelScale = 1.0f, juce::Rectangle<int> clip = {})
{
    const auto area = clip.isEmpty() ? panel.getLocalBounds() : clip;
    juce::Image image(juce::Image::ARGB,
                      juce::jmax(1, juce::roundToInt((float)panel.getWidth() * pixelScale)),
                      juce::jmax(1, juce::roundToInt((float)panel.getHeight() * pixelScale)), true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(pixelScale));
    g.reduceClipRegion(area);
    panel.paint(g);
    return image;
}

// Areas the panel repaints at 1072 pixels wide: the layout rectangles rounded outwards to pixels and grown
// by the 2-pixel anti-aliasing margin.
namespace areasAt1072
{
inline const juce::Rectangle<int> meterScreen{70, 22, 240, 228};
inline const juce::Rectangle<int> pictureDirty{396, 294, 596, 136};
inline const juce::Rectangle<int> keyReadout{80, 364, 204, 56};
inline const juce::Rectangle<int> drawerColumn{78, 292, 304, 140};
} // namespace areasAt1072

// Brightness 0..255 of the brightest colour channel.
inline int brightness(juce::Colour c)
{
    return juce::jmax((int)c.getRed(), (int)c.getGreen(), (int)c.getBlue());
}
} // namespace mirl::test
