/*
 * Turns MouseAreaProps into one interactive rectangle whose handlers translate pointer, drag,
 * wheel and hover input into events in the area's own units. scaleOf compares the frame the node
 * was laid out in with the logical width and height, and eventAt divides positions and deltas by
 * that scale. Press, release and drag share a MouseAreaState kept in ui.states under the node's
 * id. Press records the frame and the press event, drag decides when a drag begins and keeps the
 * last offset, and release uses both to decide on a click and to end a drag. A handler is
 * installed only when some callback needs it.
 */
#include "components/mouse_area.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace components {

using namespace core::dsl;
using MouseAreaBuilder::MouseAreaState;

namespace {

struct Scale {
    float x = 1;
    float y = 1;
};

// Gives the ratio of the drawn frame to the logical size on each axis. It is 1 when either side is
// zero or negative, and never below 0.001, so divisions stay finite. A 200-wide frame for a
// 100-wide area gives x = 2.
Scale scaleOf(const core::Rect& frame, float w, float h) {
    Scale s;
    s.x = frame.w > 0 && w > 0 ? frame.w / w : 1;
    s.y = frame.h > 0 && h > 0 ? frame.h / h : 1;
    return {std::max(s.x, 0.001f), std::max(s.y, 0.001f)};
}

MouseEvent eventAt(double px, double py, double pdx, double pdy, bool left, bool right, const core::Rect& frame, float w,
                   float h) {
    const Scale s = scaleOf(frame, w, h);
    MouseEvent e;
    // Local coordinates are measured from the frame origin. x, y and areaX/areaY are window
    // positions divided by the same scale.
    e.localX = static_cast<float>((px - frame.x) / s.x);
    e.localY = static_cast<float>((py - frame.y) / s.y);
    e.x = static_cast<float>(px / s.x);
    e.y = static_cast<float>(py / s.y);
    e.dx = static_cast<float>(pdx / s.x);
    e.dy = static_cast<float>(pdy / s.y);
    e.areaX = frame.x / s.x;
    e.areaY = frame.y / s.y;
    e.width = w;
    e.height = h;
    e.leftDown = left;
    e.rightDown = right;
    // Inside includes the edges: localX from 0 to w and localY from 0 to h.
    e.inside = e.localX >= 0 && e.localX <= w && e.localY >= 0 && e.localY <= h;
    return e;
}

}  // namespace

MouseEvent mouseEventAt(const core::PointerEvent& p, const core::Rect& frame, float w, float h) {
    return eventAt(p.x, p.y, p.dx, p.dy, p.down, p.rightDown, frame, w, h);
}

