// The rectangle and polygon primitives: geometry, transforms and the commands they hand to the
// backend (recorded, no GL).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/render/current_backend.h"
#include "core/render/polygon_primitive.h"
#include "core/render/rect_primitive.h"
#include "core/render/transform2d.h"
#include "tests/core/render/recording_backend.h"

namespace {

using namespace core::render;
using plexo::testing::RecordingBackend;

// Axis-aligned bounds of the vertices' screen positions; at() throws on an empty list, so the
// shape must have at least one vertex.
PixelRect vertexBounds(const std::vector<ShapeVertex>& v) {
    float x0 = v.at(0).x, x1 = x0, y0 = v[0].y, y1 = y0;
    for (const ShapeVertex& p : v) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// A red filled rectangle with every other property left at its default, the base that each case
// edits.
RectProperties plainRect(PixelRect r) {
    RectProperties p;
    p.rect = r;
    p.fillColor = {1, 0, 0, 1};
    return p;
}

// Expected (15, 25): the point lies 10 right of the origin (10, 5), scaleX doubles that to 20, the
// quarter turn carries it to 20 below the origin, (10, 25), and translateX adds 5.
TEST(PointTransform, RotatesAndScalesAboutTheOriginThenTranslates) {
    ShapeTransform t;
    t.transform.rotation = std::numbers::pi_v<float> / 2;
    t.transform.scaleX = 2;
    t.transform.translateX = 5;
    const PixelRect rect{0, 0, 20, 10};  // origin (0.5, 0.5) = (10, 5)
    const ShapeVertex v = transformPoint(t, rect, 20, 5);  // 10 right of the origin
    EXPECT_NEAR(v.x, 15, 1e-4);                           // scaled to 20, turned to point down
    EXPECT_NEAR(v.y, 25, 1e-4);
    EXPECT_FLOAT_EQ(v.w, 1);
    EXPECT_FLOAT_EQ(v.localX, 20);  // the local position stays untransformed
    EXPECT_FLOAT_EQ(v.localY, 5);

    // A default transform must leave positions exactly unchanged, not just nearly.
    const ShapeVertex same = transformPoint(ShapeTransform{}, rect, 3.25f, 7.5f);
    EXPECT_EQ(same.x, 3.25f);
    EXPECT_EQ(same.y, 7.5f);
}

// The matrix's last entry becomes w. A w smaller than 0.0001 in size is pushed out to 0.0001 with
// m8's sign, and zero counts as positive. x and y are then divided by w, so m8 = 0 gives (10000,
// 20000) instead of a division by zero.
TEST(PointTransform, ProjectiveDenominatorNearZeroKeepsItsSign) {
    struct Case {
        float m8;
        float expectedW;
    };
    for (const Case c : {Case{0.0f, 0.0001f}, Case{0.00005f, 0.0001f}, Case{-0.00005f, -0.0001f}, Case{2.0f, 2.0f}}) {
        ShapeTransform t;
        t.matrix.hasMatrix = true;
        t.matrix.m = {1, 0, 0, 0, 1, 0, 0, 0, c.m8};
        const ShapeVertex v = transformPoint(t, {}, 1, 2);
        EXPECT_FLOAT_EQ(v.w, c.expectedW) << c.m8;
        EXPECT_FLOAT_EQ(v.x, 1 / c.expectedW);
        EXPECT_FLOAT_EQ(v.y, 2 / c.expectedW);
    }
}

// The text transform carries the box and the transform's values through unchanged, with the origin
// at the box centre (0.5); a default Transform2D must give an identity text transform.
TEST(PointTransform, TextTransformConversionPlacesGlyphsLikeShapes) {
    Transform2D t;
    t.rotation = 0.3f;
    t.scaleY = 1.5f;
    t.translateY = -4;
    const PixelRect box{10, 20, 100, 40};
    const TextTransform text = toTextTransform(t, box);
    EXPECT_EQ(text.boxX, 10);
    EXPECT_EQ(text.boxH, 40);
    EXPECT_EQ(text.rotation, 0.3f);
    EXPECT_EQ(text.originX, 0.5f);
    EXPECT_FALSE(text.isIdentity());
    EXPECT_TRUE(toTextTransform(Transform2D{}, box).isIdentity());
}

// With a backdrop blur and an outer shadow, the order must be backdrop capture, shadow quad, then
// the rectangle. The outer shadow's alpha is scaled by 0.74 and it is drawn without blur, border
// or gradient. An inset shadow instead follows the main pass with alpha scaled by 0.86, and with
// no blur nothing is captured.
TEST(RectPrimitive, DrawsCaptureOuterShadowMainAndInsetInOrder) {
    RecordingBackend backend;
    CurrentBackendScope scope(&backend);
    RectPrimitive rect;
    RectProperties p = plainRect({10, 10, 100, 50});
    p.blurAmount = 6;
    p.shadow = {true, 2, 4, 10, 1, {0, 0, 0, 0.5f}, false};
    rect.setProperties(p);
    rect.draw(200, 200);
    ASSERT_EQ(backend.calls.size(), 3u);
    EXPECT_EQ(backend.calls[0].what, "backdrop");
    EXPECT_EQ(backend.calls[1].what, "rects");
    EXPECT_EQ(backend.calls[2].what, "rects");
    const RectDrawCommand& shadow = backend.rects[0];
    EXPECT_TRUE(shadow.shadowPass);
    EXPECT_FALSE(shadow.insetShadowPass);
    EXPECT_FLOAT_EQ(shadow.color.a, 0.5f * 0.74f);
    EXPECT_FLOAT_EQ(shadow.blurAmount, 0);
    EXPECT_EQ(shadow.borderWidth, 0);
    EXPECT_FALSE(shadow.useGradient);
    const RectDrawCommand& main = backend.rects[1];
    EXPECT_FALSE(main.shadowPass);
    EXPECT_FLOAT_EQ(main.blurAmount, 6);

    backend.reset();
    p.shadow.inset = true;
    p.blurAmount = 0;
    rect.setProperties(p);
    rect.draw(200, 200);
    ASSERT_EQ(backend.rects.size(), 2u);
    EXPECT_FALSE(backend.rects[0].shadowPass);
    EXPECT_TRUE(backend.rects[1].insetShadowPass);
    EXPECT_FLOAT_EQ(backend.rects[1].color.a, 0.5f * 0.86f);
    EXPECT_FLOAT_EQ(backend.rects[1].shadowOffsetY, 4);
    EXPECT_FLOAT_EQ(backend.rects[1].shadowSpread, 1);
    EXPECT_EQ(backend.count("backdrop"), 0);
}

TEST(RectPrimitive, OuterShadowQuadLeavesRoomForTheWholeFalloff) {
    RectProperties p = plainRect({50, 50, 40, 20});
    p.shadow = {true, 3, -8, 0, 2, {0, 0, 0, 1}, false};  // blur 0 still gets a soft edge
    std::vector<RectDrawCommand> commands;
    buildRectCommands(p, commands);
    ASSERT_EQ(commands.size(), 2u);
    const RectDrawCommand& s = commands[0];
    EXPECT_FLOAT_EQ(s.shadowBlur, 1.08f);
    const float m = 0.2f * 8 + 1.18f * 1.08f + 1;
    const PixelRect box{50 + 3 - 2, 50 - 8 - 2, 44, 24};
    EXPECT_EQ(s.rect, box);
    const PixelRect quad = vertexBounds(s.vertices);
    EXPECT_NEAR(quad.x, box.x - m, 1e-4);
    EXPECT_NEAR(quad.w, box.w + 2 * m, 1e-4);
    EXPECT_NEAR(s.backdropOffsetX, 1, 1e-5);
    // The falloff (B past the box) stays inside the quad on every side.
    EXPECT_GT(m, s.shadowBlur);
    // Painted bounds cover the shadow's quad as well as the rectangle.
    const PixelRect painted = paintedBounds(p);
    // The painted bounds must reach the quad's top and right edges, the directions the shadow is
    // offset (up 8, right 3).
    EXPECT_NEAR(painted.y, quad.y, 1e-4);
    EXPECT_NEAR(painted.x + painted.w, quad.x + quad.w, 1e-4);
}

// Triangle area of shape vertices (screen positions), and whether a point lies in any triangle.
float triangleArea(const std::vector<ShapeVertex>& v) {
    float area = 0;
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
        // Each consecutive vertex triple adds half the absolute cross product of two of its edges;
        // leftover vertices that do not make a full triple are ignored.
        area += std::fabs((v[i + 1].x - v[i].x) * (v[i + 2].y - v[i].y) - (v[i + 2].x - v[i].x) * (v[i + 1].y - v[i].y)) / 2;
    }
    return area;
}

// A point is inside a triangle when it lies on the same side of all three edges; either winding
// counts, and points on an edge count as inside.
bool covers(const std::vector<ShapeVertex>& v, float x, float y) {
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
        const auto side = [&](const ShapeVertex& a, const ShapeVertex& b) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); };
        const float s0 = side(v[i], v[i + 1]), s1 = side(v[i + 1], v[i + 2]), s2 = side(v[i + 2], v[i]);
        if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0)) return true;
    }
    return false;
}

