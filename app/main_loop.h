#pragma once
// The application's frame loop: one UI thread drives the main window and every secondary window.
//
// The loop is event-driven. It blocks in glfwWaitEvents while nothing animates and paints a window
// only when it is dirty (while a gamepad is connected and a window of ours is focused, the wait wakes
// to read it, at the frame rate while it is in use and 30 times a second otherwise, and runs a pass
// only when it was used: app/gamepad.h); while something animates it paces frames to the monitor's refresh rate,
// capped by AppSettings.maxFps. Other threads reach it only through invalidate, requestRedraw and
// the background job completions.
//
// Main window states: visible -> minimised (framebuffer 0: blocks, repaints once restored)
//                     visible -> hidden in tray (only with the tray enabled; never on Linux)
//                     any     -> closing (close button or Escape without tray and modal window,
//                                tray exit, requestExit); an Escape the content used (a focused
//                                field, an open dialog or menu) does not close, nor does the
//                                auto-repeat of the Escape key held on after it

#include <functional>
#include <memory>

#include "app/gamepad.h"
#include "app/window_content.h"
#include "app/window_host.h"
#include "app/window_state.h"
#include "core/render/render_backend.h"

struct GLFWwindow;

namespace app {

struct MainLoopOptions {
    // The main window's content; empty (or a null result) paints the clear colour only.
    WindowContentFactory mainContent;
    // Called on the UI thread right before the loop blocks waiting for events.
    std::function<void()> beforeIdleWait;
    // Called on the UI thread first thing in shutdown, while windows, jobs and GLFW still exist: waits
    // for threads of the program's own (the installer's) so a store operation ends normally.
    std::function<void()> beforeShutdown;
    // The main window starts full screen on its monitor (`--fullscreen`, Steam's Game Mode); F11
    // toggles it either way.
    bool fullScreen = false;
    // Secondary windows open full screen (Game Mode, app/game_mode.h).
    bool fullScreenWindows = false;
};

// What a frame knows about the main window's framebuffer and monitor.
struct FrameGeometry {
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    float scale = 1.0f;        // UI scale: mean content scale x the window's fit (window_geometry.h)
    double pixelRatio = 1.0;   // framebuffer size / window size
    double refreshRate = 60.0;
};

class MainLoop {
public:
    explicit MainLoop(MainLoopOptions options = {});
    ~MainLoop();  // shuts down when started
    MainLoop(const MainLoop&) = delete;  // owns GLFW and the windows
    MainLoop& operator=(const MainLoop&) = delete;

    // Start-up up to the loop. False when GLFW, the main window or its backend cannot be had;
    // everything acquired is released again.
    bool start();
    // One pass of the loop; false once the main window's close flag is set.
    bool runPass();
    // Destroys the secondary windows, stops the background jobs, releases GPU resources and GLFW.
    void shutdown();
    // start, passes until the window closes, shutdown: 0, or -1 when start-up failed.
    int run();

    GLFWwindow* window() const { return window_; }
    WindowState& state() { return state_; }
    SecondaryWindows& secondaryWindows() { return *secondary_; }
    core::render::RenderBackend* backend() const { return backend_.get(); }
    WindowContent* content() const { return content_.get(); }

private:
    bool anyAnimating() const;
    void runFrame(const FrameGeometry& geometry, double now, InputMode input, bool animating);
    void hideToTray();
    void restartTimers(double now);
    void waitForEvents();
    void closeForGood();
    // The window of ours with the input focus, or null.
    GLFWwindow* focusedWindow() const;
    // Queues the gamepad's commands for the focused window; notes whether the loop must poll.
    bool pollGamepad();

    MainLoopOptions options_;
    bool glfwStarted_ = false;
    bool iconApplied_ = false;
    GLFWwindow* window_ = nullptr;
    WindowState state_;
    std::unique_ptr<core::render::RenderBackend> backend_;
    std::unique_ptr<WindowContent> content_;
    std::unique_ptr<SecondaryWindows> secondary_;
    GamepadNavigator gamepad_;
    bool gamepadPolling_ = false;  // a gamepad is connected and a window of ours has the focus
    double gamepadUsedAt_ = -1e9;  // GLFW time of its last command or held direction
};

// The program: runs the main loop with the application's main window.
int runApplication(MainLoopOptions options = {});

// Reads the framebuffer, scale, pixel ratio and refresh rate of `window`.
FrameGeometry gatherFrameGeometry(GLFWwindow* window);

}  // namespace app
