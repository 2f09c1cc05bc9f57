// Text drawn for real: a hidden GLFW window with the OpenGL backend (Xvfb + Mesa), the text primitive
// drawing into the backend's canvas, and the pixels read back.

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/render/current_backend.h"
#include "core/render/font_resolution.h"
#include "core/render/glyph_atlas.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "core/render/text_primitive.h"
#include "tests/core/render/font_packages.h"
#include "tests/support/glfw_start.h"
#include "tests/support/skip_policy.h"

namespace {

using namespace core::render;

// darkGray needs every channel below 140 and the channels within 20 of each other, as gray text
// ink is; colourful needs a spread above 60 between the channels.
struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
    bool darkGray() const { return std::max({r, g, b}) < 140 && std::max({r, g, b}) - std::min({r, g, b}) < 20; }
    bool colourful() const { return std::max({r, g, b}) - std::min({r, g, b}) > 60; }
};

class TextDrawing : public ::testing::Test {
protected:
    static constexpr int W = 360;
    static constexpr int H = 100;

    // Missing font packages or a missing X display skip the test; once they exist, an unresolved
    // font file, a failed GLFW start or a missing window is a failure. The canvas is cleared to
    // opaque white so any ink shows as non-white.
    void SetUp() override {
        setFontOverrides("", "");
        if (!plexo::testing::fontPackageInstalled(plexo::testing::kCjkFontPackageFile) ||
            !plexo::testing::fontPackageInstalled(plexo::testing::kEmojiFontPackageFile)) {
            GTEST_SKIP() << plexo::testing::lacks("fonts", "fonts-noto-cjk or fonts-noto-color-emoji is not installed");
        }
        ASSERT_FALSE(systemFontFile(SystemFont::ChineseSans).empty());
        ASSERT_FALSE(systemFontFile(SystemFont::ColorEmoji).empty());
        // GLFW is left running until exit: glfwTerminate unloads the Mesa driver, whose allocations then
        // show up as leaks nobody can suppress (the library is gone when they are reported).
        if (!plexo::testing::xDisplayPresent())
            GTEST_SKIP() << plexo::testing::lacks("display", "no X display (run under xvfb-run)");
        // Being static, startGlfw runs once for the whole test binary and later tests reuse its
        // result.
        static const bool glfw = plexo::testing::startGlfw();
        ASSERT_TRUE(glfw) << "an X display answers, but GLFW did not start";
        glfwDefaultWindowHints();
        opengl::requestContextHints();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window_ = glfwCreateWindow(W, H, "text test", nullptr, nullptr);
        // Resetting the hints after creation keeps the hidden-window and context hints from
        // reaching windows created elsewhere.
        glfwDefaultWindowHints();
        ASSERT_NE(window_, nullptr) << "no OpenGL 3.3 core context";
        backend_ = std::make_unique<opengl::OpenGLRenderBackend>(window_);
        ASSERT_TRUE(backend_->initialize());
        backend_->beginFrame({W, H, 1.0f});
        ASSERT_TRUE(backend_->ensureCanvas(W, H));
        backend_->bindCanvas(W, H);
        backend_->setScissor(ScissorMode::Off, {}, H);
        backend_->clear({1.0f, 1.0f, 1.0f, 1.0f});
    }

    void TearDown() override {
        // The backend is released before the window it was created on is destroyed.
        backend_.reset();
        if (window_ != nullptr) glfwDestroyWindow(window_);
    }

