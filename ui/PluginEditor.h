#pragma once

#include "CompPanel.h"
#include "JuceCompat.h"
#include "ModeCurves.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

// The plug-in's window: the front panel filling it, bound to the parameters and fed from the telemetry,
// kept at the panel's aspect for the drawer state.
class MirlEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit MirlEditor(MirlProcessor& p);
    ~MirlEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Fixes the aspect and size limits for the drawer state and fits the height to the width.
    void applyWindowShape();
    // True when the window, or the parent that holds it, is too short to show the open drawer, or shows the
    // panel only below its least width.
    [[nodiscard]] bool drawerIsCutOff() const;
    // The window size nearest to `size` within the aspect and limits, as the plug-in format's size
    // negotiation answers a host that asks.
    [[nodiscard]] juce::Point<int> nearestWindowSize(juce::Point<int> size) const;
    // Where the panel lies: the whole window at a size it accepts, else centred in it at the panel's
    // aspect, the rest of the window in the body colour.
    [[nodiscard]] juce::Rectangle<int> panelArea() const;

    // One display refresh at `timestampSeconds`; feeds the panel at most once per 14.5 ms.
    void onVBlank(double timestampSeconds);
    // Moves the telemetry into the panel; `seconds` is the time since the previous feed (0..0.1).
    void feedPanel(float seconds);

    // The millisecond clock the refresh logic reads; tests and offline snapshots drive their own.
    std::function<double()> millisecondClock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    [[nodiscard]] mirl::CompPanel& getPanel() noexcept { return panel; }
    [[nodiscard]] const mirl::CompPanel& getPanel() const noexcept { return panel; }

private:
    using Attachment = std::unique_ptr<juce::ParameterAttachment>;

    [[nodiscard]] Attachment attach(const char* id, std::function<void(float)> callback);
    // The panel's user actions become host gestures on the attachments.
    void connectPanelCallbacks();
    [[nodiscard]] float realValue(int slot) const;
    // The nearest integer to the "mode" value, and that as one of the five modes.
    [[nodiscard]] int modeAsSet() const;
    [[nodiscard]] mirl::Mode currentMode() const;
    void refreshParamText(int slot);
    void updateCurve();
    void updateEffectiveThreshold();
    void updateDuck();
    [[nodiscard]] double windowAspect() const;
    [[nodiscard]] bool acceptsSize(juce::Point<int> size) const;
    // A host that sets a size the window does not accept is answered, once, with the nearest one.
    void answerImposedSize();
    // The host kept its own size after the answer: the window takes it, with the panel letterboxed.
    void keepHostSize();
    void feedKeyHistory(float seconds);
    void takeTelemetry();
    [[nodiscard]] float secondsSinceLastFeed(double nowMs) const;

    // Not named `processor`: that name is the framework editor's own member, which it keeps.
    MirlProcessor& mirlProcessor;
    mirl::CompPanel panel;
    std::array<juce::RangedAudioParameter*, mirl::layout::numSlots> slotParams{};
    juce::RangedAudioParameter* modeParam = nullptr;
    std::array<Attachment, mirl::layout::numSlots> slotAttachments;
    Attachment modeAttachment, autoAttachment, autoReleaseAttachment, rmsAttachment, extKeyAttachment,
        oversamplingAttachment, bypassAttachment, duckAttachment, duckRateAttachment, duckShapeAttachment;
    bool extKeyOn = false;
    bool extKeyAvailable = false;
    bool autoReleaseOn = false;
    bool duckOn = false;
    int duckRate = 1;
    int duckShape = 0;
    float lastKnee = 6.0f;
    std::array<float, MirlProcessor::Telemetry::numMeters> meterValues{-100.0f, -100.0f, 0.0f,    -100.0f,
                                                                       -100.0f, -100.0f, -100.0f, -100.0f};
    float duckPhaseCopy = 0.0f;
    bool duckSyncedCopy = false;
    std::uint32_t lastBlockCount = 0;
    float staleSeconds = 0.0f;
    double lastVBlankTime = 0.0;
    double lastFeedVBlankTime = 0.0;
    double lastVBlankMs = 0.0;
    double lastFeedMs = 0.0;
    bool vblankFast = false;
    float feedSeconds = 0.0f;
    double keyFeedPhase = 0.0;
    int keyUnderruns = 0;
    int slowFeedSkip = 0;
    int resizeSettleTicks = 0;
    juce::Point<int> answeredSize;
    bool answerPending = false;
    int answerSettleTicks = 0;
    std::optional<mirl::compat::VBlank> vblank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MirlEditor)
};
