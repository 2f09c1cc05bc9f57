/*
 * Reads and drives GLFW windows through Xlib on the very connection GLFW opened, which it gets
 * from GLFW's X11 accessors: screen pixels, WM_DELETE_WINDOW requests, synthetic key presses and
 * releases, the title and the _NET_WM_ICON width. The reads call XSync first, so requests still
 * queued on that connection are processed before the server is asked.
 */
#include "tests/app/x11_helpers.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_close.h"

// GLFW's X11 accessors. glfw3native.h would pull in the XRandR headers, which this program does not
// otherwise need, so the two functions are declared here with their documented signatures.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace plexo::testing {

namespace {
// Scales one colour field of a pixel value to 0..255: it shifts the mask down to its lowest set
// bit and divides by the field's maximum. For a mask of 0xF800 the shift is 11 and the maximum 31,
// so a field of 16 gives 16 × 255 / 31 = 131. A zero mask gives 0.
int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}
}  // namespace

// Reads one pixel from the server's copy of the window; returns {-1, -1, -1} when XGetImage
// produces no image.
ScreenPixel screenPixel(GLFWwindow* window, int x, int y) {
    Display* display = glfwGetX11Display();
    const Window xwindow = glfwGetX11Window(window);
    XSync(display, False);
    XImage* image = XGetImage(display, xwindow, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    const ScreenPixel out{channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                          channel(pixel, image->blue_mask)};
    XDestroyImage(image);
    return out;
}

void sendCloseRequest(GLFWwindow* window) {
    plexo::testing::sendWindowCloseRequest(glfwGetX11Display(), glfwGetX11Window(window));
}

namespace {
// Finds the keycode through the display's current keyboard mapping; the event is flushed but not
// synced, so the caller must still run the loop for GLFW to see it.
void sendKeyEvent(GLFWwindow* window, unsigned long keysym, int type) {
    Display* display = glfwGetX11Display();
    const Window xwindow = glfwGetX11Window(window);
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display;
    event.xkey.window = xwindow;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, keysym);
    XSendEvent(display, xwindow, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    XFlush(display);
}
}  // namespace

// With release false the key stays down until sendKeyRelease, which lets a test hold a key across
// loop passes.
void sendKey(GLFWwindow* window, unsigned long keysym, bool release) {
    sendKeyEvent(window, keysym, KeyPress);
    if (release) sendKeyEvent(window, keysym, KeyRelease);
}

void sendKeyRelease(GLFWwindow* window, unsigned long keysym) { sendKeyEvent(window, keysym, KeyRelease); }

std::string windowTitle(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    char* name = nullptr;
    std::string title;
    // XFetchName returns nonzero on success; only then is the name copied and freed, so a missing
    // title gives an empty string.
    if (XFetchName(display, glfwGetX11Window(window), &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// Fetches only the first two 32-bit items of _NET_WM_ICON; item 0 is the first image's width, and
// the result is 0 when the property is missing or empty.
int windowIconWidth(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    XSync(display, False);
    if (XGetWindowProperty(display, glfwGetX11Window(window), icon, 0, 2, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        data == nullptr) {
        return 0;
    }
    // Xlib hands format-32 property data back as an array of long, so the width is read as a long.
    const int width = count >= 1 ? static_cast<int>(reinterpret_cast<long*>(data)[0]) : 0;
    XFree(data);
    return width;
}

}  // namespace plexo::testing
