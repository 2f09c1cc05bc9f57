#pragma once
// Driving real windows under Xvfb: window-manager messages, key events and screen pixels through
// Xlib, the way a window manager and a user would produce them.

#include <string>

struct GLFWwindow;

namespace plexo::testing {

// What the window system shows at (x, y) of the window, as 0..255 RGB.
struct ScreenPixel {
    int r = 0, g = 0, b = 0;
};
ScreenPixel screenPixel(GLFWwindow* window, int x, int y);

// The title-bar close button: a WM_DELETE_WINDOW message as a window manager sends it.
void sendCloseRequest(GLFWwindow* window);

// A key press (and optionally its release) of the X key symbol on the window.
void sendKey(GLFWwindow* window, unsigned long keysym, bool release);
void sendKeyRelease(GLFWwindow* window, unsigned long keysym);

// The window's title as the window system knows it.
std::string windowTitle(GLFWwindow* window);

// Whether the window carries an icon (_NET_WM_ICON) and its first image's width.
int windowIconWidth(GLFWwindow* window);

}  // namespace plexo::testing
