#pragma once
// Per-window input collected between frames.
//
// GLFW reports input through callbacks at any moment while events are processed; the UI consumes it
// once per frame. The callbacks below accumulate it in four process-wide registries keyed by
// window, and takeInputSnapshot turns it into one FrameInput per frame, leaving the registries
// empty for the next. Entries are created on first use and removed by forgetWindowInput when the
// window goes away. UI thread only, so no locks.
//
//   key and text    typed text (characters and pastes), key flags, shift, wheel offsets
//   pointer         cursor and buttons as of the last snapshot, presses seen since
//   input method    composing, and whether a composition is shown
//   composition     the composition string last shown
//
// Key mapping (press and repeat only): F11 asks the window (its WindowState) to toggle full screen
// and goes no further. With Control or Super held, A selects all, C copies, X cuts,
// V pastes the clipboard as typed text, Z undoes (redoes with Shift) and Y redoes. Everything else
// goes on as a plain key: Backspace, Delete, Enter (also on the keypad), the arrows, Home, End and
// Escape set their flags (Tab too, for focus movement), except that Backspace and Delete belong to the input method while it
// composes. Letters without Control arrive as characters instead; characters of Super chords are
// dropped, like those of Control chords.

#include <string>

#include "core/dsl/input_events.h"
#include "core/dsl/ui_window.h"

struct GLFWwindow;

namespace app {

struct KeyTextInput {
    std::string text;         // UTF-8
    std::string composition;  // pre-edit text reported by the input method, when it reports any
    core::KeyFlags keys;
    bool shift = false;
    double wheelX = 0;
    double wheelY = 0;
    bool textPending = false;
    // Escape went down since the last snapshot (auto-repeats of a held Escape set only keys.escape).
    bool escapeDown = false;
    // The controller's commands since the last snapshot (app/gamepad).
    core::NavigationEvent navigation;
    // The last key press had Super held. GLFW delivers the character of such a chord (Super+Z
    // types "z" besides undoing) while it already drops those of Control and Alt chords.
    bool superChord = false;
};

struct PointerInput {
    bool known = false;  // a snapshot has been taken
    double x = 0;        // framebuffer pixels
    double y = 0;
    bool left = false;
    bool right = false;
    // Presses reported by the button callback since the last snapshot, so that a click whose press
    // and release both fall between two frames is not lost.
    int leftPresses = 0;
    int rightPresses = 0;
    bool moved = false;  // the cursor callback reported movement since the last snapshot
};

struct InputMethodInput {
    bool composing = false;
    bool compositionShown = false;
};

struct CompositionInput {
    std::string shown;
};

KeyTextInput& keyTextInput(GLFWwindow* window);
PointerInput& pointerInput(GLFWwindow* window);
InputMethodInput& inputMethodInput(GLFWwindow* window);
CompositionInput& compositionInput(GLFWwindow* window);
// Drops the window from all four registries.
void forgetWindowInput(GLFWwindow* window);
// Whether any registry has an entry for the window.
bool knowsWindowInput(GLFWwindow* window);

// Key, character, scroll, mouse-button and cursor callbacks (file drops go through the window callbacks).
void installInputCallbacks(GLFWwindow* window);
void removeInputCallbacks(GLFWwindow* window);

// The callbacks themselves, for tests that cannot make the window system send an event.
void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
void onCharacter(GLFWwindow* window, unsigned int codePoint);
void onScroll(GLFWwindow* window, double x, double y);
void onMouseButton(GLFWwindow* window, int button, int action, int mods);
void onCursorPosition(GLFWwindow* window, double x, double y);

// Keys, text, wheel, controller commands, a press or a cursor movement are waiting for the window's
// next snapshot.
bool inputPending(GLFWwindow* window);

// Framebuffer size over window size (the mean of both axes); 1 when the window has no size.
double pixelRatioOf(GLFWwindow* window);

// One frame's input: pointer in framebuffer pixels (cursor × pixelRatio) with movement and button
// edges against the last snapshot, and everything typed or scrolled since, moved out.
core::dsl::FrameInput takeInputSnapshot(GLFWwindow* window, double pixelRatio, core::dsl::InputAccess access);
// The cursor or a button differs from the last snapshot, or a press happened since.
bool pointerChangedSince(GLFWwindow* window, double pixelRatio);

}  // namespace app
