#pragma once
// Frame pacing of the main loop. Frames are painted only when something changed; while something
// animates they are paced to the monitor's refresh rate, capped by the frame-rate setting.

struct GLFWwindow;

namespace app {

struct WindowState;

enum class Recompute { IfDue, Force };

// Recomputes frameInterval from the cap (<= 0: none) and the monitor refresh rate (clamped to
// 30..500 Hz). Unless forced, nothing changes while the cap is unchanged and less than 0.5 s
// passed since the last computation.
void updateFrameInterval(WindowState& state, double fpsCap, double refreshRateHz, double now, Recompute mode);

// Schedules the deadline of the next frame: right away when idle, else one interval after the
// previous deadline, restarting from now when that is already past or more than two intervals away.
void scheduleNextFrame(WindowState& state, bool animating, double now);

// Blocks until nextFrameDeadline while processing events (so input stays responsive), or until
// the window is asked to close.
void waitForFrameDeadline(GLFWwindow* window, const WindowState& state);

// Sleeps until `deadline` (GLFW time) has passed.
void sleepUntil(double deadline);

}  // namespace app
