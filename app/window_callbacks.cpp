/*
 * Installs GLFW window callbacks that write into the window's WindowState, reached through the
 * GLFW user pointer. Resize, scale, refresh, focus and drop events set dirty or geometry flags
 * that the frame loop reads later. The main window's close and iconify callbacks turn a close into
 * focusing an open modal window, or into a hide request when the tray is on.
 * installWindowCallbacks must run first, since it sets the user pointer and the initial size,
 * scale and focus that the callbacks then keep current.
 */
#include "app/window_callbacks.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "app/window_geometry.h"
#include "app/window_state.h"

namespace app {

namespace {

// This stays null until installWindowCallbacks sets the pointer, so every callback checks the
// result before using it.
WindowState* stateOf(GLFWwindow* window) { return static_cast<WindowState*>(glfwGetWindowUserPointer(window)); }

void onFramebufferSize(GLFWwindow* window, int, int) {
    if (WindowState* s = stateOf(window)) {
        s->dirty = true;
        s->geometryChanged = true;
    }
}

void onRefresh(GLFWwindow* window) {
    if (WindowState* s = stateOf(window)) s->dirty = true;
}

// A scale change also marks geometry, because the logical size depends on the scale.
void onContentScale(GLFWwindow* window, float, float) {
    if (WindowState* s = stateOf(window)) {
        s->dirty = true;
        s->geometryChanged = true;
        s->scaleChanged = true;
    }
}

// Moving the window only flags geometry; a move alone needs no repaint.
void onPosition(GLFWwindow* window, int, int) {
    if (WindowState* s = stateOf(window)) s->geometryChanged = true;
}

// Null path entries are skipped. After the handler runs, the window is marked dirty and
// invalidate() is called so the next frame is forced.
void onDrop(GLFWwindow* window, int count, const char** paths) {
    WindowState* s = stateOf(window);
    if (s == nullptr || !s->onFileDrop) return;
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
        if (paths[i] != nullptr) list.emplace_back(paths[i]);
    }
    s->onFileDrop(list);
    s->dirty = true;
    invalidate();
}

void onIconify(GLFWwindow* window, int iconified) {
    WindowState* s = stateOf(window);
    // A restore (iconified false) is ignored; only minimising with the tray on, and not while
    // exiting, asks for a hide.
    if (s != nullptr && iconified == GLFW_TRUE && s->trayEnabled && !s->exiting) s->hideRequested = true;
}

}  // namespace

void onWindowFocus(GLFWwindow* window, int focused) {
    WindowState* s = stateOf(window);
    if (s == nullptr) return;
    s->dirty = true;
    s->focused = focused == GLFW_TRUE;
    // While a modal window is open it keeps the focus.
    if (focused == GLFW_TRUE && s->modalWindow != nullptr && glfwWindowShouldClose(s->modalWindow) == GLFW_FALSE) {
        glfwFocusWindow(s->modalWindow);
    }
}

void onMainWindowClose(GLFWwindow* window) {
    WindowState* s = stateOf(window);
    if (s == nullptr) return;
    // The close is cancelled by resetting the should-close flag that GLFW has just set.
    if (s->modalWindow != nullptr && glfwWindowShouldClose(s->modalWindow) == GLFW_FALSE) {
        glfwFocusWindow(s->modalWindow);
        glfwSetWindowShouldClose(window, GLFW_FALSE);
        return;
    }
    // When exiting, or with the tray off, the flag stays set and the window closes.
    if (s->trayEnabled && !s->exiting) {
        s->hideRequested = true;
        glfwSetWindowShouldClose(window, GLFW_FALSE);
    }
}

void onSecondaryWindowClose(GLFWwindow* window) {
    WindowState* s = stateOf(window);
    // A closable window keeps GLFW's flag, so the close goes ahead.
    if (s != nullptr && !s->closable) glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void installWindowCallbacks(GLFWwindow* window, WindowState& state) {
    glfwSetWindowUserPointer(window, &state);
    glfwSetFramebufferSizeCallback(window, onFramebufferSize);
    glfwSetWindowRefreshCallback(window, onRefresh);
    glfwSetWindowContentScaleCallback(window, onContentScale);
    glfwSetWindowPosCallback(window, onPosition);
    glfwSetWindowFocusCallback(window, onWindowFocus);
    glfwSetDropCallback(window, onDrop);
    // These starting values give later geometry and scale checks something to compare against.
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    state.lastWindowWidth = width;
    state.lastWindowHeight = height;
    state.lastScale = windowScale(window);
    state.focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
}

void installMainWindowCloseCallbacks(GLFWwindow* window) {
    glfwSetWindowCloseCallback(window, onMainWindowClose);
    glfwSetWindowIconifyCallback(window, onIconify);
}

void installSecondaryCloseCallback(GLFWwindow* window) { glfwSetWindowCloseCallback(window, onSecondaryWindowClose); }

}  // namespace app
