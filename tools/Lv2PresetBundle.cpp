// Makes the LV2 preset bundle of the factory set, the way LV2 hosts keep presets: a manifest naming each
// preset for the plug-in, and one file per preset with its name, the plug-in's own state and the value of
// each parameter's control port. The state is taken byte for byte from the VST3 preset the build made of
// the same source, and stored as JUCE's LV2 client stores and restores it: base64 text, in JUCE's own
// alphabet, under the plug-in's StateString, beside the mark that the port values are the parameters'.
// Hosts that know only control ports take the port values.
//
//     mirl-lv2-presets BUNDLE PLUGIN_URI SOURCE VSTPRESET [SOURCE VSTPRESET]...

#include "hosting/Presets.h"
#include "hosting/StateFiles.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace
{
constexpr const char* privateSectionTag = "JUCEPrivateData";
constexpr size_t privateSectionWordBytes = sizeof(juce::uint64);
constexpr juce::uint32 juceXmlMagic = 0x21324356;
// The XML blob's magic and length words, and the terminating zero the length leaves out.
constexpr size_t juceXmlFrameBytes = 9;

struct PortValue
{
    juce::String symbol;
    float value = 0;
};

struct Preset
{
    juce::String name, fileName, uri, state;
    std::vector<PortValue> ports;
};

// JUCE's VST3 wrapper saves the processor's bytes followed by a section of its own (a zero word, its
// data, the data's length, then its tag), which it cuts off again before handing the rest to the
// processor: the rest is exactly what the processor wrote.
bool processorStateOf(const juce::MemoryBlock& component, juce::MemoryBlock& processor, juce::String& error)
{
    const auto* bytes = static_cast<const char*>(component.getData());
    const auto size = component.getSize();
    const auto tagBytes = std::strlen(privateSectionTag);
    const auto frameBytes = tagBytes + 2 * privateSectionWordBytes;
    if (size < frameBytes || std::memcmp(bytes + size - tagBytes, privateSectionTag, tagBytes) != 0)
    {
        error = "the component state does not end in JUCE's private section";
        return false;
    }
    const auto privateBytes =
        juce::ByteOrder::littleEndianInt64(bytes + size - tagBytes - privateSectionWordBytes);
    if (privateBytes > size - frameBytes)
    {
        error = "the component state's private section claims more than the state holds";
        return false;
    }
    processor.replaceAll(bytes, size - frameBytes - (size_t)privateBytes);

    // The processor writes one XML blob and nothing after it.
    const bool whole = processor.getSize() > juceXmlFrameBytes &&
                       juce::ByteOrder::littleEndianInt(processor.getData()) == juceXmlMagic &&
                       juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(processor.getData(), 4)) ==
                           processor.getSize() - juceXmlFrameBytes;
    if (!whole)
        error = "the processor's part of the component state is not one whole XML blob";
    return whole;
}

// A Turtle string's contents: its quote, backslash and line breaks escaped.
juce::String turtleString(const juce::String& text)
{
    return text.replace("\\", "\\\\")
        .replace("\"", "\\\"")
        .replace("\n", "\\n")
        .replace("\r", "\\r")
        .replace("\t", "\\t");
}

// A preset's URI stays the same when the set is renumbered: the source's file name without its number.
bool presetUriFor(const juce::File& source, const juce::String& pluginUri, juce::String& uri,
                  juce::String& error)
{
    const auto slug =
        source.getFileNameWithoutExtension().trimCharactersAtStart("0123456789").trimCharactersAtStart("-");
    if (slug.isEmpty() || !slug.containsOnly("abcdefghijklmnopqrstuvwxyz0123456789-"))
    {
        error = source.getFileName() +
                ": a preset's file is named NN-name.preset, in lower case letters, digits and -";
        return false;
    }
    uri = pluginUri + "/presets/" + slug;
    return true;
}

bool readPreset(const juce::File& source, const juce::File& vstPreset, const juce::String& pluginUri,
                Preset& preset, juce::String& error)
{
    mirl::host::PresetText text;
    mirl::host::StateFile state;
    juce::MemoryBlock processor;
    if (!mirl::host::parsePresetText(source.loadFileAsString(), text, error) ||
        !mirl::host::loadStateFile(vstPreset, state, error) ||
        !processorStateOf(state.componentState, processor, error) ||
        !presetUriFor(source, pluginUri, preset.uri, error))
    {
        error = source.getFileName() + ": " + error;
        return false;
    }
    if (text.name.isEmpty())
    {
        error = source.getFileName() + ": the preset has no name";
        return false;
    }
    preset.name = text.name;
    preset.fileName = source.getFileNameWithoutExtension() + ".ttl";
    preset.state = processor.toBase64Encoding();
    // The document holds each parameter's value in its own unit, as its port carries it; the symbols are
    // the parameter IDs.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(processor.getData(), (int)processor.getSize());
    if (xml != nullptr)
        for (const auto* param : xml->getChildWithTagNameIterator("PARAM"))
            preset.ports.push_back(
                {param->getStringAttribute("id"), (float)param->getDoubleAttribute("value")});
    if (preset.ports.empty())
    {
        error = source.getFileName() + ": the state holds no parameter values";
        return false;
    }
    return true;
}

