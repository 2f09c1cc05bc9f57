#pragma once
// DPI-aware window geometry shared by the main and the secondary windows: logical sizes are scaled
// by the content scale, clamped to the work area of the window's monitor (minus the window frame),
// and kept when the window moves to a monitor with another scale.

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

// The monitor a window belongs to: its own when full screen, else the one it overlaps most, else
// the primary monitor. Null when there is no monitor at all.
GLFWmonitor* monitorForWindow(GLFWwindow* window);
// Mean of the x and y content scale, at least 0.01.
float contentScale(GLFWwindow* window);
// Current refresh rate of the window's monitor; 60 Hz when unknown.
double refreshRate(GLFWwindow* window);
// Work area of the window's monitor; false when there is no monitor.
bool workAreaFor(GLFWwindow* window, WorkArea& area);
FrameExtents frameExtents(GLFWwindow* window);

// Sets size and size limits for the logical size and minimum, and centres the window in the work
// area of its monitor.
void applyInitialGeometry(GLFWwindow* window, int width, int height, int minWidth, int minHeight);

// Moves the window to the top-right corner of the work area of the parent's monitor (the window's
// own when there is no parent), 16 logical units from the top and right edges.
void placeAtCorner(GLFWwindow* window, GLFWwindow* parent);

// Every frame: when the window moved, resized or rescaled, recompute the size limits for the
// current monitor, and after a scale change resize it so its logical size stays the same.
void maintainGeometry(GLFWwindow* window, WindowState& state, int minWidth, int minHeight);

}  // namespace app
