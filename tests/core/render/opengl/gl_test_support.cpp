/*
 * Helpers behind the OpenGL pixel tests. GlWindow opens a GLFW window with the backend's context
 * hints and keeps the backend only if it initialised; CanvasTest makes one per test and prepares a
 * cleared canvas. readCanvas turns GL's bottom-up readback into top-down rows, and the vertex
 * builders produce the float layouts the draw calls take. GLFW must be started through ensureGlfw,
 * normally via PLEXO_REQUIRE_GLFW, before any window is made.
 */
#include "tests/core/render/opengl/gl_test_support.h"

#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/support/glfw_start.h"

namespace plexo::testing {

using core::render::PixelRect;

std::ostream& operator<<(std::ostream& out, const Rgba8& p) {
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

::testing::AssertionResult near(const Rgba8& actual, const Rgba8& expected, int tolerance) {
    // Each channel is compared on its own. With the default tolerance of 6, an actual 250 against
    // an expected 255 passes, while 248 fails.
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
}

bool ensureGlfw() {
    // GLFW stays up until the process ends. Terminating it would unload the GL driver before the
    // leak checker runs, and the driver's own process-lifetime allocations could then no longer be
    // attributed to it (and matched by scripts/lsan.supp).
    static const bool ok = startGlfw();
    return ok;
}

std::string glfwErrorText() {
    const char* description = nullptr;
    // glfwGetError also clears the error it returns, so a second call reports code 0 and "none".
    const int code = glfwGetError(&description);
    return "GLFW error " + std::to_string(code) + ": " + (description != nullptr ? description : "none");
}

GlWindow::GlWindow(int width, int height, bool visible) {
    glfwDefaultWindowHints();
    core::render::opengl::requestContextHints();
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    window = glfwCreateWindow(width, height, "plexo test", nullptr, nullptr);
    // Hints are restored to their defaults so later window creations do not inherit this one's
    // visibility or context hints.
    glfwDefaultWindowHints();
    if (window == nullptr) return;
    auto b = std::make_unique<core::render::opengl::OpenGLRenderBackend>(window);
    // If initialize fails, backend stays null and ok() is false, but the window is still destroyed
    // by the destructor.
    if (b->initialize()) backend = std::move(b);
}

GlWindow::~GlWindow() {
    // The backend is released first, so its teardown runs while its window and context still
    // exist.
    backend.reset();
    if (window != nullptr) glfwDestroyWindow(window);
}

void CanvasTest::SetUp() {
    PLEXO_REQUIRE_GLFW();
    window_ = std::make_unique<GlWindow>(W, H);
    ASSERT_TRUE(window_->ok()) << "no OpenGL 3.3 core context";
    backend().beginFrame({W, H, 1.0f});
    ASSERT_TRUE(backend().ensureCanvas(W, H));
    backend().bindCanvas(W, H);
    // The scissor is switched off before the clear so that the whole canvas is cleared.
    backend().setScissor(core::render::ScissorMode::Off, {}, H);
    backend().clear({0, 0, 0, 0});
}

void CanvasTest::TearDown() { window_.reset(); }

std::vector<Rgba8> CanvasTest::readCanvas() {
    std::vector<unsigned char> raw(static_cast<std::size_t>(W) * H * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, backend().canvasFramebuffer());
    // An alignment of 1 keeps the rows tightly packed at W * 4 bytes, which the indexing below
    // assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    std::vector<Rgba8> out(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // GL returns the bottom row first, so output row y comes from GL row H - 1 - y; for
            // example, the top row y = 0 reads GL row 159.
            const unsigned char* p = &raw[(static_cast<std::size_t>(H - 1 - y) * W + x) * 4];
            out[static_cast<std::size_t>(y) * W + x] = {p[0], p[1], p[2], p[3]};
        }
    }
    return out;
}

// Reads back the whole canvas on every call, so loops over many pixels should call readCanvas once
// instead.
Rgba8 CanvasTest::pixel(int x, int y) { return readCanvas()[static_cast<std::size_t>(y) * W + x]; }

std::vector<core::render::ShapeVertex> quadVertices(const PixelRect& r) {
    const core::render::ShapeVertex tl{r.x, r.y, 1, r.x, r.y};
    const core::render::ShapeVertex tr{r.x + r.w, r.y, 1, r.x + r.w, r.y};
    const core::render::ShapeVertex br{r.x + r.w, r.y + r.h, 1, r.x + r.w, r.y + r.h};
    const core::render::ShapeVertex bl{r.x, r.y + r.h, 1, r.x, r.y + r.h};
    // Two triangles, tl-tr-br and tl-br-bl. The third field, 1, is the weight that the split-fill
    // test raises to 2.
    return {tl, tr, br, tl, br, bl};
}

core::render::RectDrawCommand fillCommand(const PixelRect& rect, const core::render::Color& color, float radius) {
    core::render::RectDrawCommand c;
    c.vertices = quadVertices(rect);
    c.color = color;
    c.rect = rect;
    c.radius = radius;
    c.opacity = 1.0f;
    return c;
}

std::vector<float> imageQuad(const PixelRect& r) {
    const float x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
    // Seven floats per vertex: x, y, 1, x and y again, then u and v, with (0, 0) at the quad's
    // top-left.
    return {x0, y0, 1, x0, y0, 0, 0,  x1, y0, 1, x1, y0, 1, 0,  x1, y1, 1, x1, y1, 1, 1,
            x0, y0, 1, x0, y0, 0, 0,  x1, y1, 1, x1, y1, 1, 1,  x0, y1, 1, x0, y1, 0, 1};
}

std::vector<float> textQuad(const PixelRect& r, float u0, float v0, float u1, float v1, bool colored) {
    const float c = colored ? 1.0f : 0.0f;
    const float x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
    // Five floats per vertex: x, y, u, v and the colored flag, which is 1 or 0.
    return {x0, y0, u0, v0, c,  x1, y0, u1, v0, c,  x1, y1, u1, v1, c,
            x0, y0, u0, v0, c,  x1, y1, u1, v1, c,  x0, y1, u0, v1, c};
}

}  // namespace plexo::testing
