/*
 * Synthesizes pointer, button and key input and XDND file drops for GLFW windows under X. Pointer
 * warps, button and key events go over GLFW's own connection and are synced, and button events
 * carry the pointer's position queried from the server, so warpPointer followed by sendButton
 * clicks at the warped point. mapSpareKeycode binds a keysym to an empty keycode, so a later key
 * stroke can send a symbol that the layout lacks. Drops use a second connection with a hidden
 * source window that runs the XDND exchange: enter and position, then drop on the first status,
 * serving the selection until the target finishes or ten seconds pass.
 */
#include "tests/app/x11_input.h"

#include <chrono>
#include <initializer_list>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace plexo::testing {

namespace {

// Gets both the window-relative and the root coordinates of the pointer from the server; the root,
// child and modifier mask it also returns are discarded.
void pointerIn(Display* display, Window window, int& x, int& y, int& rootX, int& rootY) {
    Window root = 0, child = 0;
    unsigned int mask = 0;
    XQueryPointer(display, window, &root, &child, &rootX, &rootY, &x, &y, &mask);
}

// Unlike the helper in x11_helpers, this one sets the modifier state and leaves flushing to its
// caller.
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

// With source None the pointer moves unconditionally to (x, y) relative to the window; the XSync
// makes sure the move has happened before a following button event queries the pointer position.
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
    // The event's coordinates are the pointer's real position, so they agree with where
    // warpPointer last left it.
    pointerIn(display, xwindow, event.xbutton.x, event.xbutton.y, event.xbutton.x_root, event.xbutton.y_root);
    XSendEvent(display, xwindow, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
    XSync(display, False);
}

// Sends press and release with the same modifier state, then one XSync for both.
void sendKeyStroke(GLFWwindow* window, unsigned long keysym, unsigned int state) {
    Display* display = glfwGetX11Display();
    const Window xwindow = glfwGetX11Window(window);
    sendKeyEvent(display, xwindow, keysym, state, KeyPress);
    sendKeyEvent(display, xwindow, keysym, state, KeyRelease);
    XSync(display, False);
}

// Scans from the highest keycode downwards for one whose every symbol is NoSymbol and maps
// `keysym` there as its only symbol. The change applies to the whole display. Returns false when
// the mapping cannot be read or no keycode is empty.
bool mapSpareKeycode(GLFWwindow*, unsigned long keysym) {
    Display* display = glfwGetX11Display();
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (map == nullptr) return false;
    int spare = 0;
    // 0 works as "none found" because X keycodes start at 8; the loop stops at the first empty
    // keycode.
    for (int code = maxCode; code >= minCode && spare == 0; --code) {
        bool empty = true;
        // Each keycode holds perCode symbols; with minCode 8 and perCode 4, keycode 10 covers
        // entries 8 to 11.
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

// ---- Dropping files as a file manager does (XDND) ------------------------------------------------

namespace plexo::testing {

namespace {

// The drag source: an unmapped window on its own X connection, so the window under test's event
// handling never sees the source's events and the source answers selection requests itself.
class XdndSource {
public:
    // Opens a second connection to the same display string that GLFW uses; if that fails, display_
    // stays null and drop returns a default report.
    XdndSource() {
        display_ = XOpenDisplay(DisplayString(glfwGetX11Display()));
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        enter_ = atom("XdndEnter");
        position_ = atom("XdndPosition");
        status_ = atom("XdndStatus");
        drop_ = atom("XdndDrop");
        finished_ = atom("XdndFinished");
        selection_ = atom("XdndSelection");
        copy_ = atom("XdndActionCopy");
        uriList_ = atom("text/uri-list");
    }
    ~XdndSource() {
        if (display_ == nullptr) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    // Runs the source side of a drop on `target` at window coordinates (x, y), calling `service`
    // between polls so the caller can pump the target's own event loop.
    XdndDropReport drop(Window target, const std::string& uriList, int x, int y, const std::function<void()>& service) {
        XdndDropReport report;
        if (display_ == nullptr) return report;
        // Owning XdndSelection routes the target's request for the data to this connection, where
        // serve answers it.
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);

        // Version 5 in the top byte; bit 0 clear: the (single) type is in the message itself.
        send(target, enter_, {static_cast<long>(window_), 5L << 24, static_cast<long>(uriList_), 0, 0});
        // XdndPosition takes root coordinates packed as x << 16 | y; root (100, 40) is sent as
        // 6553640.
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display_, target, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
        send(target, position_, {static_cast<long>(window_), 0, (static_cast<long>(rootX) << 16) | rootY,
                                 CurrentTime, static_cast<long>(copy_)});

        bool dropped = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Ends on XdndFinished or after ten seconds; if time runs out, finished stays false in the
        // report.
        while (!report.finished && std::chrono::steady_clock::now() < deadline) {
            if (service) service();
            while (XPending(display_) > 0) {
                XEvent event{};
                XNextEvent(display_, &event);
                // Bit 0 of the status's second item means the target accepts. XdndDrop is sent
                // only on the first status; later statuses update accepted.
                if (event.type == ClientMessage && event.xclient.message_type == status_) {
                    report.accepted = (event.xclient.data.l[1] & 1) != 0;
                    if (!dropped) {
                        dropped = true;
                        send(target, drop_, {static_cast<long>(window_), 0, CurrentTime, 0, 0});
                    }
                } else if (event.type == ClientMessage && event.xclient.message_type == finished_) {
                    report.finished = true;
                } else if (event.type == SelectionRequest) {
                    report.served = serve(event.xselectionrequest, uriList) || report.served;
                }
            }
        }
        return report;
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // Format-32 client message with up to five longs; with no event mask and propagation off, it
    // goes to the client that created the target window.
    void send(Window target, Atom type, std::initializer_list<long> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display_;
        event.xclient.window = target;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        int i = 0;
        for (const long value : data) event.xclient.data.l[i++] = value;
        XSendEvent(display_, target, False, NoEventMask, &event);
        XFlush(display_);
    }

    // Writes the URI list into the requestor's property and tells it so; other targets are refused.
    bool serve(const XSelectionRequestEvent& request, const std::string& uriList) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display_;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        // Only a request for XdndSelection as text/uri-list with a destination property is served;
        // any other gets a reply with property None, which marks the conversion as refused.
        const bool ours = request.selection == selection_ && request.target == uriList_ && request.property != None;
        if (ours) {
            // Written as 8-bit data of the string's length, without a terminating NUL.
            XChangeProperty(display_, request.requestor, request.property, uriList_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uriList.data()), static_cast<int>(uriList.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
        return ours;
    }

    // The source's own connection and window, and the atoms that the XDND messages and the
    // selection use.
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0, selection_ = 0, copy_ = 0, uriList_ = 0;
};

}  // namespace

std::string fileUri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0f];
        }
    }
    return uri;
}

// A new source, and so a new connection, is made for each drop and closed on return.
XdndDropReport dropUriList(GLFWwindow* window, const std::string& uriList, int x, int y,
                           const std::function<void()>& service) {
    XdndSource source;
    return source.drop(glfwGetX11Window(window), uriList, x, y, service);
}

XdndDropReport dropFiles(GLFWwindow* window, const std::vector<std::string>& paths, int x, int y,
                         const std::function<void()>& service) {
    std::string uriList;
    // Ends every URI with CRLF, the last included, as text/uri-list lines are separated.
    for (const std::string& path : paths) uriList += fileUri(path) + "\r\n";
    return dropUriList(window, uriList, x, y, service);
}

}  // namespace plexo::testing
