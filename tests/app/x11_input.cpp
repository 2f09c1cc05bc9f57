#include "tests/app/x11_input.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace plexo::testing {

namespace {

void pointerIn(Display* display, Window window, int& x, int& y, int& rootX, int& rootY) {
    Window root = 0, child = 0;
    unsigned int mask = 0;
    XQueryPointer(display, window, &root, &child, &rootX, &rootY, &x, &y, &mask);
}

void sendKeyEvent(Display* display, Window window, unsigned long keysym, unsigned int state, int type) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.same_screen = True;
    event.xkey.state = state;
    event.xkey.time = CurrentTime;
    event.xkey.keycode = XKeysymToKeycode(display, keysym);
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
}

}  // namespace

void warpPointer(GLFWwindow* window, int x, int y) {
    Display* display = glfwGetX11Display();
    XWarpPointer(display, None, glfwGetX11Window(window), 0, 0, 0, 0, x, y);
    XSync(display, False);
}

void sendButton(GLFWwindow* window, unsigned int button, bool press) {
    Display* display = glfwGetX11Display();
    const Window xwindow = glfwGetX11Window(window);
    XEvent event{};
    event.xbutton.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = display;
    event.xbutton.window = xwindow;
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.same_screen = True;
    event.xbutton.button = button;
    event.xbutton.time = CurrentTime;
    pointerIn(display, xwindow, event.xbutton.x, event.xbutton.y, event.xbutton.x_root, event.xbutton.y_root);
    XSendEvent(display, xwindow, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
    XSync(display, False);
}

void sendKeyStroke(GLFWwindow* window, unsigned long keysym, unsigned int state) {
    Display* display = glfwGetX11Display();
    const Window xwindow = glfwGetX11Window(window);
    sendKeyEvent(display, xwindow, keysym, state, KeyPress);
    sendKeyEvent(display, xwindow, keysym, state, KeyRelease);
    XSync(display, False);
}

bool mapSpareKeycode(GLFWwindow*, unsigned long keysym) {
    Display* display = glfwGetX11Display();
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (map == nullptr) return false;
    int spare = 0;
    for (int code = maxCode; code >= minCode && spare == 0; --code) {
        bool empty = true;
        for (int k = 0; k < perCode; ++k) empty = empty && map[(code - minCode) * perCode + k] == NoSymbol;
        if (empty) spare = code;
    }
    XFree(map);
    if (spare == 0) return false;
    KeySym sym = keysym;
    XChangeKeyboardMapping(display, spare, 1, &sym, 1);
    XSync(display, False);
    return true;
}

}  // namespace plexo::testing
