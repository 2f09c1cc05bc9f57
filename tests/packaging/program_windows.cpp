/*
 * Finds the window of a process the test started by walking the X window tree for a matching
 * _NET_WM_PID. It then reads that window's icon width and a fixed rectangle of its pixels, and
 * polls those pixels until they show text and hold still, or until they equal an earlier reading.
 * Closing goes through a WM_DELETE_WINDOW request, and the exit status is collected by polling
 * waitpid without blocking. Every call works on a Display the caller opened, and the tree walk
 * expects the caller to have installed ignoreXErrors while it runs.
 */
#include "tests/packaging/program_windows.h"

#include <sys/wait.h>

#include <thread>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "tests/support/x11_close.h"

namespace plexo::testing {

namespace {

// Depth-first search. Each child is checked for _NET_WM_PID, and when it does not match, that
// child's own subtree is searched before the next sibling. The loop stops at the first match. A
// failed XQueryTree, as on a window that has just gone, ends that branch with None.
Window windowBelow(Display* display, Window parent, pid_t pid) {
    const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for one 32-bit CARDINAL item. Xlib hands format-32 property data back as an array
        // of long, hence the unsigned long read below.
        if (XGetWindowProperty(display, children[i], net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr) {
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
            XFree(data);
        }
        if (found == None) found = windowBelow(display, children[i], pid);
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

Window windowOfProcess(Display* display, pid_t pid) { return windowBelow(display, DefaultRootWindow(display), pid); }

unsigned long iconWidth(Display* display, Window window) {
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long width = 0;
    // _NET_WM_ICON holds a width, a height, then the pixels. Two items are requested but only the
    // first, the width, is used. A missing property or zero items leaves 0.
    if (XGetWindowProperty(display, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
        if (items >= 1) width = reinterpret_cast<unsigned long*>(data)[0];
        XFree(data);
    }
    return width;
}

std::vector<std::uint32_t> brandLinePixels(Display* display, Window window) {
    // Copies the 172×30 rectangle starting at window position (44, 124). Each XGetPixel value is
    // masked to its low 24 bits, so all pixel values lie in 0x000000 to 0xffffff.
    XImage* image = XGetImage(display, window, 44, 124, 172, 30, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height));
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
    XDestroyImage(image);
    return pixels;
}

bool brandLineHasText(const std::vector<std::uint32_t>& pixels) {
    int dark = 0, light = 0;
    for (const std::uint32_t p : pixels) {
        // The channel sum runs from 0 to 765. Below 300 counts as dark, above 360 as light, and
        // sums in between count as neither. For example, 0x202020 sums to 96 (dark) and 0xf0f0f0
        // to 720 (light). Text needs at least 40 dark pixels while at least half of all pixels are
        // light.
        const int sum = static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
        if (sum < 300) ++dark;
        if (sum > 360) ++light;
    }
    return !pixels.empty() && dark >= 40 && light >= static_cast<int>(pixels.size()) / 2;
}

std::vector<std::uint32_t> settledBrandLine(Display* display, Window window,
                                            std::chrono::steady_clock::time_point deadline) {
    // previous starts empty, so the first reading always restarts the timer. Any change, or a
    // reading without text, restarts the one-second wait, so with 100 ms polls a result needs
    // about ten further identical readings.
    std::vector<std::uint32_t> previous;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::uint32_t> current = brandLinePixels(display, window);
        const auto now = std::chrono::steady_clock::now();
        if (current != previous || !brandLineHasText(current)) {
            previous = std::move(current);
            since = now;
        } else if (now - since >= std::chrono::seconds(1)) {
            return current;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

std::vector<std::uint32_t> brandLineWhenEqual(Display* display, Window window, const std::vector<std::uint32_t>& expected,
                                              std::chrono::steady_clock::time_point deadline) {
    // Reads once before looking at the deadline, so a deadline already past still yields one fresh
    // reading rather than an empty vector.
    std::vector<std::uint32_t> current = brandLinePixels(display, window);
    while (current != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        current = brandLinePixels(display, window);
    }
    return current;
}

void requestClose(Display* display, Window window) { plexo::testing::sendWindowCloseRequest(display, window); }

int waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // do-while polls at least once, so a zero timeout still reports a process that has already
    // ended. Only a waitpid that returns this pid yields a status. Anything else waits 50 ms and
    // tries again until the deadline.
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

}  // namespace plexo::testing
