/*
 * Paints the display's changing text: the status words, and the setup page with its focus readout,
 * four value fields and three two-way switches. Positions come from the same layout functions and
 * statusWords call that displayZoneAt uses, so what is drawn and what answers the mouse stay
 * together. Painting only reads the panel's state; segmented draws a switch from its arguments
 * alone.
 */
#include "CompPanel.h"

#include "PanelLabels.h"
#include "Skin.h"

namespace mirl
{
namespace
{
using labels::boxAround;
using labels::lightThumb;
using labels::onThumbText;
using labels::switchTrack;

const juce::Colour setupDivider{0xff1f1f23u};

// Indexed by parameter slot, so the order must follow the slots and lastFaceSlot must not pass 6.
// THRESHOLD is not read by the readout, which starts at slot 1, but it keeps the rest in place.
constexpr const char* faceNames[] = {"THRESHOLD", "RATIO", "ATTACK", "RELEASE", "KNEE", "MAKEUP", "MIX"};
// Runs parallel to layout::setupFieldParams; reordering one without the other would put captions
// over the wrong values.
constexpr const char* setupFieldNames[] = {"LOOKAHEAD", "HOLD", "RANGE", "COLOUR"};

struct SetupSwitch
{
    const char* caption;
    const char* left;
    const char* right;
    bool rightSelected;
    float captionAlpha, switchAlpha;
};
} // namespace

// The alpha dims the thumb and the unselected label; the track and the label on the thumb keep
// full strength.
void segmented(juce::Graphics& g, juce::Rectangle<float> r, const juce::String& left,
               const juce::String& right, bool rightSelected, juce::Colour thumb, float alpha)
{
    const float w = r.getWidth();
    const float h = r.getHeight();
    g.setColour(switchTrack);
    g.fillRoundedRectangle(r, h / 2.0f);
    g.setColour(thumb.withMultipliedAlpha(alpha));
    // The thumb is one half less a 0.8 margin all round: a 60 by 14 track gives a thumb of 28.4 by
    // 12.4, starting 30.8 from the left when the right side is selected.
    g.fillRoundedRectangle({r.getX() + 0.8f + (rightSelected ? w / 2.0f : 0.0f), r.getY() + 0.8f,
                            std::max(w / 2.0f - 1.6f, 0.0f), std::max(h - 1.6f, 0.0f)},
                           h / 2.0f - 0.8f);
    g.setFont(labels::smallFont());
    const auto other = skin::colours::screenMid.withMultipliedAlpha(alpha);
    const float cy = r.getY() + h / 2.0f;
    g.setColour(rightSelected ? other : onThumbText);
    g.drawText(left, boxAround(r.getX() + w / 4.0f, cy), juce::Justification::centred, false);
    g.setColour(rightSelected ? onThumbText : other);
    g.drawText(right, boxAround(r.getX() + 3.0f * w / 4.0f, cy), juce::Justification::centred, false);
}

void CompPanel::paintStatusWords(juce::Graphics& g) const
{
    const auto words = statusWords();
    g.setFont(labels::smallFont());
    for (int i = 0; i < words.count; ++i)
    {
        const auto& word = words.words[(size_t)i];
        g.setColour(word.dull ? accentDull() : accentLine(true));
        g.drawText(word.text, juce::Rectangle<float>{word.rightEdge - 300.0f, 40.0f, 300.0f, 24.0f},
                   juce::Justification::centredRight, false);
    }
}

void CompPanel::paintSetupPage(juce::Graphics& g) const
{
    // The knob touched last, for as long as the focus is fresh.
    if (focusSlot >= 1 && focusSlot <= lastFaceSlot && focusAge < focusExpired)
    {
        juce::AttributedString readout;
        readout.setJustification(juce::Justification::centredLeft);
        readout.append(juce::String(faceNames[focusSlot]) + "  ", labels::captionFont(),
                       skin::colours::screenMid);
        // Drops an empty decimal from a ratio, so "4.0:1" reads "4:1".
        readout.append(params[(size_t)focusSlot].text.replace(".0:", ":"), skin::font(9.8f, false),
                       juce::Colours::white);
        readout.draw(g, layout::setupFocusReadout);
    }

    for (size_t j = 0; j < layout::setupFieldParams.size(); ++j)
    {
        const float x = layout::setupColumnX(j);
        const int slot = layout::setupFieldParams[j];
        const auto& text = params[(size_t)slot].text;
        labels::drawCaption(g, setupFieldNames[j], x, 54.5f);
        // A field held by the mouse takes the accent colour, even when its text is "Off".
        const auto colour = pressHit == Hit{Zone::valueSlot, slot} ? accentSolid(false)
                            : text == "Off"                        ? skin::colours::screenMid
                                                                   : juce::Colours::white;
        valueWithUnit(g, text, {x, 72.0f, layout::setupFieldWidth, 18.0f}, 15.0f, colour,
                      juce::Justification::centredLeft);
    }

    g.setColour(setupDivider);
    g.fillRect(juce::Rectangle<float>{layout::setupColumnLeft, 93.7f, 464.0f, 0.6f});

    // The detector applies only to the CLEAN mode's gain computer, so elsewhere it is dimmed at PEAK.
    const SetupSwitch switches[layout::setupSwitchCount] = {
        {"DETECTOR", "PEAK", "RMS", rms && modeIsClean, modeIsClean ? 1.0f : 0.8f, modeIsClean ? 1.0f : 0.6f},
        {"KNEE", "HARD", "SOFT", kneeOn, 1.0f, 1.0f},
        {"QUALITY", "PERF", "HQ", highQuality, 1.0f, 1.0f}};
    // The order of the table must match the indices from displayZoneAt and release: detector,
    // knee, quality. The stored rms survives a mode other than CLEAN; only its display is held at
    // PEAK.
    for (size_t j = 0; j < layout::setupSwitchCount; ++j)
    {
        const auto& s = switches[j];
        const auto track = layout::setupSwitchTrack(j);
        labels::drawCaption(g, s.caption, track.getX(), 89.0f, s.captionAlpha);
        segmented(g, track, s.left, s.right, s.rightSelected, lightThumb, s.switchAlpha);
    }
}
} // namespace mirl
