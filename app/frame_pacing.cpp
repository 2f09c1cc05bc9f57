/*
 * Paces the main loop through shared WindowState fields. updateFrameInterval sets frameInterval,
 * scheduleNextFrame derives nextFrameDeadline from it after each frame, and waitForFrameDeadline
 * blocks until that deadline.
 */
#include "app/frame_pacing.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/window_state.h"

namespace app {

void updateFrameInterval(WindowState& state, double fpsCap, double refreshRateHz, double now, Recompute mode) {
    if (mode == Recompute::IfDue && fpsCap == state.lastFpsCap && now - state.lastRateCheck < 0.5) return;
    // Example: a cap of 144 at 60 Hz gives 1/60 s, and a cap of 0 at 1000 Hz clamps to 500, giving
    // 2 ms.
    double rate = std::clamp(refreshRateHz, 30.0, 500.0);
    if (fpsCap > 0.0) rate = std::min(fpsCap, rate);
    rate = std::max(rate, 1.0);
    state.frameInterval = 1.0 / rate;
    state.lastFpsCap = fpsCap;
    state.lastRateCheck = now;
}

void scheduleNextFrame(WindowState& state, bool animating, double now) {
    if (!animating && !state.paintedThisFrame) {
        state.nextFrameDeadline = now;
    } else {
        const double next = state.nextFrameDeadline + state.frameInterval;
        // Example with interval 0.01 and deadline 1.00: at now 1.005 the deadline becomes 1.01,
        // but at now 1.02 it restarts at 1.03 instead of catching up.
        if (now >= next || next > now + 2.0 * state.frameInterval) {
            state.nextFrameDeadline = now + state.frameInterval;
        } else {
            state.nextFrameDeadline = next;
        }
    }
    state.paintedThisFrame = false;
}

void sleepUntil(double deadline) {
    for (;;) {
        const double remaining = deadline - glfwGetTime();
        if (remaining <= 0.0) return;
        std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
    }
}

void waitForFrameDeadline(GLFWwindow* window, const WindowState& state) {
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
        const double remaining = state.nextFrameDeadline - glfwGetTime();
        if (remaining <= 0.0) return;
        // The event wait stops 1 ms early, and the last 2 ms are spent in halving sleeps.
        if (remaining > 0.002) {
            glfwWaitEventsTimeout(remaining - 0.001);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(remaining * 0.5));
        }
    }
}

}  // namespace app
