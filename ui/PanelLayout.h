#pragma once

#include "ParameterTable.h"
#include "TempoDucker.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

// The panel's geometry in design units: the panel is 1072 units wide whatever its pixel size, and a design
// point (x, y) lies at component pixel ((x + 20)·s, (y − 14)·s) with s = width / 1072.
namespace mirl::layout
{
inline constexpr float designWidth = 1072.0f;
inline constexpr float designOffsetX = 20.0f;
inline constexpr float designOffsetY = -14.0f;
inline constexpr float bodyHeight = 272.0f;
inline constexpr float trayHeight = 180.0f;

// In unshifted units (design point (x − 20, y + 14)): only the static layer draws them.
inline const juce::Rectangle<float> bodyRect{0.0f, 0.0f, designWidth, bodyHeight};
inline const juce::Rectangle<float> trayRect{0.0f, bodyHeight, designWidth, trayHeight};

inline const juce::Rectangle<float> meterScreen{52.0f, 38.0f, 236.0f, 224.0f};
inline const juce::Rectangle<float> modeStrip{312.0f, 38.0f, 156.0f, 22.0f};
// Each of the mode strip's arrows owns this much of one end, and is drawn in its middle.
inline constexpr float modeArrowWidth = 30.0f;
inline const juce::Rectangle<float> display{492.0f, 38.0f, 488.0f, 94.0f};
inline const juce::Rectangle<float> ratioField{500.0f, 66.0f, 92.0f, 44.0f};
inline const juce::Rectangle<float> setupChip{915.0f, 43.0f, 57.0f, 18.0f};
inline const juce::Rectangle<float> ratioHousing{492.0f, 166.0f, 108.0f, 36.0f};
inline const juce::Rectangle<float> autoReleaseBezel{727.0f, 238.0f, 54.0f, 24.0f};
inline const juce::Rectangle<float> autoGainBezel{825.0f, 238.0f, 54.0f, 24.0f};
inline const juce::Rectangle<float> sidechainBezel{348.0f, 238.0f, 84.0f, 24.0f};
inline const juce::Rectangle<float> bypassBezel{911.0f, 238.0f, 66.0f, 24.0f};
inline const juce::Rectangle<float> drawerGlass{52.0f, 300.0f, 928.0f, 152.0f};
inline const juce::Rectangle<float> drawerPicture{384.0f, 316.0f, 580.0f, 120.0f};
inline const juce::Rectangle<float> pictureDirty{378.0f, 310.0f, 592.0f, 132.0f};
inline const juce::Rectangle<float> picturePad{380.0f, 312.0f, 588.0f, 128.0f};
inline const juce::Rectangle<float> drawerColumn{60.0f, 308.0f, 300.0f, 136.0f};
inline const juce::Rectangle<float> keyReadout{62.0f, 380.0f, 200.0f, 52.0f};
inline const std::array<juce::Rectangle<float>, 2> pageChips{
    juce::Rectangle<float>{66.0f, 314.0f, 67.0f, 18.0f},
    juce::Rectangle<float>{138.0f, 314.0f, 46.0f, 18.0f}};
inline const juce::Rectangle<float> extSwitchRect{66.0f, 354.0f, 70.0f, 16.0f};
inline const juce::Rectangle<float> scHpfHit{236.0f, 340.0f, 78.0f, 32.0f};
inline const juce::Rectangle<float> duckRateRect{66.0f, 354.0f, 130.0f, 16.0f};
inline const juce::Rectangle<float> duckDepthHit{236.0f, 340.0f, 54.0f, 32.0f};
inline const juce::Rectangle<float> duckLengthHit{294.0f, 340.0f, 56.0f, 32.0f};

struct Knob
{
    int slot = 0;
    float centreX = 0.0f, centreY = 0.0f, radius = 0.0f;
};

// The big threshold knob first, then attack, release, makeup and mix.
inline constexpr std::array<Knob, 5> knobs{{{0, 390.0f, 144.0f, 54.0f},
                                            {2, 656.0f, 184.0f, 23.1f},
                                            {3, 754.0f, 184.0f, 23.1f},
                                            {5, 852.0f, 184.0f, 20.0f},
                                            {6, 944.0f, 184.0f, 20.0f}}};

// The ratios (n:1) of the six ratio keys, left to right.
inline constexpr std::array<float, 6> ratioKeyValues{2.0f, 4.0f, 10.0f, 20.0f, 50.0f, 100.0f};
// The keys' stops on the ratio slider: the first at x 504, each next one 16.8 units on. A fractional stop
// lies between two keys, where the slide cap shows a ratio between theirs.
inline constexpr float ratioStopFirst = 504.0f;
inline constexpr float ratioStopPitch = 16.8f;
constexpr float ratioStopX(float stop)
{
    return ratioStopFirst + ratioStopPitch * stop;
}

// The slots of the setup page's four value fields, left to right: lookahead, hold, range, colour.
inline constexpr std::array<int, 4> setupFieldParams{9, 10, 11, 8};
// The setup page's four columns stand 116 units apart from x 504; their value fields are 104 wide.
inline constexpr float setupColumnLeft = 504.0f;
inline constexpr float setupColumnPitch = 116.0f;
inline constexpr float setupFieldWidth = 104.0f;
constexpr float setupColumnX(size_t column)
{
    return setupColumnLeft + setupColumnPitch * (float)column;
}
// The setup page's two-way switches, detector, knee and quality, head the first three columns' lower row.
inline constexpr size_t setupSwitchCount = 3;
inline juce::Rectangle<float> setupSwitchTrack(size_t column)
{
    return {setupColumnX(column), 107.0f, 70.0f, 16.0f};
}
// The readout of the knob touched last, above the columns, and the row a repaint of it covers.
inline const juce::Rectangle<float> setupFocusReadout{setupColumnLeft, 46.0f, 220.0f, 12.0f};
inline const juce::Rectangle<float> setupFocusRow{setupColumnLeft, 40.0f, 240.0f, 20.0f};

// The duck page's shape buttons: wells 52 × 40, 58 units apart from x 66, one for each of the ducker's
// shapes in their parameter order.
inline constexpr int shapeButtonCount = duck::shapeCount;
inline constexpr float shapeWellPitch = 58.0f;
inline juce::Rectangle<float> shapeWell(int shape)
{
    return {66.0f + shapeWellPitch * (float)shape, 396.0f, 52.0f, 40.0f};
}

// The duck length a drawer picture shows: its handle travels this share of the picture from the shortest
// length, 20 % of the cycle, to the longest.
inline constexpr float duckLengthShortest = 0.2f;
inline constexpr float duckLengthTravel = 0.8f;

// The drawer's status line is right-aligned at x 350 on a line centred at y 323.
inline constexpr float drawerStatusRight = 350.0f;
inline constexpr float drawerStatusCentreY = 323.0f;

inline constexpr int numSlots = 14;

// The parameter behind each value slot, as the parameter table gives each its slot.
inline constexpr auto slotParameterIds = params::slotParameterIds<numSlots>();
static_assert(
    []
    {
        for (const char* id : slotParameterIds)
            if (id == nullptr)
                return false;
        return true;
    }(),
    "every value slot shows a parameter");
} // namespace mirl::layout
