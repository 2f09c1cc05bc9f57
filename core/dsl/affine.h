#pragma once
// Affine: the accumulated 2-D transform of a node while the tree is walked (logical units).
//
// x' = a·x + c·y + e, y' = b·x + d·y + f. A node's transform is its ancestors' transform, then the
// translations of its bindings (scroll content, scroll thumb, value offset), the press scale, then
// its own NodeTransform about its origin.

#include "core/dsl/input_events.h"
#include "core/dsl/node.h"

namespace core::dsl {

struct Affine {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static Affine translation(float x, float y) { return {1, 0, 0, 1, x, y}; }
    // Uniform scale `s` about (cx, cy).
    static Affine scaleAbout(float s, float cx, float cy) { return {s, 0, 0, s, cx - s * cx, cy - s * cy}; }
    // Rotation and scale about the origin inside `frame` (fractions of its size), then the translation.
    static Affine of(const NodeTransform& t, const Rect& frame);

    // l * r applies r first, then l.
    friend Affine operator*(const Affine& l, const Affine& r) {
        return {l.a * r.a + l.c * r.b, l.b * r.a + l.d * r.b, l.a * r.c + l.c * r.d,
                l.b * r.c + l.d * r.d, l.a * r.e + l.c * r.f + l.e, l.b * r.e + l.d * r.f + l.f};
    }
    friend bool operator==(const Affine&, const Affine&) = default;

    Point apply(float x, float y) const { return {a * x + c * y + e, b * x + d * y + f}; }
    bool isTranslation() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    bool isIdentity() const { return isTranslation() && e == 0 && f == 0; }
    // False (and `out` untouched) when the matrix cannot be inverted.
    bool invert(Affine& out) const;
    // Axis-aligned bounds of the transformed rectangle.
    Rect bounds(const Rect& r) const;
};

// Rectangle helpers shared by hit testing, dirty regions and painting.
inline bool isEmpty(const Rect& r) { return !(r.w > 0) || !(r.h > 0); }
Rect intersect(const Rect& a, const Rect& b);
// The bounding union; an empty operand does not count.
Rect unite(const Rect& a, const Rect& b);
bool overlaps(const Rect& a, const Rect& b);
inline bool contains(const Rect& r, float x, float y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }
inline Rect scaled(const Rect& r, float s) { return {r.x * s, r.y * s, r.w * s, r.h * s}; }

}  // namespace core::dsl
