#pragma once
// DPI-aware window geometry shared by the main and the secondary windows: logical sizes are scaled
// by the content scale, clamped to the work area of the window's monitor (minus the window frame),
// and kept when the window moves to a monitor with another scale.
//
// Small screens: each window is designed for a logical size (the main window 1440 x 900, the installer
// 1360 x 820). Where that size at the content scale does not fit the work area (or, full screen, the
// monitor), the window's UI scale becomes content scale x fit, the fit being the largest factor <= 1
// that makes the design size fit, but never below kMinimumFit: the layout keeps its logical size and
// is drawn smaller, with text shaped at the real pixel size. Below the bound the window is clamped to
// the screen as before: the main window's page body then scrolls; a secondary window is cut off.

#include <cstdint>

struct GLFWwindow;
struct GLFWmonitor;

namespace app {

struct WindowState;

struct WorkArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct FrameExtents {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Pixel size and minimum size for a logical size at a scale, limited to the available space
// (work area minus frame; a side of 0 means unknown and limits nothing). Sizes <= 0 give 0.
struct GeometryRequest {
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
    float scale = 1.0f;
    int availableWidth = 0;
    int availableHeight = 0;
};
struct PixelGeometry {
    int width = 0;
    int height = 0;
    int minWidth = 0;  // 0: no limit
    int minHeight = 0;
};
PixelGeometry computeGeometry(const GeometryRequest& request);

// The smallest fit: text stays readable on the Steam Deck's 1280 x 800 (0.89) and on 1366 x 768 (0.83).
inline constexpr float kMinimumFit = 0.75f;
// The factor (kMinimumFit..1) that makes a design size at `scale` fit the available pixels; 1 when
// any side is unknown (<= 0).
float fitFactor(int designWidth, int designHeight, int availableWidth, int availableHeight, float scale);

// The monitor a window belongs to: its own when full screen, else the one it overlaps most, else
// the primary monitor. Null when there is no monitor at all.
GLFWmonitor* monitorForWindow(GLFWwindow* window);
// Mean of the x and y content scale, at least 0.01.
float contentScale(GLFWwindow* window);
// What the window's content is drawn at: the content scale times the window's fit (its WindowState,
// the user pointer; 1 without one). Logical size = framebuffer size / windowScale.
float windowScale(GLFWwindow* window);
// Current refresh rate of the window's monitor; 60 Hz when unknown.
double refreshRate(GLFWwindow* window);
// Work area of the window's monitor; false when there is no monitor.
bool workAreaFor(GLFWwindow* window, WorkArea& area);
FrameExtents frameExtents(GLFWwindow* window);

// Sets size and size limits for the logical size and minimum, and centres the window in the work
// area of its monitor. The size is the window's design size: `state` records it and the fit.
void applyInitialGeometry(GLFWwindow* window, WindowState& state, int width, int height, int minWidth, int minHeight);

// Moves the window to the top-right corner of the work area of the parent's monitor (the window's
// own when there is no parent), 16 logical units from the top and right edges.
void placeAtCorner(GLFWwindow* window, GLFWwindow* parent);

// Full screen on the window's monitor at the monitor's mode, or back to the windowed size and place
// it had. The fit follows at the next maintainGeometry.
void setFullScreen(GLFWwindow* window, WindowState& state, bool on);
// Carries out an F11 press (state.fullScreenToggle) on the window.
void applyFullScreenRequest(GLFWwindow* window, WindowState& state);

// Every frame: when the window moved, resized or rescaled, recompute the size limits and the fit for
// the current monitor, and after a change of the UI scale resize it so its logical size stays the same.
void maintainGeometry(GLFWwindow* window, WindowState& state, int minWidth, int minHeight);

}  // namespace app
