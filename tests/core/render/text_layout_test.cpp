// Line breaking, alignment and vertex transforms on made-up glyphs: no fonts involved.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/render/text_layout.h"

namespace {

using namespace core::render;

// Builds a made-up glyph whose quad is inset 1 pixel from each side of its advance, so an advance
// of 30 gives ink from x 1 to 29. With the default y and h the ink runs from 2 to 12. Only u1 and
// v1 are set to 1; the two middle fields of LayoutGlyph stay zero.
LayoutGlyph inked(float advance, float y = 2.0f, float h = 10.0f) {
    GlyphQuad q;
    q.x = 1.0f;
    q.y = y;
    q.w = advance - 2.0f;
    q.h = h;
    q.u1 = q.v1 = 1.0f;
    return LayoutGlyph{advance, 0.0f, 0.0f, q};
}

// lineHeight is set on the block because block height is lines times lineHeight here: three lines
// at 20 give 60, two give 40.
TextBlock layout(const std::vector<LayoutGlyph>& glyphs, WrapSettings wrap, float lineHeight = 20.0f) {
    TextBlock block;
    block.lineHeight = lineHeight;
    layoutParagraph(glyphs, wrap, block.lines);
    return block;
}

// Seven identical glyphs of advance 30, so line widths are multiples of 30 and the per-line counts
// are easy to predict.
TEST(TextWrapping, BreaksBetweenGlyphsAtTheWrapWidth) {
    const std::vector<LayoutGlyph> glyphs(7, inked(30.0f));
    struct Case { WrapSettings wrap; std::vector<std::size_t> perLine; };
    const Case cases[] = {
        {{TextWrap::AnyGlyph, 100.0f}, {3, 3, 1}},  // the fourth glyph would reach 120
        {{TextWrap::AnyGlyph, 90.0f}, {3, 3, 1}},   // exactly reaching the width still fits
        {{TextWrap::AnyGlyph, 10.0f}, {1, 1, 1, 1, 1, 1, 1}},  // a glyph wider than the width still takes a line
        {{TextWrap::None, 100.0f}, {7}},
        {{TextWrap::AnyGlyph, 0.0f}, {7}},          // no width: no wrapping
    };
    // Every made-up glyph has a quad, so the quad count of a line equals its glyph count.
    for (const Case& c : cases) {
        const TextBlock block = layout(glyphs, c.wrap);
        std::vector<std::size_t> perLine;
        for (const TextLine& line : block.lines) perLine.push_back(line.quads.size());
        EXPECT_EQ(perLine, c.perLine) << "wrap width " << c.wrap.width;
    }
    const TextBlock wrapped = layout(glyphs, {TextWrap::AnyGlyph, 100.0f});
    // Width is the widest line, 3 × 30 = 90; height is three lines × 20.
    EXPECT_FLOAT_EQ(wrapped.width(), 90.0f);
    EXPECT_FLOAT_EQ(wrapped.height(), 60.0f);
    EXPECT_FLOAT_EQ(wrapped.lines[1].quads[0].x, 1.0f);  // the pen restarts at 0
}

TEST(TextWrapping, GlyphsWithoutQuadsStillAdvanceAndEmptyParagraphsTakeALine) {
    std::vector<LayoutGlyph> glyphs{inked(30.0f), LayoutGlyph{30.0f, 0, 0, std::nullopt}, inked(30.0f)};
    TextBlock block = layout(glyphs, {});
    ASSERT_EQ(block.lines.size(), 1u);
    EXPECT_EQ(block.lines[0].quads.size(), 2u);
    // The quadless glyph still moves the pen by 30, so the third glyph's quad starts at 30 + 30 +
    // 1 = 61 and the line keeps its full 90 width.
    EXPECT_FLOAT_EQ(block.lines[0].quads[1].x, 61.0f);
    EXPECT_FLOAT_EQ(block.width(), 90.0f);

    // layoutParagraph appends to the lines it is given, so an empty paragraph adds a second,
    // inkless line and the height grows from 20 to 40.
    layoutParagraph({}, {}, block.lines);
    EXPECT_EQ(block.lines.size(), 2u);
    EXPECT_FALSE(block.lines[1].hasInk);
    EXPECT_FLOAT_EQ(block.height(), 40.0f);
}

TEST(TextVertices, AlignmentMovesLinesAndInk) {
    // Two lines of widths 90 and 30, ink from y 2 to 12 on each.
    const TextBlock block = layout(std::vector<LayoutGlyph>(4, inked(30.0f)), {TextWrap::AnyGlyph, 100.0f});
    ASSERT_EQ(block.lines.size(), 2u);
    struct Case { HorizontalAlign h; VerticalAlign v; float firstLeft; float secondLeft; float firstTop; };
    // Anchor x is 100 and each quad is inset 1. Left gives 101 for both lines. Centre gives 100 −
    // 45 + 1 = 56 and 100 − 15 + 1 = 86. Right gives 100 − 90 + 1 = 11 and 100 − 30 + 1 = 71. Top
    // puts ink at 50 + 2.
    const Case cases[] = {
        {HorizontalAlign::Left, VerticalAlign::Top, 101.0f, 101.0f, 52.0f},
        {HorizontalAlign::Center, VerticalAlign::Bottom, 56.0f, 86.0f, 12.0f},   // top = 50 − 40 + 2
        {HorizontalAlign::Right, VerticalAlign::Middle, 11.0f, 71.0f, 35.0f},    // ink 2..32 centred: 50 − 17 + 2
    };
    for (const Case& c : cases) {
        TextPlacement placement;
        placement.anchorX = 100.0f;
        placement.anchorY = 50.0f;
        placement.horizontal = c.h;
        placement.vertical = c.v;
        std::vector<float> v;
        buildTextVertices(block, placement, v);
        // Four quads, six vertices each.
        ASSERT_EQ(v.size(), 4u * 6u * kTextVertexFloats);
        EXPECT_FLOAT_EQ(v[0], c.firstLeft);
        EXPECT_FLOAT_EQ(v[1], c.firstTop);
        // The fourth quad is the first glyph on the second line; its first vertex gives that
        // line's left edge.
        EXPECT_FLOAT_EQ(v[3 * 6 * kTextVertexFloats], c.secondLeft);
    }
}

TEST(TextVertices, MiddleAlignmentWithoutInkCentresTheLineBoxes) {
    TextBlock block = layout({LayoutGlyph{30.0f, 0, 0, std::nullopt}}, {});
    // With no ink, middle alignment centres the line boxes: one 20-pixel line is moved up by half
    // its height.
    EXPECT_FLOAT_EQ(verticalAlignOffset(block, VerticalAlign::Middle), -10.0f);
}

TEST(TextVertices, SixVerticesPerQuadWithUvAndColourFlag) {
    LayoutGlyph g = inked(30.0f);
    // The comma operator chains the four UV assignments into one statement.
    g.quad->u0 = 0.25f, g.quad->v0 = 0.5f, g.quad->u1 = 0.75f, g.quad->v1 = 1.0f;
    g.quad->atlas = AtlasKind::Color;
    const TextBlock block = layout({g}, {});
    std::vector<float> v;
    // A default placement leaves the quad where layout put it. Each vertex has five floats: x, y,
    // u, v and a flag that is 1 for the colour atlas.
    buildTextVertices(block, {}, v);
    // TL, TR, BR, TL, BR, BL
    const float expected[6][5] = {{1, 2, 0.25f, 0.5f, 1}, {29, 2, 0.75f, 0.5f, 1}, {29, 12, 0.75f, 1, 1},
                                  {1, 2, 0.25f, 0.5f, 1}, {29, 12, 0.75f, 1, 1},   {1, 12, 0.25f, 1, 1}};
    ASSERT_EQ(v.size(), 30u);
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(v[i * 5 + k], expected[i][k]) << i << "," << k;
    }
}

