/*
 * Turns the controller into the Ui's navigation commands. readGamepad fills one snapshot from the
 * injected source or from GLFW. GamepadNavigator::step compares it with the snapshot it kept from
 * the previous call, giving directions on change and on a repeat timer, buttons on their press
 * edge, and scroll from the right stick scaled by the time elapsed. feedGamepad appends that event
 * to the window's queued navigation in input_registry, where the next takeInputSnapshot moves it
 * out.
 */
#include "app/gamepad.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/input_registry.h"

namespace app {

namespace {

using core::NavigationCommand;

constexpr float kStickThreshold = 0.5f;   // a stick past this counts as a direction
constexpr float kScrollDeadZone = 0.2f;
constexpr double kRepeatDelay = 0.4;
constexpr double kRepeatInterval = 0.12;
constexpr double kScrollStepsPerSecond = 12;

// A function-local static, so the source set by setGamepadSource holds for the rest of the
// process; empty until then.
GamepadSource& source() {
    static GamepadSource s;
    return s;
}

// The direction the D-pad or, failing it, the left stick points to; -1 for none.
int directionOf(const GamepadSnapshot& s) {
    if (s.buttons[GLFW_GAMEPAD_BUTTON_DPAD_LEFT]) return static_cast<int>(NavigationCommand::Left);
    if (s.buttons[GLFW_GAMEPAD_BUTTON_DPAD_RIGHT]) return static_cast<int>(NavigationCommand::Right);
    if (s.buttons[GLFW_GAMEPAD_BUTTON_DPAD_UP]) return static_cast<int>(NavigationCommand::Up);
    if (s.buttons[GLFW_GAMEPAD_BUTTON_DPAD_DOWN]) return static_cast<int>(NavigationCommand::Down);
    const float x = s.axes[GLFW_GAMEPAD_AXIS_LEFT_X], y = s.axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
    // Both axes inside the threshold give no direction: x = 0.3, y = 0.4 gives max 0.4 < 0.5, so
    // -1.
    if (std::max(std::fabs(x), std::fabs(y)) < kStickThreshold) return -1;
    // The larger axis wins and a tie goes to the vertical: x = -0.7, y = 0.6 gives Left; negative
    // y gives Up.
    if (std::fabs(x) > std::fabs(y)) return static_cast<int>(x < 0 ? NavigationCommand::Left : NavigationCommand::Right);
    return static_cast<int>(y < 0 ? NavigationCommand::Up : NavigationCommand::Down);
}

}  // namespace

core::NavigationEvent GamepadNavigator::step(const GamepadSnapshot& now, double time) {
    core::NavigationEvent event;
    const int direction = directionOf(now);
    // Any change, a release to -1 included, sends the new direction once at once and arms the
    // first repeat: pressed at t = 1.0 sends Left, the next Left comes at 1.4, then 1.52, 1.64
    // while held.
    if (direction != heldDirection_) {
        heldDirection_ = direction;
        if (direction >= 0) event.commands.push_back(static_cast<NavigationCommand>(direction));
        nextRepeat_ = time + kRepeatDelay;
    } else if (direction >= 0 && time >= nextRepeat_) {
        event.commands.push_back(static_cast<NavigationCommand>(direction));
        nextRepeat_ = time + kRepeatInterval;
    }
    static constexpr std::pair<int, NavigationCommand> kButtons[] = {
        {GLFW_GAMEPAD_BUTTON_A, NavigationCommand::Activate},
        {GLFW_GAMEPAD_BUTTON_B, NavigationCommand::Back},
        {GLFW_GAMEPAD_BUTTON_X, NavigationCommand::Menu},
        {GLFW_GAMEPAD_BUTTON_Y, NavigationCommand::Reorder},
        {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, NavigationCommand::PreviousPage},
        {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, NavigationCommand::NextPage},
    };
    // Only press edges against the kept snapshot count, so holding A activates once.
    for (const auto& [button, command] : kButtons) {
        if (now.buttons[button] && !last_.buttons[button]) event.commands.push_back(command);
    }
    const float scroll = now.axes[GLFW_GAMEPAD_AXIS_RIGHT_Y];
    // lastTime_ is -1 on the first step after a reset, when no elapsed time exists. Elapsed time
    // is capped at 0.1 s so a late frame cannot jump far: stick 0.5 with 16 ms elapsed gives -0.5
    // × 0.016 × 12 = -0.096.
    if (lastTime_ >= 0 && std::fabs(scroll) > kScrollDeadZone) {
        event.scrollY = -scroll * std::min(time - lastTime_, 0.1) * kScrollStepsPerSecond;
    }
    last_ = now;
    lastTime_ = time;
    return event;
}

// Any button of the kept snapshot counts, including those that map to no command.
bool GamepadNavigator::holding() const {
    if (heldDirection_ >= 0) return true;
    for (bool b : last_.buttons) {
        if (b) return true;
    }
    return false;
}

void setGamepadSource(GamepadSource s) { source() = std::move(s); }

bool readGamepad(GamepadSnapshot& out) {
    // A set source replaces GLFW entirely; its false return means no gamepad.
    if (source()) return source()(out);
    // The first joystick that has a mapping and answers is used; any others are ignored.
    for (int jid = GLFW_JOYSTICK_1; jid <= GLFW_JOYSTICK_LAST; ++jid) {
        GLFWgamepadstate state;
        if (glfwJoystickIsGamepad(jid) != GLFW_TRUE || glfwGetGamepadState(jid, &state) != GLFW_TRUE) continue;
        for (std::size_t i = 0; i < out.buttons.size(); ++i) out.buttons[i] = state.buttons[i] == GLFW_PRESS;
        for (std::size_t i = 0; i < out.axes.size(); ++i) out.axes[i] = state.axes[i];
        return true;
    }
    return false;
}

void loadGamepadMappings() {
    const char* mappings = std::getenv("SDL_GAMECONTROLLERCONFIG");
    // Unset or empty leaves GLFW's own mappings unchanged.
    if (mappings != nullptr && *mappings != '\0') glfwUpdateGamepadMappings(mappings);
}

bool feedGamepad(GLFWwindow* window, GamepadNavigator& navigator, double now, bool& commanded) {
    commanded = false;
    GamepadSnapshot snapshot;
    // Resetting drops the held direction and kept buttons, so no repeat continues after the
    // gamepad goes away, and a button still down when it returns counts as a fresh press.
    if (window == nullptr || !readGamepad(snapshot)) {
        navigator.reset();
        return false;
    }
    core::NavigationEvent event = navigator.step(snapshot, now);
    // An empty event still returns true: the gamepad answered, but `commanded` stays false.
    if (event.empty()) return true;
    // Appended and summed rather than replaced, since several feeds can land before one snapshot
    // takes the queue.
    core::NavigationEvent& queued = keyTextInput(window).navigation;
    queued.commands.insert(queued.commands.end(), event.commands.begin(), event.commands.end());
    queued.scrollY += event.scrollY;
    commanded = true;
    return true;
}

}  // namespace app
