/*
 * Creates a fixed list of window-manager atoms on the default X display and returns whether there
 * was a display to create them on. The connection is opened on the first call and kept.
 */
#include "XServerAtoms.h"

#include <X11/Xlib.h>

namespace mirl::test
{
bool makeWindowManagerAtoms()
{
    // Being static, the result of the first attempt is kept, even a null one, so a later call does
    // not try again.
    static Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    static const char* const names[] = {"WM_PROTOCOLS",
                                        "WM_TAKE_FOCUS",
                                        "WM_DELETE_WINDOW",
                                        "_NET_WM_PING",
                                        "WM_CHANGE_STATE",
                                        "WM_STATE",
                                        "_NET_WM_WINDOW_TYPE",
                                        "_NET_WM_WINDOW_TYPE_NORMAL",
                                        "_NET_WM_WINDOW_TYPE_COMBO",
                                        "_NET_WM_STATE",
                                        "_NET_WM_STATE_HIDDEN",
                                        "_NET_WM_STATE_FULLSCREEN",
                                        "_NET_WM_ALLOWED_ACTIONS",
                                        "_NET_WM_ACTION_MOVE",
                                        "_NET_WM_ACTION_RESIZE",
                                        "_NET_FRAME_EXTENTS",
                                        "_NET_WORKAREA",
                                        "_MOTIF_WM_HINTS",
                                        "_NET_ACTIVE_WINDOW"};
    // False here means "not only if it exists": a missing atom is created and an existing one just
    // looked up, so repeated calls do no harm.
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
    return true;
}
} // namespace mirl::test
