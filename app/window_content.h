#pragma once
// What a window shows: the seam between the window host (which owns windows, backends and the
// frame loop) and the UI runtime (which builds, lays out, routes input and paints). The host calls
// these on the UI thread, once per frame and window, in this order:
//
//   attach(window)                       once, after the window and its backend exist
//   pointerChanged / animating           while deciding whether a frame is due
//   update(FrameUpdate) -> changed       every frame the window is visible
//   paint(PaintRequest) -> PaintReport   when the window is dirty; the window's backend is the
//                                        thread's current backend (core/render/current_backend.h)
//   release()                            hide-to-tray, window close and shutdown; backend current
//   detach(window)                       once, before the window is destroyed
//
// The UI runtime's `Ui` is wrapped in an implementation of this interface; until a window has one,
// ClearColorContent paints just its clear colour.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/render/render_types.h"

struct GLFWwindow;

namespace app {

enum class InputMode { Enabled, Withheld };  // Withheld while a modal secondary window is open

struct FrameUpdate {
    GLFWwindow* window = nullptr;
    float dt = 0.0f;                  // seconds since the previous frame
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    float scale = 1.0f;               // UI scale (windowScale); logical size = framebuffer / scale
    bool force = false;               // rebuild and repaint everything (invalidate, job completions)
    InputMode input = InputMode::Enabled;
};

struct PaintRequest {
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    float scale = 1.0f;
    core::render::Color clearColor;
};

// Counters of one paint, summed by the optional title statistics.
struct PaintReport {
    bool valid = false;               // a paint happened
    bool full = false;                // the whole canvas was repainted
    bool canvasUsed = false;          // painting went through the retained canvas
    bool canvasRecreated = false;     // the canvas was (re)created this frame
    std::int32_t width = 0;
    std::int32_t height = 0;
    float dirtyRectCount = 0.0f;
    std::uint64_t dirtyPixels = 0;
    std::uint64_t copiedPixels = 0;
    std::int32_t clears = 0;
    std::int32_t passes = 0;
    std::int32_t copies = 0;
    std::int32_t rectDraws = 0;
    std::int32_t polygonDraws = 0;
    std::int32_t textPreparations = 0;
    std::int32_t textDraws = 0;
    std::int32_t imageDraws = 0;
};

// What the content did with an Escape press in its last update. Escape closes the main window only
// when the content did not use it (a focused field, an open dialog or menu takes it first).
enum class EscapeKey {
    NotTracked,  // the content does not read keys: the loop looks at the key itself
    NotPressed,
    Used,
    Unused,
    // Only the auto-repeat of a held Escape arrived and nothing used it. The press that began the
    // hold was used (an unused one closes at once), so holding on after Escape closed a dialog or left
    // a field never closes the window; a fresh press does.
    UnusedRepeat,
};

class WindowContent {
public:
    virtual ~WindowContent() = default;

    // Hooks the input method and installs the key, character and scroll callbacks. False fails the
    // window's creation (everything is released again).
    virtual bool attach(GLFWwindow* window) = 0;
    // Removes the input-method hook and drops the window from the per-window input registries.
    virtual void detach(GLFWwindow* window) = 0;

    // The cursor (scaled by pixelRatio) or a mouse button differs from the last frame's snapshot.
    virtual bool pointerChanged(GLFWwindow* window, double pixelRatio) const = 0;
    // An animation is in progress: the loop keeps painting paced frames instead of blocking.
    virtual bool animating() const = 0;

    // Rebuilds / routes input / synchronises; true when something visible changed.
    virtual bool update(const FrameUpdate& frame) = 0;
    virtual PaintReport paint(const PaintRequest& request) = 0;
    // Drops retained state and GPU resources; the next update rebuilds and repaints fully.
    virtual void release() = 0;
    // Of the last update.
    virtual EscapeKey lastEscape() const { return EscapeKey::NotTracked; }
};

// Makes the content of a new window (the UI runtime wraps a compose function in one). A null
// result fails the window's creation.
using WindowContentFactory = std::function<std::unique_ptr<WindowContent>()>;

}  // namespace app