// Under a box that paints its middle opaquely the outer shadow is drawn as bands around that middle
// (nothing shaded twice, nothing left out); anything that lets the shadow show through the middle
// keeps the whole quad.
TEST(RectPrimitive, OuterShadowSkipsTheMiddleOnlyWhereTheBoxHidesIt) {
    struct Case {
        const char* what;
        void (*edit)(RectProperties&);
        float holeInset;  // 0: no hole
    };
    // The expected hole insets the box by the radius 12 plus 3, 15 on each side; a translucent
    // border lets the shadow show under it, so the inset grows by its width 4 to 19.
    const Case cases[] = {
        {"opaque box", [](RectProperties&) {}, 12 + 3},
        {"opaque gradient", [](RectProperties& p) { p.gradient = {true, {1, 1, 1, 1}, {0, 0, 0, 1}, 1}; }, 15},
        {"frosted translucent box", [](RectProperties& p) { p.fillColor.a = 0.3f; p.blurAmount = 8; }, 15},
        {"opaque border", [](RectProperties& p) { p.border = {4, {0, 0, 1, 1}}; }, 15},
        {"translucent border", [](RectProperties& p) { p.border = {4, {0, 0, 1, 0.5f}}; }, 15 + 4},
        {"moved and scaled up", [](RectProperties& p) { p.transform.transform = {7, 3, 1.5f, 1.2f, 0, 0.5f, 0.5f}; }, 15},
        {"translucent fill", [](RectProperties& p) { p.fillColor.a = 0.99f; }, 0},
        {"translucent gradient end", [](RectProperties& p) { p.gradient = {true, {1, 1, 1, 1}, {0, 0, 0, 0.5f}, 0}; }, 0},
        {"faded", [](RectProperties& p) { p.opacity = 0.9f; }, 0},
        {"rotated", [](RectProperties& p) { p.transform.transform.rotation = 0.1f; }, 0},
        {"scaled down", [](RectProperties& p) { p.transform.transform.scaleX = 0.9f; }, 0},
        {"too small for a middle", [](RectProperties& p) { p.rect = {100, 100, 30, 60}; }, 0},
    };
    // Each case starts from a 200 x 120 box with radius 12 and a shadow 6 below it with blur 16.
    for (const Case& k : cases) {
        RectProperties p = plainRect({100, 100, 200, 120});
        p.radius = 12;
        p.shadow = {true, 0, 6, 16, 0, {0, 0, 0, 0.4f}, false};
        k.edit(p);
        std::vector<RectDrawCommand> commands;
        buildRectCommands(p, commands);
        ASSERT_EQ(commands.size(), 2u) << k.what;
        const RectDrawCommand& shadow = commands[0];
        ASSERT_TRUE(shadow.shadowPass) << k.what;
        const PixelRect quad = vertexBounds(shadow.vertices);
        const PixelRect box = vertexBounds(commands[1].vertices);
        if (k.holeInset == 0) {
            // Without a hole the shadow stays one quad of two triangles.
            EXPECT_EQ(shadow.vertices.size(), 6u) << k.what;
        } else {
            // The triangles must cover the quad minus the hidden middle, scaled with the
            // transform: for the plain box (200 − 30) × (120 − 30) = 15300 square pixels are left
            // out.
            const float hidden = (p.rect.w - 2 * k.holeInset) * (p.rect.h - 2 * k.holeInset) *
                                 p.transform.transform.scaleX * p.transform.transform.scaleY;
            EXPECT_NEAR(triangleArea(shadow.vertices), quad.w * quad.h - hidden, 0.5f) << k.what;
        }
        // The box centre is shaded exactly when no hole is expected, while a point 1 pixel inside
        // the left edge must be shaded in every case.
        EXPECT_EQ(covers(shadow.vertices, box.x + box.w / 2, box.y + box.h / 2), k.holeInset == 0) << k.what;
        EXPECT_TRUE(covers(shadow.vertices, box.x + 1, box.y + box.h / 2)) << k.what;  // the edge is still shaded
    }
}

