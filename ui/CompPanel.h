#pragma once

#include "ModeCurves.h"
#include "PanelLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace mirl
{
// The whole front panel: a complete copy of everything it shows, its geometry, and its painting by layer.
// The editor fills it through the setters; the panel reports user actions through the callbacks.
class CompPanel : public juce::Component, public juce::Timer
{
public:
    struct Param
    {
        float value = 0.0f; // normalised 0..1
        juce::String text;
    };

    struct LevelLine
    {
        float level = -100.0f; // dB, falling meter level
        float peak = -100.0f;  // dB, held peak
        int holdTicks = 0;
    };

    enum class Zone
    {
        none,
        valueSlot,
        ratioKey,
        autoReleaseButton,
        autoGainButton,
        bypassButton,
        modePrev,
        modeNext,
        modeName,
        setupChip,
        setupSwitch,
        statusWord,
        sidechainButton,
        pageChip,
        drawerStatus,
        extSwitch,
        rateSegment,
        shapeButton,
        duckPicture
    };

    struct Hit
    {
        Zone zone = Zone::none;
        int index = -1;
        [[nodiscard]] bool operator==(const Hit& other) const
        {
            return zone == other.zone && index == other.index;
        }
        [[nodiscard]] bool operator!=(const Hit& other) const { return !(*this == other); }
    };

    // A small label at the top of the display naming an active setting that is otherwise hidden.
    struct StatusWord
    {
        const char* text = "";
        int target = 0; // 0 = setup page, 1 = sidechain page, 2 = duck page
        bool dull = false;
        juce::Rectangle<float> hitBox;
        float rightEdge = 0.0f;
    };

    static constexpr int maxStatusWords = 5;
    struct StatusWords
    {
        std::array<StatusWord, maxStatusWords> words;
        int count = 0;
    };

    // A caption printed on the metal, with the slot whose text stands beside it; `sample` fixes the width
    // reserved for that text, so the caption does not move when the value changes.
    struct CaptionPair
    {
        const char* caption;
        int slot;
        float centreX;
        const char* sample;
    };
    static const std::array<CaptionPair, 5> captionPairs;
    [[nodiscard]] static float captionRight(const CaptionPair& pair);

    CompPanel();
    ~CompPanel() override;

    void setParam(int slot, float value, const juce::String& text);
    void setCurve(float threshold, float ratio, float knee);
    void setMode(mirl::Mode mode, const juce::String& name, bool clean);
    void setAutoMakeup(bool on);
    void setAutoRelease(bool on);
    void setPower(bool on);
    void setRms(bool on);
    void setHighQuality(bool on);
    void setExternalKey(bool on, bool available);
    void setDuck(bool on, int rate, int shape);
    // The drawer state from outside (host, restored state): never calls back.
    void setDrawer(bool open, int page);
    // The user's drawer change: calls `onDrawerChange` when anything changed.
    void openDrawer(bool open, int page);
    void setEffectiveThreshold(float dB);

    // Telemetry from the editor. `in` and `out` are two levels each (left, right) in dB; `seconds` is the
    // time since the previous push.
    void pushMeters(const float* in, const float* out, float grDb, float seconds);
    // One key level and the audio time it covers (10 ms from the editor).
    void pushKeyLevel(float levelDb, float seconds);
    // `live`: the position comes from a running ducker that follows the host transport.
    void pushDuckPosition(float phase, bool live);
    // The drawer picture and the key readout wait for the timer's throttled repaint.
    void markStale(bool picture, bool readout);

    [[nodiscard]] float scale() const { return (float)getWidth() / layout::designWidth; }
    [[nodiscard]] juce::Point<float> toDesign(juce::Point<float> p) const;
    void repaintDesign(juce::Rectangle<float> r);
    void repaintAll();

    [[nodiscard]] float accentBlend() const;
    [[nodiscard]] juce::Colour accentLine(bool byMix) const;
    [[nodiscard]] juce::Colour accentSolid(bool byMix) const;
    [[nodiscard]] juce::Colour accentDull() const;
    [[nodiscard]] float duckDepthValue() const { return params[12].value; }
    // The duck length as a fraction 0.2..1.0 of the cycle.
    [[nodiscard]] float duckLengthValue() const
    {
        return params[13].value * layout::duckLengthTravel + layout::duckLengthShortest;
    }
    // The fraction of the duck cycle by which the duck starts early.
    [[nodiscard]] double duckGuard() const;
    [[nodiscard]] StatusWords statusWords() const;
    [[nodiscard]] juce::String drawerStatusText(bool& dull) const;

    // The control under a design point; {none, -1} where there is none.
    [[nodiscard]] Hit zoneAt(juce::Point<float> design) const;
    void updateCursor(juce::Point<float> design);
    void setHover(Hit hit);
    // A value change by the user: clamped, and reported only when it changes the slot.
    void userSet(int slot, float value);

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // The parts of the dynamic layer a paint draws: those its clip region touches, rectangle by rectangle,
    // so that areas repainted together in one frame cost no more than each alone.
    struct Layers
    {
        bool meter = false;
        bool body = false;
        bool drawerColumn = false;
        bool keyReadout = false;
        bool picture = false;
    };

    // How often each part has been painted, and the static layer rendered, since the panel was made.
    struct PaintCounts
    {
        int paints = 0;
        int staticRenders = 0;
        int meter = 0;
        int body = 0;
        int drawerColumn = 0;
        int keyReadout = 0;
        int picture = 0;
    };

    void paint(juce::Graphics& g) override;
    // The unchanging body, in unshifted units: the context maps (0, 0, designWidth, height) onto the image.
    void paintStatic(juce::Graphics& g);
    // The parts of the dynamic layer the clip region of `g`, in design units, touches.
    [[nodiscard]] Layers layersInClip(juce::Graphics& g) const;
    // The chosen parts of everything that moves, over the static layer; the context maps design units to
    // pixels.
    void paintDynamic(juce::Graphics& g, const Layers& layers) const;
    // The gain-reduction needle, its readout and the level bars, in design units.
    void paintMeter(juce::Graphics& g) const;
    // The display's main page: ratio readout, envelope picture, attack, release, makeup and mix.
    void paintMainPage(juce::Graphics& g) const;
    // The dynamic layer's display and drawer parts, in design units.
    void paintStatusWords(juce::Graphics& g) const;
    void paintSetupPage(juce::Graphics& g) const;
    void paintDrawer(juce::Graphics& g, const Layers& layers) const;
    void paintSidechainPicture(juce::Graphics& g, float alpha) const;
    void paintDuckPicture(juce::Graphics& g, float alpha) const;
    void resized() override;
    void timerCallback() override;

    std::function<void(int slot)> onBeginGesture;
    std::function<void(int slot)> onEndGesture;
    std::function<void(int slot)> onResetParam;
    std::function<void(int slot, float value)> onParamChange;
    std::function<void(float ratio)> onRatioKey;
    std::function<void(bool soft)> onKneeToggle;
    std::function<void(bool on)> onAutoMakeup;
    std::function<void(bool on)> onRms;
    std::function<void(bool on)> onPower;
    std::function<void(bool on)> onAutoRelease;
    std::function<void(bool on)> onExternalKey;
    std::function<void(int delta)> onModeStep;
    std::function<void(bool on)> onHighQuality;
    std::function<void(bool on)> onDuck;
    std::function<void(int index)> onDuckRate;
    std::function<void(int index)> onDuckShape;
    std::function<void(bool open, int page)> onDrawerChange;

    // What the panel shows. Painting and hit-testing read it; from outside only the setters change it.
    std::array<Param, layout::numSlots> params;
    float ratio = 4.0f;
    bool kneeOn = true;
    bool autoMakeup = false;
    bool rms = false;
    bool power = true;
    bool autoRelease = true;
    bool extKeyOn = false;
    bool extKeyAvailable = false;
    bool modeIsClean = false;
    bool highQuality = true;
    bool setupOpen = false;
    int focusSlot = -1;
    juce::String modeName{"BUS"};
    std::array<LevelLine, 2> inLines;
    std::array<LevelLine, 2> outLines;
    float grFast = 0.0f;
    float grPeak = 0.0f;
    float grSlow = 0.0f;
    float inReadout = -100.0f, outReadout = -100.0f;
    float inReadoutAge = 0.0f, outReadoutAge = 0.0f;
    bool drawerOpen = false;
    bool duckOn = false;
    bool duckLive = false;
    int drawerPage = 0;
    int duckRate = 1;
    int duckShape = 0;
    float duckPosition = 0.0f;
    static constexpr int keyTraceSize = 800;
    // Key levels at or below this draw no trace.
    static constexpr float keyTraceFloorDb = -60.0f;
    std::array<float, keyTraceSize> keyTrace;
    int keyTraceWrite = 0;
    double keyTracePhase = 0.0;
    float keyTracePeak = -100.0f;
    float keyReadoutDb = -100.0f;
    float effectiveThreshold = -18.0f;
    float keyReadoutAge = 0.0f;
    bool pictureStale = false, readoutStale = false;
    int staleTicks = 0;
    float accentFade = 0.0f; // 0 = orange accent, 1 = violet accent
    Hit pressHit;
    Hit hoverHit;
    std::array<float, 2> dragValues{};
    float dragLastDiff = 0.0f;
    float wheelAccum = 0.0f;
    juce::Point<float> dragLastOffset;
    static constexpr int focusExpired = 45;
    int focusAge = focusExpired;
    bool dragActive = false;
    // Timer ticks after the last resize until the full repaint that renders the static layer afresh.
    static constexpr int resizeRepaintTicks = 5;
    int resizeTicks = 0;
    juce::uint32 lastWheelStepMs = 0;
    juce::Image staticLayer;
    PaintCounts paintCounts;

protected:
    // Every repaint the panel asks for passes here, in component pixels.
    virtual void requestRepaint(juce::Rectangle<int> area);
    // The clock that paces notched-wheel mode steps, in milliseconds.
    [[nodiscard]] virtual juce::uint32 millisecondCounter() const;

private:
    [[nodiscard]] bool staticLayerNeedsRender(int width, int height) const;
    void countPaint(const Layers& layers);
    void settleStale(juce::Graphics& g, bool& stale, juce::Rectangle<float> designArea);
    [[nodiscard]] juce::Colour accentToward(juce::Colour violet, bool byMix) const;
    // True when a point of `keyTrace` is above the floor, so that the picture draws a trace.
    [[nodiscard]] bool keyTraceAudible() const;
    void tickResize();
    void tickAccent();
    void tickStale();
    void tickPeaks();
    void tickFocus();
    // The body controls of the dynamic layer: mode strip, knobs, ratio slider, value texts and buttons.
    void paintBody(juce::Graphics& g) const;
    void paintKnobs(juce::Graphics& g) const;
    void paintButtons(juce::Graphics& g) const;
    void paintSetupChip(juce::Graphics& g) const;
    void paintRatioSlider(juce::Graphics& g) const;
    void paintLevelRow(juce::Graphics& g, const char* label, const std::array<LevelLine, 2>& lines,
                       float readout, float y, float alpha) const;
    void paintEnvelope(juce::Graphics& g, float alpha) const;
    [[nodiscard]] bool slotPressed(int slot) const;

    static constexpr int lastFaceSlot = 6;
    static constexpr int duckDepthSlot = 12;
    static constexpr int duckLengthSlot = 13;
    [[nodiscard]] Hit displayZoneAt(juce::Point<float> p) const;
    [[nodiscard]] Hit drawerZoneAt(juce::Point<float> p) const;
    void touchFocus(int slot);
    void dragValue(const juce::MouseEvent& e, float fine);
    void slideRatioKeys(const juce::MouseEvent& e);
    void dragDuckPicture(const juce::MouseEvent& e, float fine);
    void release(Hit press, const juce::MouseEvent& e);
    void selectRateSegment(int segment);
    void wheelModeStep(const juce::MouseWheelDetails& wheel);
    void paintPageChips(juce::Graphics& g) const;
    void paintDrawerStatus(juce::Graphics& g) const;
    void paintDuckColumn(juce::Graphics& g) const;
    void paintRateSwitch(juce::Graphics& g, float alpha) const;
    void paintSidechainColumn(juce::Graphics& g) const;
    void paintKeyReadout(juce::Graphics& g, float alpha, float accentAlpha) const;

    // What the panel has asked to repaint since its last paint, in component pixels.
    juce::RectangleList<int> requestedSincePaint;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CompPanel)
};

