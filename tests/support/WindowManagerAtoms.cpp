// On a bare X server such as Xvfb no window manager has created the window-manager atoms; JUCE looks
// them up without creating them, gets atom 0 and then sets window properties with it, which X refuses
// with a fatal BadAtom. A desktop always has them, so they are interned here, before JUCE connects. The
// connection stays open for the life of the tests, so the server does not reset and forget them.
#include <X11/Xlib.h>

namespace
{
const char* const windowManagerAtoms[] = {"WM_PROTOCOLS",
                                          "WM_TAKE_FOCUS",
                                          "WM_DELETE_WINDOW",
                                          "WM_CHANGE_STATE",
                                          "WM_STATE",
                                          "_NET_WM_PING",
                                          "_NET_WM_WINDOW_TYPE",
                                          "_NET_WM_WINDOW_TYPE_NORMAL",
                                          "_NET_WM_WINDOW_TYPE_COMBO",
                                          "_NET_WM_STATE",
                                          "_NET_WM_STATE_HIDDEN",
                                          "_NET_WM_STATE_FULLSCREEN",
                                          "_NET_FRAME_EXTENTS",
                                          "_NET_WORKAREA",
                                          "_MOTIF_WM_HINTS",
                                          "_NET_WM_ALLOWED_ACTIONS",
                                          "_NET_WM_ACTION_MOVE",
                                          "_NET_WM_ACTION_RESIZE",
                                          "_NET_WM_ACTION_CLOSE",
                                          "_NET_WM_ACTION_MINIMIZE",
                                          "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                          "_NET_WM_ACTION_MAXIMIZE_VERT",
                                          "_NET_WM_ACTION_FULLSCREEN",
                                          "_NET_ACTIVE_WINDOW"};

struct InternedAtoms
{
    InternedAtoms()
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        for (const char* name : windowManagerAtoms)
            XInternAtom(display, name, False);
        XSync(display, False);
    }

    Display* display = nullptr;
};

const InternedAtoms internedAtoms;
} // namespace
