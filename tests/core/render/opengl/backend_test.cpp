// Context, canvas, scissor, state cache and resource lifetime of the OpenGL backend.
#include <array>

#include "core/render/opengl/context_resources.h"
#include "core/render/opengl/gl_program.h"
#include "core/render/opengl/shader_sources.h"
#include "tests/core/render/opengl/gl_test_support.h"

namespace {

using core::render::PixelRect;
using core::render::ScissorMode;
using plexo::testing::near;

// Each TEST_F below inherits CanvasTest's SetUp: a hidden 200 x 160 window whose backend has begun
// a frame, bound its canvas, switched the scissor off and cleared the canvas to transparent black.
class Backend : public plexo::testing::CanvasTest {};

// With a null window, initialize reports failure, and every later call in this test must simply
// return: ensureCanvas gives false, createTexture gives null, and nothing may crash.
TEST(BackendWithoutWindow, InitializeFailsAndEverythingElseIsHarmless) {
    core::render::opengl::OpenGLRenderBackend backend(nullptr);
    EXPECT_FALSE(backend.initialize());
    EXPECT_FALSE(backend.isReady());
    backend.makeCurrent();
    backend.beginFrame({10, 10, 1});
    EXPECT_FALSE(backend.ensureCanvas(10, 10));
    backend.clear({1, 1, 1, 1});
    backend.drawRects(plexo::testing::fillCommand({0, 0, 5, 5}, {1, 1, 1, 1}), 10, 10);
    EXPECT_EQ(backend.createTexture(nullptr, 1, 1), nullptr);
    backend.present();
}

TEST_F(Backend, CanvasIsAtLeastOnePixelAndKeptAtTheSameSize) {
    EXPECT_TRUE(backend().isReady());
    // A 0 x 0 request still yields a 1 x 1 canvas, and because the size changed the canvas counts
    // as recreated.
    EXPECT_TRUE(backend().ensureCanvas(0, 0));
    EXPECT_TRUE(backend().canvasRecreated());
    EXPECT_EQ(backend().canvasWidth(), 1);
    EXPECT_EQ(backend().canvasHeight(), 1);
    const unsigned int framebuffer = backend().canvasFramebuffer();

    // Asking again for the current size keeps the same framebuffer and does not report a
    // recreation.
    EXPECT_TRUE(backend().ensureCanvas(1, 1));
    EXPECT_FALSE(backend().canvasRecreated());
    EXPECT_EQ(backend().canvasFramebuffer(), framebuffer);

    // A negative width is raised to 1 while the height of 30 is kept, so the size changes and the
    // canvas is recreated.
    EXPECT_TRUE(backend().ensureCanvas(-4, 30));
    EXPECT_TRUE(backend().canvasRecreated());
    EXPECT_EQ(backend().canvasWidth(), 1);
    EXPECT_EQ(backend().canvasHeight(), 30);

    // After release the framebuffer reads 0 and the width 0, and no GL error may be left behind.
    backend().releaseCanvas();
    EXPECT_EQ(backend().canvasFramebuffer(), 0u);
    EXPECT_EQ(backend().canvasWidth(), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Backend, ScissorBoxIsConvertedAndClamped) {
    struct Case {
        PixelRect rect;
        int framebufferHeight;
        std::array<int, 4> box;
    };
    // The expected boxes round outwards, then flip to GL's bottom-left origin. For example {10.5,
    // 20.25, 30, 40} at height 100: x 10.5 floors to 10 and the right edge 40.5 ceils to 41,
    // giving width 31; the top 20.25 floors to 20 and the bottom 60.25 ceils to 61, giving height
    // 41 and y = 100 - 61 = 39.
    const Case cases[] = {
        {{10, 20, 30, 40}, 100, {10, 40, 30, 40}},
        {{10.5f, 20.25f, 30, 40}, 100, {10, 39, 31, 41}},     // rounded outwards
        {{10, -20, 30, 50}, 100, {10, 70, 30, 50}},           // above the top: reaches the rect's top
        {{0, 90, 10, 20}, 100, {0, 0, 10, 20}},               // below the bottom: y clamped at 0
        {{5.5f, 10.2f, 0, 0}, 100, {5, 89, 1, 1}},            // empty: 1 x 1
        {{-8, 0, 4, 4}, 100, {-8, 96, 4, 4}},                 // x is not clamped
    };
    for (const Case& c : cases) {
        backend().setScissor(ScissorMode::On, c.rect, c.framebufferHeight);
        std::array<GLint, 4> box{};
        // Reads back the box GL actually holds, not a value the backend recorded.
        glGetIntegerv(GL_SCISSOR_BOX, box.data());
        EXPECT_EQ((std::array<int, 4>{box[0], box[1], box[2], box[3]}), c.box)
            << c.rect.x << "," << c.rect.y << "," << c.rect.w << "," << c.rect.h;
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    }
    backend().setScissor(ScissorMode::Off, {}, 100);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

// The draw builds and binds a program. invalidate plus glUseProgram(0) leave the cache believing
// in a program GL no longer has, so useProgram must issue the call again, even though setBlend has
// made one other value known since the invalidation.
TEST_F(Backend, StateCacheNeverTrustsValuesItHasNotSeenSinceAnInvalidation) {
    auto& cache = backend().stateCache();
    // Build a program through a draw, then change GL state behind the cache's back.
    backend().drawRects(plexo::testing::fillCommand({0, 0, 4, 4}, {1, 1, 1, 1}), W, H);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    ASSERT_NE(program, 0);
    cache.invalidate();
    glUseProgram(0);
    cache.setBlend(core::render::opengl::Toggle::On);  // one value becomes known...
    cache.useProgram(static_cast<unsigned int>(program));  // ...the program must still be issued
    GLint now = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &now);
    EXPECT_EQ(now, program);

    // Only checks that unit 9 did not become active; which unit stays active is not asserted.
    cache.activeTexture(9);  // outside 0..7: ignored
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_NE(unit, GL_TEXTURE0 + 9);
}

// The red fill covers x 0..32 and the rest stays blue, so (10, 20) must read red and (50, 20)
// blue. (50, 20) lies outside the 8 x 8 scissor, so it is blue only if the blit ignores that box.
// Alpha is forced to 255 because the back buffer's alpha is not compared.
TEST_F(Backend, CanvasIsCopiedToTheScreen) {
    plexo::testing::GlWindow visible(64, 48, /*visible=*/true);
    ASSERT_TRUE(visible.ok());
    auto& b = *visible.backend;
    b.beginFrame({64, 48, 1});
    ASSERT_TRUE(b.ensureCanvas(64, 48));
    b.bindCanvas(64, 48);
    b.clear({0, 0, 1, 1});
    b.drawRects(plexo::testing::fillCommand({0, 0, 32, 48}, {1, 0, 0, 1}), 64, 48);
    b.setScissor(ScissorMode::On, {0, 0, 8, 8}, 48);  // the copy must not be cut by a stale scissor
    b.bindScreen();
    b.blitCanvasToScreen(64, 48);
    std::array<unsigned char, 8> two{};
    glReadBuffer(GL_BACK);
    glReadPixels(10, 20, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, two.data());
    glReadPixels(50, 20, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, two.data() + 4);
    EXPECT_TRUE(near({two[0], two[1], two[2], 255}, {255, 0, 0, 255}));
    EXPECT_TRUE(near({two[4], two[5], two[6], 255}, {0, 0, 255, 255}));
    b.present();
}

// Each call must return 0. The first two cover compile errors, in both stages and in the fragment
// stage alone.
TEST_F(Backend, BrokenShadersBuildNothing) {
    EXPECT_EQ(core::render::opengl::buildProgram("#version 330 core\nvoid main() { nonsense; }", "also broken"), 0u);
    EXPECT_EQ(core::render::opengl::buildProgram(core::render::opengl::shaders::kShapeVertex, "broken"), 0u);
    // Stages that compile but do not link (the fragment stage has no main).
    EXPECT_EQ(core::render::opengl::buildProgram("#version 330 core\nvoid main() { gl_Position = vec4(0.0); }",
                                                 "#version 330 core\nout vec4 c;\nvoid helper() { c = vec4(1.0); }"),
              0u);
    // Drains any GL error flags the failed builds set, so the valid build below starts from an
    // empty queue.
    while (glGetError() != GL_NO_ERROR) {
    }
    const unsigned int ok = core::render::opengl::buildProgram(core::render::opengl::shaders::kImageVertex,
                                                               core::render::opengl::shaders::kImageFragment);
    EXPECT_NE(ok, 0u);
    // The program returned by buildProgram belongs to the test, so the test deletes it.
    glDeleteProgram(ok);
}

TEST(BackendContexts, DestroyingOneBackendKeepsTheOtherContextsResources) {
    PLEXO_REQUIRE_GLFW();
    plexo::testing::GlWindow first(32, 32);
    auto second = std::make_unique<plexo::testing::GlWindow>(32, 32);
    ASSERT_TRUE(first.ok() && second->ok());
    // makeCurrent comes first so every GL call goes to w's context. Each draw builds shape
    // programs and a gray text atlas for that context, using one full-coverage byte as atlas data.
    const auto draw = [](plexo::testing::GlWindow& w) {
        w.backend->makeCurrent();
        ASSERT_TRUE(w.backend->ensureCanvas(32, 32));
        w.backend->bindCanvas(32, 32);
        w.backend->drawRects(plexo::testing::fillCommand({0, 0, 8, 8}, {1, 1, 1, 1}), 32, 32);
        std::vector<float> v = plexo::testing::textQuad({0, 0, 8, 8}, 0, 0, 1, 1, false);
        const unsigned char coverage = 255;
        core::render::TextDrawBatch batch;
        batch.vertices = v.data();
        batch.floatCount = v.size();
        batch.color = {1, 1, 1, 1};
        batch.grayAtlas = {0, 1, 1, 1, 1, &coverage};
        w.backend->drawText(batch, 32, 32);
    };
    draw(first);
    draw(*second);
    // The raw pointer is saved before reset; after that it serves only as the key for the resource
    // lookups.
    GLFWwindow* secondWindow = second->window;
    second.reset();

    using core::render::opengl::findShapeResources;
    using core::render::opengl::findTextResources;
    ASSERT_NE(findShapeResources(first.window), nullptr);
    EXPECT_NE(findShapeResources(first.window)->builtPrograms(), 0);
    ASSERT_NE(findTextResources(first.window), nullptr);
    EXPECT_NE(findTextResources(first.window)->gray.texture, 0u);
    // The destroyed context's shape entry stays, emptied; its text entry is gone.
    ASSERT_NE(findShapeResources(secondWindow), nullptr);
    EXPECT_EQ(findShapeResources(secondWindow)->builtPrograms(), 0);
    EXPECT_EQ(findTextResources(secondWindow), nullptr);

    // The surviving context still draws.
    draw(first);
    // The second draw on the surviving context must not have raised a GL error.
    first.backend->makeCurrent();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
