/*
 * Paints the meter screen with its needle, level bars and readouts, and the main page with its
 * values and compression envelope. paintMeter draws levels and reductions that pushMeters has
 * already smoothed, and hands the two level rows to paintLevelRow. paintMainPage prints the
 * parameter texts and calls paintEnvelope, which derives its curve from the ratio and parameter
 * values. Both pages' painters dim to bypassedAlpha when power is off. Small helpers turn decibels
 * into angles, lengths, colours and text, so one scale serves bars and peak ticks alike.
 */
#include "CompPanel.h"

#include "Skin.h"

#include <cmath>

namespace mirl
{
namespace
{
const juce::Point<float> meterPivot{170.0f, 208.0f};
constexpr float needleHalfSweepDegrees = 46.0f;
constexpr float needleFullScaleDb = 20.0f;
// Longer than the arc's radius by 7 units, so the needle's tip crosses the arc.
constexpr float needleLength = 125.0f;
constexpr float zoneArcRadius = 118.0f;
constexpr int zoneArcPoints = 13;
constexpr float bypassedAlpha = 0.35f;
constexpr float barLeft = 88.0f;
constexpr float barWidth = 156.0f;
constexpr float barHeight = 2.6f;
constexpr float barFloorDb = -60.0f;
// With the floor at -60 dB this puts the right end of a bar at +6 dB.
constexpr float barSpanDb = 66.0f;
constexpr float peakTickFloorDb = -59.0f;
constexpr float readoutInfDb = -99.0f;
constexpr float envelopeLeft = 622.0f;
constexpr float envelopeRight = 794.0f;
constexpr float envelopeBase = 106.0f;
constexpr float envelopeMaxDepth = 48.0f;

juce::Font readoutFont(float size)
{
    return skin::font(size, false).withExtraKerningFactor(-0.03f);
}

// A 300 × 24 box whose left edge, right edge or centre is at x, vertically centred on y.
juce::Rectangle<float> lineBox(float x, float y)
{
    return {x, y - 12.0f, 300.0f, 24.0f};
}

// Besides tidying the text, this shortens it, which lets paintMainPage choose the larger font for
// whole ratios.
juce::String withoutDecimalRatio(const juce::String& ratioText)
{
    return ratioText.replace(".0:", ":");
}

// Levels at or below -99 dB read "-inf". For -0.04 the rounding gives negative zero, and adding
// 0.0f turns that into plain zero.
juce::String dbReadout(float db)
{
    // Rounded first, so that a level just below 0 dB reads "0.0", not "-0.0".
    return db <= readoutInfDb ? juce::String("-inf") : juce::String(std::round(db * 10.0f) / 10.0f + 0.0f, 1);
}

juce::Colour peakTickColour(float peakDb)
{
    // The thresholds are tested from the top down: exactly 0 dB is red, exactly -6 dB is orange
    // and anything lower is green.
    if (peakDb >= 0.0f)
        return juce::Colour(0xffff4a3cu);
    if (peakDb >= -6.0f)
        return juce::Colour(0xffff9a2eu);
    return juce::Colour(0xff4fd365u);
}
} // namespace

// More reduction lowers the angle: 0 dB gives 46 degrees, 10 dB gives 0 and 20 dB gives -46.
// Values outside 0 to 20 rest at the ends.
float needleAngleDegrees(float reductionDb)
{
    return needleHalfSweepDegrees -
           2.0f * needleHalfSweepDegrees * juce::jlimit(0.0f, 1.0f, reductionDb / needleFullScaleDb);
}

// Linear in decibels and clamped to the track: -27 dB is 33 of 66 dB, so half the width, 78 units.
float levelBarLength(float levelDb)
{
    return barWidth * juce::jlimit(0.0f, 1.0f, (levelDb - barFloorDb) / barSpanDb);
}

void valueWithUnit(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float size,
                   juce::Colour colour, juce::Justification justification)
{
    // Splits at the first space: "12.5 dB" becomes a number in the given size and a small grey
    // unit. A text without a space, such as "AUTO", is drawn whole as the number.
    const int space = text.indexOfChar(' ');
    const auto number = space < 0 ? text : text.substring(0, space);
    const auto unit = space < 0 ? juce::String() : text.substring(space + 1);
    juce::AttributedString value;
    value.setJustification(justification);
    value.append(number, readoutFont(size), colour);
    if (unit.isNotEmpty())
        value.append(" " + unit, skin::font(9.0f, false), skin::colours::screenMid);
    value.draw(g, box);
}

void CompPanel::paintMeter(juce::Graphics& g) const
{
    const float a = power ? 1.0f : bypassedAlpha;
    const auto mid = skin::colours::screenMid.withMultipliedAlpha(a);

    // The figure shows grPeak, which falls back slowly, while the needle below uses grSlow, which
    // is smoothed. With power off both show zero, whatever the followers hold.
    const float reduction = power ? grPeak : 0.0f;
    juce::AttributedString readout;
    readout.setJustification(juce::Justification::centredLeft);
    // Below 0.05 the minus sign is left out, so a resting meter reads "0.0" and not "-0.0"; 3.27
    // reads "-3.3".
    readout.append(reduction < 0.05f ? juce::String("0.0") : "-" + juce::String(reduction, 1),
                   readoutFont(15.0f), juce::Colours::white.withAlpha(a));
    readout.append(" dB GR", skin::font(9.0f, false), mid);
    readout.draw(g, {66.0f, 47.0f, 110.0f, 22.0f});

    juce::Path zone;
    for (int i = 0; i < zoneArcPoints; ++i)
    {
        // Runs from 0 to -46 degrees in 12 steps, which on the needle's scale is the stretch from
        // 10 to 20 dB of reduction.
        const auto p = skin::pointAtAngle(meterPivot, zoneArcRadius,
                                          -needleHalfSweepDegrees * (float)i / (float)(zoneArcPoints - 1));
        if (i == 0)
            zone.startNewSubPath(p);
        else
            zone.lineTo(p);
    }
    g.setColour(accentLine(true));
    g.strokePath(zone, juce::PathStrokeType(2.0f));

    const auto tip = skin::pointAtAngle(meterPivot, needleLength, needleAngleDegrees(power ? grSlow : 0.0f));
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    // The shadow's start is the pivot moved by the same (1.2, 1.6) as its tip, which keeps it
    // parallel to the needle. It is drawn first to lie underneath.
    g.drawLine({{171.2f, 209.6f}, tip + juce::Point<float>{1.2f, 1.6f}}, 1.6f);
    g.setColour(accentLine(true).withMultipliedAlpha(power ? 1.0f : 0.5f));
    g.drawLine({meterPivot, tip}, 1.3f);

    // Drawn after the needle so that the hub covers its lower end.
    skin::darkButton(g, meterPivot, 8.0f, false);
    g.setColour(accentLine(true));
    g.fillEllipse(juce::Rectangle<float>{3.2f, 3.2f}.withCentre(meterPivot));

    g.setColour(juce::Colour(0xff6a6a70u).withMultipliedAlpha(a));
    // Marks 0 dB: 88 + 156 * 60 / 66 = 229.818, less half the 0.8 width. A change to the bar's
    // left, width, floor or span must move this and the "0" below. The rows come later, so their
    // opaque tracks cover the mark where they cross it.
    g.fillRect(juce::Rectangle<float>{229.418198f, 226.0f, 0.8f, 28.0f});
    g.setColour(mid);
    g.setFont(skin::font(9.0f, false));
    g.drawText("0", juce::Rectangle<float>{79.818192f, 209.0f, 300.0f, 24.0f}, juce::Justification::centred,
               false);

    paintLevelRow(g, "IN", inLines, inReadout, 233.0f, a);
    paintLevelRow(g, "OUT", outLines, outReadout, 247.0f, a);
}

void CompPanel::paintLevelRow(juce::Graphics& g, const char* label, const std::array<LevelLine, 2>& lines,
                              float readout, float y, float alpha) const
{
    const auto mid = skin::colours::screenMid.withMultipliedAlpha(alpha);
    g.setColour(mid);
    g.setFont(skin::font(9.0f, true));
    g.drawText(label, lineBox(66.0f, y), juce::Justification::centredLeft, false);
    g.setFont(skin::font(9.0f, false));
    // The box spans -26 to 274, so the figures end at 274, right of the bars, which end at 244.
    g.drawText(dbReadout(readout), lineBox(-26.0f, y), juce::Justification::centredRight, false);

    for (size_t channel = 0; channel < lines.size(); ++channel)
    {
        const auto& line = lines[channel];
        // Places the two channels evenly about y, one from y - 3.2 to y - 0.6 and the other from y
        // + 0.6 to y + 3.2.
        const float top = channel == 0 ? y - 3.2f : y + 0.6f;
        g.setColour(juce::Colour(0xff232327u));
        g.fillRoundedRectangle({barLeft, top, barWidth, barHeight}, 1.3f);
        const float length = levelBarLength(line.level);
        if (length > 1.0f)
        {
            g.setColour(juce::Colours::white.withMultipliedAlpha(alpha));
            g.fillRoundedRectangle({barLeft, top, length, barHeight}, 1.3f);
        }
        if (line.peak > peakTickFloorDb)
        {
            // The tick is 2 units wide and centred on x, so stopping at 243 keeps its right edge
            // on the track's end at 244.
            const float x = std::min(barLeft + levelBarLength(line.peak), 243.0f);
            g.setColour(peakTickColour(line.peak).withMultipliedAlpha(alpha));
            g.fillRect(juce::Rectangle<float>{x - 1.0f, top, 2.0f, barHeight});
        }
    }
}

void CompPanel::paintMainPage(juce::Graphics& g) const
{
    const float a = power ? 1.0f : bypassedAlpha;
    const auto accent = accentSolid(false);
    const auto valueColour = [&](int slot)
    { return slotPressed(slot) ? accent.withMultipliedAlpha(a) : juce::Colours::white.withAlpha(a); };

    const auto ratioText = withoutDecimalRatio(params[1].text);
    // "4:1" and "10:1" have fewer than five characters and get the large font; "2.5:1" has five
    // and gets the smaller one.
    g.setFont(readoutFont(ratioText.length() < 5 ? 24.0f : 19.0f));
    g.setColour(slotPressed(1) ? accent : juce::Colours::white.withAlpha(a));
    g.drawText(ratioText, juce::Rectangle<float>{300.0f, 24.0f}.withCentre(layout::ratioField.getCentre()),
               juce::Justification::centred, false);

    paintEnvelope(g, a);

    // Font and colour are set anew, because paintEnvelope leaves its own colour behind.
    g.setFont(skin::font(10.2f, false));
    g.setColour(valueColour(2));
    g.drawText(params[2].text, juce::Rectangle<float>{506.0f, 106.0f, 300.0f, 24.0f},
               juce::Justification::centred, false);
    g.setColour(valueColour(3));
    g.drawText(params[3].text, juce::Rectangle<float>{604.0f, 106.0f, 300.0f, 24.0f},
               juce::Justification::centred, false);

    g.setColour(juce::Colour(0xff26262bu));
    g.fillRect(juce::Rectangle<float>{803.7f, 68.0f, 0.6f, 52.0f});

    valueWithUnit(g, params[5].text, {812.0f, 80.0f, 80.0f, 22.0f}, 16.0f, valueColour(5),
                  juce::Justification::centred);

    g.setFont(readoutFont(16.0f));
    g.setColour(valueColour(6));
    g.drawText(params[6].text, juce::Rectangle<float>{794.0f, 79.0f, 300.0f, 24.0f},
               juce::Justification::centred, false);
}

// The compression envelope: an attack curve down to the depth the ratio gives, a hold, and a release
// that a slow release setting leaves less complete within the picture.
void CompPanel::paintEnvelope(juce::Graphics& g, float alpha) const
{
    // A ratio of 4 gives 48 * 0.75 = 36 units. Ratios of 1 or less give a flat line, and the lower
    // limit also prevents division by zero. Since y grows downward, the depth is drawn as height
    // above the base.
    const float depth = envelopeMaxDepth * (1.0f - 1.0f / std::max(ratio, 1.0f));
    // For values from 0 to 1 the attack ends between 628 and 688 and the hold adds up to 40, so
    // the release keeps at least 66 units before the right edge.
    const float attackEnd = 628.0f + 60.0f * params[2].value;
    const float holdEnd = attackEnd + 40.0f * params[10].value;
    juce::Path envelope;
    envelope.startNewSubPath(envelopeLeft, envelopeBase);
    constexpr int attackPoints = 20;
    for (int i = 0; i <= attackPoints; ++i)
    {
        const float t = (float)i / (float)attackPoints;
        envelope.lineTo(envelopeLeft + (attackEnd - envelopeLeft) * t,
                        envelopeBase - depth * (1.0f - std::exp(-4.0f * t)) / 0.9816844f);
    }
    envelope.lineTo(holdEnd, envelopeBase - depth);
    constexpr int releasePoints = 60;
    // A value of 0 gives k = 9, which has all but settled at the right edge; 1 gives k = 1.2, with
    // exp(-1.2), about 30% of the depth, still left there.
    const float k = 9.0f - 7.8f * params[3].value;
    for (int j = 1; j <= releasePoints; ++j)
    {
        const float t = (float)j / (float)releasePoints;
        envelope.lineTo(holdEnd + (envelopeRight - holdEnd) * t, envelopeBase - depth * std::exp(-k * t));
    }

    // The fill uses a closed copy, so the stroke below follows the open curve and draws no line
    // along the base.
    auto area = envelope;
    area.lineTo(envelopeRight, envelopeBase);
    area.closeSubPath();
    const auto solid = accentSolid(true);
    // The gradient starts at y = 58, the base of 106 less the greatest depth of 48, so a shallow
    // curve shows just its fainter lower part.
    g.setGradientFill({solid.withAlpha(0.42f * alpha), 0.0f, 58.0f, solid.withAlpha(0.05f * alpha), 0.0f,
                       envelopeBase, false});
    g.fillPath(area);
    g.setColour(accentLine(true).withMultipliedAlpha(alpha));
    g.strokePath(envelope,
                 juce::PathStrokeType(1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace mirl
