/*
 * Plays the host's side of a VST3 editor on Linux: it makes a second controller for a plug-in that
 * is already hosted, embeds its view in an X11 window and lets a test set that window's size. The
 * constructor goes step by step from library to attached view and stops at the first missing
 * piece, with the reason in `failure`. isOpen must therefore hold before the size and capture
 * methods are called, as they use `view` and `window` unchecked. The view reaches the run loop
 * through the frame's queryInterface, and its descriptors and timers then run on JUCE's message
 * loop.
 */
#include "ImposingHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <dlfcn.h>

namespace mirl::test
{
using namespace Steinberg;

HostRunLoop::~HostRunLoop()
{
    // The callbacks capture `this`, so one left in JUCE's loop would run on a destroyed object.
    for (const auto& entry : handlers)
        juce::LinuxEventLoop::unregisterFdCallback(entry.first);
}

tresult PLUGIN_API HostRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr)
        return kInvalidArgument;
    // JUCE gets one callback per descriptor, registered with its first handler. A second handler
    // for the same descriptor only joins the list, which the callback looks up afresh at each
    // event.
    auto& list = handlers[fd];
    if (list.empty())
        juce::LinuxEventLoop::registerFdCallback(fd,
                                                 [this](int descriptor)
                                                 {
                                                     for (auto* h : handlers[descriptor])
                                                         h->onFDIsSet(descriptor);
                                                 });
    list.push_back(handler);
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
    // One handler may be listed under several descriptors, so the whole map is searched. A
    // descriptor whose list runs empty leaves JUCE's loop too, and a handler that was never
    // registered still gives kResultTrue.
    for (auto it = handlers.begin(); it != handlers.end();)
    {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), handler), list.end());
        if (list.empty())
        {
            juce::LinuxEventLoop::unregisterFdCallback(it->first);
            it = handlers.erase(it);
        }
        else
            ++it;
    }
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::registerTimer(Linux::ITimerHandler* handler,
                                              Linux::TimerInterval milliseconds)
{
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;
    // The list builds the TimerCaller in place and keeps its address fixed, which a running
    // juce::Timer needs.
    timers.emplace_back(handler, (int)milliseconds);
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterTimer(Linux::ITimerHandler* handler)
{
    // Removing an entry destroys its TimerCaller, which stops the timer; every timer of this
    // handler goes.
    timers.remove_if([handler](const TimerCaller& t) { return t.handler == handler; });
    return kResultTrue;
}

namespace
{
Vst::IComponent* componentOf(juce::AudioPluginInstance& instance)
{
    // JUCE calls the visit method that fits the instance's format, so `found` stays null for
    // anything but a VST3 plug-in. The pointer is borrowed: ImposingHost never releases it.
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { found = client.getIComponentPtr(); }
        Vst::IComponent* found = nullptr;
    } visitor;
    instance.getExtensions(visitor);
    return visitor.found;
}

// A successful queryInterface adds a reference, which the caller has to release. A null object
// gives null.
template <typename Interface> Interface* query(FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface(iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(result);
}
} // namespace

ImposingHost::ImposingHost(juce::AudioPluginInstance& instance, const juce::File& bundle, bool grantsRequests)
    : grants(grantsRequests)
{
    // A bundle named Mirl.vst3 gives Contents/x86_64-linux/Mirl.so inside it.
    const auto library = bundle.getChildFile("Contents/x86_64-linux")
                             .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
    // The bundle's module is already loaded by the host that made `instance`; this shares it.
    module = dlopen(library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    using GetFactory = IPluginFactory* (*)();
    auto* getFactory =
        module != nullptr ? reinterpret_cast<GetFactory>(dlsym(module, "GetPluginFactory")) : nullptr;
    factory = getFactory != nullptr ? getFactory() : nullptr;
    component = componentOf(instance);
    // With RTLD_NOLOAD a library that is not loaded yet gives a null module, and so a null factory
    // here. Returning early is fine for the destructor, which checks each pointer.
    if (factory == nullptr || component == nullptr)
    {
        failure = "no factory or component for " + library.getFullPathName();
        return;
    }

    // A second controller beside the one the hosting made, connected to the same audio processor.
    TUID controllerId;
    if (component->getControllerClassId(controllerId) != kResultOk ||
        factory->createInstance(controllerId, Vst::IEditController::iid,
                                reinterpret_cast<void**>(&controller)) != kResultOk ||
        controller == nullptr)
    {
        failure = "no edit controller";
        return;
    }
    controller->initialize(static_cast<IPlugFrame*>(this));
    controllerPoint = query<Vst::IConnectionPoint>(controller, Vst::IConnectionPoint::iid);
    componentPoint = query<Vst::IConnectionPoint>(component, Vst::IConnectionPoint::iid);
    if (controllerPoint == nullptr || componentPoint == nullptr)
    {
        failure = "no connection points";
        return;
    }
    // Only this direction is connected: the new controller learns of the component, but the
    // component is not told of the controller.
    controllerPoint->connect(componentPoint);

    view = controller->createView(Vst::ViewType::kEditor);
    if (view == nullptr || view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        failure = "no X11 view";
        return;
    }
    ViewRect size;
    view->getSize(&size);
    window = std::make_unique<Window>();
    window->setOpaque(true);
    window->setSize(size.getWidth(), size.getHeight());
    window->setTopLeftPosition(8, 8);
    // This creates the native window; before it, getPeer would return null.
    window->addToDesktop(0);
    window->setVisible(true);
    // The frame is set before attaching, so that the view can already ask it for the run loop
    // while it attaches.
    view->setFrame(this);
    const auto handle = window->getPeer()->getNativeHandle();
    if (view->attached(handle, kPlatformTypeX11EmbedWindowID) != kResultOk)
        failure = "the view did not attach";
}

ImposingHost::~ImposingHost()
{
    // Teardown runs against the order of construction: the view leaves its parent window while
    // that still exists, the connection is cut while both ends are alive, and the library goes
    // last because the code of these objects lies in it.
    if (view != nullptr)
    {
        if (window != nullptr)
            view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    window.reset();
    if (controllerPoint != nullptr && componentPoint != nullptr)
        controllerPoint->disconnect(componentPoint);
    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
    }
    if (factory != nullptr)
        factory->release();
    if (module != nullptr)
        dlclose(module);
}

bool ImposingHost::isOpen(juce::String& reason) const
{
    reason = failure;
    return failure.isEmpty();
}

void ImposingHost::impose(int width, int height)
{
    window->setSize(width, height);
    ViewRect rect{0, 0, width, height};
    view->onSize(&rect);
}

juce::Point<int> ImposingHost::askedSize(int width, int height) const
{
    // The view corrects the rectangle in place. Its result code is not looked at, so a view that
    // changes nothing gives back the size asked for.
    ViewRect rect{0, 0, width, height};
    view->checkSizeConstraint(&rect);
    return {rect.getWidth(), rect.getHeight()};
}

juce::Point<int> ImposingHost::windowSize() const
{
    return {window->getWidth(), window->getHeight()};
}

juce::Point<int> ImposingHost::viewSize() const
{
    ViewRect rect;
    view->getSize(&rect);
    return {rect.getWidth(), rect.getHeight()};
}

bool ImposingHost::isWhollyOnScreen() const
{
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const juce::Rectangle<int> screen(DisplayWidth(display, DefaultScreen(display)),
                                      DisplayHeight(display, DefaultScreen(display)));
    XCloseDisplay(display);
    // The edges may touch: on a screen 1280 wide, a window at x = 8 fits up to a width of 1272.
    return screen.contains(window->getScreenBounds());
}

juce::Image ImposingHost::capture() const
{
    const auto area = window->getScreenBounds();
    // The image starts out black and is returned that way when the display or the screenshot
    // cannot be had.
    juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return image;
    XSync(display, False);
    if (auto* shot = XGetImage(display, DefaultRootWindow(display), area.getX(), area.getY(),
                               (unsigned)area.getWidth(), (unsigned)area.getHeight(), AllPlanes, ZPixmap))
    {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        // The X pixel has its alpha bits filled in: 0x00ff00ff becomes 0xffff00ff, which equals
        // `uncovered`.
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.setPixelColour(x, y,
                                      juce::Colour((juce::uint32)(0xff000000u | XGetPixel(shot, x, y))));
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

tresult PLUGIN_API ImposingHost::resizeView(IPlugView* resized, ViewRect* newSize)
{
    if (resized != view || newSize == nullptr)
        return kInvalidArgument;
    // Counted before the answer is chosen, so refused requests show in resizeRequests as well;
    // calls with another view or no size do not.
    ++requests;
    if (!grants)
        return kResultFalse;
    window->setSize(newSize->getWidth(), newSize->getHeight());
    view->onSize(newSize);
    return kResultTrue;
}

tresult PLUGIN_API ImposingHost::queryInterface(const TUID queried, void** obj)
{
    // No reference is counted for either interface, as addRef and release do nothing: both objects
    // live as long as this host.
    if (FUnknownPrivate::iidEqual(queried, Linux::IRunLoop::iid))
    {
        *obj = static_cast<Linux::IRunLoop*>(&runLoop);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(queried, IPlugFrame::iid) ||
        FUnknownPrivate::iidEqual(queried, FUnknown::iid))
    {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
} // namespace mirl::test
