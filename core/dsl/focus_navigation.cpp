/*
 * Chooses where focus moves by mapping every box onto the movement axis so that "ahead" always
 * means larger values, then scoring candidates. along negates and swaps edges for Left and Up,
 * across takes the other axis unflipped, and gapBetween measures separation on it. nextFocus keeps
 * the lowest score, and firstFocus picks the smallest x + y.
 */
#include "core/dsl/focus_navigation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace core::dsl {

namespace {

// The box's extent along the axis of `d` and across it, oriented so that "ahead" is increasing.
struct Span {
    float start = 0;
    float end = 0;
};

Span along(const Rect& r, FocusDirection d) {
    switch (d) {
        case FocusDirection::Right: return {r.x, r.x + r.w};
        // Example: x 10, w 5 gives {-15, -10}; boxes further left get larger values, as Right
        // would.
        case FocusDirection::Left: return {-(r.x + r.w), -r.x};
        case FocusDirection::Down: return {r.y, r.y + r.h};
        case FocusDirection::Up: return {-(r.y + r.h), -r.y};
    }
    return {};
}

Span across(const Rect& r, FocusDirection d) {
    return d == FocusDirection::Left || d == FocusDirection::Right ? Span{r.y, r.y + r.h} : Span{r.x, r.x + r.w};
}

// 0 when the spans overlap or touch, else the distance between near edges: {0,10} and {15,20} give
// 5.
float gapBetween(Span a, Span b) { return std::max({0.0f, b.start - a.end, a.start - b.end}); }

// Exact float equality: another control with an identical frame is skipped too.
bool same(const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

}  // namespace

int nextFocus(std::span<const Rect> boxes, const Rect& from, FocusDirection direction) {
    const Span fromAlong = along(from, direction);
    const Span fromAcross = across(from, direction);
    const float fromCentre = (fromAlong.start + fromAlong.end) / 2;
    int best = -1;
    float bestScore = std::numeric_limits<float>::max();
    float bestDistance = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Rect& box = boxes[i];
        if (box.w <= 0 || box.h <= 0 || same(box, from)) continue;
        const Span a = along(box, direction);
        // Example moving Right from x 0..100 (centre 50): a box starting at 40 is skipped, one
        // starting at 60 is kept although it overlaps.
        if (a.start < fromCentre) continue;
        const float ahead = std::max(0.0f, a.start - fromAlong.end);
        const float aside = gapBetween(fromAcross, across(box, direction));
        // Example moving Right from x 0..100, y 0..20: a box at x 120, y 0 scores 20; one at x
        // 105, y 40 scores 5 + 2·20 = 45, so the first wins.
        const float score = ahead + 2 * aside;
        const float dx = (box.x + box.w / 2) - (from.x + from.w / 2);
        const float dy = (box.y + box.h / 2) - (from.y + from.h / 2);
        const float distance = std::hypot(dx, dy);
        // Strict comparisons keep the earlier index on a full tie.
        if (score < bestScore || (score == bestScore && distance < bestDistance)) {
            best = static_cast<int>(i);
            bestScore = score;
            bestDistance = distance;
        }
    }
    return best;
}

int firstFocus(std::span<const Rect> boxes) {
    int best = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Rect& b = boxes[i];
        if (b.w <= 0 || b.h <= 0) continue;
        // Equal x + y keeps the earlier box; zero-size boxes never start focus.
        if (best < 0 || b.x + b.y < boxes[best].x + boxes[best].y) best = static_cast<int>(i);
    }
    return best;
}

}  // namespace core::dsl
