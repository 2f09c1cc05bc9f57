/*
 * Advances one node's InteractionState by a frame; nothing else is kept, so the caller stores the
 * result and passes it back next frame.
 */
#include "core/dsl/interaction.h"

#include <cmath>

namespace core::dsl {

InteractionState stepInteraction(const InteractionState& last, const PointerEvent& pointer, bool isTarget, bool inside) {
    InteractionState s = last;
    // Per-frame edges start cleared; the rest carries over.
    s.clicked = s.pressStarted = s.released = false;

    s.hovered = isTarget && inside;
    if (pointer.pressed && s.hovered) {
        s.pressed = s.pressStarted = true;
        s.pressX = pointer.x;
        s.pressY = pointer.y;
    }

    s.held = s.pressed && pointer.down;
    if (s.pressed) {
        s.dragDx = pointer.x - s.pressX;
        s.dragDy = pointer.y - s.pressY;
    }
    // Example: press at (100, 100), pointer now at (103, 100): dragDx 3 exceeds 2, so a held press
    // is dragging.
    s.dragging = s.held && (std::fabs(s.dragDx) > kDragThreshold || std::fabs(s.dragDy) > kDragThreshold);

    if (pointer.released) {
        s.released = s.pressed;
        // A click needs the pointer still on the node at release.
        s.clicked = s.pressed && s.hovered;
        s.pressed = s.dragging = s.held = false;
    }

    s.changed = s.hovered != last.hovered || s.held != last.held || s.dragging != last.dragging ||
                s.pressed != last.pressed || s.pressStarted || s.released || s.clicked;
    return s;
}

}  // namespace core::dsl
