#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Arbitrary bytes as a saved state: the restore must never crash or hang, the processor must then
// produce finite audio with every parameter in its range, save every value, and a blob it cannot use
// must change nothing at all.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "state fuzzer: %s\n", what);
    std::abort();
}

juce::MemoryBlock saved(MirlProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob;
}

// Whether the bytes are a state at all: the framework's binary XML, whole, with the root element a save
// writes. Anything else is what a host hands over from a damaged project.
bool isUsableState(const std::uint8_t* data, size_t size)
{
    if (size < 8 || size > (size_t)std::numeric_limits<int>::max())
        return false;
    if (juce::ByteOrder::littleEndianInt(data + 4) > size - 8)
        return false;
    const auto xml = juce::AudioProcessor::getXmlFromBinary(data, (int)size);
    return xml != nullptr && xml->hasTagName("STATE");
}

void checkParameters(MirlProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            fail("a parameter that is not ranged");
        const float normalised = ranged->getValue();
        const float value = *processor.valueTreeState.getRawParameterValue(ranged->getParameterID());
        const auto& range = ranged->getNormalisableRange();
        if (!(normalised >= 0.0f && normalised <= 1.0f))
            fail("a normalised parameter value outside 0..1");
        if (!(value >= range.start && value <= range.end))
            fail("a parameter value outside its range");
    }
}

void checkSavedValues(MirlProcessor& processor)
{
    const auto blob = saved(processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize());
    if (xml == nullptr)
        fail("a save that does not read back");
    for (auto* parameter : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        const auto* element = xml->getChildByAttribute("id", ranged->getParameterID());
        if (element == nullptr || !element->hasAttribute("value") ||
            !std::isfinite(element->getDoubleAttribute("value")))
            fail(("a save without a finite value for " + ranged->getParameterID()).toRawUTF8());
    }
}

void processOneBlock(MirlProcessor& processor)
{
    juce::AudioBuffer<float> buffer(processor.getTotalNumInputChannels(), blockSize);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(ch, i, 0.5f * (float)std::sin(0.05 * (i + 7 * ch)));
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    for (int ch = 0; ch < processor.getTotalNumOutputChannels(); ++ch)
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
    // The processor's timers post to the message manager; it lives for the whole run.
    juce::MessageManager::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (size_t)std::numeric_limits<int>::max())
        return -1;
    MirlProcessor processor;
    processor.prepareToPlay(sampleRate, blockSize);
    const auto before = saved(processor);

    processor.setStateInformation(data, (int)size);
    processOneBlock(processor);
    checkParameters(processor);
    checkSavedValues(processor);
    if (!isUsableState(data, size) && saved(processor) != before)
        fail("an unusable state changed what the processor saves");
    return 0;
}
