#pragma once
// Input records handed to node handlers.
//
// The window collects raw input between frames; once per frame it is turned into one snapshot
// (PointerEvent, KeyboardEvent, ScrollEvent) and routed to the nodes of the current tree. Pointer
// positions are framebuffer pixels; node frames (Rect) are logical units.

#include <string>
#include <vector>

namespace core {

// A rectangle: x, y of the top-left corner, width and height.
struct Rect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};

// The pointer as seen by one frame. When the window's input is disabled (a modal window is open)
// x = y = -1'000'000 and no button is down.
struct PointerEvent {
    double x = 0;
    double y = 0;
    double dx = 0;  // movement since the last frame
    double dy = 0;
    bool down = false;      // left button held
    bool pressed = false;   // left button went down this frame
    bool released = false;  // left button went up this frame
    bool rightDown = false;
    bool rightPressed = false;
    bool rightReleased = false;
};

// Editing keys of one frame. Letter shortcuts (select-all, copy, cut, undo, redo, open, find) are already
// resolved from their control-key combinations; paste arrives as typed text.
struct KeyFlags {
    bool backspace = false;
    bool del = false;
    bool enter = false;
    bool left = false;
    bool right = false;
    bool up = false;
    bool down = false;
    bool home = false;
    bool end = false;
    bool selectAll = false;
    bool copy = false;
    bool cut = false;
    bool undo = false;
    bool redo = false;
    bool escape = false;
    bool paste = false;
    bool open = false;  // Ctrl+O
    bool find = false;  // Ctrl+F
    bool tab = false;   // Tab; with KeyboardEvent::shift, Shift+Tab

    bool any() const {
        return backspace || del || enter || left || right || up || down || home || end || selectAll || copy ||
               cut || undo || redo || escape || paste || open || find || tab;
    }
};

struct KeyboardEvent {
    std::string text;         // typed this frame, UTF-8
    std::string committed;    // committed by the input method this frame
    std::string composition;  // the input method's current composition string
    bool composing = false;
    bool shift = false;
    KeyFlags keys;

    bool empty() const { return text.empty() && committed.empty() && composition.empty() && !keys.any(); }
};

// What the controller (and the keyboard's navigation keys, which the Ui resolves itself) asks of the
// focus. The directions move it spatially, Next and Previous in reading order (Tab, Shift+Tab).
enum class NavigationCommand {
    Left,
    Right,
    Up,
    Down,
    Next,
    Previous,
    Activate,      // A, Enter: as a click on the focused control, or into the focused text field
    Back,          // B: closes the topmost dialog or menu, else what the page decides (the sidebar)
    PreviousPage,  // LB
    NextPage,      // RB
    Menu,          // X: the focused row's "⋯" menu
    Reorder,       // Y: move the focused row
};

// The controller's commands of one frame, in the order they came.
struct NavigationEvent {
    std::vector<NavigationCommand> commands;
    double scrollY = 0;  // right stick, in wheel steps; positive scrolls towards the top

    bool empty() const { return commands.empty() && scrollY == 0; }
};

// Wheel offsets accumulated since the last frame; positive y is the wheel turned away from the user.
struct ScrollEvent {
    double x = 0;
    double y = 0;
};

}  // namespace core

namespace core::dsl {

// A drag in progress on a node: the pointer, its offset from the press position (framebuffer
// pixels) and the node's frame.
struct DragEvent {
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
    Rect frame;
};

}  // namespace core::dsl
