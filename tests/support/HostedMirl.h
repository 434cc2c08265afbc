#pragma once

#include "MeterTap.h"
#include "PanelReadout.h"
#include "hosting/HostedPlugin.h"

#include <gtest/gtest.h>

#include <functional>

namespace mirl::test
{
// The built Mirl bundle, loaded through JUCE's VST3 host for each test.
class HostedMirlTest : public testing::Test
{
protected:
    void SetUp() override { load(48000.0, 512); }

    void load(double sampleRate, int blockSize)
    {
        juce::String error;
        hosted = host::loadBundle(juce::File(MIRL_TEST_BUNDLE), sampleRate, blockSize, error);
        ASSERT_NE(hosted.instance, nullptr) << error;
        ids = std::make_unique<host::ParameterIds>(*hosted.instance);
    }

    juce::AudioPluginInstance& plugin() { return *hosted.instance; }

    juce::AudioProcessorParameter& param(const char* id)
    {
        auto* p = ids->find(id);
        if (p == nullptr)
            throw std::runtime_error(std::string("no parameter ") + id);
        return *p;
    }

    // Sets a parameter by typing its text, as a user does in a host's generic view.
    void setText(const char* id, const char* text)
    {
        auto& p = param(id);
        p.setValueNotifyingHost(p.getValueForText(text));
    }

    // Lets the message thread run, as between a host's UI events: timers tick, latency changes arrive.
    static void pumpMessages(int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    }

    // The latency as the host sees it, after giving the plug-in's change notice time to arrive.
    int hostLatency()
    {
        pumpMessages(30);
        return plugin().getLatencySamples();
    }

    // Runs audio through the plug-in in host blocks. The buffer holds the main channels and, after them,
    // the sidechain channels of the current layout; the main channels are processed in place.
    void process(juce::AudioBuffer<float>& audio, int blockSize)
    {
        juce::MidiBuffer midi;
        for (int pos = 0; pos < audio.getNumSamples(); pos += blockSize)
        {
            const int n = juce::jmin(blockSize, audio.getNumSamples() - pos);
            juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(), pos, n);
            plugin().processBlock(block, midi);
        }
    }

    // Full-scale white noise on every channel, the same for the same seed.
    static juce::AudioBuffer<float> noise(int numChannels, int numSamples, int seed)
    {
        juce::AudioBuffer<float> audio(numChannels, numSamples);
        juce::Random random(seed);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                audio.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
        return audio;
    }

    // Samples from `from` on, over all channels, where the output is not the input delayed by exactly
    // `delay`.
    static int samplesNotDelayedBy(const juce::AudioBuffer<float>& output,
                                   const juce::AudioBuffer<float>& input, int delay, int from)
    {
        int mismatches = 0;
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            for (int i = juce::jmax(from, delay); i < output.getNumSamples(); ++i)
                mismatches += output.getSample(ch, i) != input.getSample(ch, i - delay);
        return mismatches;
    }

    // Restores a state whose drawer is as given, the way a host reloads a project.
    void restoreDrawer(bool open, int page)
    {
        auto state = mirl::host::pluginStateXml(plugin());
        ASSERT_NE(state, nullptr);
        state->setAttribute("drawerOpen", open ? 1 : 0);
        state->setAttribute("drawerPage", page);
        juce::MemoryBlock pluginBlob;
        juce::AudioProcessor::copyXmlToBinary(*state, pluginBlob);

        juce::MemoryBlock hostBlob;
        plugin().getStateInformation(hostBlob);
        auto wrapper = juce::AudioProcessor::getXmlFromBinary(hostBlob.getData(), (int)hostBlob.getSize());
        ASSERT_NE(wrapper, nullptr);
        auto* component = wrapper->getChildByName("IComponent");
        ASSERT_NE(component, nullptr);
        component->deleteAllTextElements();
        component->addTextElement(pluginBlob.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary(*wrapper, hostBlob);
        plugin().setStateInformation(hostBlob.getData(), (int)hostBlob.getSize());
    }

    // What the open editor's panel shows, through the plug-in's own readout.
    PanelReadout readPanel()
    {
        PanelReadout readout;
        auto* tap = static_cast<IPanelReadout*>(host::queryProcessorInterface(plugin(), panelReadoutIid));
        if (tap == nullptr)
            throw std::runtime_error("the plug-in has no panel readout");
        tap->readPanel(&readout);
        tap->release();
        return readout;
    }

    // Runs the message loop until the panel shows what `shown` asks for, or `limitMs` has passed; the
    // last reading is left in `readout`.
    bool waitForPanel(const std::function<bool(const PanelReadout&)>& shown, PanelReadout& readout,
                      int limitMs = 5000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)limitMs;
        for (;;)
        {
            readout = readPanel();
            if (readout.editorOpen != 0 && shown(readout))
                return true;
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            pumpMessages(10);
        }
    }

    bool setLayout(const juce::AudioChannelSet& main, const juce::AudioChannelSet& sidechain)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(main);
        layout.inputBuses.add(sidechain);
        layout.outputBuses.add(main);
        return plugin().setBusesLayout(layout);
    }

    host::HostedPlugin hosted;
    std::unique_ptr<host::ParameterIds> ids;
};
} // namespace mirl::test
