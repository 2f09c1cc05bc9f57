// Shapes drawn by the real shape program into the canvas and read back.
#include <algorithm>

#include "core/render/opengl/context_resources.h"
#include "tests/core/render/opengl/gl_test_support.h"

namespace {

using core::render::Color;
using core::render::PixelRect;
using core::render::RectDrawCommand;
using plexo::testing::near;
using plexo::testing::Rgba8;

class ShapeProgram : public plexo::testing::CanvasTest {};

TEST_F(ShapeProgram, RoundedRectangleHasTransparentCornersAndFilledCentre) {
    backend().drawRects(plexo::testing::fillCommand({20, 20, 120, 80}, {1, 0, 0, 1}, 24), W, H);
    EXPECT_TRUE(near(pixel(80, 60), {255, 0, 0, 255}));    // centre
    EXPECT_TRUE(near(pixel(21, 60), {255, 0, 0, 255}));    // straight left edge, just inside
    EXPECT_TRUE(near(pixel(22, 22), {0, 0, 0, 0}));        // inside the box, outside the corner arc
    EXPECT_TRUE(near(pixel(137, 97), {0, 0, 0, 0}));       // opposite corner
    EXPECT_TRUE(near(pixel(10, 10), {0, 0, 0, 0}));        // outside
    // The arc is anti-aliased: somewhere along the diagonal of a corner alpha is strictly between.
    bool partial = false;
    for (int i = 0; i < 12; ++i) {
        const int a = pixel(20 + 2 + i, 20 + 2 + i).a;
        partial = partial || (a > 10 && a < 245);
    }
    EXPECT_TRUE(partial);
}

TEST_F(ShapeProgram, RadiusLargerThanHalfTheShorterSideDrawsACapsule) {
    // The primitive clamps the radius; the shader receives 10 for a 40 x 20 capsule.
    backend().drawRects(plexo::testing::fillCommand({50, 50, 40, 20}, {0, 0, 1, 1}, 10), W, H);
    EXPECT_TRUE(near(pixel(70, 60), {0, 0, 255, 255}));
    EXPECT_TRUE(near(pixel(51, 51), {0, 0, 0, 0}));
    EXPECT_TRUE(near(pixel(51, 60), {0, 0, 255, 255}, 40));
}

TEST_F(ShapeProgram, GradientsRunFromStartToEndColour) {
    struct Case {
        int direction;
        PixelRect rect;
        int startX, startY, endX, endY;
    };
    for (const Case& c : {Case{0, {0, 10, 200, 20}, 2, 20, 197, 20}, Case{1, {10, 0, 20, 160}, 20, 2, 20, 157}}) {
        backend().clear({0, 0, 0, 0});
        RectDrawCommand cmd = plexo::testing::fillCommand(c.rect, {0, 0, 0, 0});
        cmd.useGradient = true;
        cmd.gradientStart = {1, 0, 0, 1};
        cmd.gradientEnd = {0, 0, 1, 1};
        cmd.gradientDirection = c.direction;
        backend().drawRects(cmd, W, H);
        SCOPED_TRACE(c.direction);
        EXPECT_TRUE(near(pixel(c.startX, c.startY), {255, 0, 0, 255}, 8));
        EXPECT_TRUE(near(pixel(c.endX, c.endY), {0, 0, 255, 255}, 8));
        const Rgba8 mid = pixel((c.startX + c.endX) / 2, (c.startY + c.endY) / 2);
        EXPECT_TRUE(near(mid, {128, 0, 128, 255}, 10));
    }
}

TEST_F(ShapeProgram, BorderIsDrawnInsideTheEdge) {
    RectDrawCommand cmd = plexo::testing::fillCommand({40, 40, 100, 80}, {1, 1, 1, 1});
    cmd.borderWidth = 6;
    cmd.borderColor = {0, 0, 0, 1};
    backend().drawRects(cmd, W, H);
    EXPECT_TRUE(near(pixel(42, 80), {0, 0, 0, 255}));        // 2 px inside: border
    EXPECT_TRUE(near(pixel(90, 117), {0, 0, 0, 255}));       // bottom border
    EXPECT_TRUE(near(pixel(50, 80), {255, 255, 255, 255}));  // 10 px inside: fill
    EXPECT_TRUE(near(pixel(38, 80), {0, 0, 0, 0}));          // outside stays empty
}

// Shadows are drawn over opaque white, so their alpha shows as darkening of the red channel.
TEST_F(ShapeProgram, OuterShadowFallsOffOutsideTheRectangle) {
    backend().clear({1, 1, 1, 1});
    const PixelRect rect{60, 50, 80, 60};
    const float blur = 10.0f;
    const float margin = 1.18f * blur + 1.0f;
    RectDrawCommand cmd = plexo::testing::fillCommand(
        {rect.x - margin, rect.y - margin, rect.w + 2 * margin, rect.h + 2 * margin}, {0, 0, 0, 0.5f});
    cmd.rect = rect;
    cmd.shadowPass = true;
    cmd.shadowBlur = blur;
    // A shadow pass ignores border, gradient and blur even when the command carries them.
    cmd.borderWidth = 8;
    cmd.borderColor = {1, 0, 0, 1};
    cmd.useGradient = true;
    cmd.gradientStart = {0, 1, 0, 1};
    cmd.gradientEnd = {0, 1, 0, 1};
    cmd.blurAmount = 20;
    backend().drawRects(cmd, W, H);

    const Rgba8 centre = pixel(100, 80);
    EXPECT_TRUE(near({centre.r, centre.g, centre.b, 0}, {128, 128, 128, 0}, 4));  // half the shadow colour
    const Rgba8 nearEdge = pixel(62, 80);  // where a border would be: plain gray, no red, no green
    EXPECT_EQ(nearEdge.r, nearEdge.g);
    EXPECT_EQ(nearEdge.g, nearEdge.b);
    const int justOutside = pixel(144, 80).r;                     // 4 px beyond the right edge
    EXPECT_GT(justOutside, 140);
    EXPECT_LT(justOutside, 245);
    EXPECT_EQ(pixel(152, 80).r, 255);                             // beyond the blur distance
    EXPECT_LT(pixel(63, 53).r, pixel(60, 50).r);                  // fades towards and past the corner
}

TEST_F(ShapeProgram, InsetShadowDarkensTheSideAwayFromTheLight) {
    backend().clear({1, 1, 1, 1});
    const PixelRect rect{40, 30, 120, 100};
    RectDrawCommand cmd = plexo::testing::fillCommand(rect, {0, 0, 0, 1});
    cmd.shadowPass = true;
    cmd.insetShadowPass = true;
    cmd.shadowBlur = 12;
    cmd.shadowOffsetX = 0;
    cmd.shadowOffsetY = 6;  // light from above: the top edge carries the shadow
    backend().drawRects(cmd, W, H);
    EXPECT_LT(pixel(100, 32).r, 80);    // inside, near the top edge
    EXPECT_EQ(pixel(100, 127).r, 255);  // inside, near the bottom edge
    EXPECT_EQ(pixel(100, 80).r, 255);   // centre, far from every edge
    EXPECT_EQ(pixel(100, 27).r, 255);   // never outside the shape
}

TEST_F(ShapeProgram, BackdropBlurSoftensTheSharpPatternBeneath) {
    // Vertical black and white stripes, 4 px each.
    backend().clear({0, 0, 0, 1});
    for (int x = 0; x < W; x += 8) backend().drawRects(plexo::testing::fillCommand({float(x), 0, 4, float(H)}, {1, 1, 1, 1}), W, H);
    const PixelRect glass{50, 40, 100, 80};
    backend().captureBackdrop(glass, 12, W, H);
    RectDrawCommand cmd = plexo::testing::fillCommand(glass, {1, 1, 1, 0});  // no tint: pure blur
    cmd.blurAmount = 12;
    backend().drawRects(cmd, W, H);

    const auto pixels = readCanvas();
    const auto rowSpread = [&](int y, int x0, int x1) {
        int lo = 255, hi = 0;
        for (int x = x0; x < x1; ++x) {
            const int v = pixels[static_cast<std::size_t>(y) * W + x].r;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return hi - lo;
    };
    EXPECT_EQ(rowSpread(20, 40, 160), 255);   // above the glass: still sharp
    EXPECT_LT(rowSpread(80, 70, 130), 90);    // inside: softened
    const int mean = pixels[80 * W + 100].r;
    EXPECT_GT(mean, 70);
    EXPECT_LT(mean, 185);
    EXPECT_EQ(pixels[80 * W + 100].a, 255);   // the blurred fill is opaque
}

TEST_F(ShapeProgram, TransparentRectangleIsSkippedButAFrostedOneIsDrawn) {
    // A fresh context: nothing may even build the program for an invisible command.
    plexo::testing::GlWindow fresh(64, 64);
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE(fresh.backend->ensureCanvas(64, 64));
    fresh.backend->bindCanvas(64, 64);
    fresh.backend->drawRects(plexo::testing::fillCommand({0, 0, 64, 64}, {1, 1, 1, 0}), 64, 64);
    const auto* res = core::render::opengl::findShapeResources(fresh.window);
    EXPECT_TRUE(res == nullptr || res->builtPrograms() == 0);

    RectDrawCommand frosted = plexo::testing::fillCommand({0, 0, 64, 64}, {1, 1, 1, 0});
    frosted.blurAmount = 4;
    fresh.backend->drawRects(frosted, 64, 64);
    res = core::render::opengl::findShapeResources(fresh.window);
    ASSERT_NE(res, nullptr);
    EXPECT_NE(res->builtPrograms(), 0);
    EXPECT_NE(res->blurTexture, 0u);  // the sampler got its 1x1 texture before any capture
}

TEST_F(ShapeProgram, BackdropOutsideTheFramebufferStillCopiesAPixel) {
    backend().captureBackdrop({500, 400, 30, 30}, 5, W, H);
    const auto* res = core::render::opengl::findShapeResources(window_->window);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->backdropX, W - 1);
    EXPECT_EQ(res->backdropY, 0);
    EXPECT_EQ(res->backdropWidth, 1);
    EXPECT_EQ(res->backdropHeight, 1);
    EXPECT_EQ(res->blurTextureWidth, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShapeProgram, ScissorLimitsClearsAndDraws) {
    backend().setScissor(core::render::ScissorMode::On, {10, 10, 20, 20}, H);
    backend().clear({0, 1, 0, 1});
    backend().drawRects(plexo::testing::fillCommand({0, 0, float(W), float(H)}, {0, 0, 1, 1}), W, H);
    backend().setScissor(core::render::ScissorMode::Off, {}, H);
    EXPECT_TRUE(near(pixel(15, 15), {0, 0, 255, 255}));
    EXPECT_TRUE(near(pixel(9, 15), {0, 0, 0, 0}));
    EXPECT_TRUE(near(pixel(30, 30), {0, 0, 0, 0}));
}

}  // namespace
