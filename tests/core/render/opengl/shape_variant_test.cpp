// Which specialised shape program draws a command, and that the specialised paths combine.
#include <set>

#include <gtest/gtest.h>

#include "core/render/opengl/shape_variant.h"
#include "tests/core/render/opengl/gl_test_support.h"

namespace {

using core::render::RectDrawCommand;
using core::render::opengl::ShapePass;
using core::render::opengl::ShapeVariant;
using core::render::opengl::shapeVariantFor;

RectDrawCommand command(void (*edit)(RectDrawCommand&)) {
    RectDrawCommand c;
    c.color = {1, 1, 1, 1};
    edit(c);
    return c;
}

TEST(ShapeVariantChoice, EachCommandGetsTheVariantThatDrawsAllItUses) {
    struct Case {
        const char* what;
        RectDrawCommand c;
        ShapeVariant expected;
    };
    const Case cases[] = {
        {"plain fill", command([](RectDrawCommand&) {}), {}},
        {"border", command([](RectDrawCommand& c) { c.borderWidth = 1; }), {ShapePass::Fill, true, false, false}},
        // A transparent border still mixes its colour in, so the border path is needed.
        {"transparent border", command([](RectDrawCommand& c) { c.borderWidth = 2; c.borderColor = {0, 0, 0, 0}; }),
         {ShapePass::Fill, true, false, false}},
        {"gradient", command([](RectDrawCommand& c) { c.useGradient = true; }), {ShapePass::Fill, false, true, false}},
        {"frosted", command([](RectDrawCommand& c) { c.blurAmount = 0.5f; }), {ShapePass::Fill, false, false, true}},
        {"everything", command([](RectDrawCommand& c) { c.borderWidth = 1; c.useGradient = true; c.blurAmount = 4; }),
         {ShapePass::Fill, true, true, true}},
        {"outer shadow ignores fill fields",
         command([](RectDrawCommand& c) { c.shadowPass = true; c.borderWidth = 3; c.blurAmount = 4; }),
         {ShapePass::OuterShadow, false, false, false}},
        {"inset shadow", command([](RectDrawCommand& c) { c.shadowPass = c.insetShadowPass = true; }),
         {ShapePass::InsetShadow, false, false, false}},
        // The inset flag alone is not a shadow pass.
        {"inset flag without a shadow pass", command([](RectDrawCommand& c) { c.insetShadowPass = true; }), {}},
    };
    for (const Case& k : cases) EXPECT_EQ(shapeVariantFor(k.c), k.expected) << k.what;
}

TEST(ShapeVariantChoice, IndicesAreDistinctAndInRange) {
    std::set<int> seen;
    for (const ShapePass pass : {ShapePass::Fill, ShapePass::OuterShadow, ShapePass::InsetShadow, ShapePass::OpaqueMiddle}) {
        for (int bits = 0; bits < 8; ++bits) {
            if (pass != ShapePass::Fill && bits != 0) continue;
            const ShapeVariant v{pass, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
            EXPECT_GE(v.index(), 0);
            EXPECT_LT(v.index(), core::render::opengl::kShapeVariantCount);
            EXPECT_TRUE(seen.insert(v.index()).second) << v.index();
        }
    }
}

class ShapeVariants : public plexo::testing::CanvasTest {};

// Border, gradient and backdrop blur in one program: the opaque gradient hides the blurred backdrop,
// the border still lines the edge.
TEST_F(ShapeVariants, FrostedGradientFillWithBorderDrawsAllThree) {
    RectDrawCommand c = plexo::testing::fillCommand({20, 20, 160, 60}, {0, 0, 0, 0});
    c.useGradient = true;
    c.gradientStart = {1, 0, 0, 1};
    c.gradientEnd = {0, 0, 1, 1};
    c.borderWidth = 4;
    c.borderColor = {0, 1, 0, 1};
    c.blurAmount = 6;
    backend().captureBackdrop(c.rect, c.blurAmount, W, H);
    backend().drawRects(c, W, H);
    EXPECT_TRUE(plexo::testing::near(pixel(21, 50), {0, 255, 0, 255}, 40));   // border
    EXPECT_TRUE(plexo::testing::near(pixel(30, 50), {240, 0, 15, 255}, 40));  // gradient start side
    EXPECT_TRUE(plexo::testing::near(pixel(170, 50), {15, 0, 240, 255}, 40)); // gradient end side
}

// A large opaque fill is drawn as its edges plus a separately drawn opaque middle; a projective
// weight of 2 (same pixels, but not drawn split) gives the reference: every pixel must match.
TEST_F(ShapeVariants, OpaqueFillDrawnAroundItsMiddleMatchesTheWholeFill) {
    const auto drawOverPattern = [&](bool whole) {
        backend().clear({0, 0, 0, 0});
        for (int i = 0; i < 10; ++i) {
            const float x = 10.0f + 18.0f * static_cast<float>(i);
            backend().drawRects(plexo::testing::fillCommand({x, 0, 9, 160}, {1, 1, 0, 0.6f}), W, H);
        }
        const auto fill = [&](RectDrawCommand c) {
            if (whole) {
                for (core::render::ShapeVertex& v : c.vertices) v.w = 2;
            }
            backend().drawRects(c, W, H);
        };
        fill(plexo::testing::fillCommand({12.5f, 9.25f, 170, 120}, {0.2f, 0.5f, 0.8f, 1}, 14));
        RectDrawCommand bordered = plexo::testing::fillCommand({40.5f, 30, 120, 100}, {0.9f, 0.9f, 0.95f, 1}, 6);
        bordered.borderWidth = 3;
        bordered.borderColor = {0.1f, 0.1f, 0.1f, 0.5f};
        fill(bordered);
        // Two triangles of a parallelogram: six vertices, but not a rectangle.
        RectDrawCommand slanted = plexo::testing::fillCommand({0, 0, 200, 160}, {0.3f, 0.8f, 0.3f, 1});
        slanted.vertices = {{60, 40, 1, 60, 40},  {190, 40, 1, 190, 40}, {140, 150, 1, 140, 150},
                            {60, 40, 1, 60, 40},  {140, 150, 1, 140, 150}, {10, 150, 1, 10, 150}};
        fill(slanted);
        return readCanvas();
    };
    backend().setDrawCounting(true);
    const std::vector<plexo::testing::Rgba8> split = drawOverPattern(false);
    const auto counted = backend().takeDrawCounters();
    EXPECT_EQ(counted.draws[static_cast<std::size_t>(core::render::opengl::CountedDraw::OpaqueMiddle)], 2u);
    const std::vector<plexo::testing::Rgba8> whole = drawOverPattern(true);
    ASSERT_EQ(split.size(), whole.size());
    int differing = 0;
    for (std::size_t i = 0; i < split.size(); ++i) {
        const bool same = split[i].r == whole[i].r && split[i].g == whole[i].g && split[i].b == whole[i].b &&
                          split[i].a == whole[i].a;
        differing += same ? 0 : 1;
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