// A radius of 50 on a 40 x 20 box is cut to half the shorter side, 10, and a 30-wide border
// likewise to 10, leaving one quad shaped as a capsule.
TEST(RectPrimitive, ClampsRadiusAndBorderAndSkipsInvisibleWork) {
    RectProperties p = plainRect({0, 0, 40, 20});
    p.radius = 50;
    p.border = {30, {0, 0, 1, 1}};
    std::vector<RectDrawCommand> commands;
    buildRectCommands(p, commands);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_FLOAT_EQ(commands[0].radius, 10);  // a capsule
    EXPECT_FLOAT_EQ(commands[0].borderWidth, 10);
    ASSERT_EQ(commands[0].vertices.size(), 6u);

    p.shadow = {true, 0, 4, 8, 0, {0, 0, 0, 0.0005f}, false};  // too faint to draw
    // commands already held one entry, so a size of 1 shows the list is refilled rather than
    // appended to, and that the faint shadow adds nothing.
    buildRectCommands(p, commands);
    EXPECT_EQ(commands.size(), 1u);

    RecordingBackend backend;
    CurrentBackendScope scope(&backend);
    // Nearly transparent, zero-wide and negative-height rectangles must each make no backend call
    // and report empty painted bounds.
    for (const RectProperties& invisible : [&] {
             RectProperties a = p, b = p, c = p;
             a.opacity = 0.001f;
             b.rect.w = 0;
             c.rect.h = -3;
             return std::vector<RectProperties>{a, b, c};
         }()) {
        RectPrimitive rect;
        rect.setProperties(invisible);
        rect.draw(100, 100);
        EXPECT_EQ(paintedBounds(invisible).w, 0);
    }
    EXPECT_TRUE(backend.calls.empty());

    RectPrimitive rect;
    // The setters clamp: opacity to at most 1 and blur to at least 0.
    rect.setOpacity(3);
    rect.setBlurAmount(-2);
    EXPECT_EQ(rect.properties().opacity, 1);
    EXPECT_EQ(rect.properties().blurAmount, 0);
}

