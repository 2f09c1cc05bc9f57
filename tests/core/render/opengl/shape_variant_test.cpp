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
    for (const ShapePass pass : {ShapePass::Fill, ShapePass::OuterShadow, ShapePass::InsetShadow}) {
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

}  // namespace
