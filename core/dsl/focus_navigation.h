#pragma once
// Spatial focus movement: from the focused control's box to the nearest control in a direction, as the
// D-pad, the left stick and the arrow keys move it. Pure, over boxes in one coordinate space.
//
// A candidate lies in the direction when its near edge is not behind the focused box's centre on that
// axis (a row's own switch is not "below" the row). Among those the one with the smallest
//   gap along the axis + 2 x gap across it (0 when the boxes overlap across)
// wins: a control straight ahead beats a closer one off to the side, and a row's next control beats
// the next row. Ties go to the nearer centre, then to the earlier box.

#include <span>

#include "core/dsl/input_events.h"

namespace core::dsl {

enum class FocusDirection { Left, Right, Up, Down };

// Index into `boxes` of the box to move to from `from`, or -1 when there is none in that direction.
// Boxes equal to `from` are skipped (the focused control itself).
int nextFocus(std::span<const Rect> boxes, const Rect& from, FocusDirection direction);

// Index of the box to start from when nothing is focused yet: the one whose top-left corner is nearest
// the window's (by x + y; a sidebar's first item before a header button far right); -1 for none.
int firstFocus(std::span<const Rect> boxes);

}  // namespace core::dsl
