#pragma once
// InteractionState: the pointer's relation to one node id, kept from frame to frame.
//
// A press that starts on a node captures the pointer: the node stays the pointer target until the
// button is released, wherever the pointer goes, so a press moved off the node and released there
// ends without a click (hovered is false at the release).

#include "core/dsl/input_events.h"

namespace core::dsl {

// A drag starts once the pointer is more than this far from the press position on either axis
// (framebuffer pixels).
inline constexpr double kDragThreshold = 2.0;

struct InteractionState {
    bool hovered = false;
    bool held = false;          // pressed and the left button is down
    bool clicked = false;       // this frame: released while hovered
    bool pressStarted = false;  // this frame
    bool released = false;      // this frame
    bool dragging = false;
    bool pressed = false;       // from the press until the release
    bool changed = false;       // differs from the last frame, or an edge happened this frame
    double pressX = 0;
    double pressY = 0;
    double dragDx = 0;  // pointer minus press position
    double dragDy = 0;
};

// One frame of a node that takes part in interaction. `isTarget`: the node is the pointer target;
// `inside`: the pointer lies in the node's frame.
InteractionState stepInteraction(const InteractionState& last, const PointerEvent& pointer, bool isTarget, bool inside);

}  // namespace core::dsl
