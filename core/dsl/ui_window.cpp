/*
 * Builds two synthetic frame inputs: a pointer parked far off-screen, and a copy that keeps only
 * the pointer's position and buttons.
 */
#include "core/dsl/ui_window.h"

namespace core::dsl {

namespace {
constexpr double kOutside = -1'000'000.0;
}

FrameInput FrameInput::outside() {
    FrameInput in;
    in.pointer.x = in.pointer.y = kOutside;
    return in;
}

FrameInput FrameInput::settled() const {
    // Starts from defaults, so keys, wheel and edges stay empty.
    FrameInput in;
    in.pointer.x = pointer.x;
    in.pointer.y = pointer.y;
    in.pointer.down = pointer.down;
    in.pointer.rightDown = pointer.rightDown;
    return in;
}

}  // namespace core::dsl
