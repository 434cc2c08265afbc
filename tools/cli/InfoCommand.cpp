/*
 * Loads a bundle and prints its identity, buses, accepted layouts, latency, tail and parameters.
 * The plug-in is prepared before anything is asked of it and released at the end. The layout probe
 * sits in the middle and restores the arrangement it found, so the figures printed after it
 * describe the layout the plug-in started with. The parameter table is the same one the params
 * command prints.
 */
#include "CommandTable.h"
#include "Commands.h"
#include "ParameterList.h"
#include "hosting/HostedPlugin.h"

namespace mirl::host
{
namespace
{
constexpr double infoSampleRate = 48000.0;
constexpr int infoBlockSize = 512;

// One combination to offer the plug-in; main serves as both input and output.
struct LayoutCase
{
    const char* label;
    juce::AudioChannelSet main, sidechain;
};

// A disabled sidechain is still added as a second input bus. JUCE compares the number of buses, so
// leaving it out would make a plug-in with a sidechain refuse the layout.
juce::AudioProcessor::BusesLayout makeLayout(const LayoutCase& c)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(c.main);
    layout.inputBuses.add(c.sidechain);
    layout.outputBuses.add(c.main);
    return layout;
}

void printLayouts(juce::AudioPluginInstance& plugin, std::ostream& out)
{
    using Set = juce::AudioChannelSet;
    const LayoutCase cases[] = {
        {"mono -> mono", Set::mono(), Set::disabled()},
        {"mono -> mono, mono sidechain", Set::mono(), Set::mono()},
        {"mono -> mono, stereo sidechain", Set::mono(), Set::stereo()},
        {"stereo -> stereo", Set::stereo(), Set::disabled()},
        {"stereo -> stereo, mono sidechain", Set::stereo(), Set::mono()},
        {"stereo -> stereo, stereo sidechain", Set::stereo(), Set::stereo()},
    };
    out << "Buses:\n";
    // Direction 0 is input and 1 is output, so inputs are listed first.
    for (int dir = 0; dir < 2; ++dir)
        for (int i = 0; i < plugin.getBusCount(dir == 0); ++i)
            if (const auto* bus = plugin.getBus(dir == 0, i))
                out << "  " << (dir == 0 ? "in  " : "out ") << bus->getName() << ": "
                    << bus->getDefaultLayout().getDescription() << "\n";
    out << "Layouts offered:\n";
    // Saved before the probing and set again after it, so later queries do not depend on the last
    // layout tried.
    const auto original = plugin.getBusesLayout();
    for (const auto& c : cases)
        if (plugin.checkBusesLayoutSupported(makeLayout(c)))
            out << "  " << c.label << "\n";
    plugin.setBusesLayout(original);
}
} // namespace

int runInfo(const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    ParsedArguments parsed;
    juce::String error;
    // An empty error here means that parsing worked but too many names were given, hence the
    // fallback text.
    if (!parseArguments(*findCommand("info"), args, parsed, error) || parsed.positional.size() > 1)
        return usageError(err, "info", error.isNotEmpty() ? error : "info takes one bundle at most");
    const auto bundle = parsed.positional.isEmpty()
                            ? defaultBundle()
                            : juce::File::getCurrentWorkingDirectory().getChildFile(parsed.positional[0]);
    auto hosted = loadBundle(bundle, infoSampleRate, infoBlockSize, error);
    if (hosted.instance == nullptr)
    {
        err << "mirl-host: " << error << "\n";
        return exitBadInput;
    }

    auto& plugin = *hosted.instance;
    // Latency and tail can depend on the sample rate, so they are read between this call and
    // releaseResources.
    plugin.prepareToPlay(infoSampleRate, infoBlockSize);
    const auto& d = hosted.description;
    out << "Name:     " << d.name << "\n"
        << "Vendor:   " << d.manufacturerName << "\n"
        << "Version:  " << d.version << "\n"
        << "Category: " << d.category << "\n"
        << "MIDI:     " << (plugin.acceptsMidi() ? "in " : "") << (plugin.producesMidi() ? "out" : "")
        << (plugin.acceptsMidi() || plugin.producesMidi() ? "" : "none") << "\n"
        << "Editor:   " << (plugin.hasEditor() ? "yes" : "no") << "\n";
    printLayouts(plugin, out);
    out << "Latency:  " << reportedLatency(plugin) << " samples at " << infoSampleRate << " Hz\n"
        << "Tail:     " << juce::String(plugin.getTailLengthSeconds(), 2) << " s\n";
    const auto facts = parameterFacts(plugin);
    out << "Parameters (" << facts.size() << "):\n";
    printParameterTable(facts, out);
    plugin.releaseResources();
    return exitOk;
}
} // namespace mirl::host