    // Reads the canvas framebuffer rather than the window, with pack alignment 1 so rows are
    // packed tightly. GL returns rows from the bottom up, so row y of the result comes from GL row
    // H − 1 − y, giving the top-down coordinates the glyph quads use.
    std::vector<Pixel> readCanvas() {
        std::vector<unsigned char> raw(static_cast<std::size_t>(W) * H * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, backend_->canvasFramebuffer());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
        std::vector<Pixel> out(static_cast<std::size_t>(W) * H);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const unsigned char* p = &raw[(static_cast<std::size_t>(H - 1 - y) * W + x) * 4];
                out[static_cast<std::size_t>(y) * W + x] = {p[0], p[1], p[2], p[3]};
            }
        }
        return out;
    }

    struct Count {
        int dark = 0;
        int colour = 0;
    };
    // Pixel kinds inside a glyph quad (framebuffer rectangle).
    static Count countIn(const std::vector<Pixel>& canvas, const GlyphQuad& q, float left, float top) {
        // Quad coordinates are relative to the text position, so left and top are added; the
        // rectangle is truncated to whole pixels and clipped to the canvas.
        Count c;
        const int x0 = std::max(0, static_cast<int>(left + q.x)), x1 = std::min(W, static_cast<int>(left + q.x + q.w));
        const int y0 = std::max(0, static_cast<int>(top + q.y)), y1 = std::min(H, static_cast<int>(top + q.y + q.h));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const Pixel& p = canvas[static_cast<std::size_t>(y) * W + x];
                c.dark += p.darkGray();
                c.colour += p.colourful();
            }
        }
        return c;
    }

    GLFWwindow* window_ = nullptr;
    std::unique_ptr<opengl::OpenGLRenderBackend> backend_;
};

// Eight quads are expected for ten characters, so the two spaces produce none. Each glyph but the
// last needs more than 10 dark-gray pixels and no colourful ones; the last comes from the colour
// atlas with more than 100 colourful pixels.
TEST_F(TextDrawing, LatinAndChineseAreDarkGrayAndTheEmojiIsColoured) {
    TextPrimitive text;
    text.setText("Plexo 模组 \U0001F44D");
    text.setFontSize(40.0f);
    text.setPosition(10.0f, 20.0f);
    text.setColor(Color{0.2f, 0.2f, 0.2f, 1.0f});
    {
        CurrentBackendScope scope(backend_.get());
        text.draw(W, H);
    }
    const std::vector<Pixel> canvas = readCanvas();

    const auto& quads = text.block().lines.at(0).quads;
    ASSERT_EQ(quads.size(), 8u);  // P l e x o 模 组 👍
    for (std::size_t i = 0; i < quads.size(); ++i) {
        const Count c = countIn(canvas, quads[i], 10.0f, 20.0f);
        if (i + 1 < quads.size()) {
            EXPECT_GT(c.dark, 10) << "glyph " << i << " has no dark gray ink";
            EXPECT_EQ(c.colour, 0) << "glyph " << i << " shows colour";
        } else {
            EXPECT_EQ(quads[i].atlas, AtlasKind::Color);
            EXPECT_GT(c.colour, 100) << "the emoji is not coloured";
        }
    }
    // Nothing is drawn outside the text: the right end of the canvas stays white.
    const Pixel corner = canvas[static_cast<std::size_t>(H - 2) * W + (W - 2)];
    EXPECT_GE(std::min({corner.r, corner.g, corner.b}), 250);
}

// Three draws that must leave the white canvas untouched: one with no current backend, one with a
// framebuffer width of 0, and one whose font family does not resolve.
TEST_F(TextDrawing, NothingIsDrawnWithoutABackendOrFont) {
    TextPrimitive text;
    text.setText("模组");
    text.setFontSize(40.0f);
    text.setColor(Color{0.0f, 0.0f, 0.0f, 1.0f});
    text.draw(W, H);  // no current backend
    {
        CurrentBackendScope scope(backend_.get());
        text.draw(0, H);  // no framebuffer
        TextPrimitive missing;
        missing.setFontFamily("missing-font.ttf");
        missing.setText("模组");
        missing.draw(W, H);
    }
    for (const Pixel& p : readCanvas()) {
        ASSERT_GE(std::min({p.r, p.g, p.b}), 250);
    }
}

}  // namespace
