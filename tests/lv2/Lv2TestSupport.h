#pragma once

#include "HostedMirl.h"
#include "Lv2Host.h"
#include "hosting/RenderJob.h"

#include <gtest/gtest.h>

#include <map>

namespace mirl::test
{
using ParamValues = std::map<std::string, double>;

// The parameter values a state document holds, in their own units.
inline ParamValues valuesOf(const juce::XmlElement* state)
{
    ParamValues values;
    if (state != nullptr)
        for (const auto* param : state->getChildWithTagNameIterator("PARAM"))
            values[param->getStringAttribute("id").toStdString()] = param->getDoubleAttribute("value");
    return values;
}

inline ParamValues valuesOf(const juce::MemoryBlock& pluginBlob)
{
    return valuesOf(
        juce::AudioProcessor::getXmlFromBinary(pluginBlob.getData(), (int)pluginBlob.getSize()).get());
}

// The built LV2 bundle beside the built VST3, loaded through lilv, and the VST3 through JUCE's VST3 host.
class Lv2MirlTest : public HostedMirlTest
{
protected:
    static lv2::World& world()
    {
        static lv2::World w{juce::File(MIRL_TEST_LV2_BUNDLE)};
        return w;
    }

    // The VST3 set up by typed texts, as mirl-host's --set does.
    void configureVst3(const std::vector<host::Setting>& settings)
    {
        juce::String error;
        ASSERT_TRUE(host::applySettings(plugin(), settings, error)) << error;
    }

    // The VST3's own state blob (the document inside the host's VST3 state), as the LV2 side stores it.
    juce::MemoryBlock vst3PluginBlob()
    {
        juce::MemoryBlock blob;
        const auto xml = host::pluginStateXml(plugin());
        EXPECT_NE(xml, nullptr);
        if (xml != nullptr)
            juce::AudioProcessor::copyXmlToBinary(*xml, blob);
        return blob;
    }

    ParamValues vst3Values() { return valuesOf(host::pluginStateXml(plugin()).get()); }
};
} // namespace mirl::test