TEST(TextVertices, TransformPerspectiveAndPressScale) {
    const TextBlock block = layout({inked(30.0f)}, {});  // quad (1, 2)–(29, 12)
    // Returns x and y of the first vertex, the quad's top-left corner.
    const auto firstCorner = [&](const TextPlacement& p) {
        std::vector<float> v;
        buildTextVertices(block, p, v);
        return std::pair{v[0], v[1]};
    };

    TextPlacement rotated;
    rotated.transform.rotation = std::numbers::pi_v<float> / 2;  // about the box centre (10, 10)
    rotated.transform.originX = rotated.transform.originY = 0.5f;
    rotated.transform.boxW = rotated.transform.boxH = 20.0f;
    rotated.transform.translateX = 5.0f;
    // A quarter turn about (10, 10) maps the corner (1, 2) to (10 − (2 − 10), 10 + (1 − 10)) =
    // (18, 1), and the translation then adds 5 to x.
    auto [rx, ry] = firstCorner(rotated);
    EXPECT_NEAR(rx, 10.0f - (2.0f - 10.0f) + 5.0f, 1e-4f);
    EXPECT_NEAR(ry, 10.0f + (1.0f - 10.0f), 1e-4f);

    TextPlacement pressed;
    pressed.press = {0.5f, 0.0f, 0.0f};
    // With the other two press fields zero, the corner (1, 2) is halved to (0.5, 1).
    auto [px, py] = firstCorner(pressed);
    EXPECT_FLOAT_EQ(px, 0.5f);
    EXPECT_FLOAT_EQ(py, 1.0f);

    // A matrix replaces both the transform and the press scale, and is divided through.
    TextPlacement projective = pressed;
    projective.transform = rotated.transform;
    projective.perspective.enabled = true;
    projective.perspective.m = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    // The matrix maps (1, 2, 1) to (2, 4, 2), and dividing by 2 gives back (1, 2). The rotation
    // and press set on this placement have no effect.
    auto [mx, my] = firstCorner(projective);
    EXPECT_FLOAT_EQ(mx, 1.0f);
    EXPECT_FLOAT_EQ(my, 2.0f);
    projective.perspective.m = {1, 0, 0, 0, 1, 0, 0, 0, 0};  // a zero denominator becomes 0.0001
    // With the denominator clamped to 0.0001, 1 / 0.0001 = 10000 and 2 / 0.0001 = 20000.
    auto [zx, zy] = firstCorner(projective);
    EXPECT_NEAR(zx, 10000.0f, 0.01f);
    EXPECT_NEAR(zy, 20000.0f, 0.01f);

    TextTransform nearlyIdentity;
    nearlyIdentity.scaleX = 1.00005f;
    // A scale within 0.00005 of 1 still counts as identity, so tiny float noise does not switch on
    // the transform path.
    EXPECT_TRUE(nearlyIdentity.isIdentity());
}

}  // namespace