// A 45° turn about the centre (5, 5) moves the top-left corner to (5, 5 − 5√2), straight above the
// centre, and widens the painted bounds to the diagonal, 10√2 ≈ 14.14.
TEST(RectPrimitive, TransformedVerticesKeepUntransformedLocalPositions) {
    RectProperties p = plainRect({0, 0, 10, 10});
    p.transform.transform.rotation = std::numbers::pi_v<float> / 4;
    std::vector<RectDrawCommand> commands;
    buildRectCommands(p, commands);
    const auto& v = commands.at(0).vertices;
    ASSERT_EQ(v.size(), 6u);
    // TL, TR, BR, TL, BR, BL.
    EXPECT_EQ(v[0].localX, 0);
    EXPECT_EQ(v[1].localX, 10);
    EXPECT_EQ(v[2].localY, 10);
    EXPECT_EQ(v[5].localX, 0);
    EXPECT_EQ(v[5].localY, 10);
    EXPECT_NEAR(v[0].x, 5, 1e-4);  // the top-left corner turned up to the top
    EXPECT_NEAR(v[0].y, 5 - 5 * std::sqrt(2.0f), 1e-4);
    const PixelRect b = paintedBounds(p);
    EXPECT_NEAR(b.w, 10 * std::sqrt(2.0f), 1e-4);
}

