/*
 * Maps points through a shape's transform: its projective matrix when one is set, otherwise scale
 * and rotation about an origin placed inside a rect, followed by translation. It builds quad
 * vertices and bounding boxes from those points and copies the shape transform types into the text
 * equivalents.
 */
#include "core/render/transform2d.h"

#include <algorithm>
#include <cmath>

namespace core::render {

namespace {
constexpr float kMinDenominator = 0.0001f;
}

bool Transform2D::isIdentity() const {
    return translateX == 0.0f && translateY == 0.0f && scaleX == 1.0f && scaleY == 1.0f && rotation == 0.0f;
}

ShapeVertex transformPoint(const ShapeTransform& t, const PixelRect& rect, float px, float py) {
    ShapeVertex v;
    v.localX = px;
    v.localY = py;
    if (t.matrix.hasMatrix) {
        const auto& m = t.matrix.m;
        float d = m[6] * px + m[7] * py + m[8];
        // A denominator within 0.0001 of zero is pushed out to ±0.0001, keeping its sign; exactly
        // 0 goes positive. w keeps the denominator used.
        if (std::fabs(d) <= kMinDenominator) d = d < 0.0f ? -kMinDenominator : kMinDenominator;
        v.x = (m[0] * px + m[1] * py + m[2]) / d;
        v.y = (m[3] * px + m[4] * py + m[5]) / d;
        v.w = d;
        return v;
    }
    const Transform2D& tr = t.transform;
    if (tr.isIdentity()) {
        v.x = px;
        v.y = py;
        return v;
    }
    // With rect (0,0,100,50) and origin (0.5,0.5), the centre is (50,25). The point (100,25) with
    // scaleX 2 and rotation π/2 gives dx 100 and dy 0, and it lands at (50,125).
    const float ox = rect.x + tr.originX * rect.w;
    const float oy = rect.y + tr.originY * rect.h;
    const float dx = (px - ox) * tr.scaleX;
    const float dy = (py - oy) * tr.scaleY;
    const float c = std::cos(tr.rotation);
    const float s = std::sin(tr.rotation);
    v.x = dx * c - dy * s + ox + tr.translateX;
    v.y = dx * s + dy * c + oy + tr.translateY;
    return v;
}

void appendQuadVertices(std::vector<ShapeVertex>& out, const ShapeTransform& t, const PixelRect& rect,
                        const PixelRect& quad) {
    const ShapeVertex tl = transformPoint(t, rect, quad.x, quad.y);
    const ShapeVertex tr = transformPoint(t, rect, quad.x + quad.w, quad.y);
    const ShapeVertex br = transformPoint(t, rect, quad.x + quad.w, quad.y + quad.h);
    const ShapeVertex bl = transformPoint(t, rect, quad.x, quad.y + quad.h);
    // Two triangles in the order TL, TR, BR and TL, BR, BL.
    out.insert(out.end(), {tl, tr, br, tl, br, bl});
}

PixelRect transformedBounds(const ShapeTransform& t, const PixelRect& rect, const PixelRect& area) {
    const ShapeVertex corners[4] = {
        transformPoint(t, rect, area.x, area.y),
        transformPoint(t, rect, area.x + area.w, area.y),
        transformPoint(t, rect, area.x + area.w, area.y + area.h),
        transformPoint(t, rect, area.x, area.y + area.h),
    };
    // The bounds are axis-aligned around the four mapped corners, so under rotation they are
    // larger than the area itself.
    float x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const ShapeVertex& c : corners) {
        x0 = std::min(x0, c.x);
        x1 = std::max(x1, c.x);
        y0 = std::min(y0, c.y);
        y1 = std::max(y1, c.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

TextTransform toTextTransform(const Transform2D& t, const PixelRect& box) {
    TextTransform out;
    out.translateX = t.translateX;
    out.translateY = t.translateY;
    out.scaleX = t.scaleX;
    out.scaleY = t.scaleY;
    out.rotation = t.rotation;
    out.originX = t.originX;
    out.originY = t.originY;
    out.boxX = box.x;
    out.boxY = box.y;
    out.boxW = box.w;
    out.boxH = box.h;
    return out;
}

PerspectiveMatrix toPerspectiveMatrix(const ShapeMatrix& m) {
    PerspectiveMatrix out;
    out.m = m.m;
    // The matrix is copied even when it is disabled; only the flag records whether it applies.
    out.enabled = m.hasMatrix;
    return out;
}

}  // namespace core::render