// The lettering of the drawer's status line, which hit-testing measures as painting draws it.
[[nodiscard]] juce::Font drawerStatusFont();

// One cycle of the duck gain across r: y runs from r's top (no ducking) down to depth × height (full
// ducking), reached at phase `guard`, the fraction of the cycle by which the duck starts early.
[[nodiscard]] juce::Path duckPath(int shape, juce::Rectangle<float> r, float depth, float length,
                                  double guard);

// A two-way switch on the dark glass: a track, a thumb on the selected half and both labels.
void segmented(juce::Graphics& g, juce::Rectangle<float> r, const juce::String& left,
               const juce::String& right, bool rightSelected, juce::Colour thumb, float alpha);

// A number with a smaller unit after it: `text` is split at its first space ("+0.0 dB" → "+0.0", "dB").
void valueWithUnit(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float size,
                   juce::Colour colour, juce::Justification justification);

// The needle's panel angle in degrees for a gain reduction in dB: +46 at 0 dB, -46 at 20 dB and beyond.
[[nodiscard]] float needleAngleDegrees(float reductionDb);
// Length in design units of a level bar for a level in dB: empty at -60, full at +6.
[[nodiscard]] float levelBarLength(float levelDb);
// The x of the ratio slide cap for a ratio n:1, logarithmic between the six stops.
[[nodiscard]] float slideCapX(float ratio);
// Design units around the meter screen within which a repaint is for the meter alone, for a panel
// `widthPixels` wide: covers the pixel rounding of repaint requests.
[[nodiscard]] float meterOnlyMargin(float widthPixels);
} // namespace mirl
