#pragma once
// A real OpenGL window for pixel tests (run under Xvfb + Mesa). The window is hidden: everything is
// drawn into the backend's canvas and read back from there.

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/render/draw_records.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "tests/support/skip_policy.h"

namespace plexo::testing {

struct Rgba8 {
    int r = 0, g = 0, b = 0, a = 0;
};
std::ostream& operator<<(std::ostream& out, const Rgba8& p);

// True when every channel is within `tolerance` of the expected 0..255 value.
::testing::AssertionResult near(const Rgba8& actual, const Rgba8& expected, int tolerance = 6);

// GLFW for the whole test program, started once; false when it could not start.
bool ensureGlfw();
// The last GLFW error of this thread, for a failure message.
std::string glfwErrorText();

// Ends the test unless GLFW runs: skipped where the machine has no X display, failed where a display is
// there (then GLFW itself failed).
#define PLEXO_REQUIRE_GLFW()                                                                               \
    do {                                                                                                   \
        if (!::plexo::testing::xDisplayPresent())                                                          \
            GTEST_SKIP() << ::plexo::testing::lacks("display", "no X display (run under xvfb-run)");       \
        ASSERT_TRUE(::plexo::testing::ensureGlfw())                                                        \
            << "an X display answers, but GLFW did not start (" << ::plexo::testing::glfwErrorText() << ")"; \
    } while (false)

struct GlWindow {
    GLFWwindow* window = nullptr;
    std::unique_ptr<core::render::opengl::OpenGLRenderBackend> backend;

    GlWindow(int width, int height, bool visible = false);
    ~GlWindow();
    bool ok() const { return backend != nullptr; }
};

// A backend drawing into a W x H canvas cleared to transparent black.
class CanvasTest : public ::testing::Test {
protected:
    static constexpr int W = 200;
    static constexpr int H = 160;

    void SetUp() override;
    void TearDown() override;

    core::render::opengl::OpenGLRenderBackend& backend() { return *window_->backend; }
    std::vector<Rgba8> readCanvas();  // rows top to bottom
    Rgba8 pixel(int x, int y);        // top-left origin

    std::unique_ptr<GlWindow> window_;
};

// Six vertices of an axis-aligned quad, local position = screen position.
std::vector<core::render::ShapeVertex> quadVertices(const core::render::PixelRect& r);
// A shape command covering `rect` with a plain fill.
core::render::RectDrawCommand fillCommand(const core::render::PixelRect& rect, const core::render::Color& color,
                                          float radius = 0.0f);
// Image vertices for a quad with UVs 0..1, top-left of the texture at the top-left of the quad.
std::vector<float> imageQuad(const core::render::PixelRect& r);
// Text vertices for a quad sampling the atlas UV rectangle (u0, v0)-(u1, v1).
std::vector<float> textQuad(const core::render::PixelRect& r, float u0, float v0, float u1, float v1, bool colored);

}  // namespace plexo::testing
