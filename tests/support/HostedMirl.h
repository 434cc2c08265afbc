#pragma once

#include "HostedPlugin.h"

#include <gtest/gtest.h>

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

    host::HostedPlugin hosted;
    std::unique_ptr<host::ParameterIds> ids;
};
} // namespace mirl::test
