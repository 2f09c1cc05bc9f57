/*
 * Collects input that GLFW callbacks deliver between frames and hands it to the UI once per frame.
 * The callbacks write into four static maps keyed by window; takeInputSnapshot reads the live
 * cursor and buttons, derives movement and edges against the stored pointer state, and moves typed
 * text, key flags, wheel and navigation out, leaving an empty entry. Composition state is carried
 * over between snapshots so a change can be flagged. inputPending and pointerChangedSince look at
 * the same state without consuming it.
 */
#include "app/input_registry.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <unordered_map>
#include <utility>

#include "app/window_state.h"
#include "platform/ime_bridge.h"

namespace app {

namespace {

// Bytes the composition buffer holds; a negative length from the platform is treated as no
// composition.
constexpr int kCompositionCapacity = 512;

// Function-local statics, created on first use; the accessors below use operator[], so merely
// asking for a window creates its default entry.
std::unordered_map<GLFWwindow*, KeyTextInput>& keyTextRegistry() {
    static std::unordered_map<GLFWwindow*, KeyTextInput> registry;
    return registry;
}
std::unordered_map<GLFWwindow*, PointerInput>& pointerRegistry() {
    static std::unordered_map<GLFWwindow*, PointerInput> registry;
    return registry;
}
std::unordered_map<GLFWwindow*, InputMethodInput>& inputMethodRegistry() {
    static std::unordered_map<GLFWwindow*, InputMethodInput> registry;
    return registry;
}
std::unordered_map<GLFWwindow*, CompositionInput>& compositionRegistry() {
    static std::unordered_map<GLFWwindow*, CompositionInput> registry;
    return registry;
}

// Encodes one code point in 1 to 4 bytes: U+00E9 gives 0xC3 0xA9. Surrogates and values above
// 0x10FFFF add nothing.
void appendUtf8(std::string& out, unsigned int cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) return;  // a lone surrogate is not a character
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isPressed(GLFWwindow* window, int button) { return glfwGetMouseButton(window, button) == GLFW_PRESS; }

// Edges of one button against the last snapshot.
void buttonEdges(bool now, bool before, int pressesSince, bool& down, bool& pressed, bool& released) {
    down = now;
    pressed = now && !before;
    released = !now && before;
    // Both down and up between two frames: now and before are false but a press was counted, so
    // the frame sees a press and a release.
    if (!now && !before && pressesSince > 0) pressed = released = true;  // a click within one frame
}

}  // namespace

// Each accessor inserts a default entry when missing, which makes knowsWindowInput true from then
// on.
KeyTextInput& keyTextInput(GLFWwindow* window) { return keyTextRegistry()[window]; }
PointerInput& pointerInput(GLFWwindow* window) { return pointerRegistry()[window]; }
InputMethodInput& inputMethodInput(GLFWwindow* window) { return inputMethodRegistry()[window]; }
CompositionInput& compositionInput(GLFWwindow* window) { return compositionRegistry()[window]; }

void forgetWindowInput(GLFWwindow* window) {
    keyTextRegistry().erase(window);
    pointerRegistry().erase(window);
    inputMethodRegistry().erase(window);
    compositionRegistry().erase(window);
}

bool knowsWindowInput(GLFWwindow* window) {
    return keyTextRegistry().contains(window) || pointerRegistry().contains(window) ||
           inputMethodRegistry().contains(window) || compositionRegistry().contains(window);
}

void onKey(GLFWwindow* window, int key, int, int action, int mods) {
    // Releases are ignored; repeats act like presses except where noted.
    if (action != GLFW_PRESS && action != GLFW_REPEAT) return;
    // F11 belongs to the window, not to the content: full screen on and off.
    if (key == GLFW_KEY_F11) {
        auto* state = static_cast<WindowState*>(glfwGetWindowUserPointer(window));
        if (state != nullptr && action == GLFW_PRESS) state->fullScreenToggle = true;
        return;
    }
    KeyTextInput& in = keyTextInput(window);
    InputMethodInput& ime = inputMethodInput(window);
    // Composing when the platform says so or when a composition string is still held.
    ime.composing = platform::isImeComposing(window) || !in.composition.empty();
    core::KeyFlags& k = in.keys;
    // Super counts as Control for the chords below.
    const bool ctrl = (mods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER)) != 0;
    const bool shift = (mods & GLFW_MOD_SHIFT) != 0;
    in.shift = shift;
    // Recorded on every press so that onCharacter can drop the character GLFW sends for a Super
    // chord.
    in.superChord = (mods & GLFW_MOD_SUPER) != 0;
    if (ctrl) {
        switch (key) {
            case GLFW_KEY_A: k.selectAll = true; return;
            case GLFW_KEY_C: k.copy = true; return;
            case GLFW_KEY_X: k.cut = true; return;
            case GLFW_KEY_V: {
                const char* clip = glfwGetClipboardString(window);
                // The clipboard joins the typed text, so it reaches the frame in order with
                // characters; the paste flag is set even when the clipboard is empty.
                if (clip != nullptr && *clip != '\0') {
                    in.text += clip;
                    in.textPending = true;
                }
                k.paste = true;
                return;
            }
            case GLFW_KEY_Z: (shift ? k.redo : k.undo) = true; return;
            case GLFW_KEY_Y: k.redo = true; return;
            case GLFW_KEY_O: k.open = true; return;
            case GLFW_KEY_F: k.find = true; return;
            // Other Control chords fall through, so Control+Left still sets the left flag.
            default: break;
        }
    }
    switch (key) {
        case GLFW_KEY_BACKSPACE:
            // While composing, Backspace and Delete edit the composition inside the input method
            // instead.
            if (!ime.composing) k.backspace = true;
            break;
        case GLFW_KEY_DELETE:
            if (!ime.composing) k.del = true;
            break;
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER: k.enter = true; break;
        case GLFW_KEY_LEFT: k.left = true; break;
        case GLFW_KEY_RIGHT: k.right = true; break;
        case GLFW_KEY_UP: k.up = true; break;
        case GLFW_KEY_DOWN: k.down = true; break;
        case GLFW_KEY_HOME: k.home = true; break;
        case GLFW_KEY_TAB: k.tab = true; break;
        case GLFW_KEY_END: k.end = true; break;
        case GLFW_KEY_ESCAPE:
            k.escape = true;
            // Only a real press sets escapeDown; auto-repeats set only the escape flag.
            if (action == GLFW_PRESS) in.escapeDown = true;
            break;
        default: break;
    }
}

