#pragma once

#include "CompPanel.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's window: the front panel filling it, kept at the panel's aspect for the drawer state.
class MirlEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit MirlEditor(MirlProcessor& p);
    ~MirlEditor() override;

    void resized() override;
    void timerCallback() override;

    // Fixes the aspect and size limits for the drawer state and fits the height to the width.
    void applyWindowShape();
    // True when the window, or the parent that holds it, is too short to show the open drawer.
    [[nodiscard]] bool drawerIsCutOff() const;

    [[nodiscard]] mirl::CompPanel& getPanel() noexcept { return panel; }

private:
    MirlProcessor& processor;
    mirl::CompPanel panel;
    int resizeSettleTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MirlEditor)
};