// Where JUCE's LV2 client keeps the processor's state, and its mark that the port values go with it.
juce::String stateKeyOf(const juce::String& pluginUri)
{
    return pluginUri + ":StateString";
}

juce::String portsMarkOf(const juce::String& pluginUri)
{
    return pluginUri + ":PortsHoldParameters";
}

// A float as a typed literal, which hosts read back as the same 32-bit float.
juce::String floatLiteral(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", (double)value);
    return "\"" + juce::String(text) + "\"^^xsd:float";
}

const char* const prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n";

juce::String manifestText(const std::vector<Preset>& presets, const juce::String& pluginUri)
{
    // The key the state is stored under is the plug-in's own property; described here, the bundle's files
    // hold only terms the LV2 vocabularies or the plug-in define.
    juce::String text = prefixes;
    text << "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
         << "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
         << "\n<" << stateKeyOf(pluginUri) << ">\n"
         << "\ta rdf:Property ;\n"
         << "\trdfs:label \"Mirl Compressor state\" ;\n"
         << "\trdfs:comment \"The plug-in's whole state, as JUCE's LV2 client stores it\" ;\n"
         << "\trdfs:range atom:String .\n"
         << "\n<" << portsMarkOf(pluginUri) << ">\n"
         << "\ta rdf:Property ;\n"
         << "\trdfs:label \"Mirl Compressor port values\" ;\n"
         << "\trdfs:comment \"True where the control ports' values are the state's parameter values\" ;\n"
         << "\trdfs:range atom:Bool .\n";
    for (const auto& preset : presets)
        text << "\n<" << preset.uri << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
             << "\trdfs:seeAlso <" << juce::URL::addEscapeChars(preset.fileName, false) << "> .\n";
    return text;
}

juce::String presetText(const Preset& preset, const juce::String& pluginUri)
{
    juce::String text = prefixes;
    text << "\n<" << preset.uri << ">\n"
         << "\ta pset:Preset ;\n"
         << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
         << "\trdfs:label \"" << turtleString(preset.name) << "\" ;\n"
         << "\tlv2:port";
    for (size_t i = 0; i < preset.ports.size(); ++i)
        text << (i == 0 ? " [\n" : " , [\n") << "\t\tlv2:symbol \"" << preset.ports[i].symbol << "\" ;\n"
             << "\t\tpset:value " << floatLiteral(preset.ports[i].value) << "\n\t]";
    text << " ;\n"
         << "\tstate:state [\n"
         << "\t\t<" << stateKeyOf(pluginUri) << "> \"" << turtleString(preset.state) << "\" ;\n"
         << "\t\t<" << portsMarkOf(pluginUri) << "> true\n"
         << "\t] .\n";
    return text;
}

bool writeBundle(const juce::File& bundle, const std::vector<Preset>& presets, const juce::String& pluginUri,
                 juce::String& error)
{
    // The bundle is the build's alone: a preset renamed or dropped leaves no file behind.
    if (!bundle.deleteRecursively() || !bundle.createDirectory())
    {
        error = "cannot make the folder " + bundle.getFullPathName();
        return false;
    }
    for (const auto& preset : presets)
        if (!bundle.getChildFile(preset.fileName)
                 .replaceWithText(presetText(preset, pluginUri), false, false, "\n"))
            error = "cannot write " + bundle.getChildFile(preset.fileName).getFullPathName();
    if (error.isEmpty() && !bundle.getChildFile("manifest.ttl")
                                .replaceWithText(manifestText(presets, pluginUri), false, false, "\n"))
        error = "cannot write " + bundle.getChildFile("manifest.ttl").getFullPathName();
    return error.isEmpty();
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc < 5 || argc % 2 != 1)
    {
        std::cerr << "usage: mirl-lv2-presets BUNDLE PLUGIN_URI SOURCE VSTPRESET [SOURCE VSTPRESET]...\n";
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto pluginUri = juce::String::fromUTF8(argv[2]);
    std::vector<Preset> presets;
    juce::String error;
    juce::StringArray uris;
    for (int i = 3; i < argc && error.isEmpty(); i += 2)
    {
        const auto source = cwd.getChildFile(juce::String::fromUTF8(argv[i]));
        Preset preset;
        if (!readPreset(source, cwd.getChildFile(juce::String::fromUTF8(argv[i + 1])), pluginUri, preset,
                        error))
            break;
        if (!uris.addIfNotAlreadyThere(preset.uri))
            error = source.getFileName() + ": another preset's file has the same name after its number";
        presets.push_back(std::move(preset));
    }
    if (error.isEmpty())
        writeBundle(cwd.getChildFile(juce::String::fromUTF8(argv[1])), presets, pluginUri, error);
    if (error.isNotEmpty())
    {
        std::cerr << "mirl-lv2-presets: " << error << "\n";
        return 1;
    }
    return 0;
}