// A committed character ends any composition: the held string is cleared and none is shown.
void onCharacter(GLFWwindow* window, unsigned int codePoint) {
    KeyTextInput& in = keyTextInput(window);
    if (in.superChord) return;
    appendUtf8(in.text, codePoint);
    in.composition.clear();
    inputMethodInput(window).compositionShown = false;
    in.textPending = true;
}

// Summed, so several wheel events between frames reach one frame as a single offset.
void onScroll(GLFWwindow* window, double x, double y) {
    KeyTextInput& in = keyTextInput(window);
    in.wheelX += x;
    in.wheelY += y;
}

void onMouseButton(GLFWwindow* window, int button, int action, int) {
    // Only presses are counted; releases show up when the snapshot polls the button state.
    if (action != GLFW_PRESS) return;
    PointerInput& p = pointerInput(window);
    if (button == GLFW_MOUSE_BUTTON_LEFT) ++p.leftPresses;
    if (button == GLFW_MOUSE_BUTTON_RIGHT) ++p.rightPresses;
}

// The position is ignored; the snapshot reads the cursor itself.
void onCursorPosition(GLFWwindow* window, double, double) { pointerInput(window).moved = true; }

void installInputCallbacks(GLFWwindow* window) {
    glfwSetCursorPosCallback(window, onCursorPosition);
    glfwSetKeyCallback(window, onKey);
    glfwSetCharCallback(window, onCharacter);
    glfwSetScrollCallback(window, onScroll);
    glfwSetMouseButtonCallback(window, onMouseButton);
}

void removeInputCallbacks(GLFWwindow* window) {
    glfwSetCursorPosCallback(window, nullptr);
    glfwSetKeyCallback(window, nullptr);
    glfwSetCharCallback(window, nullptr);
    glfwSetScrollCallback(window, nullptr);
    glfwSetMouseButtonCallback(window, nullptr);
}

bool inputPending(GLFWwindow* window) {
    // find rather than the accessors, so checking never creates an entry.
    const auto keys = keyTextRegistry().find(window);
    if (keys != keyTextRegistry().end()) {
        const KeyTextInput& k = keys->second;
        if (k.keys.any() || !k.text.empty() || k.wheelX != 0 || k.wheelY != 0 || !k.navigation.empty()) return true;
    }
    const auto pointer = pointerRegistry().find(window);
    return pointer != pointerRegistry().end() &&
           (pointer->second.leftPresses > 0 || pointer->second.rightPresses > 0 || pointer->second.moved);
}

