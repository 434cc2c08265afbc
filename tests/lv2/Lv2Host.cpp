/*
 * Runs an LV2 plug-in offline for tests, with lilv finding, describing and instantiating it. A
 * World loads the folder around the bundle and answers questions about the plug-in's ports and
 * presets; an Instance borrows that World's lilv handles and URID map, so the World must outlive
 * it. The Instance owns the memory behind the control, event and latency ports it connects at
 * construction, so a parameter or state change is a write to that memory which the plug-in reads
 * at its next run. Each run connects the audio buffers, writes the event sequences, calls the
 * plug-in and then moves the sample position on, from which the next transport message is worked
 * out. State travels two ways: directly through the plug-in's state interface, or as a lilv state
 * that also carries the port values.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <stdexcept>

namespace mirl::lv2
{
namespace
{
// Counted in 64-bit words rather than bytes, so that a vector of them has the 8-byte alignment
// atoms need.
constexpr size_t eventCapacityWords = 8192; // 64 KiB per event buffer, far above what the plug-in asks
const char* const rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

// Frees a node that lilv has handed over to the caller. Nodes that lilv keeps, such as the result
// of lilv_port_get_symbol, must not be wrapped, or they would be freed twice; copying is deleted
// for the same reason.
struct Node
{
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    LilvNode* node;
};

struct Nodes
{
    explicit Nodes(LilvNodes* n) : nodes(n) {}
    ~Nodes() { lilv_nodes_free(nodes); }
    Nodes(const Nodes&) = delete;
    Nodes& operator=(const Nodes&) = delete;
    LilvNodes* nodes;
};

std::string textOf(LilvWorld* world, const LilvNode* subject, const char* predicate)
{
    const Node p(lilv_new_uri(world, predicate));
    const Node value(lilv_world_get(world, subject, p.node, nullptr));
    // The characters belong to the node, so they are copied into the returned string before the
    // node is freed on leaving. A missing value gives an empty string.
    return value.node != nullptr ? lilv_node_as_string(value.node) : "";
}

const std::string& pluginUri()
{
    static const std::string uri = MIRL_LV2_URI;
    return uri;
}

// Port indices by the symbols the description gives them.
uint32_t portIndex(const LilvPlugin* plugin, LilvWorld* world, const char* symbol)
{
    const Node s(lilv_new_string(world, symbol));
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, s.node);
    // A symbol the description lacks stops the test here, so no caller goes on with an index that
    // belongs to no port.
    if (port == nullptr)
        throw std::runtime_error(std::string("the plug-in has no port ") + symbol);
    return lilv_port_get_index(plugin, port);
}

// Host-side URI to URID map, shared by the world, the plug-in and state, from any thread.
class UridMap
{
public:
    UridMap();
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid);

    LV2_URID_Map mapFeature{};
    LV2_URID_Unmap unmapFeature{};

private:
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    // Each string has its own allocation, so the pointers unmap hands out stay valid when the
    // vector grows; strings held by value would move, short ones with their characters. Nothing is
    // ever removed, so the position of a URI fixes its URID.
    std::vector<std::unique_ptr<std::string>> uris;
};
} // namespace

struct World::Impl
{
    UridMap urids;
    LilvWorld* lilv = nullptr;
    // Belongs to the lilv world and goes with it, so it is not freed separately.
    const LilvPlugin* plugin = nullptr;
};

std::string stateProperty()
{
    return pluginUri() + ":StateString";
}

UridMap::UridMap()
{
    // The C callbacks find their way back to this object through the handle, so it must stay at
    // one address for as long as a plug-in may call them.
    mapFeature.handle = this;
    mapFeature.map = [](LV2_URID_Map_Handle h, const char* uri)
    { return static_cast<UridMap*>(h)->map(uri); };
    unmapFeature.handle = this;
    unmapFeature.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid)
    { return static_cast<UridMap*>(h)->unmap(urid); };
}

LV2_URID UridMap::map(const char* uri)
{
    // The lock covers both the search and the insertion; otherwise two threads asking for the same
    // new URI could each give it a URID.
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = ids.find(uri);
    if (found != ids.end())
        return found->second;
    uris.push_back(std::make_unique<std::string>(uri));
    // Taken after the push, so the first URI gets 1, the second 2. LV2 reserves 0 for no URID,
    // which is why unmap starts at 1 and subtracts one to find the string.
    const auto id = (LV2_URID)uris.size();
    ids.emplace(uri, id);
    return id;
}

const char* UridMap::unmap(LV2_URID urid)
{
    const std::lock_guard<std::mutex> guard(lock);
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
}

namespace
{
// The plug-in's library stays loaded for the life of the process, as a host keeps a plug-in it has loaded.
// lilv would unload it with each instance; the thread-local storage it gave the test's thread would then
// be gone while LeakSanitizer still lists it among that thread's roots, and the leak check at exit reads it.
void keepLoaded(const LilvPlugin* plugin)
{
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
    void* library = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_NODELETE) : nullptr;
    lilv_free(path);
    if (library == nullptr)
        throw std::runtime_error("cannot load the plug-in's library: " + std::string(dlerror()));
    // Only gives back this handle: RTLD_NODELETE keeps the library in memory even when the last
    // handle is closed.
    dlclose(library);
}
} // namespace

World::World(const juce::File& bundle) : impl(std::make_unique<Impl>())
{
    auto*& lilv = impl->lilv;
    lilv = lilv_world_new();
    const Node path(lilv_new_string(lilv, bundle.getParentDirectory().getFullPathName().toRawUTF8()));
    // Has to come before the load, which would otherwise search the system's usual LV2 folders.
    // The path is the bundle's parent, because lilv searches folders for bundles; other bundles
    // beside it are therefore loaded as well, presets included.
    lilv_world_set_option(lilv, LILV_OPTION_LV2_PATH, path.node);
    lilv_world_load_all(lilv);
    const Node uri(lilv_new_uri(lilv, pluginUri().c_str()));
    impl->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(lilv), uri.node);
    if (impl->plugin == nullptr)
        throw std::runtime_error("lilv finds no " + pluginUri() + " in " +
                                 bundle.getFullPathName().toStdString());
    // lilv reads a plug-in's description files on first use; the queries below go to the world directly.
    lilv_plugin_get_num_ports(impl->plugin);
    keepLoaded(impl->plugin);
}

World::~World()
{
    lilv_world_free(impl->lilv);
}

namespace
{
// The control input ports a host shows as the plug-in's parameters: all but the host's own switches.
bool isParameterPort(const LilvPlugin* plugin, LilvWorld* world, const LilvPort* port)
{
    const Node control(lilv_new_uri(world, LV2_CORE__ControlPort)),
        input(lilv_new_uri(world, LV2_CORE__InputPort));
    const Node designation(lilv_new_uri(world, LV2_CORE__designation));
    const Nodes designations(lilv_port_get_value(plugin, port, designation.node));
    // A designation tells the host what a port is for, so any port carrying one is left out. This
    // decides more than what is listed: the Instance builds its map of parameter ports from the
    // same test, and so what setParameter and a restored state can reach.
    return lilv_port_is_a(plugin, port, control.node) && lilv_port_is_a(plugin, port, input.node) &&
           lilv_nodes_size(designations.nodes) == 0;
}
} // namespace

std::vector<ParameterInfo> World::parameters() const
{
    auto* lilv = impl->lilv;
    const auto* mirl = impl->plugin;
    std::vector<ParameterInfo> result;
    const Node unitPredicate(lilv_new_uri(lilv, LV2_UNITS__unit));
    const auto hasProperty = [&](const LilvPort* port, const char* uri)
    {
        const Node property(lilv_new_uri(lilv, uri));
        return lilv_port_has_property(mirl, port, property.node);
    };
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(mirl); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(mirl, i);
        if (!isParameterPort(mirl, lilv, port))
            continue;
        ParameterInfo info;
        info.index = i;
        info.symbol = lilv_node_as_string(lilv_port_get_symbol(mirl, port));
        const Node name(lilv_port_get_name(mirl, port));
        info.label = lilv_node_as_string(name.node);
        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range(mirl, port, &defaultValue, &minimum, &maximum);
        // lilv_port_get_range hands over up to three nodes and leaves the pointers null where the
        // description gives no value; these wrappers take ownership before anything is read from
        // them.
        const Node d(defaultValue), lo(minimum), hi(maximum);
        // NaN marks a value the description leaves out, so that it cannot be taken for a real 0.
        info.defaultValue = d.node != nullptr ? lilv_node_as_float(d.node) : std::nanf("");
        info.minimum = lo.node != nullptr ? lilv_node_as_float(lo.node) : std::nanf("");
        info.maximum = hi.node != nullptr ? lilv_node_as_float(hi.node) : std::nanf("");
        info.enumeration = hasProperty(port, LV2_CORE__enumeration);
        info.toggled = hasProperty(port, LV2_CORE__toggled);
        info.integer = hasProperty(port, LV2_CORE__integer);
        info.logarithmic = hasProperty(port, LV2_PORT_PROPS__logarithmic);
        // The property is a negative one, so a port that says nothing counts as automatic.
        info.automatic = !hasProperty(port, LV2_PORT_PROPS__notAutomatic);
        const Nodes units(lilv_port_get_value(mirl, port, unitPredicate.node));
        if (lilv_nodes_size(units.nodes) > 0)
        {
            // Only the first unit is used. A URI names a unit directly; anything else is taken as
            // a unit described in place, whose symbol is looked up in the world.
            const LilvNode* unit = lilv_nodes_get_first(units.nodes);
            info.unit =
                lilv_node_is_uri(unit) ? lilv_node_as_uri(unit) : textOf(lilv, unit, LV2_UNITS__symbol);
        }
        LilvScalePoints* points = lilv_port_get_scale_points(mirl, port);
        LILV_FOREACH(scale_points, j, points)
        {
            const LilvScalePoint* point = lilv_scale_points_get(points, j);
            info.scalePoints.push_back({lilv_node_as_float(lilv_scale_point_get_value(point)),
                                        lilv_node_as_string(lilv_scale_point_get_label(point))});
        }
        lilv_scale_points_free(points);
        // lilv promises no order for scale points, so they are sorted to let tests compare them by
        // position. Values and labels were copied above, before the collection was freed.
        std::sort(info.scalePoints.begin(), info.scalePoints.end(),
                  [](const ScalePoint& a, const ScalePoint& b) { return a.value < b.value; });
        result.push_back(std::move(info));
    }
    return result;
}

std::vector<std::string> World::sidechainInputs() const
{
    auto* lilv = impl->lilv;
    const auto* mirl = impl->plugin;
    std::vector<std::string> result;
    const Node sidechain(lilv_new_uri(lilv, LV2_CORE_PREFIX "isSideChain")); // not named in the C headers
    const Node audio(lilv_new_uri(lilv, LV2_CORE__AudioPort)), input(lilv_new_uri(lilv, LV2_CORE__InputPort));
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(mirl); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(mirl, i);
        if (lilv_port_is_a(mirl, port, audio.node) && lilv_port_is_a(mirl, port, input.node) &&
            lilv_port_has_property(mirl, port, sidechain.node))
            result.emplace_back(lilv_node_as_string(lilv_port_get_symbol(mirl, port)));
    }
    return result;
}

std::string World::latencyPort() const
{
    const auto* mirl = impl->plugin;
    // The latency port's index means something only if the plug-in has such a port, so this is
    // asked first; an empty string stands for none.
    if (!lilv_plugin_has_latency(mirl))
        return {};
    const LilvPort* port = lilv_plugin_get_port_by_index(mirl, lilv_plugin_get_latency_port_index(mirl));
    return lilv_node_as_string(lilv_port_get_symbol(mirl, port));
}

uint32_t World::portIndexOf(const std::string& symbol) const
{
    return portIndex(impl->plugin, impl->lilv, symbol.c_str());
}

std::vector<PresetInfo> World::presets() const
{
    auto* lilv = impl->lilv;
    std::vector<PresetInfo> result;
    const Node preset(lilv_new_uri(lilv, LV2_PRESETS__Preset));
    const Nodes related(lilv_plugin_get_related(impl->plugin, preset.node));
    LILV_FOREACH(nodes, i, related.nodes)
    {
        const LilvNode* uri = lilv_nodes_get(related.nodes, i);
        // A bundle's manifest names its presets; their labels and states are in the files it points to.
        lilv_world_load_resource(lilv, uri);
        // The label can be read only after the resource is loaded; a preset without one gets an
        // empty label.
        result.push_back({lilv_node_as_uri(uri), textOf(lilv, uri, rdfsLabel)});
    }
    std::sort(result.begin(), result.end(),
              [](const PresetInfo& a, const PresetInfo& b) { return a.uri < b.uri; });
    return result;
}

struct Instance::Impl
{
    Impl(World::Impl& w, double sampleRate, int maxBlock)
        : host(w), rate(sampleRate), blockLimit(maxBlock), eventsIn(eventCapacityWords),
          eventsOut(eventCapacityWords), blockLength(maxBlock)
    {
    }

    uint32_t port(const char* symbol) const { return portIndex(host.plugin, host.lilv, symbol); }
    // The instance's state as lilv takes it for a session.
    LilvState* snapshot() const;
    // Restores a state with its port values, as hosts do.
    void restore(const LilvState* state);
    void writeEvents();
    float* parameterPort(const std::string& symbol);
    void runPart(float* const* main, const float* const* sidechain, int offset, int numSamples,
                 const RunWrapper& around);

    World::Impl& host;
    double rate;
    int blockLimit;
    LilvInstance* instance = nullptr;
    // Set by activate, so that the destructor deactivates only an instance that was activated.
    bool active = false;

    LV2_Atom_Forge forge{};
    std::vector<juce::uint64> eventsIn, eventsOut;
    Transport transport;
    bool hasTransport = false;
    // Samples run since construction, which is the position of the next block's first sample. Both
    // the transport message and the split at the pre-roll depend on it.
    juce::int64 samplePosition = 0;
    // The plug-in writes the first of these and reads the other two through connected ports.
    // Free-wheeling starts at 1, which tells it that it is not running in real time.
    float latencyValue = 0, freeWheeling = 1, enabled = 1;

    int32_t blockLength;
    int64_t blockLengthLong = 0;
    // The parameters' control ports by symbol, as the host holds them.
    std::map<std::string, float> parameterPorts;
    // The features point into the feature list, and the options feature points into the options.
    // All three are kept as members because the same array is passed again whenever state is saved
    // or restored.
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureList;
    std::vector<const LV2_Feature*> features;
};

Instance::Instance(World& world, double sampleRate, int maxBlock, const BlockLengthOptions& blockOptions)
    : impl(std::make_unique<Impl>(*world.impl, sampleRate, maxBlock))
{
    auto& i = *impl;
    auto& urids = i.host.urids;
    const auto intType = urids.map(LV2_ATOM__Int);
    // The eight bytes of a wide option hold the length as a 64-bit integer, as a host's size_t does.
    i.blockLengthLong = maxBlock;
    // With a maximum of 512, the defaults give an atom:Int of 4 bytes; bytes = 8 keeps the type
    // atom:Int but gives size 8 and the 64-bit value; asLong gives an atom:Long of 8 bytes
    // whatever bytes says.
    const bool wide = blockOptions.asLong || blockOptions.bytes == 8;
    void* const lengthValue =
        wide ? static_cast<void*>(&i.blockLengthLong) : static_cast<void*>(&i.blockLength);
    const auto lengthSize = (uint32_t)(wide ? sizeof(int64_t) : sizeof(int32_t));
    const auto lengthType = blockOptions.asLong ? urids.map(LV2_ATOM__Long) : intType;
    if (blockOptions.maxBlockLength)
        i.options.push_back({LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), lengthSize,
                             lengthType, lengthValue});
    i.options.push_back({LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), lengthSize,
                         lengthType, lengthValue});
    // An entry with zero key and null value ends the list for the plug-in. It must be the last one
    // added, since the address of the array is taken just below and a further push could move it.
    i.options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    i.featureList = {{LV2_URID__map, &urids.mapFeature},
                     {LV2_URID__unmap, &urids.unmapFeature},
                     {LV2_OPTIONS__options, i.options.data()}};
    if (blockOptions.boundedBlockLength)
        i.featureList.push_back({LV2_BUF_SIZE__boundedBlockLength, nullptr});
    // Pointers are taken only once the feature list is complete, as another push_back could move
    // its elements. The null pointer added after the loop is how LV2 marks the end of the array.
    for (auto& f : i.featureList)
        i.features.push_back(&f);
    i.features.push_back(nullptr);

    i.instance = lilv_plugin_instantiate(i.host.plugin, sampleRate, i.features.data());
    if (i.instance == nullptr)
        throw std::runtime_error("the plug-in refused to instantiate");
    lv2_atom_forge_init(&i.forge, &urids.mapFeature);

    // Event and control ports are connected once, here, and the buffers are never resized
    // afterwards. The audio ports are left to runPart, because their addresses change from block
    // to block.
    lilv_instance_connect_port(i.instance, i.port("in"), i.eventsIn.data());
    lilv_instance_connect_port(i.instance, i.port("out"), i.eventsOut.data());
    lilv_instance_connect_port(i.instance, i.port("latency"), &i.latencyValue);
    lilv_instance_connect_port(i.instance, i.port("freeWheeling"), &i.freeWheeling);
    lilv_instance_connect_port(i.instance, i.port("enabled"), &i.enabled);
    for (const auto& parameter : world.parameters())
        i.parameterPorts[parameter.symbol] = parameter.defaultValue;
    // Bound by reference, so that the address handed over is that of the float in the map and not
    // of a copy that ends with the loop step.
    for (auto& [symbol, value] : i.parameterPorts)
        lilv_instance_connect_port(i.instance, i.port(symbol.c_str()), &value);
}

Instance::~Instance()
{
    // This body runs before the members are destroyed, so the plug-in's last calls still find its
    // ports, options and features in place.
    if (impl->active)
        lilv_instance_deactivate(impl->instance);
    lilv_instance_free(impl->instance);
}

namespace
{
struct StoredState
{
    LV2_URID key;
    std::string text;
    bool found = false;
};

const LV2_State_Interface* stateInterface(LilvInstance* instance)
{
    const auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    if (iface == nullptr)
        throw std::runtime_error("the plug-in has no state interface");
    return iface;
}
} // namespace

juce::MemoryBlock Instance::saveState()
{
    auto& host = impl->host;
    auto* instance = impl->instance;
    // The plug-in calls store once for each property it saves; the callback keeps the one under
    // this key and accepts the rest without keeping them.
    StoredState stored{host.urids.map(stateProperty().c_str()), {}};
    const auto store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t,
                          uint32_t) -> LV2_State_Status
    {
        auto& s = *static_cast<StoredState*>(handle);
        if (key == s.key)
        {
            // strnlen makes the result the same whether or not the size counts a closing null, and
            // never reads past the size given.
            s.text.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
            s.found = true;
        }
        return LV2_STATE_SUCCESS;
    };
    const auto status =
        stateInterface(instance)->save(lilv_instance_get_handle(instance), store, &stored,
                                       LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, impl->features.data());
    juce::MemoryBlock blob;
    // A failed save, or one that never stores the property, returns an empty blob.
    if (status == LV2_STATE_SUCCESS && stored.found)
        blob.fromBase64Encoding(stored.text);
    return blob;
}

bool Instance::restoreState(const juce::MemoryBlock& blob)
{
    return restoreStateText(blob.toBase64Encoding().toStdString());
}

bool Instance::restoreStateText(const std::string& text)
{
    auto& host = impl->host;
    auto* instance = impl->instance;
    struct Retrieved
    {
        // Lives on this stack frame and so through the whole restore call, which is as long as the
        // plug-in may use the pointer that retrieve returns.
        LV2_URID key, stringType;
        std::string text;
    } retrieved{host.urids.map(stateProperty().c_str()), host.urids.map(LV2_ATOM__String), text};
    const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags) -> const void*
    {
        const auto& r = *static_cast<const Retrieved*>(handle);
        if (key != r.key)
            return nullptr;
        *size = r.text.size() + 1;
        *type = r.stringType;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return r.text.c_str();
    };
    return stateInterface(instance)->restore(lilv_instance_get_handle(instance), retrieve, &retrieved,
                                             LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                             impl->features.data()) == LV2_STATE_SUCCESS;
}

float* Instance::Impl::parameterPort(const std::string& symbol)
{
    const auto found = parameterPorts.find(symbol);
    if (found == parameterPorts.end())
        throw std::runtime_error("the plug-in has no parameter port " + symbol);
    return &found->second;
}

// The caller owns the result and has to free it with lilv_state_free; null means lilv could not
// make a state.
LilvState* Instance::Impl::snapshot() const
{
    // Every control input's value goes into the session, as jalv and Ardour keep them.
    struct Ports
    {
        const Impl& self;
        LV2_URID floatType;
    } ports{*this, host.urids.map(LV2_ATOM__Float)};
    const auto portValue = [](const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void*
    {
        const auto& p = *static_cast<const Ports*>(data);
        const float* value = nullptr;
        if (const auto found = p.self.parameterPorts.find(symbol); found != p.self.parameterPorts.end())
            value = &found->second;
        else if (std::strcmp(symbol, "enabled") == 0)
            value = &p.self.enabled;
        else if (std::strcmp(symbol, "freeWheeling") == 0)
            value = &p.self.freeWheeling;
        *size = value != nullptr ? sizeof(float) : 0;
        *type = value != nullptr ? p.floatType : 0;
        return value;
    };
    return lilv_state_new_from_instance(host.plugin, instance, &host.urids.mapFeature, nullptr, nullptr,
                                        nullptr, nullptr, portValue, &ports,
                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
}

void Instance::Impl::restore(const LilvState* state)
{
    struct Ports
    {
        Impl& self;
        LV2_URID floatType, doubleType, intType;
    } ports{*this, host.urids.map(LV2_ATOM__Float), host.urids.map(LV2_ATOM__Double),
            host.urids.map(LV2_ATOM__Int)};
    // The host's copy of each port takes the value the state gives it, in whichever numeric type.
    const auto setValue = [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
    {
        auto& p = *static_cast<Ports*>(data);
        const auto found = p.self.parameterPorts.find(symbol);
        if (found == p.self.parameterPorts.end())
            return;
        // Type and size must both match before the bytes are read. A value in any other type is
        // passed over and the port keeps what it had, as it does when the state has no value for
        // it.
        if (type == p.floatType && size == sizeof(float))
            found->second = *static_cast<const float*>(value);
        else if (type == p.doubleType && size == sizeof(double))
            found->second = (float)*static_cast<const double*>(value);
        else if (type == p.intType && size == sizeof(int32_t))
            found->second = (float)*static_cast<const int32_t*>(value);
    };
    lilv_state_restore(state, instance, setValue, &ports, 0, features.data());
}

std::string Instance::saveSession()
{
    auto& host = impl->host;
    LilvState* state = impl->snapshot();
    if (state == nullptr)
        return {};
    // Both URID features are needed: lilv turns the state's numeric keys and types back into URIs
    // for the text. An empty result stands for failure here as well as above.
    char* text = lilv_state_to_string(host.lilv, &host.urids.mapFeature, &host.urids.unmapFeature, state,
                                      "urn:mirl:test-session", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free(text);
    lilv_state_free(state);
    return result;
}

bool Instance::saveSessionFolder(const juce::File& folder)
{
    auto& host = impl->host;
    LilvState* state = impl->snapshot();
    if (state == nullptr)
        return false;
    // The file name has to stay the same as in restoreSessionFolder, which looks for it in the
    // same folder.
    const int result = lilv_state_save(host.lilv, &host.urids.mapFeature, &host.urids.unmapFeature, state,
                                       nullptr, folder.getFullPathName().toRawUTF8(), "state.ttl");
    lilv_state_free(state);
    return result == 0;
}

bool Instance::restoreSession(const std::string& turtle)
{
    auto& host = impl->host;
    LilvState* state = lilv_state_new_from_string(host.lilv, &host.urids.mapFeature, turtle.c_str());
    if (state == nullptr)
        return false;
    // Restoring reports no status, so true means that the text was read as a state, not that the
    // plug-in accepted it. The folder and preset versions answer in the same way.
    impl->restore(state);
    lilv_state_free(state);
    return true;
}

bool Instance::restoreSessionFolder(const juce::File& folder)
{
    auto& host = impl->host;
    LilvState* state =
        lilv_state_new_from_file(host.lilv, &host.urids.mapFeature, nullptr,
                                 folder.getChildFile("state.ttl").getFullPathName().toRawUTF8());
    if (state == nullptr)
        return false;
    impl->restore(state);
    lilv_state_free(state);
    return true;
}

bool Instance::applyPreset(const std::string& uri)
{
    auto& host = impl->host;
    const Node preset(lilv_new_uri(host.lilv, uri.c_str()));
    // The state is built from what the world has loaded, so the preset's own file is read first;
    // this makes the call independent of an earlier presets().
    lilv_world_load_resource(host.lilv, preset.node);
    LilvState* state = lilv_state_new_from_world(host.lilv, &host.urids.mapFeature, preset.node);
    if (state == nullptr)
        return false;
    impl->restore(state);
    lilv_state_free(state);
    return true;
}

void Instance::activate()
{
    // LV2 requires this before the first run.
    lilv_instance_activate(impl->instance);
    impl->active = true;
}

void Instance::setParameter(const std::string& id, float value)
{
    *impl->parameterPort(id) = value;
}

float Instance::portValue(const std::string& id) const
{
    return *impl->parameterPort(id);
}

void Instance::setTransport(const Transport& t)
{
    // The sample position is not reset. With everyBlock off, a transport set after the start has
    // passed is therefore sent only if a later block begins exactly at the compensated latency.
    impl->transport = t;
    impl->hasTransport = true;
}

void Instance::setHostEnabled(bool on)
{
    impl->enabled = on ? 1.0f : 0.0f;
}

int Instance::latency() const
{
    // Stays 0 until the plug-in has written its port.
    return (int)impl->latencyValue;
}

void Instance::Impl::writeEvents()
{
    auto& urids = host.urids;
    // Starts again at the front of the buffer for every part. A block without a position still
    // gets an empty sequence, or the plug-in would read the previous block's event again.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(eventsIn.data()),
                              eventsIn.size() * sizeof(juce::uint64));
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    // The clock starts twice in a compensating DAW: at the pre-roll, and when the output reaches the start.
    const bool started = samplePosition == 0 || samplePosition == transport.compensatedLatency;
    if (hasTransport && (transport.everyBlock || started))
    {
        // Beats count in the metre's beat unit; the transport rolls from the first sample on.
        const auto reported = std::max<juce::int64>(0, samplePosition - transport.compensatedLatency);
        // At 48000 Hz and 120 bpm, frame 120000 is 2.5 seconds and so beat 5; with four beats to
        // the bar, that is bar 1 (counted from 0) and beat 1 within it.
        const double beat = (double)reported / rate * transport.bpm / 60.0;
        const double bar = std::floor(beat / transport.beatsPerBar);
        LV2_Atom_Forge_Frame object;
        // The position applies to the first sample of the part, which is why run makes the moment
        // the output reaches the start the beginning of a part.
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_TIME__Position));
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__frame));
        lv2_atom_forge_long(&forge, reported);
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__speed));
        lv2_atom_forge_float(&forge, 1.0f);
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__bar));
        lv2_atom_forge_long(&forge, (int64_t)bar);
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__barBeat));
        lv2_atom_forge_float(&forge, (float)(beat - bar * transport.beatsPerBar));
        if (transport.sendsBeat)
        {
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beat));
            lv2_atom_forge_double(&forge, beat);
        }
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatUnit));
        lv2_atom_forge_int(&forge, transport.beatUnit);
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatsPerBar));
        lv2_atom_forge_float(&forge, (float)transport.beatsPerBar);
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&forge, (float)transport.bpm);
        // Frames close in the reverse of the order they were opened: the object first, then the
        // sequence around it.
        lv2_atom_forge_pop(&forge, &object);
    }
    lv2_atom_forge_pop(&forge, &sequence);

    // The output sequence offers its whole capacity to the plug-in, as the atom convention has it.
    auto* out = reinterpret_cast<LV2_Atom*>(eventsOut.data());
    out->type = urids.map(LV2_ATOM__Chunk);
    // The size leaves out the atom's own header: 65536 bytes less 8 gives 65528. Type and size are
    // set again for each part because the plug-in writes its own sequence over them.
    out->size = (uint32_t)(eventsOut.size() * sizeof(juce::uint64) - sizeof(LV2_Atom));
}

void Instance::run(float* const* main, const float* const* sidechain, int numSamples,
                   const RunWrapper& around)
{
    auto& i = *impl;
    if (numSamples > i.blockLimit)
        throw std::runtime_error("block longer than the plug-in was told");
    // With a latency of 1000 and blocks of 512, the first block has 1000 samples of pre-roll left
    // and runs whole; the second has 488 left and is split into 488 and 24. A pre-roll that ends
    // exactly with the block needs no split. In a split block, around is called twice.
    const auto preRoll = i.hasTransport ? i.transport.compensatedLatency - i.samplePosition : 0;
    if (preRoll > 0 && preRoll < numSamples)
    {
        const int first = (int)preRoll;
        i.runPart(main, sidechain, 0, first, around);
        i.runPart(main, sidechain, first, numSamples - first, around);
        return;
    }
    i.runPart(main, sidechain, 0, numSamples, around);
}

void Instance::Impl::runPart(float* const* main, const float* const* sidechain, int offset, int numSamples,
                             const RunWrapper& around)
{
    const char* const inputs[] = {"audio_in_1", "audio_in_2", "audio_in_3", "audio_in_4"};
    const char* const outputs[] = {"audio_out_1", "audio_out_2"};
    for (int c = 0; c < 2; ++c)
    {
        // Input and output share one buffer, so the plug-in's output replaces the main input. All
        // four channel pointers must be valid for the whole block; the offset moves them to the
        // part being run.
        lilv_instance_connect_port(instance, port(inputs[c]), main[c] + offset);
        lilv_instance_connect_port(instance, port(inputs[2 + c]), const_cast<float*>(sidechain[c] + offset));
        lilv_instance_connect_port(instance, port(outputs[c]), main[c] + offset);
    }
    writeEvents();
    // Port lookups and event writing are finished by now, so around sees nothing but the plug-in's
    // run. It has to call the function once, since the position moves on by numSamples either way.
    const std::function<void()> pluginRun = [this, numSamples]
    { lilv_instance_run(instance, (uint32_t)numSamples); };
    if (around)
        around(pluginRun);
    else
        pluginRun();
    // Moved only after the run, because writeEvents needs the position at which the part begins.
    samplePosition += numSamples;
}
} // namespace mirl::lv2
