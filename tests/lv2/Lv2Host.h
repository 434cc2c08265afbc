#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A small LV2 host on lilv, the LV2 project's own host library: it finds the built bundle, reads its
// description, instantiates it with the features a DAW gives and runs it offline, with parameter
// messages, the host transport and state through the plug-in's own interfaces. The LV2 and lilv headers
// stay inside it, away from the copies JUCE carries.
namespace mirl::lv2
{
// One value a choice parameter offers, as the description gives it.
struct ScalePoint
{
    float value = 0;
    std::string label;
};

// A parameter as the plug-in's description presents it to hosts: one of its control input ports.
struct ParameterInfo
{
    std::string symbol, label, unit; // the unit's URI, or its symbol where the plug-in defines its own
    uint32_t index = 0;
    float minimum = 0, maximum = 0, defaultValue = 0;
    bool enumeration = false, toggled = false, integer = false, logarithmic = false, automatic = true;
    std::vector<ScalePoint> scalePoints; // in value order
};

// A preset as hosts list it: its URI and the name they show.
struct PresetInfo
{
    std::string uri, label;
};

// The lilv world holding the built bundle and nothing else, so an installed copy cannot be picked up.
class World
{
public:
    explicit World(const juce::File& bundle);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The parameters' control input ports (not the host's own switches), in the order of their indices.
    std::vector<ParameterInfo> parameters() const;
    // The symbols of the audio input ports marked as sidechain, and of the port that reports latency.
    std::vector<std::string> sidechainInputs() const;
    std::string latencyPort() const;
    uint32_t portIndexOf(const std::string& symbol) const;
    // The presets that apply to the plug-in, from every bundle in the folder, their files read as hosts
    // read them before showing the names; in the order of their URIs.
    std::vector<PresetInfo> presets() const;

private:
    friend class Instance;
    struct Impl;
    const std::unique_ptr<Impl> impl;
};

// The host's transport: playing at a fixed tempo and metre from sample 0.
struct Transport
{
    double bpm = 120;
    int beatsPerBar = 4, beatUnit = 4;
    // Some hosts send the position every block, others only when the transport changes.
    bool everyBlock = true;
    // A DAW that compensates the plug-in's latency L plays the first L samples, in a block of their own, at
    // the start and from then on reports its input's position less L: where the block's output lands.
    int compensatedLatency = 0;
    // Some hosts give the running beat (time:beat); Ardour gives only the bar and the beat within it.
    bool sendsBeat = true;
};

// What a host tells the plug-in of its block lengths.
struct BlockLengthOptions
{
    bool boundedBlockLength = true; // the feature that promises blocks no longer than the maximum
    bool maxBlockLength = true;     // whether the maximum is among the options at all
    int bytes = 4;                  // the size of the atom:Int option (Audacity 3.2 passes 8)
    bool asLong = false;            // an atom:Long of 8 bytes instead
};

// One instance of the plug-in, run offline in blocks of at most `maxBlock` samples. Its control ports
// start at their defaults, as a host's generic controls do.
class Instance
{
public:
    Instance(World& world, double sampleRate, int maxBlock, const BlockLengthOptions& options = {});
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // The plug-in's state blob through its state interface, under the property it stores it in.
    juce::MemoryBlock saveState();
    bool restoreState(const juce::MemoryBlock& blob);
    // The state property's text as it is, base64 or not.
    bool restoreStateText(const std::string& text);
    // The state as a host saves it in a session, through lilv's own state code, with the port values.
    std::string saveSession();
    bool restoreSession(const std::string& turtle);
    // Loads a preset of the world by its URI, as a host's preset menu does, the port values with it.
    bool applyPreset(const std::string& uri);
    // The same, as a state folder on disk that a host loads (jalv's -l), and such a folder loaded.
    bool saveSessionFolder(const juce::File& folder);
    bool restoreSessionFolder(const juce::File& folder);

    void activate();
    // Sets a parameter's control port, as a host's generic controls do; the plug-in reads it each block.
    void setParameter(const std::string& id, float value);
    // The value the host holds in a parameter's port, which its generic controls show.
    float portValue(const std::string& id) const;
    void setTransport(const Transport& t);
    // The host's own bypass switch, the port designated lv2:enabled.
    void setHostEnabled(bool on);
    // Processes one block: two main channels in place, two sidechain channels read. `around`, if given, is
    // handed the plug-in's own run to call, so that a check of the audio thread sees the plug-in's calls
    // and not the host's (its URID map and event writing allocate).
    using RunWrapper = std::function<void(const std::function<void()>& pluginRun)>;
    void run(float* const* main, const float* const* sidechain, int numSamples,
             const RunWrapper& around = {});

    int latency() const;

private:
    struct Impl;
    const std::unique_ptr<Impl> impl;
};

// Where JUCE's LV2 client keeps the processor's state blob, base64-coded.
std::string stateProperty();
} // namespace mirl::lv2
