#pragma once
// MouseArea: an invisible (or plainly filled) rectangle that turns the node-level pointer handlers
// into higher-level events in logical units: press, click, release, hover enter and leave, move,
// drag start, drag and drag end with its own threshold, wheel and right click. Its press and drag
// state is the StateStore entry MouseAreaBuilder::MouseAreaState of the area's qualified id.
//
// A release after a drag does not click while suppressClickAfterDrag is on; a release outside the
// area calls onRelease but neither click handler.

#include <string>

#include "components/state_tags.h"
#include "core/dsl/ui.h"

namespace components {

// A pointer position relative to an area, in logical units.
struct MouseEvent {
    float localX = 0;  // relative to the area's top-left
    float localY = 0;
    float x = 0;  // window
    float y = 0;
    float dx = 0;  // pointer movement since the last frame
    float dy = 0;
    float areaX = 0;  // the area's top-left
    float areaY = 0;
    float width = 0;  // the area's logical size
    float height = 0;
    bool leftDown = false;
    bool rightDown = false;
    bool inside = false;  // 0 ≤ localX ≤ width and 0 ≤ localY ≤ height
};

struct MouseDragEvent : MouseEvent {
    float offsetX = 0;  // from the press position
    float offsetY = 0;
};

struct MouseWheelEvent {
    float rawX = 0;
    float rawY = 0;
    float deltaX = 0;  // wheelFactor × raw, clamped to ±wheelLimit
    float deltaY = 0;
};

struct MouseAreaProps {
    MouseAreaProps(core::dsl::Ui& ui, std::string id) : ui(ui), id(std::move(id)) {}

    core::dsl::Ui& ui;
    std::string id;
    core::dsl::Color fill{0, 0, 0, 0};
    int cursor = 1;  // 1 hand; forced to the hand with a press, release, move or right-click handler
    core::dsl::Callback<void()> onClick;
    core::dsl::Callback<void(const MouseEvent&)> onClickEvent;
    core::dsl::Callback<void(const MouseEvent&)> onPress;
    core::dsl::Callback<void(const MouseEvent&)> onRelease;
    core::dsl::Callback<void(bool)> onHoverChange;
    core::dsl::Callback<void()> onEnter;
    core::dsl::Callback<void()> onLeave;
    core::dsl::Callback<bool(const MouseEvent&)> onMove;  // true requests a rebuild
    core::dsl::Callback<void(const MouseEvent&)> onDragStart;  // given the press event
    core::dsl::Callback<void(const MouseDragEvent&)> onDrag;
    core::dsl::Callback<void(const MouseDragEvent&)> onDragEnd;
    core::dsl::Callback<void(const MouseWheelEvent&)> onWheel;
    core::dsl::Callback<void(const MouseEvent&)> onRightClick;
    float x = 0;
    float y = 0;
    float width = 1;
    float height = 1;
    float radius = 0;
    float wheelFactor = 1;
    float wheelLimit = 1;
    float dragThreshold = 2;  // logical units, on either axis
    int zIndex = 0;
    bool hasX = false;
    bool hasY = false;
    bool hasZIndex = false;
    bool disabled = false;
    bool suppressClickAfterDrag = true;
};

namespace MouseAreaBuilder {

struct MouseAreaState {
    static constexpr int kStateTag = kMouseAreaStateTag;
    core::Rect frame{0, 0, 1, 1};  // at the press, framebuffer pixels
    float width = 1;  // logical size at the press
    float height = 1;
    bool pressed = false;
    bool dragStarted = false;
    bool dragging = false;
    MouseEvent pressEvent;
    MouseEvent lastEvent;
    MouseDragEvent lastDrag;
};

}  // namespace MouseAreaBuilder

// The event of a pointer at (px, py) (framebuffer pixels) over an area whose frame is `frame`
// (framebuffer pixels) and whose logical size is w × h.
MouseEvent mouseEventAt(const core::PointerEvent& pointer, const core::Rect& frame, float w, float h);

void mouseArea(const MouseAreaProps& props);

}  // namespace components
