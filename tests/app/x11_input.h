#pragma once
// Pointer and modified key input for real windows under Xvfb: the pointer is warped for real (GLFW
// reads its position from the server), buttons, wheel notches and keys arrive as X events sent to
// the window, the way the window system delivers them.

#include <functional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace plexo::testing {

// X modifier masks and button numbers, spelled out so that tests need not include X.h (whose
// macros, CursorShape and None among them, clash with ordinary C++ names).
inline constexpr unsigned int kShiftMask = 1u << 0;
inline constexpr unsigned int kControlMask = 1u << 2;
inline constexpr unsigned int kSuperMask = 1u << 6;  // Mod4
inline constexpr unsigned int kLeftButton = 1;
inline constexpr unsigned int kWheelTowardsUser = 5;

// Moves the X pointer to (x, y) in the window's coordinates.
void warpPointer(GLFWwindow* window, int x, int y);

// X button numbers: 1 left, 3 right, 4 wheel away from the user, 5 wheel towards the user.
void sendButton(GLFWwindow* window, unsigned int button, bool press);

// A key press of `keysym` with X modifier `state` (ShiftMask, ControlMask, ...), then its release.
void sendKeyStroke(GLFWwindow* window, unsigned long keysym, unsigned int state);

// Maps a keycode the keyboard leaves unused to `keysym` (e.g. 0x1000000 | a code point, X's Unicode
// keysyms), so that sendKeyStroke can type characters no key carries. False when none is spare.
bool mapSpareKeycode(GLFWwindow* window, unsigned long keysym);

// ---- Dropping files as a file manager does (XDND) ------------------------------------------------
//
// The drag source is a window of a second X connection, as another program's would be. It takes the
// XdndSelection, sends XdndEnter offering "text/uri-list", XdndPosition at the drop point, and, once
// the window answered with an accepting XdndStatus, XdndDrop; it serves the window's selection request
// with the URI list and waits for XdndFinished. `service` runs between the steps and must let the
// window handle its events (one main-loop pass, for example).

struct XdndDropReport {
    bool accepted = false;  // the window answered XdndPosition with an accepting XdndStatus
    bool served = false;    // the window asked for the URI list and got it
    bool finished = false;  // the window sent XdndFinished
};

// "file://" followed by `path` with every byte but A-Z a-z 0-9 - . _ ~ / percent-encoded (UTF-8 bytes
// of Chinese names, blanks and '%' among them), as file managers write it.
std::string fileUri(const std::string& path);

// Drops `uriList` (lines ending in CRLF, as served by file managers and browsers) at (x, y) of the window.
XdndDropReport dropUriList(GLFWwindow* window, const std::string& uriList, int x, int y,
                           const std::function<void()>& service);

// Drops the absolute `paths` as file:// URIs at (x, y) of the window.
XdndDropReport dropFiles(GLFWwindow* window, const std::vector<std::string>& paths, int x, int y,
                         const std::function<void()>& service);

}  // namespace plexo::testing
