#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The recurring pieces of the hardware look: palette, lettering and stateless drawing functions. All
// positions and sizes are in design units; the caller has installed the design-to-pixel transform.
namespace mirl::skin
{
namespace colours
{
inline const juce::Colour orange{0xffff9a2eu};
inline const juce::Colour orangeDull{0xff997b5au};
inline const juce::Colour violetLine{0xffc8a0ffu};
inline const juce::Colour violetSolid{0xffa274ffu};
inline const juce::Colour violetDull{0xff8a72c4u};
inline const juce::Colour screenDim{0xff4b4b50u};
inline const juce::Colour screenMid{0xff7d7d82u};
inline const juce::Colour labelDark{0xff3c3c3cu};
inline const juce::Colour labelMid{0xff5a5a5au};
} // namespace colours

// The panel's lettering: "Helvetica Neue" where the platform has it, else the face the plug-in carries.
[[nodiscard]] juce::Font font(float height, bool bold);

// Angles are degrees, 0 at 12 o'clock, growing clockwise.
inline constexpr float radiansPerDegree = 0.017453292f;

[[nodiscard]] juce::Point<float> pointAtAngle(juce::Point<float> centre, float distance, float angleDegrees);

inline constexpr float grillePitch = 7.16f;
[[nodiscard]] juce::Point<float> grilleHoleCentre(float x, float y, int column, int row);

inline constexpr float screenCornerRadius = 11.0f;
inline constexpr int screenCornerPoints = 31;
// The points of one screen corner, every 3 degrees from startDegrees (screen coordinates, y down).
[[nodiscard]] std::array<juce::Point<float>, screenCornerPoints> screenCorner(juce::Point<float> centre,
                                                                              float startDegrees);

[[nodiscard]] float dotAngle(int index, int count, float halfSweepDegrees);
[[nodiscard]] bool dotIsLit(int index, int count, float value, float halfSweepDegrees);

struct Shadow
{
    int radius = 0;
    juce::Point<int> offset;
};
[[nodiscard]] std::array<Shadow, 2> buttonShadows(float radius);
[[nodiscard]] std::array<Shadow, 2> bigKnobShadows(float radius);

[[nodiscard]] float darkButtonFaceRadius(float radius);
[[nodiscard]] juce::Rectangle<float> slideCapBounds(juce::Point<float> centre);
[[nodiscard]] juce::Rectangle<float> litButtonFace(juce::Rectangle<float> face, bool pressed);

void drawBodyOnly(juce::Graphics& g, juce::Rectangle<float> body, float cornerRadius);
void screw(juce::Graphics& g, juce::Point<float> centre);
void drawGrille(juce::Graphics& g, float x, float y, int columns, int rows);
[[nodiscard]] juce::Path screenShape(juce::Rectangle<float> bounds);
void drawScreen(juce::Graphics& g, const juce::Path& shape, juce::Rectangle<float> bounds);
void drawDome(juce::Graphics& g, juce::Point<float> centre, float radius);
void drawBigKnobBody(juce::Graphics& g, juce::Point<float> centre, float radius);
void drawEmbossed(juce::Graphics& g, const juce::String& text, float centreX, float centreY, float height);
void buttonShadow(juce::Graphics& g, juce::Point<float> centre, float radius);
void drawMetalSlot(juce::Graphics& g, float x1, float x2, float y);
void darkButton(juce::Graphics& g, juce::Point<float> centre, float radius, bool pressed);
void drawSlotNumber(juce::Graphics& g, const juce::String& text, float centreX, float centreY, bool selected);
void drawSlideCap(juce::Graphics& g, juce::Point<float> centre, bool pressed);
void drawDotRing(juce::Graphics& g, juce::Point<float> centre, float ringRadius, int count, float value,
                 float halfSweepDegrees, float dotRadius);
void pointerLine(juce::Graphics& g, juce::Point<float> centre, float innerRadius, float outerRadius,
                 float angleDegrees, float width, juce::Colour colour);
void drawLitButton(juce::Graphics& g, juce::Rectangle<float> face, const juce::String& label, bool lit,
                   bool pressed, float accent);
} // namespace mirl::skin
