#include "tests/app/ui_window_support.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stb_image_write.h>

#include "core/render/opengl/opengl_render_backend.h"

namespace plexo::testing {

bool CanvasPixels::savePng(const char* path) const {
    // The window shows the colour channels only; translucent draws leave the canvas's alpha below
    // one, which an image viewer would blend with its own background.
    std::vector<unsigned char> opaque = rgba;
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    return stbi_write_png(path, width, height, 4, opaque.data(), width * 4) != 0;
}

bool UiWindowTest::start(app::UiContentOptions options) {
    app::MainLoopOptions loopOptions;
    loopOptions.mainContent = [this, options]() -> std::unique_ptr<app::WindowContent> {
        auto content = std::make_unique<app::UiContent>(options);
        content_ = content.get();
        return content;
    };
    // Passes never block: every wait finds an event.
    loopOptions.beforeIdleWait = [] { glfwPostEmptyEvent(); };
    loop_ = std::make_unique<app::MainLoop>(std::move(loopOptions));
    if (!loop_->start()) {
        loop_.reset();
        return false;
    }
    passes(4);
    return true;
}

std::vector<core::dsl::PaintStats> UiWindowTest::passes(int count) {
    std::vector<core::dsl::PaintStats> paints;
    for (int i = 0; i < count; ++i) {
        core::dsl::publishPaintStats({});
        EXPECT_TRUE(loop_->runPass()) << "the loop ended at pass " << i;
        if (core::dsl::lastPaintStats().valid) paints.push_back(core::dsl::lastPaintStats());
    }
    return paints;
}

CanvasPixels UiWindowTest::readCanvas() {
    CanvasPixels out;
    auto* backend = dynamic_cast<core::render::opengl::OpenGLRenderBackend*>(loop_->backend());
    if (backend == nullptr || backend->canvasFramebuffer() == 0) return out;
    backend->makeCurrent();
    out.width = backend->canvasWidth();
    out.height = backend->canvasHeight();
    std::vector<unsigned char> raw(static_cast<std::size_t>(out.width) * out.height * 4);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, backend->canvasFramebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, out.width, out.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    out.rgba.resize(raw.size());
    const std::size_t row = static_cast<std::size_t>(out.width) * 4;
    for (int y = 0; y < out.height; ++y) {
        std::copy_n(&raw[static_cast<std::size_t>(out.height - 1 - y) * row], row, &out.rgba[static_cast<std::size_t>(y) * row]);
    }
    return out;
}

std::uint64_t dirtyPixels(const std::vector<core::dsl::PaintStats>& paints) {
    std::uint64_t sum = 0;
    for (const auto& p : paints) sum += p.full ? static_cast<std::uint64_t>(p.width) * p.height : p.dirtyPixels;
    return sum;
}

int drawCalls(const std::vector<core::dsl::PaintStats>& paints) {
    int sum = 0;
    for (const auto& p : paints) sum += p.rectDraws + p.polygonDraws + p.textDraws + p.imageDraws + p.clears;
    return sum;
}

}  // namespace plexo::testing