// The mean of both axes: a 2560×1440 framebuffer in a 1280×720 window gives (2 + 2) / 2 = 2. A
// window with no size, such as a minimised one, gives 1.
double pixelRatioOf(GLFWwindow* window) {
    int fbWidth = 0, fbHeight = 0, width = 0, height = 0;
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    glfwGetWindowSize(window, &width, &height);
    if (width <= 0 || height <= 0 || fbWidth <= 0 || fbHeight <= 0) return 1.0;
    return (static_cast<double>(fbWidth) / width + static_cast<double>(fbHeight) / height) * 0.5;
}

core::dsl::FrameInput takeInputSnapshot(GLFWwindow* window, double pixelRatio, core::dsl::InputAccess access) {
    core::dsl::FrameInput in;

    // Pointer: position and button edges against the last snapshot.
    PointerInput& last = pointerInput(window);
    double cx = 0, cy = 0;
    glfwGetCursorPos(window, &cx, &cy);
    cx *= pixelRatio;
    cy *= pixelRatio;
    core::PointerEvent& p = in.pointer;
    p.x = cx;
    p.y = cy;
    // No movement on the first snapshot, so the pointer does not appear to jump from the origin.
    p.dx = last.known ? cx - last.x : 0;
    p.dy = last.known ? cy - last.y : 0;
    buttonEdges(isPressed(window, GLFW_MOUSE_BUTTON_LEFT), last.left, last.leftPresses, p.down, p.pressed, p.released);
    buttonEdges(isPressed(window, GLFW_MOUSE_BUTTON_RIGHT), last.right, last.rightPresses, p.rightDown, p.rightPressed,
                p.rightReleased);
    // Stores this frame's position and buttons and zeroes the press counts; `moved` goes back to
    // false.
    last = PointerInput{true, cx, cy, p.down, p.rightDown, 0, 0};

    // Keys, text and wheel, moved out.
    KeyTextInput taken = std::exchange(keyTextInput(window), KeyTextInput{});
    in.keyboard.text = std::move(taken.text);
    in.keyboard.keys = taken.keys;
    // Shift from the last key press, or either Shift key held now.
    in.keyboard.shift = taken.shift || glfwGetKey(window, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS ||
                        glfwGetKey(window, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS;
    in.scroll.x = taken.wheelX;
    in.scroll.y = taken.wheelY;
    in.navigation = std::move(taken.navigation);

    // The input method's composition.
    char buffer[kCompositionCapacity];
    const int length = platform::getImeComposition(window, buffer, kCompositionCapacity);
    std::string composition(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
    // The platform's composition wins; the stored one is used only when the platform reports none.
    if (composition.empty()) composition = std::move(taken.composition);
    in.keyboard.composing = !composition.empty();
    InputMethodInput& ime = inputMethodInput(window);
    CompositionInput& shown = compositionInput(window);
    // Changed when composing started or stopped or the text differs from the last shown; both are
    // updated at once, so the next frame compares against this one.
    in.inputMethodChanged = in.keyboard.composing != ime.compositionShown || composition != shown.shown;
    ime.compositionShown = in.keyboard.composing;
    shown.shown = composition;
    in.keyboard.composition = std::move(composition);

    // The registries are drained and the pointer state updated before this, so input arriving
    // while withheld is discarded rather than delivered later.
    if (access == core::dsl::InputAccess::Withheld) return core::dsl::FrameInput::outside();
    return in;
}

bool pointerChangedSince(GLFWwindow* window, double pixelRatio) {
    const PointerInput& last = pointerInput(window);
    // True before the first snapshot and while presses wait, without reading the cursor; the
    // position compares in framebuffer pixels, like the stored one.
    if (!last.known || last.leftPresses > 0 || last.rightPresses > 0) return true;
    double cx = 0, cy = 0;
    glfwGetCursorPos(window, &cx, &cy);
    return cx * pixelRatio != last.x || cy * pixelRatio != last.y ||
           isPressed(window, GLFW_MOUSE_BUTTON_LEFT) != last.left || isPressed(window, GLFW_MOUSE_BUTTON_RIGHT) != last.right;
}

}  // namespace app
