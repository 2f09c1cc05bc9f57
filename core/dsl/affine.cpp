/*
 * Implements how a node transform becomes an Affine, plus inversion, bounding boxes and the
 * rectangle set operations. A rectangle counts as empty when its width or height is not positive,
 * including NaN. intersect returns the zero rectangle when there is no overlap.
 */
#include "core/dsl/affine.h"

#include <algorithm>
#include <cmath>

namespace core::dsl {

Affine Affine::of(const NodeTransform& t, const Rect& frame) {
    // With no translation, scale or rotation, the identity is returned whatever the origin is.
    if (t.translateX == 0 && t.translateY == 0 && t.scaleX == 1 && t.scaleY == 1 && t.rotation == 0) return {};
    const float ox = frame.x + t.originX * frame.w;
    const float oy = frame.y + t.originY * frame.h;
    const float cs = std::cos(t.rotation);
    const float sn = std::sin(t.rotation);
    // The linear part scales first, then rotates: the columns are (cos·sx, sin·sx) and (−sin·sy,
    // cos·sy).
    Affine m{cs * t.scaleX, sn * t.scaleX, -sn * t.scaleY, cs * t.scaleY, 0, 0};
    // e and f make the origin map to itself plus the translation. For example, scale 2 about
    // origin x 10 gives e = 10 − 20 = −10, and 10 maps to 2·10 − 10 = 10.
    m.e = ox + t.translateX - (m.a * ox + m.c * oy);
    m.f = oy + t.translateY - (m.b * ox + m.d * oy);
    return m;
}

bool Affine::invert(Affine& out) const {
    const float det = a * d - b * c;
    // The negated comparison also rejects a NaN determinant, leaving `out` unchanged.
    if (!(std::fabs(det) > 1e-12f)) return false;
    const float inv = 1.0f / det;
    out.a = d * inv;
    out.b = -b * inv;
    out.c = -c * inv;
    out.d = a * inv;
    // The inverse translation is minus the inverse linear part applied to (e, f).
    out.e = -(out.a * e + out.c * f);
    out.f = -(out.b * e + out.d * f);
    return true;
}

Rect Affine::bounds(const Rect& r) const {
    // A pure translation only shifts the rectangle, so the four corners need no computing.
    if (isTranslation()) return {r.x + e, r.y + f, r.w, r.h};
    const Point p[4] = {apply(r.x, r.y), apply(r.x + r.w, r.y), apply(r.x + r.w, r.y + r.h), apply(r.x, r.y + r.h)};
    float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect intersect(const Rect& a, const Rect& b) {
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    // Written as negations so NaN coordinates also produce the empty result.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect unite(const Rect& a, const Rect& b) {
    if (isEmpty(a)) return b;
    if (isEmpty(b)) return a;
    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool overlaps(const Rect& a, const Rect& b) {
    // The strict comparisons mean rectangles that only share an edge do not overlap.
    return !isEmpty(a) && !isEmpty(b) && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace core::dsl
