#include "hosting/HostedPlugin.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Arbitrary bytes as the plug-in's part of a host's saved project, restored into the built VST3 bundle
// through JUCE's VST3 host as a DAW restores a project: they reach the plug-in's VST3 wrapper (its private
// data section and what that holds), then the processor's restore and the XML parser. No input may crash
// or hang the plug-in, nor leave it with a parameter outside its range, a state it cannot save whole or
// audio that is not finite.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "VST3 state fuzzer: %s\n", what);
    std::abort();
}

struct Hosted
{
    mirl::host::HostedPlugin hosted;
    juce::MemoryBlock defaults; // the host's blob of a fresh instance, restored before every input
};

Hosted& hosted()
{
    static Hosted h = []
    {
        Hosted loaded;
        juce::String error;
        loaded.hosted = mirl::host::loadBundle(mirl::host::defaultBundle(), sampleRate, blockSize, error);
        if (loaded.hosted.instance == nullptr)
            fail(error.toRawUTF8());
        loaded.hosted.instance->prepareToPlay(sampleRate, blockSize);
        loaded.hosted.instance->getStateInformation(loaded.defaults);
        return loaded;
    }();
    return h;
}

juce::MemoryBlock hostStateWith(const std::uint8_t* data, size_t size)
{
    juce::XmlElement wrapper("VST3PluginState");
    wrapper.createNewChildElement("IComponent")
        ->addTextElement(juce::MemoryBlock(data, size).toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(wrapper, blob);
    return blob;
}

void checkParameters(juce::AudioPluginInstance& plugin)
{
    for (const auto* parameter : plugin.getParameters())
        if (const float value = parameter->getValue(); !(value >= 0.0f && value <= 1.0f))
            fail(("a normalised value outside 0..1 for " + parameter->getName(64)).toRawUTF8());
}

void processOneBlock(juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer(
        juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), blockSize);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(ch, i, 0.5f * (float)std::sin(0.05 * (i + 7 * ch)));
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
    for (int ch = 0; ch < plugin.getTotalNumOutputChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
            if (!std::isfinite(buffer.getSample(ch, i)))
                fail("non-finite output");
}
} // namespace

// The entry points libFuzzer calls.
extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // JUCE's VST3 host and the plug-in post to the message manager; this thread is its thread.
    juce::MessageManager::getInstance();
    hosted();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    auto& h = hosted();
    auto& plugin = *h.hosted.instance;
    plugin.setStateInformation(h.defaults.getData(), (int)h.defaults.getSize());

    const auto blob = hostStateWith(data, size);
    plugin.setStateInformation(blob.getData(), (int)blob.getSize());
    checkParameters(plugin);
    const auto saved = mirl::host::pluginStateXml(plugin);
    if (saved == nullptr || !saved->hasTagName("STATE"))
        fail("a restore after which the plug-in saves no whole state");
    processOneBlock(plugin);
    return 0;
}
