#pragma once
// Dirty regions: the parts of the retained canvas a frame must repaint.
//
// The frame update collects rectangles in logical units; before painting they become whole
// framebuffer pixels, overlapping ones are merged, and many or large regions collapse into their
// bounding rectangle, so a frame never costs more than eight scissored passes and a mostly dirty
// window is painted in one.

#include <cstdint>
#include <vector>

#include "core/dsl/input_events.h"

namespace core::dsl {

// Half-open pixel box [x0, x1) × [y0, y1).
struct PixelBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    std::uint64_t area() const { return static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0); }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// Regions this many or more collapse into their bounding box, as do regions covering more than
// kCollapseShare of the framebuffer.
inline constexpr std::size_t kCollapseCount = 9;
inline constexpr double kCollapseShare = 0.65;

// Logical rectangles to merged pixel boxes of a width × height framebuffer at `scale`: rounded
// outwards, clamped, empty ones dropped, overlapping ones merged until none overlap, then collapsed.
std::vector<PixelBox> toPixelBoxes(const std::vector<Rect>& dirty, float scale, int width, int height);

// The bounding union of the rectangles (empty for none).
Rect boundingUnion(const std::vector<Rect>& rects);

// Grows `region` by every backdrop-blurred area that overlaps it, repeatedly, because what lies
// behind a frosted area changes the whole area. True when it grew.
bool growByBackdrops(Rect& region, const std::vector<Rect>& backdrops);

}  // namespace core::dsl
