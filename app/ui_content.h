#pragma once
// UiContent: a window showing a compose function, the UI runtime's side of the WindowContent seam.
//
// It owns the window's Ui, connects the window's input (app/input_registry) and input method
// (platform/ime_bridge) to it, sets the mouse cursor it asks for, and hands update, paint and
// release through. One per window; UI thread only.

#include <functional>
#include <memory>
#include <string>

#include "app/window_content.h"
#include "core/dsl/ui.h"
#include "core/dsl/ui_window.h"

struct GLFWcursor;

namespace app {

struct UiContentOptions {
    std::string rootId;                      // prefix of every node id of the window
    core::dsl::Ui::ComposeFunction compose;  // the window's whole content
    // Runs once on the new Ui before the first build (e.g. to install an image painter).
    std::function<void(core::dsl::Ui&)> prepare;
};

// Asked at every update that is not forced: true when data the compose function shows changed
// without an invalidation (another thread's progress, announced with requestRedraw). The window then
// rebuilds and repaints only what changed, instead of the full repaint of a forced update.
using StaleCheck = std::function<bool()>;

class UiContent final : public WindowContent, public core::dsl::UiWindow {
public:
    explicit UiContent(UiContentOptions options, StaleCheck stale = {});
    ~UiContent() override;
    UiContent(const UiContent&) = delete;  // the Ui's nodes point into it
    UiContent& operator=(const UiContent&) = delete;

    bool attach(GLFWwindow* window) override;
    void detach(GLFWwindow* window) override;
    bool pointerChanged(GLFWwindow* window, double pixelRatio) const override;
    bool animating() const override;
    bool update(const FrameUpdate& frame) override;
    PaintReport paint(const PaintRequest& request) override;
    void release() override;
    EscapeKey lastEscape() const override;

    core::dsl::FrameInput takeInput(core::dsl::InputAccess access) override;
    void setCursor(core::dsl::CursorShape shape) override;
    void setImeCaretRect(const core::Rect& caret) override;
    void setClipboardText(std::string_view text) override;
    // Under Steam (Game Mode, or a Deck's desktop session), asks it for its on-screen keyboard.
    void showOnScreenKeyboard() override;

    core::dsl::Ui& ui() { return ui_; }
    GLFWwindow* window() const { return window_; }

private:
    core::dsl::Ui ui_;
    StaleCheck stale_;
    GLFWwindow* window_ = nullptr;
    bool escapeDown_ = false;  // the last input taken held a fresh Escape press, not only repeats
    GLFWcursor* arrow_ = nullptr;  // created on first use
    GLFWcursor* hand_ = nullptr;
};

// A content factory for WindowOptions / MainLoopOptions.
WindowContentFactory uiContent(UiContentOptions options, StaleCheck stale = {});

// The stats of a paint as the window host sums them.
PaintReport toPaintReport(const core::dsl::PaintStats& stats);

}  // namespace app
