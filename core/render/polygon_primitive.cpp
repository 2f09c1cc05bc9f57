/*
 * Turns a polygon's box-relative points into filled triangles and hands them to the current
 * backend as one shape command. Corners are rounded into short curves, the outline is fanned from
 * its first point, and PolygonPrimitive caches those triangles until setPoints or setCornerRadius
 * changes something. Each build re-maps the cached points through the box's transform, so moves
 * and colour changes never re-triangulate. paintedBounds and polygonContains use the unrounded
 * points.
 */
#include "core/render/polygon_primitive.h"

#include <algorithm>
#include <cmath>

#include "core/render/current_backend.h"
#include "core/render/render_backend.h"

namespace core::render {

namespace {

// Each corner cuts at most this share of its shorter adjacent edge. Two cuts on one edge then take
// at most 0.9 of it, so neighbouring curves never overlap.
constexpr float kMaxCutShare = 0.45f;

float distance(const PolygonPoint& a, const PolygonPoint& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// `from` moved `length` towards `to` (|from to| > 0).
PolygonPoint towards(const PolygonPoint& from, const PolygonPoint& to, float length) {
    const float d = distance(from, to);
    // Coincident points give no direction, so the point stays where it is instead of dividing by
    // zero.
    if (d <= 0.0f) return from;
    return {from.x + (to.x - from.x) * length / d, from.y + (to.y - from.y) * length / d};
}

bool drawsNothing(const PolygonProperties& p) {
    return p.points.size() < 3 || p.opacity <= 0.001f || p.color.a <= 0.001f;
}

}  // namespace

std::vector<PolygonPoint> roundPolygonCorners(const std::vector<PolygonPoint>& points, float radius) {
    if (radius <= 0.001f || points.size() < 3) return points;
    std::vector<PolygonPoint> out;
    out.reserve(points.size() * 6);
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const PolygonPoint& p = points[i];
        const PolygonPoint& prev = points[(i + n - 1) % n];
        const PolygonPoint& next = points[(i + 1) % n];
        // Example: a 10 × 10 square with radius 20 has edges of 10, so cut = min(0.45 × 10, 20) =
        // 4.5. At corner (0, 0), with neighbours (0, 10) and (10, 0), the curve runs from (0, 4.5)
        // to (4.5, 0).
        const float cut = std::min(kMaxCutShare * std::min(distance(p, prev), distance(p, next)), radius);
        if (cut <= 0.001f) {
            out.push_back(p);
            continue;
        }
        const PolygonPoint a = towards(p, prev, cut);
        const PolygonPoint c = towards(p, next, cut);
        out.push_back(a);
        // Four inner samples at t = 0.2 … 0.8. For the corner above, t = 0.2 gives 0.64·a + 0.32·p
        // + 0.04·c = (0.18, 2.88).
        for (int k = 1; k <= 4; ++k) {
            // Quadratic Bézier from a to c with control point p.
            const float t = static_cast<float>(k) / 5.0f;
            const float u = 1.0f - t;
            out.push_back({u * u * a.x + 2 * u * t * p.x + t * t * c.x, u * u * a.y + 2 * u * t * p.y + t * t * c.y});
        }
        out.push_back(c);
    }
    return out;
}

// An outline of n points yields n − 2 triangles, so the rounded square's 24 points give 22
// triangles, or 66 points. Fewer than three points append nothing.
void fanTriangulate(const std::vector<PolygonPoint>& outline, std::vector<PolygonPoint>& out) {
    for (std::size_t k = 2; k < outline.size(); ++k) out.insert(out.end(), {outline[0], outline[k - 1], outline[k]});
}

PixelRect paintedBounds(const PolygonProperties& p) {
    if (drawsNothing(p)) return {};
    float x0 = p.points[0].x, x1 = x0, y0 = p.points[0].y, y1 = y0;
    for (const PolygonPoint& q : p.points) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    // Rounding only cuts corners, so the raw points bound the rounded outline too.
    return transformedBounds(p.transform, p.rect, {p.rect.x + x0, p.rect.y + y0, x1 - x0, y1 - y0});
}

bool polygonContains(const PolygonProperties& p, float x, float y) {
    const std::size_t n = p.points.size();
    if (n < 3) return false;
    x -= p.rect.x;
    y -= p.rect.y;
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const PolygonPoint& a = p.points[i];
        const PolygonPoint& b = p.points[j];
        // A crossing counts only for edges that straddle the horizontal line through y, which also
        // keeps b.y − a.y non-zero in the division.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

void PolygonPrimitive::setRect(const PixelRect& rect) { p_.rect = rect; }

void PolygonPrimitive::setPoints(const std::vector<PolygonPoint>& points) {
    if (p_.points != points) {
        p_.points = points;
        trianglesDirty_ = true;
    }
}

void PolygonPrimitive::setColor(const Color& color) { p_.color = color; }
void PolygonPrimitive::setTransform(const Transform2D& transform) { p_.transform.transform = transform; }
void PolygonPrimitive::setMatrix(const ShapeMatrix& matrix) { p_.transform.matrix = matrix; }

void PolygonPrimitive::setCornerRadius(float radius) {
    // Normalising before the comparison makes −3 and 0 equal to a stored 0, so neither marks the
    // triangles dirty.
    radius = radius > 0.0f ? radius : 0.0f;
    if (p_.cornerRadius != radius) {
        p_.cornerRadius = radius;
        trianglesDirty_ = true;
    }
}

void PolygonPrimitive::setOpacity(float opacity) { p_.opacity = std::clamp(opacity, 0.0f, 1.0f); }

void PolygonPrimitive::setProperties(const PolygonProperties& properties) {
    setRect(properties.rect);
    setPoints(properties.points);
    setColor(properties.color);
    p_.transform = properties.transform;
    setCornerRadius(properties.cornerRadius);
    setOpacity(properties.opacity);
}

bool PolygonPrimitive::buildCommand(RectDrawCommand& c) const {
    if (drawsNothing(p_)) return false;
    // The cache is mutable so this const method can rebuild it lazily. The dirty flag starts true,
    // so the first build always runs.
    if (trianglesDirty_) {
        triangles_.clear();
        fanTriangulate(roundPolygonCorners(p_.points, p_.cornerRadius), triangles_);
        trianglesDirty_ = false;
    }
    // The vertex buffer is moved out before the command is reset and moved back afterwards, so its
    // capacity survives from draw to draw.
    std::vector<ShapeVertex> vertices = std::move(c.vertices);
    vertices.clear();
    c = RectDrawCommand{};
    vertices.reserve(triangles_.size());
    for (const PolygonPoint& q : triangles_) {
        vertices.push_back(transformPoint(p_.transform, p_.rect, p_.rect.x + q.x, p_.rect.y + q.y));
    }
    c.vertices = std::move(vertices);
    // The rounded-box test against the polygon's own box then only anti-aliases where the outline
    // touches that box.
    c.color = p_.color;
    c.rect = p_.rect;
    c.radius = 0.0f;
    c.opacity = p_.opacity;
    c.shadowBlur = 1.0f;
    c.blurAmount = 0.0f;
    return true;
}

void PolygonPrimitive::draw(int framebufferWidth, int framebufferHeight) const {
    RenderBackend* backend = currentBackend();
    if (backend == nullptr) return;
    thread_local RectDrawCommand command;
    if (buildCommand(command)) backend->drawRects(command, framebufferWidth, framebufferHeight);
}

}  // namespace core::render
