#pragma once
// The close request a window manager sends (WM_PROTOCOLS / WM_DELETE_WINDOW), as when the user clicks
// the window's close button. Header-only: only tests that already link Xlib include it.

#include <X11/Xlib.h>

namespace plexo::testing {

inline void sendWindowCloseRequest(Display* display, Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
}

}  // namespace plexo::testing
