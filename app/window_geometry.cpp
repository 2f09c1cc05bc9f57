#include "app/window_geometry.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "app/window_state.h"

namespace app {

PixelGeometry computeGeometry(const GeometryRequest& r) {
    const float scale = std::max(r.scale, 0.01f);
    PixelGeometry g;
    g.minWidth = r.minWidth > 0 ? static_cast<int>(std::lround(r.minWidth * scale)) : 0;
    g.minHeight = r.minHeight > 0 ? static_cast<int>(std::lround(r.minHeight * scale)) : 0;
    g.width = r.width > 0 ? std::max(static_cast<int>(std::lround(r.width * scale)), g.minWidth) : 0;
    g.height = r.height > 0 ? std::max(static_cast<int>(std::lround(r.height * scale)), g.minHeight) : 0;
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

GLFWmonitor* monitorForWindow(GLFWwindow* window) {
    if (window == nullptr) return nullptr;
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
        const long long w = std::min(wx + ww, mx + mode->width) - std::max(wx, mx);
        const long long h = std::min(wy + wh, my + mode->height) - std::max(wy, my);
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = monitors[i];
        }
    }
    return best != nullptr ? best : glfwGetPrimaryMonitor();
}

float contentScale(GLFWwindow* window) {
    float sx = 1.0f, sy = 1.0f;
    if (window != nullptr) glfwGetWindowContentScale(window, &sx, &sy);
    return std::max((sx + sy) * 0.5f, 0.01f);
}

double refreshRate(GLFWwindow* window) {
    GLFWmonitor* monitor = monitorForWindow(window);
    if (monitor == nullptr) return 60.0;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (mode == nullptr || mode->refreshRate <= 0) return 60.0;
    return mode->refreshRate;
}

bool workAreaFor(GLFWwindow* window, WorkArea& area) {
    GLFWmonitor* monitor = monitorForWindow(window);
    if (monitor == nullptr) return false;
    glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
    return area.width > 0 && area.height > 0;
}

FrameExtents frameExtents(GLFWwindow* window) {
    FrameExtents f;
    if (window != nullptr) glfwGetWindowFrameSize(window, &f.left, &f.top, &f.right, &f.bottom);
    return f;
}

namespace {

// Geometry of `window` for a logical size on its current monitor and scale.
PixelGeometry geometryOnCurrentMonitor(GLFWwindow* window, int width, int height, int minWidth, int minHeight,
                                       WorkArea* areaOut, FrameExtents* frameOut) {
    GeometryRequest request{width, height, minWidth, minHeight, contentScale(window), 0, 0};
    WorkArea area;
    const FrameExtents frame = frameExtents(window);
    const bool known = workAreaFor(window, area);
    if (known) {
        request.availableWidth = std::max(area.width - frame.left - frame.right, 0);
        request.availableHeight = std::max(area.height - frame.top - frame.bottom, 0);
    }
    if (areaOut != nullptr) *areaOut = known ? area : WorkArea{};
    if (frameOut != nullptr) *frameOut = frame;
    return computeGeometry(request);
}

void setLimits(GLFWwindow* window, const PixelGeometry& g) {
    glfwSetWindowSizeLimits(window, g.minWidth > 0 ? g.minWidth : GLFW_DONT_CARE,
                            g.minHeight > 0 ? g.minHeight : GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
}

}  // namespace

void applyInitialGeometry(GLFWwindow* window, int width, int height, int minWidth, int minHeight) {
    if (window == nullptr) return;
    WorkArea area;
    FrameExtents frame;
    const PixelGeometry g = geometryOnCurrentMonitor(window, width, height, minWidth, minHeight, &area, &frame);
    if (g.width > 0 && g.height > 0) glfwSetWindowSize(window, g.width, g.height);
    setLimits(window, g);
    if (area.width > 0 && area.height > 0) {
        const int x = area.x + frame.left + (area.width - frame.left - frame.right - g.width) / 2;
        const int y = area.y + frame.top + (area.height - frame.top - frame.bottom - g.height) / 2;
        glfwSetWindowPos(window, x, y);
    }
}

void placeAtCorner(GLFWwindow* window, GLFWwindow* parent) {
    if (window == nullptr) return;
    WorkArea area;
    if (!workAreaFor(parent != nullptr ? parent : window, area)) return;
    const FrameExtents frame = frameExtents(window);
    int windowWidth = 0, windowHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    const int margin = static_cast<int>(std::lround(contentScale(window) * 16.0f));
    const int x = area.x + frame.left + std::max(area.width - margin - frame.right - frame.left - windowWidth, 0);
    const int y = area.y + frame.top + std::max(margin, 0);
    glfwSetWindowPos(window, x, y);
}

void maintainGeometry(GLFWwindow* window, WindowState& state, int minWidth, int minHeight) {
    if (window == nullptr || !state.geometryChanged) return;
    setLimits(window, geometryOnCurrentMonitor(window, 0, 0, minWidth, minHeight, nullptr, nullptr));

    if (state.scaleChanged && state.lastScale > 0.0f && state.lastWindowWidth > 0 && state.lastWindowHeight > 0) {
        const float lastScale = std::max(state.lastScale, 0.01f);
        const int logicalWidth = static_cast<int>(std::lround(state.lastWindowWidth / lastScale));
        const int logicalHeight = static_cast<int>(std::lround(state.lastWindowHeight / lastScale));
        const PixelGeometry g =
            geometryOnCurrentMonitor(window, logicalWidth, logicalHeight, minWidth, minHeight, nullptr, nullptr);
        if (g.width > 0 && g.height > 0) glfwSetWindowSize(window, g.width, g.height);
    }

    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    state.lastWindowWidth = width;
    state.lastWindowHeight = height;
    state.lastScale = contentScale(window);
    state.geometryChanged = false;
    state.scaleChanged = false;
}

}  // namespace app
