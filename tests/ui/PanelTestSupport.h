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

// Brightness 0..255 of the brightest colour channel.
inline int brightness(juce::Colour c)
{
    return juce::jmax((int)c.getRed(), (int)c.getGreen(), (int)c.getBlue());
}
} // namespace mirl::test
