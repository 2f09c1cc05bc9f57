#pragma once
// GLFW callbacks that keep a window's WindowState (its user pointer) current. The key, character
// and scroll callbacks belong to the window's content (WindowContent::attach).

struct GLFWwindow;

namespace app {

struct WindowState;

// Framebuffer size, refresh, content scale, position, focus and file drop. Makes `state` the
// window's user pointer and records the window size and content scale into it.
void installWindowCallbacks(GLFWwindow* window, WindowState& state);

// The main window's close and iconify handling: a close while a modal window is open focuses the
// modal window instead; with the tray enabled (and not exiting) close and minimise request a hide.
void installMainWindowCloseCallbacks(GLFWwindow* window);

// A secondary window that is not closable cancels close requests from its title bar.
void installSecondaryCloseCallback(GLFWwindow* window);

// The callbacks themselves, callable directly (the window system cannot always be made to send
// the events, e.g. a close request without a window manager).
void onMainWindowClose(GLFWwindow* window);
void onSecondaryWindowClose(GLFWwindow* window);
void onWindowFocus(GLFWwindow* window, int focused);

}  // namespace app