void mouseArea(const MouseAreaProps& p) {
    Ui& ui = p.ui;
    // Width and height are floored at 1, so the node is never empty.
    const float w = std::max(p.width, 1.0f);
    const float h = std::max(p.height, 1.0f);
    Node& n = ui.node(NodeKind::Rect, p.id);
    if (p.hasX) {
        n.hasX = true;
        n.x = p.x;
    }
    if (p.hasY) {
        n.hasY = true;
        n.y = p.y;
    }
    if (p.hasZIndex) n.zIndex = p.zIndex;
    n.width = fixedSize(w);
    n.height = fixedSize(h);
    n.fillColor = p.fill;
    n.radius = std::max(p.radius, 0.0f);
    n.disabled = p.disabled;
    n.interactive = true;
    n.cursor = p.cursor;
    // Press, release, move or right-click callbacks force cursor 1 over p.cursor; click-only areas
    // keep the requested cursor.
    if (p.onPress || p.onRelease || p.onMove || p.onRightClick) n.cursor = 1;

    // The handlers share the props' callbacks; the state is found again through the StateStore,
    // whose entries outlive the tree.
    auto props = std::make_shared<const MouseAreaProps>(p);
    MouseAreaState* state = &ui.states.get<MouseAreaState>(n.id);

    const bool drags = p.onDragStart || p.onDrag || p.onDragEnd;
    if (p.onClick || p.onClickEvent || p.onPress || p.onRelease || drags) {
        // A press resets the drag state and records the frame and logical size. Release ignores
        // the frame it is given and reuses this one.
        n.onPointerDown = [props, state, w, h](const core::PointerEvent& e, const core::Rect& frame) {
            MouseAreaState& s = *state;
            s.frame = frame;
            s.width = w;
            s.height = h;
            s.pressed = true;
            s.dragStarted = s.dragging = false;
            s.lastDrag = {};
            s.pressEvent = s.lastEvent = mouseEventAt(e, frame, w, h);
            if (props->onPress) props->onPress(s.pressEvent);
        };
    }
    if (p.onClick || p.onClickEvent || p.onRelease || p.onDragEnd) {
        n.onPointerUp = [props, state](const core::PointerEvent& e, const core::Rect&) {
            MouseAreaState& s = *state;
            const MouseEvent ev = mouseEventAt(e, s.frame, s.width, s.height);
            s.lastEvent = ev;
            // A click fires only when the release is inside the area. With suppressClickAfterDrag
            // set, it also requires that the motion never reached the drag threshold.
            if (ev.inside && (!props->suppressClickAfterDrag || !s.dragging)) {
                if (props->onClick) props->onClick();
                if (props->onClickEvent) props->onClickEvent(ev);
            }
            if (props->onRelease) props->onRelease(ev);
            // The drag ends only if it started. The end event reports leftDown as true and carries
            // the offset of the last drag event.
            if (props->onDragEnd && s.dragStarted) {
                MouseDragEvent end;
                static_cast<MouseEvent&>(end) = ev;
                end.leftDown = true;
                end.rightDown = false;
                end.offsetX = s.lastDrag.offsetX;
                end.offsetY = s.lastDrag.offsetY;
                props->onDragEnd(end);
            }
            // dragging stays set until the next press resets it.
            s.pressed = s.dragStarted = false;
        };
    }
    if (p.onHoverChange || p.onEnter || p.onLeave) {
        n.onHoverChange = [props](bool hovered) {
            if (props->onHoverChange) props->onHoverChange(hovered);
            if (hovered && props->onEnter) props->onEnter();
            if (!hovered && props->onLeave) props->onLeave();
        };
    }
    if (p.onMove) {
        n.onPointerMove = [props, w, h](const core::PointerEvent& e, const core::Rect& frame) {
            return props->onMove(mouseEventAt(e, frame, w, h));
        };
    }
    if (drags) {
        n.onDrag = [props, state, w, h](const DragEvent& e) {
            MouseAreaState& s = *state;
            // Without a recorded press, the node's own logical size at the origin stands in as the
            // frame, which gives a scale of 1.
            const core::Rect frame = s.pressed ? s.frame : core::Rect{0, 0, w, h};
            const float lw = s.pressed ? s.width : w;
            const float lh = s.pressed ? s.height : h;
            const Scale sc = scaleOf(frame, lw, lh);
            MouseDragEvent d;
            static_cast<MouseEvent&>(d) = eventAt(e.x, e.y, 0, 0, true, false, frame, lw, lh);
            // Offsets are divided by the scale: dx = 10 at scale 2 gives 5.
            d.offsetX = static_cast<float>(e.dx / sc.x);
            d.offsetY = static_cast<float>(e.dy / sc.y);
            const float threshold = props->dragThreshold;
            // Once either offset reaches dragThreshold, the press counts as a drag until the next
            // press; below the threshold nothing is reported. onDragStart receives the press
            // event, not the current one.
            if (std::fabs(d.offsetX) >= threshold || std::fabs(d.offsetY) >= threshold) s.dragging = true;
            if (!s.dragging) return;
            if (!s.dragStarted) {
                s.dragStarted = true;
                if (props->onDragStart) props->onDragStart(s.pressEvent);
            }
            s.lastDrag = d;
            if (props->onDrag) props->onDrag(d);
        };
    }
    if (p.onWheel) {
        n.onScroll = [props](const core::ScrollEvent& e) {
            const float limit = props->wheelLimit;
            MouseWheelEvent w;
            w.rawX = static_cast<float>(e.x);
            w.rawY = static_cast<float>(e.y);
            // The raw wheel delta is clamped to ±wheelLimit and then multiplied by wheelFactor.
            // With a limit of 3 and a factor of 20, a raw 5 gives 60.
            w.deltaX = props->wheelFactor * std::clamp(w.rawX, -limit, limit);
            w.deltaY = props->wheelFactor * std::clamp(w.rawY, -limit, limit);
            props->onWheel(w);
        };
    }
    if (p.onRightClick) {
        n.onRightClick = [props, w, h](const core::PointerEvent& e, const core::Rect& frame) {
            // The right-click event is computed from the frame passed in, not from any stored
            // press state.
            props->onRightClick(mouseEventAt(e, frame, w, h));
        };
    }
}

}  // namespace components
