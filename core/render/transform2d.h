#pragma once
// Transforms of the shape primitives, and the point transform that turns a primitive's point into a
// shape vertex.
//
// A primitive is placed by either a Transform2D (scale and rotation about an origin inside its
// rectangle, then a translation) or, when set, a projective ShapeMatrix that replaces it. Both map
// framebuffer pixels to framebuffer pixels. A vertex keeps the untransformed point as its local
// position, so the shape program measures the rounded box in the primitive's own plane.
//
// The text primitive has its own transform records (TextTransform, PerspectiveMatrix); the
// conversions at the end give it the same placement as a shape.

#include <array>
#include <vector>

#include "core/render/draw_records.h"
#include "core/render/render_types.h"
#include "core/render/text_layout.h"

namespace core::render {

struct Transform2D {
    float translateX = 0.0f;
    float translateY = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float rotation = 0.0f;  // radians
    float originX = 0.5f;   // fractions of the primitive's rectangle
    float originY = 0.5f;

    friend bool operator==(const Transform2D&, const Transform2D&) = default;
    // Exactly no translation, unit scale and no rotation (the origin does not matter then).
    bool isIdentity() const;
};

// Row-major projective matrix: X = (m0 x + m1 y + m2) / d, Y = (m3 x + m4 y + m5) / d,
// d = m6 x + m7 y + m8. Used instead of the Transform2D when hasMatrix is set.
struct ShapeMatrix {
    std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool hasMatrix = false;

    friend bool operator==(const ShapeMatrix&, const ShapeMatrix&) = default;
};

struct ShapeTransform {
    Transform2D transform;
    ShapeMatrix matrix;

    friend bool operator==(const ShapeTransform&, const ShapeTransform&) = default;
};

// The shape vertex of point (px, py) of a primitive with rectangle `rect`: transformed position,
// projective weight (1 without a matrix) and the untransformed point as local position. A matrix
// denominator within 0.0001 of zero is replaced by ±0.0001 (zero counts as positive).
ShapeVertex transformPoint(const ShapeTransform& t, const PixelRect& rect, float px, float py);

// Appends the six vertices of `quad` (TL, TR, BR, TL, BR, BL), each transformed as a point of a
// primitive with rectangle `rect`.
void appendQuadVertices(std::vector<ShapeVertex>& out, const ShapeTransform& t, const PixelRect& rect,
                        const PixelRect& quad);

// Axis-aligned bounds of `area`'s four corners transformed as points of a primitive with rectangle
// `rect` (for the primitive's own bounds pass area = rect).
PixelRect transformedBounds(const ShapeTransform& t, const PixelRect& rect, const PixelRect& area);

// The same placement for the text primitive: the transform about the origin of `box`.
TextTransform toTextTransform(const Transform2D& t, const PixelRect& box);
PerspectiveMatrix toPerspectiveMatrix(const ShapeMatrix& m);

}  // namespace core::render