TEST(PolygonPrimitive, RawPointsWithoutRadiusAndBoundedCutsWithIt) {
    const std::vector<PolygonPoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(roundPolygonCorners(square, 0), square);

    // Each of the four corners becomes six points, 24 in all; the cut is 4.5, 45 % of the 10-long
    // edges, though the radius asks for 100.
    const std::vector<PolygonPoint> rounded = roundPolygonCorners(square, 100);
    ASSERT_EQ(rounded.size(), 24u);
    // The cut is 45 % of the shorter adjacent edge, not the radius.
    EXPECT_NEAR(rounded[0].x, 0, 1e-5);
    EXPECT_NEAR(rounded[0].y, 4.5f, 1e-5);
    EXPECT_NEAR(rounded[5].x, 4.5f, 1e-5);
    EXPECT_NEAR(rounded[5].y, 0, 1e-5);
    // The curve points bend towards the corner, quadratic Bézier at t = 1/5.
    EXPECT_NEAR(rounded[1].x, 0.64f * 0 + 0.32f * 0 + 0.04f * 4.5f, 1e-5);
    // The weights 0.64, 0.32 and 0.04 are (1 − t)², 2t(1 − t) and t² at t = 1/5, applied to the
    // cut start, the corner and the cut end.
    EXPECT_NEAR(rounded[1].y, 0.64f * 4.5f, 1e-5);

    // A corner whose adjacent edge is (nearly) zero long keeps its point.
    const std::vector<PolygonPoint> degenerate{{0, 0}, {0, 0}, {10, 0}, {0, 10}};
    // The two corners next to the zero-length edge keep one point each and the other two get six
    // each: 14 in all.
    EXPECT_EQ(roundPolygonCorners(degenerate, 3).size(), 2u + 6u + 6u);

    // A fan from the first point: n points give n − 2 triangles, so the square gives (0, 1, 2) and
    // (0, 2, 3), six points.
    std::vector<PolygonPoint> triangles;
    fanTriangulate(square, triangles);
    ASSERT_EQ(triangles.size(), 6u);
    EXPECT_EQ(triangles[3], square[0]);
    EXPECT_EQ(triangles[4], square[2]);
    EXPECT_EQ(triangles[5], square[3]);
}

// Points are local to the box: (10, 0) in a box at x 100 gives localX 110, and translateX 7 moves
// it to screen x 117.
TEST(PolygonPrimitive, OneCommandOfFanTrianglesInTheBoxPlane) {
    PolygonProperties p;
    p.rect = {100, 50, 20, 20};
    p.points = {{10, 0}, {20, 20}, {0, 20}};
    p.color = {0, 1, 0, 1};
    p.transform.transform.translateX = 7;
    PolygonPrimitive polygon;
    polygon.setProperties(p);
    RectDrawCommand c;
    ASSERT_TRUE(polygon.buildCommand(c));
    ASSERT_EQ(c.vertices.size(), 3u);
    EXPECT_FLOAT_EQ(c.vertices[0].localX, 110);
    EXPECT_FLOAT_EQ(c.vertices[0].x, 117);
    EXPECT_EQ(c.rect, p.rect);
    EXPECT_EQ(c.radius, 0);
    EXPECT_EQ(c.shadowBlur, 1);
    EXPECT_FALSE(c.shadowPass);

    p.cornerRadius = 2;
    polygon.setProperties(p);
    ASSERT_TRUE(polygon.buildCommand(c));
    // With a corner radius each of the three corners becomes six points, 18 in all, and the fan
    // makes 18 − 2 triangles of three vertices each.
    EXPECT_EQ(c.vertices.size(), (18u - 2u) * 3u);

    RecordingBackend backend;
    CurrentBackendScope scope(&backend);
    // Dropping to two points, zero opacity and a nearly transparent colour must each make no
    // backend call.
    for (auto change : {+[](PolygonProperties& q) { q.points.pop_back(); }, +[](PolygonProperties& q) { q.opacity = 0; },
                        +[](PolygonProperties& q) { q.color.a = 0.0005f; }}) {
        PolygonProperties q = p;
        change(q);
        PolygonPrimitive nothing;
        nothing.setProperties(q);
        nothing.draw(200, 200);
    }
    EXPECT_TRUE(backend.calls.empty());
    polygon.draw(200, 200);
    EXPECT_EQ(backend.count("rects"), 1);

    // The points placed in the box are (110, 50), (120, 70) and (100, 70): (110, 60) lies inside
    // that triangle and (101, 51) outside it, near the box's top-left.
    EXPECT_TRUE(polygonContains(p, 110, 60));
    EXPECT_FALSE(polygonContains(p, 101, 51));
}

}  // namespace
