#pragma once
// The retained polygon behind one polygon node: a filled outline with optionally rounded corners,
// drawn as one shape command of fan triangles.
//
// Points are relative to the top-left corner of the polygon's box. Corner rounding replaces each
// corner by a short quadratic curve whose cut is at most 45 % of the shorter adjacent edge. The fan
// from the first point is only correct for outlines that are convex or star-shaped from that point;
// callers draw such shapes (arrows, chevrons, stars), and no other triangulation is attempted.

#include <vector>

#include "core/render/render_types.h"
#include "core/render/transform2d.h"

namespace core::render {

struct PolygonPoint {
    float x = 0.0f;
    float y = 0.0f;

    friend bool operator==(const PolygonPoint&, const PolygonPoint&) = default;
};

struct PolygonProperties {
    PixelRect rect;  // the polygon's box; points are relative to its top-left corner
    std::vector<PolygonPoint> points;
    Color color;
    ShapeTransform transform;
    float cornerRadius = 0.0f;  // never negative
    float opacity = 1.0f;       // 0..1

    friend bool operator==(const PolygonProperties&, const PolygonProperties&) = default;
};

// The outline with every corner rounded by up to `radius` (unchanged when radius <= 0.001). A corner
// whose cut would be 0.001 or less keeps its point; any other becomes six points: the cut's start,
// the curve at 1/5 … 4/5, the cut's end.
std::vector<PolygonPoint> roundPolygonCorners(const std::vector<PolygonPoint>& points, float radius);

// Triangles (Q0, Qk-1, Qk) for k = 2 … n-1, three points each, appended to `out`.
void fanTriangulate(const std::vector<PolygonPoint>& outline, std::vector<PolygonPoint>& out);

// Transformed bounds of the points (offset by the box's top-left); empty when nothing is drawn.
PixelRect paintedBounds(const PolygonProperties& p);

// Whether (x, y), in the polygon's untransformed plane, lies inside its raw outline (even-odd rule).
bool polygonContains(const PolygonProperties& p, float x, float y);

class PolygonPrimitive {
public:
    void setRect(const PixelRect& rect);
    void setPoints(const std::vector<PolygonPoint>& points);
    void setColor(const Color& color);
    void setTransform(const Transform2D& transform);
    void setMatrix(const ShapeMatrix& matrix);
    void setCornerRadius(float radius);  // negative values are stored as 0
    void setOpacity(float opacity);      // clamped to 0..1
    void setProperties(const PolygonProperties& properties);

    const PolygonProperties& properties() const { return p_; }

    // Nothing happens with fewer than 3 points, opacity or colour alpha <= 0.001, or no current backend.
    void draw(int framebufferWidth, int framebufferHeight) const;
    // The command draw() hands to the backend; false when nothing would be drawn.
    bool buildCommand(RectDrawCommand& out) const;

private:
    PolygonProperties p_;
    // Triangulated outline in box coordinates, rebuilt after a change of points or corner radius.
    mutable std::vector<PolygonPoint> triangles_;
    mutable bool trianglesDirty_ = true;
};

}  // namespace core::render
