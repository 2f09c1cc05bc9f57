/*
 * Turns logical window sizes into pixel sizes from the monitor's content scale and a fit factor,
 * and keeps GLFW windows sized, size-limited, centred and switched in or out of full screen to
 * match. A window's monitor is the one it overlaps most, and availableFor gives the usable pixels
 * as either the full-screen mode or the work area minus the window frame. applyInitialGeometry
 * records the design size in WindowState and sets size, limits and position once. setFullScreen
 * saves the windowed rectangle and only flags geometryChanged. maintainGeometry, run each frame,
 * then recomputes fit and limits and resizes so the logical size holds, using the fit, last-size
 * and last-scale fields of WindowState that these functions share.
 */
#include "app/window_geometry.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "app/window_state.h"

namespace app {

PixelGeometry computeGeometry(const GeometryRequest& r) {
    // The 0.01 floor keeps a zero or negative scale from producing zero or negative pixel sizes.
    const float scale = std::max(r.scale, 0.01f);
    PixelGeometry g;
    g.minWidth = r.minWidth > 0 ? static_cast<int>(std::lround(r.minWidth * scale)) : 0;
    g.minHeight = r.minHeight > 0 ? static_cast<int>(std::lround(r.minHeight * scale)) : 0;
    // The size is raised to the minimum first. Example: width 800 with minimum 600 at scale 1.5
    // gives 1200 with minimum 900.
    g.width = r.width > 0 ? std::max(static_cast<int>(std::lround(r.width * scale)), g.minWidth) : 0;
    g.height = r.height > 0 ? std::max(static_cast<int>(std::lround(r.height * scale)), g.minHeight) : 0;
    // The screen limit is applied after the minimum, so the screen wins. Available 1000 gives
    // width 1000 and minimum 900; available 800 gives 800 for both.
    if (r.availableWidth > 0) {
        g.minWidth = std::min(g.minWidth, r.availableWidth);
        g.width = std::min(g.width, r.availableWidth);
    }
    if (r.availableHeight > 0) {
        g.minHeight = std::min(g.minHeight, r.availableHeight);
        g.height = std::min(g.height, r.availableHeight);
    }
    return g;
}

float fitFactor(int designWidth, int designHeight, int availableWidth, int availableHeight, float scale) {
    // Any unknown side yields 1, so the window is drawn at its plain content scale.
    if (designWidth <= 0 || designHeight <= 0 || availableWidth <= 0 || availableHeight <= 0) return 1.0f;
    const float s = std::max(scale, 0.01f);
    // Example: 1440 x 900 at scale 1.5 needs 2160 x 1350. A 1920 x 1040 space gives min(1, 0.889,
    // 0.770) = 0.770. On 1280 x 720 it gives 0.533, which the next line raises to kMinimumFit.
    const float fit = std::min({1.0f, availableWidth / (designWidth * s), availableHeight / (designHeight * s)});
    return std::max(fit, kMinimumFit);
}

GLFWmonitor* monitorForWindow(GLFWwindow* window) {
    if (window == nullptr) return nullptr;
    // A full-screen window's monitor is known directly, so no overlap search is needed.
    if (GLFWmonitor* own = glfwGetWindowMonitor(window)) return own;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    glfwGetWindowPos(window, &wx, &wy);
    glfwGetWindowSize(window, &ww, &wh);
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    GLFWmonitor* best = nullptr;
    long long bestArea = 0;
    for (int i = 0; i < count; ++i) {
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode == nullptr) continue;
        // This is the overlap of the window and monitor rectangles on one axis. It is zero or
        // negative when they do not meet, and is held as long long so the product of the two axes
        // cannot overflow int.
        const long long w = std::min(wx + ww, mx + mode->width) - std::max(wx, mx);
        const long long h = std::min(wy + wh, my + mode->height) - std::max(wy, my);
        // bestArea starts at 0, so a monitor the window does not touch is never chosen. The strict
        // comparison lets the earlier monitor win a tie.
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = monitors[i];
        }
    }
    // This can still be null when GLFW reports no primary monitor.
    return best != nullptr ? best : glfwGetPrimaryMonitor();
}

float contentScale(GLFWwindow* window) {
    float sx = 1.0f, sy = 1.0f;
    if (window != nullptr) glfwGetWindowContentScale(window, &sx, &sy);
    // Example: x scale 1.5 and y scale 1.25 give 1.375.
    return std::max((sx + sy) * 0.5f, 0.01f);
}

float windowScale(GLFWwindow* window) {
    const float scale = contentScale(window);
    // The user pointer is read as the window's WindowState. Without one, the plain content scale
    // is returned.
    const auto* state = window != nullptr ? static_cast<const WindowState*>(glfwGetWindowUserPointer(window)) : nullptr;
    return state != nullptr ? std::max(scale * state->fit, 0.01f) : scale;
}

