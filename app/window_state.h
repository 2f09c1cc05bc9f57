#pragma once
// Per-window loop state, and the three ways other threads reach the UI thread.
//
// A WindowState is the GLFW user pointer of its window, so every window callback reaches it. The
// main window's lives in the main loop; each secondary window embeds one.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_load_monitor.h"

struct GLFWwindow;

namespace app {

using FileDropHandler = std::function<void(const std::vector<std::string>& paths)>;

// Per-frame paint counters summed between two title updates, in title order.
struct FrameStatSums {
    double dirtyRects = 0.0;
    double dirtyAreaPercent = 0.0;   // 100 for a full repaint
    double copyAreaPercent = 0.0;    // canvas-to-screen copy area
    double rectDraws = 0.0;
    double polygonDraws = 0.0;
    double textPreparations = 0.0;
    double textDraws = 0.0;
    double imageDraws = 0.0;
    double clears = 0.0;
    double passes = 0.0;
    double copies = 0.0;
};

struct WindowState {
    bool dirty = true;                  // the next frame must repaint
    bool trayEnabled = false;           // close/minimise/Escape hide to the tray instead
    bool hiddenInTray = false;
    std::int32_t framesSinceTitle = 0;
    double lastTitleUpdate = 0.0;       // GLFW time, seconds
    double nextFrameDeadline = 0.0;     // earliest time of the next paced frame
    double frameInterval = 1.0 / 60.0;
    double lastFrameTime = 0.0;
    double lastFpsCap = 0.0;
    double lastRateCheck = 0.0;
    double paintMsTotal = 0.0;
    FrameStatSums statSums;
    std::int32_t paintCount = 0;
    std::int32_t statFrames = 0;
    std::int32_t fullFrames = 0;
    std::int32_t cachedFrames = 0;
    std::int32_t rebuiltFrames = 0;
    bool paintedThisFrame = false;
    std::unique_ptr<platform::ProcessLoadMonitor> perfMonitor;
    bool hideRequested = false;         // hide to the tray at the next pass (only with trayEnabled)
    bool exiting = false;               // closing for good: no more hide requests
    GLFWwindow* modalWindow = nullptr;  // topmost open modal secondary window (main window only)
    FileDropHandler onFileDrop;
    bool geometryChanged = false;       // moved, resized or rescaled: recompute size limits
    bool scaleChanged = false;          // content scale changed: keep the logical size
    float lastScale = 0.0f;             // UI scale (content scale x fit) of the last geometry pass
    std::int32_t designWidth = 0;       // logical size the content is laid out for; 0: none
    std::int32_t designHeight = 0;
    float fit = 1.0f;                   // kMinimumFit..1: shrinks the design size onto a small screen
    bool fullScreen = false;
    bool fullScreenToggle = false;      // F11 went down: toggle at the next pass
    std::int32_t windowedX = 0;         // place and size to return to from full screen
    std::int32_t windowedY = 0;
    std::int32_t windowedWidth = 0;
    std::int32_t windowedHeight = 0;
    std::int32_t lastWindowWidth = 0;
    std::int32_t lastWindowHeight = 0;
    bool closable = true;
    bool focused = false;               // has the input focus (the focus callback keeps it)
};

// Any thread: the data shown by the UI changed. Forces a rebuild and a repaint at the next frame
// and wakes a UI thread blocked waiting for events.
void invalidate();
// Any thread: something wants a paced frame (background results are waiting). Wakes the UI thread.
void requestRedraw();
// UI thread: close the main window for good at the next loop pass.
void requestExit();
// Any thread: bring the main window to the front (restored and focused) at the next loop pass.
void requestRaise();

// Whether any of the four requests is waiting (read only), for the main loop's gamepad polling.
bool wakeRequested();

// Read-and-clear, for the main loop.
bool takeInvalidateRequest();
bool takeRedrawRequest();
bool takeExitRequest();
bool takeRaiseRequest();

}  // namespace app
