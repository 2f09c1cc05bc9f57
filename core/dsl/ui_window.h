#pragma once
// The window a Ui runs in, as the UI runtime sees it.
//
// The runtime knows no window library: the host (app/ui_content) collects the window's input
// between frames and hands it over as one FrameInput per frame, and carries out the two requests
// the runtime makes of the window (the mouse cursor, the input method's caret rectangle, the
// clipboard). Tests
// implement this interface to drive a Ui without a window.

#include <string_view>

#include "core/dsl/input_events.h"

namespace core::dsl {

// Whether a frame's input reaches the nodes. Withheld while a modal secondary window is open.
enum class InputAccess { Enabled, Withheld };

// Input of one frame. Pointer positions are framebuffer pixels.
struct FrameInput {
    PointerEvent pointer;
    KeyboardEvent keyboard;
    ScrollEvent scroll;
    NavigationEvent navigation;  // from the controller
    bool inputMethodChanged = false;  // composing state or shown composition differs from last frame

    // A pointer far outside every window, no buttons.
    static FrameInput outside();
    // What a second pass in the same frame sees: the same pointer and buttons without movement or
    // edges, no keys, text or wheel.
    FrameInput settled() const;
};

enum class CursorShape { Arrow, Hand };

// What became of an Escape press (or the controller's Back) in one update: none arrived; the focused
// node's onKey, an onEscape or an onNavigate handler took it; nothing did, so the window may treat it
// as a request to close.
enum class EscapeOutcome { NotPressed, Used, Unused };

class UiWindow {
public:
    virtual ~UiWindow() = default;
    // Moves the input gathered since the last call out of the window (Withheld: a pointer outside
    // the window, no buttons, no keys, no wheel).
    virtual FrameInput takeInput(InputAccess access) = 0;
    // Called only when the shape differs from the one set last.
    virtual void setCursor(CursorShape shape) = 0;
    // Where the input method's composition and candidate windows go, framebuffer pixels. Called
    // only when the rectangle changed.
    virtual void setImeCaretRect(const Rect& caret) = 0;
    // Puts UTF-8 text on the system clipboard (copy and cut in text fields; Ui::writeClipboard).
    virtual void setClipboardText(std::string_view text) = 0;
    // A text field was entered with the controller: the window may show an on-screen keyboard.
    virtual void showOnScreenKeyboard() {}
};

}  // namespace core::dsl