double refreshRate(GLFWwindow* window) {
    GLFWmonitor* monitor = monitorForWindow(window);
    if (monitor == nullptr) return 60.0;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    // A mode reporting 0 Hz or less falls back to the same 60 Hz as a missing monitor.
    if (mode == nullptr || mode->refreshRate <= 0) return 60.0;
    return mode->refreshRate;
}

bool workAreaFor(GLFWwindow* window, WorkArea& area) {
    GLFWmonitor* monitor = monitorForWindow(window);
    if (monitor == nullptr) return false;
    glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
    // An empty work area counts as failure, so callers skip centring and corner placement.
    return area.width > 0 && area.height > 0;
}

FrameExtents frameExtents(GLFWwindow* window) {
    FrameExtents f;
    // A null window yields all-zero extents.
    if (window != nullptr) glfwGetWindowFrameSize(window, &f.left, &f.top, &f.right, &f.bottom);
    return f;
}

namespace {

// Pixels the window may take on its monitor: the monitor's mode when full screen, else the work area
// minus the frame; 0 x 0 when unknown.
struct Available {
    int width = 0;
    int height = 0;
    WorkArea area;  // empty when full screen or unknown
    // Zero when the window is full screen.
    FrameExtents frame;
};

// Example: a 1920 x 1040 work area with frame extents left 1, right 1, top 30 and bottom 1 gives
// 1918 x 1009 usable pixels.
Available availableFor(GLFWwindow* window) {
    Available a;
    if (GLFWmonitor* monitor = glfwGetWindowMonitor(window)) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
            a.width = mode->width;
            a.height = mode->height;
        }
        return a;
    }
    a.frame = frameExtents(window);
    if (workAreaFor(window, a.area)) {
        a.width = std::max(a.area.width - a.frame.left - a.frame.right, 0);
        a.height = std::max(a.area.height - a.frame.top - a.frame.bottom, 0);
    } else {
        // workAreaFor may have written a position with a zero side; resetting the area makes it
        // read as empty to applyInitialGeometry's centring test.
        a.area = WorkArea{};
    }
    return a;
}

// Sets the fit of `state` for the window's monitor and returns the UI scale.
float fitToMonitor(GLFWwindow* window, WindowState& state, const Available& available) {
    const float scale = contentScale(window);
    state.fit = fitFactor(state.designWidth, state.designHeight, available.width, available.height, scale);
    // This equals what windowScale returns once state.fit is set.
    return std::max(scale * state.fit, 0.01f);
}

void setLimits(GLFWwindow* window, const PixelGeometry& g) {
    // A 0 minimum becomes GLFW_DONT_CARE. Maximum sizes are never limited.
    glfwSetWindowSizeLimits(window, g.minWidth > 0 ? g.minWidth : GLFW_DONT_CARE,
                            g.minHeight > 0 ? g.minHeight : GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
}

}  // namespace

void applyInitialGeometry(GLFWwindow* window, WindowState& state, int width, int height, int minWidth, int minHeight) {
    if (window == nullptr) return;
    // The design size must be stored before fitToMonitor reads it.
    state.designWidth = width;
    state.designHeight = height;
    const Available available = availableFor(window);
    const float scale = fitToMonitor(window, state, available);
    const PixelGeometry g =
        computeGeometry({width, height, minWidth, minHeight, scale, available.width, available.height});
    if (g.width > 0 && g.height > 0) glfwSetWindowSize(window, g.width, g.height);
    setLimits(window, g);
    const WorkArea& area = available.area;
    const FrameExtents& frame = available.frame;
    if (area.width > 0 && area.height > 0) {
        // This centres the outer frame in the work area. Example: area x 0, width 1920, frame 1/1,
        // window 1200 gives 0 + 1 + (1918 - 1200) / 2 = 360.
        const int x = area.x + frame.left + (area.width - frame.left - frame.right - g.width) / 2;
        const int y = area.y + frame.top + (area.height - frame.top - frame.bottom - g.height) / 2;
        glfwSetWindowPos(window, x, y);
    }
}

void placeAtCorner(GLFWwindow* window, GLFWwindow* parent) {
    if (window == nullptr) return;
    WorkArea area;
    // The parent's monitor decides the corner, so a child appears beside the main window.
    if (!workAreaFor(parent != nullptr ? parent : window, area)) return;
    const FrameExtents frame = frameExtents(window);
    int windowWidth = 0, windowHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    // The 16 logical units are converted at the window's own scale, e.g. 20 pixels at scale 1.25.
    const int margin = static_cast<int>(std::lround(windowScale(window) * 16.0f));
    // The frame's right edge sits margin pixels inside the work area. A window too wide for that
    // stays at the area's left edge rather than going past it.
    const int x = area.x + frame.left + std::max(area.width - margin - frame.right - frame.left - windowWidth, 0);
    const int y = area.y + frame.top + std::max(margin, 0);
    glfwSetWindowPos(window, x, y);
}

