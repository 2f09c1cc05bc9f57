/*
 * Turns a frame's logical dirty rectangles into a few non-overlapping framebuffer pixel boxes, and
 * grows a logical region by the backdrop areas it touches. toPixelBoxes first rounds each
 * rectangle outwards to pixels and merges it into the first kept box it overlaps. It then merges
 * pairs again, because a widened box can reach others, and collapses the list when it is long or
 * covers much of the window.
 */
#include "core/dsl/dirty_region.h"

#include <algorithm>
#include <cmath>

#include "core/dsl/affine.h"

namespace core::dsl {

namespace {

bool boxesOverlap(const PixelBox& a, const PixelBox& b) {
    // Strict comparisons, so boxes that only share an edge, such as x [0,10) and [10,20), do not
    // overlap and stay separate.
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

PixelBox boxUnion(const PixelBox& a, const PixelBox& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

int clampedFloor(double v, int limit) {
    // NaN fails v > 0 and returns 0 like a negative; the clamp to limit happens in double before
    // the cast, so huge or infinite values cannot overflow int.
    if (!(v > 0)) return 0;  // also NaN
    return static_cast<int>(std::min<double>(std::floor(v), limit));
}

int clampedCeil(double v, int limit) {
    if (!(v > 0)) return 0;
    return static_cast<int>(std::min<double>(std::ceil(v), limit));
}

}  // namespace

std::vector<PixelBox> toPixelBoxes(const std::vector<Rect>& dirty, float scale, int width, int height) {
    std::vector<PixelBox> kept;
    for (const Rect& r : dirty) {
        const double s = scale;
        // Example: scale 2, x 1.3 and w 2 give x0 = floor(2.6) = 2 and x1 = ceil(6.6) = 7, so
        // partly covered pixels are included.
        PixelBox box{clampedFloor(r.x * s, width), clampedFloor(r.y * s, height),
                     clampedCeil((static_cast<double>(r.x) + r.w) * s, width),
                     clampedCeil((static_cast<double>(r.y) + r.h) * s, height)};
        if (box.x1 <= box.x0 || box.y1 <= box.y0) continue;
        const auto into = std::find_if(kept.begin(), kept.end(), [&](const PixelBox& k) { return boxesOverlap(k, box); });
        if (into != kept.end()) {
            *into = boxUnion(*into, box);
        } else {
            kept.push_back(box);
        }
    }
    // A merged box may now overlap others: merge pairs until no two overlap.
    for (bool merged = true; merged;) {
        merged = false;
        // After each merge the scan restarts, because erase shifts the indices and kept[i] has
        // grown; each merge removes one box, so the loop ends.
        for (std::size_t i = 0; i < kept.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < kept.size(); ++j) {
                if (boxesOverlap(kept[i], kept[j])) {
                    kept[i] = boxUnion(kept[i], kept[j]);
                    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
            }
        }
    }
    std::uint64_t total = 0;
    for (const PixelBox& b : kept) total += b.area();
    const double window = static_cast<double>(width) * static_cast<double>(height);
    // No boxes overlap now, so total is the exact covered pixel count; at 1920×1080 more than
    // 1,347,840 pixels collapses.
    if (kept.size() >= kCollapseCount || static_cast<double>(total) > kCollapseShare * window) {
        PixelBox all = kept.front();
        for (const PixelBox& b : kept) all = boxUnion(all, b);
        kept.assign(1, all);
    }
    return kept;
}

Rect boundingUnion(const std::vector<Rect>& rects) {
    Rect u;
    for (const Rect& r : rects) u = unite(u, r);
    return u;
}

bool growByBackdrops(Rect& region, const std::vector<Rect>& backdrops) {
    bool grew = false;
    // Repeats after any growth, because a backdrop that missed the region may overlap it once an
    // earlier backdrop widened it.
    for (bool again = true; again;) {
        again = false;
        for (const Rect& b : backdrops) {
            if (!overlaps(region, b)) continue;
            const Rect next = unite(region, b);
            // Only a union that extends the region on some side counts, so a backdrop already
            // inside it cannot keep the loop going.
            if (next.x < region.x || next.y < region.y || next.x + next.w > region.x + region.w ||
                next.y + next.h > region.y + region.h) {
                region = next;
                again = grew = true;
            }
        }
    }
    return grew;
}

}  // namespace core::dsl
