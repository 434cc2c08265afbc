#pragma once

#include "Vst3Sdk.h"
#include "hosting/HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

namespace mirl::test
{
// The run loop a Linux host lends a plug-in's view: the view's file descriptors and timers run on this
// process's message loop.
class HostRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    HostRunLoop() = default;
    ~HostRunLoop();

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

private:
    struct TimerCaller final : private juce::Timer
    {
        TimerCaller(Steinberg::Linux::ITimerHandler* h, int interval) : handler(h) { startTimer(interval); }
        ~TimerCaller() override { stopTimer(); }
        void timerCallback() override { handler->onTimer(); }
        Steinberg::Linux::ITimerHandler* handler;
    };

    std::map<int, std::vector<Steinberg::Linux::IEventHandler*>> handlers;
    std::list<TimerCaller> timers;
};

// A host that shows the plug-in's view in a window of its own and sets the sizes of that window on the
// view without asking it first, as a host does when the window manager resizes its window. It grants the
// view's own resize requests, or, as a host that cannot refuse the window manager, leaves them unanswered.
class ImposingHost final : public Steinberg::IPlugFrame
{
public:
    ImposingHost(juce::AudioPluginInstance& instance, const juce::File& bundle, bool grantsRequests);
    ~ImposingHost();

    // False with a reason when the view could not be opened.
    [[nodiscard]] bool isOpen(juce::String& reason) const;
    void impose(int width, int height);
    // What the view answers when a host asks it about a size first.
    [[nodiscard]] juce::Point<int> askedSize(int width, int height) const;
    [[nodiscard]] juce::Point<int> windowSize() const;
    // The size of the plug-in's own window in the host window.
    [[nodiscard]] juce::Point<int> viewSize() const;
    [[nodiscard]] bool isWhollyOnScreen() const;
    // What the screen shows of the host window, which must lie wholly on the screen.
    [[nodiscard]] juce::Image capture() const;
    [[nodiscard]] int resizeRequests() const { return requests; }

    // The colour of the host window wherever the view leaves it uncovered.
    static inline const juce::Colour uncovered{0xffff00ffu};

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view,
                                             Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    struct Window final : public juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(uncovered); }
    };

    const bool grants;
    juce::String failure;
    void* module = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::IPlugView* view = nullptr;
    HostRunLoop runLoop;
    std::unique_ptr<Window> window;
    int requests = 0;
};
} // namespace mirl::test