void setFullScreen(GLFWwindow* window, WindowState& state, bool on) {
    // Asking for the mode the window is already in changes nothing and sets no flags.
    if (window == nullptr || on == (glfwGetWindowMonitor(window) != nullptr)) return;
    if (on) {
        GLFWmonitor* monitor = monitorForWindow(window);
        const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
        if (mode == nullptr) return;
        // The windowed rectangle is saved before the switch, because GLFW reports the full-screen
        // one afterwards.
        glfwGetWindowPos(window, &state.windowedX, &state.windowedY);
        glfwGetWindowSize(window, &state.windowedWidth, &state.windowedHeight);
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    } else {
        int width = state.windowedWidth, height = state.windowedHeight;
        if (width <= 0 || height <= 0) {
            // Started full screen: the windowed size is the design size at the fit of the work area.
            glfwSetWindowMonitor(window, nullptr, 0, 0, 640, 480, GLFW_DONT_CARE);
            // applyInitialGeometry immediately replaces the 640 x 480 passed to GLFW with the
            // fitted design size and recentres it. Given minimums of 0, it clears the minimum
            // limits, which maintainGeometry sets again because geometryChanged is raised below.
            applyInitialGeometry(window, state, state.designWidth, state.designHeight, 0, 0);
        } else {
            glfwSetWindowMonitor(window, nullptr, state.windowedX, state.windowedY, width, height, GLFW_DONT_CARE);
        }
    }
    // state.fullScreen follows in maintainGeometry, which must see the switch.
    state.geometryChanged = true;
    // Forces a repaint at the new size.
    state.dirty = true;
}

void applyFullScreenRequest(GLFWwindow* window, WindowState& state) {
    if (!state.fullScreenToggle) return;
    // The toggle is cleared before acting, so one press switches once. The direction comes from
    // the window's current mode.
    state.fullScreenToggle = false;
    if (window != nullptr) setFullScreen(window, state, glfwGetWindowMonitor(window) == nullptr);
}

void maintainGeometry(GLFWwindow* window, WindowState& state, int minWidth, int minHeight) {
    if (window == nullptr || !state.geometryChanged) return;
    const Available available = availableFor(window);
    const float scale = fitToMonitor(window, state, available);
    const bool fullScreen = glfwGetWindowMonitor(window) != nullptr;
    // Limits are left alone in full screen. A request of 0 x 0 makes computeGeometry produce only
    // the scaled and clamped minimums.
    if (!fullScreen) setLimits(window, computeGeometry({0, 0, minWidth, minHeight, scale, available.width, available.height}));

    // A new content scale or fit (another monitor, another work area) keeps the logical size; entering
    // or leaving full screen sets the size itself.
    const bool rescaled = state.scaleChanged || std::fabs(scale - state.lastScale) > 1e-4f;
    // Resizing applies only when the window was windowed both now and at the last call, so a
    // full-screen switch is not undone. It also needs a recorded previous size, which the first
    // call after creation only stores.
    if (!fullScreen && !state.fullScreen && rescaled && state.lastScale > 0.0f && state.lastWindowWidth > 0 && state.lastWindowHeight > 0) {
        const float lastScale = std::max(state.lastScale, 0.01f);
        // Example: 1800 x 1125 at last scale 1.5 is 1200 x 750 logical. At a new scale of 1.0 the
        // window becomes 1200 x 750 pixels, clamped to the available space.
        const int logicalWidth = static_cast<int>(std::lround(state.lastWindowWidth / lastScale));
        const int logicalHeight = static_cast<int>(std::lround(state.lastWindowHeight / lastScale));
        const PixelGeometry g = computeGeometry(
            {logicalWidth, logicalHeight, minWidth, minHeight, scale, available.width, available.height});
        if (g.width > 0 && g.height > 0) glfwSetWindowSize(window, g.width, g.height);
    }

    int width = 0, height = 0;
    // The size is recorded as GLFW reports it, whether or not a resize happened above.
    glfwGetWindowSize(window, &width, &height);
    state.lastWindowWidth = width;
    state.lastWindowHeight = height;
    state.lastScale = scale;
    // fullScreen is recorded here so the next call's windowed-both-times test compares against
    // this frame.
    state.fullScreen = fullScreen;
    state.geometryChanged = false;
    state.scaleChanged = false;
}

}  // namespace app
