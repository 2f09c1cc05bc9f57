#pragma once
// The controller, through GLFW's gamepad API: the mappings GLFW ships, plus those of
// SDL_GAMECONTROLLERCONFIG (what Steam sets for the games it starts). One snapshot a frame is turned
// into the Ui's navigation commands:
//
//   D-pad, left stick   Left / Right / Up / Down, repeated while held (after 0.4 s, every 0.12 s)
//   A                   Activate            B   Back
//   X                   Menu ("⋯")          Y   Reorder
//   LB / RB             PreviousPage / NextPage
//   right stick         scrolls (NavigationEvent::scrollY)
//
// Polling costs a wake-up each time, so the main loop polls only while a gamepad is connected and one
// of its windows has the focus (at the frame rate while it is in use, else 30 times a second);
// otherwise it blocks in the event wait as before.

#include <array>
#include <functional>

#include "core/dsl/input_events.h"

struct GLFWwindow;

namespace app {

// GLFW's gamepad state: buttons and axes by GLFW_GAMEPAD_BUTTON_* and GLFW_GAMEPAD_AXIS_*.
struct GamepadSnapshot {
    std::array<bool, 15> buttons{};
    std::array<float, 6> axes{};
};

// Turns successive snapshots into commands: presses on the edge, held directions repeated.
class GamepadNavigator {
public:
    core::NavigationEvent step(const GamepadSnapshot& now, double time);
    void reset() { *this = GamepadNavigator{}; }
    // A direction or button is held down.
    bool holding() const;

private:
    GamepadSnapshot last_;
    int heldDirection_ = -1;  // NavigationCommand of the held direction, -1 for none
    double nextRepeat_ = 0;
    double lastTime_ = -1;
};

// Where snapshots come from; empty (the default) reads the first joystick with a gamepad mapping.
// Tests put an injected state here. False: no gamepad.
using GamepadSource = std::function<bool(GamepadSnapshot&)>;
void setGamepadSource(GamepadSource source);
bool readGamepad(GamepadSnapshot& out);

// After glfwInit: adds the mappings of SDL_GAMECONTROLLERCONFIG when set.
void loadGamepadMappings();

// Reads the gamepad and queues its commands for `window`'s next frame (input_registry). True when
// a gamepad answered; `commanded` tells whether it queued anything.
bool feedGamepad(GLFWwindow* window, GamepadNavigator& navigator, double now, bool& commanded);

}  // namespace app
