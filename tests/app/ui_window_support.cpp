/*
 * Helpers and a fixture that drive a real GLFW window through the OpenGL backend one frame at a
 * time, as the main loop does, and read back what was painted. start or startFitted creates the
 * window; open then creates the backend and the UiContent, attaches the content and runs three
 * frames, forcing the first. Each call to frames polls events, advances a fixed 60 Hz clock, feeds
 * the gamepad and drains job completions. It then updates the content, and paints and presents
 * only when the update asks for it. readCanvas copies the canvas framebuffer top row first, and
 * dirtyPixels and drawCalls add up the paint stats that frames returns.
 */
#include "tests/app/ui_window_support.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/window_callbacks.h"
#include "app/window_geometry.h"
#include "core/dsl/background_jobs.h"
#include "core/render/current_backend.h"
#include "tests/app/x11_input.h"
#include "tests/support/glfw_start.h"

namespace plexo::testing {

bool CanvasPixels::savePng(const char* path) const {
    // The window shows the colour channels only; translucent draws leave the canvas's alpha below
    // one, which an image viewer would blend with its own background.
    std::vector<unsigned char> opaque = rgba;
    // Starting at byte 3 and stepping by 4 touches only the alpha byte of each RGBA pixel.
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    return stbi_write_png(path, width, height, 4, opaque.data(), width * 4) != 0;
}

CanvasPixels readCanvas(core::render::RenderBackend* renderBackend) {
    CanvasPixels out;
    auto* backend = dynamic_cast<core::render::opengl::OpenGLRenderBackend*>(renderBackend);
    // Any other backend, or a backend with no canvas yet, gives an empty result with width 0;
    // tests check this with ASSERT_GT(width, 0).
    if (backend == nullptr || backend->canvasFramebuffer() == 0) return out;
    backend->makeCurrent();
    out.width = backend->canvasWidth();
    out.height = backend->canvasHeight();
    std::vector<unsigned char> raw(static_cast<std::size_t>(out.width) * out.height * 4);
    GLint previous = 0;
    // The previous read binding is saved and restored so the readback leaves the backend's
    // framebuffer state unchanged.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, backend->canvasFramebuffer());
    // An alignment of 1 packs rows tightly at width × 4 bytes, which matches the size of `raw`.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, out.width, out.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    out.rgba.resize(raw.size());
    const std::size_t row = static_cast<std::size_t>(out.width) * 4;
    for (int y = 0; y < out.height; ++y) {
        // OpenGL returns the bottom row first, so output row y comes from raw row height − 1 − y.
        // With a height of 1000, output row 0 is raw row 999.
        std::copy_n(&raw[static_cast<std::size_t>(out.height - 1 - y) * row], row, &out.rgba[static_cast<std::size_t>(y) * row]);
    }
    return out;
}

std::uint64_t dirtyPixels(const std::vector<core::dsl::PaintStats>& paints) {
    std::uint64_t sum = 0;
    // A full paint counts its whole area instead of its dirtyPixels: a 1600 × 1000 repaint adds
    // 1,600,000.
    for (const auto& p : paints) sum += p.full ? static_cast<std::uint64_t>(p.width) * p.height : p.dirtyPixels;
    return sum;
}

int drawCalls(const std::vector<core::dsl::PaintStats>& paints) {
    int sum = 0;
    // Clears count as draw calls too.
    for (const auto& p : paints) sum += p.rectDraws + p.polygonDraws + p.textDraws + p.imageDraws + p.clears;
    return sum;
}

// --- UiCanvasTest

bool UiCanvasTest::start(app::UiContentOptions options) {
    // Initialises again when another test's main loop terminated GLFW; it is never terminated here
    // (see the header).
    if (!startGlfw()) return false;
    // Hints are reset both before and after creation, so hints set elsewhere cannot reach this
    // window and these hints cannot reach the next one.
    glfwDefaultWindowHints();
    core::render::opengl::requestContextHints();
    window_ = glfwCreateWindow(kWidth, kHeight, "plexo ui test", nullptr, nullptr);
    glfwDefaultWindowHints();
    if (window_ == nullptr) return false;
    return open(std::move(options));
}

bool UiCanvasTest::startFitted(app::UiContentOptions options, int designWidth, int designHeight, bool fullScreen) {
    if (!startGlfw()) return false;
    glfwDefaultWindowHints();
    core::render::opengl::requestContextHints();
    // The window is created hidden so the initial geometry is applied before it is first shown.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(designWidth, designHeight, "plexo ui test", nullptr, nullptr);
    glfwDefaultWindowHints();
    if (window_ == nullptr) return false;
    fitted_ = true;
    state_ = app::WindowState{};
    app::applyInitialGeometry(window_, state_, designWidth, designHeight, designWidth, designHeight);
    glfwShowWindow(window_);
    app::installWindowCallbacks(window_, state_);
    if (fullScreen) app::setFullScreen(window_, state_, true);
    // One poll lets the size and full-screen requests take effect before maintainGeometry reads
    // them.
    glfwPollEvents();
    app::maintainGeometry(window_, state_, designWidth, designHeight);
    return open(std::move(options));
}

bool UiCanvasTest::open(app::UiContentOptions options) {
    backend_ = std::make_unique<core::render::opengl::OpenGLRenderBackend>(window_);
    if (!backend_->initialize()) return false;
    content_ = std::make_unique<app::UiContent>(std::move(options));
    if (!content_->attach(window_)) return false;
    // force applies only to the first of these frames (i == 0), which gives one full paint before
    // the test begins.
    frames(3, true);
    return true;
}

std::string UiCanvasTest::textOf(const std::string& id) {
    const core::dsl::Node* node = ui().find(id);
    // A missing node reads "<absent>", so tests can compare strings without a null check.
    return node != nullptr ? node->text : "<absent>";
}

bool UiCanvasTest::shown(const std::string& id) { return ui().find(id) != nullptr; }

void UiCanvasTest::click(const std::string& id) {
    const core::dsl::Node* node = ui().find(id);
    ASSERT_NE(node, nullptr) << id;
    // Node frames are in design units; multiplying by scale_ gives window pixels. A frame at x 100
    // with w 160 at scale 1.5 gives (100 + 80) × 1.5 = 270.
    warpPointer(window(), static_cast<int>((node->frame.x + node->frame.w / 2) * scale_),
                static_cast<int>((node->frame.y + node->frame.h / 2) * scale_));
    frames(2);
    sendButton(window(), kLeftButton, true);
    frames(1);
    sendButton(window(), kLeftButton, false);
    frames(2);
}

std::vector<core::dsl::PaintStats> UiCanvasTest::frames(int count, bool force, app::InputMode input) {
    std::vector<core::dsl::PaintStats> paints;
    for (int i = 0; i < count; ++i) {
        glfwPollEvents();
        // The clock advances a fixed 1/60 s per frame regardless of real time, so gamepad timing
        // is the same on every run.
        clock_ += 1.0 / 60;
        bool commanded = false;
        app::feedGamepad(window_, gamepad_, clock_, commanded);
        if (fitted_) {
            app::applyFullScreenRequest(window_, state_);
            app::maintainGeometry(window_, state_, state_.designWidth, state_.designHeight);
            scale_ = app::windowScale(window_);
        }
        // As the main loop: the gamepad read for the focused window (an injected state in tests:
        // app::setGamepadSource), then job completions; those that change page state force a rebuild.
        const bool rebuild = core::dsl::drainCompletions();
        int width = 0, height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        backend_->makeCurrent();
        app::FrameUpdate update;
        update.window = window_;
        update.dt = 1.0f / 60;
        update.framebufferWidth = width;
        update.framebufferHeight = height;
        update.scale = scale_;
        // A frame is forced on the first iteration when the caller asks, or whenever a drained
        // completion changed page state.
        update.force = (force && i == 0) || rebuild;
        update.input = input;
        // When the update reports nothing to paint, the frame records no stats; that is why a
        // quiet stretch returns an empty vector.
        if (!content_->update(update)) continue;
        backend_->beginFrame({width, height, scale_});
        {
            // Paint runs with this backend set as the current render backend, and the scope ends
            // that before present.
            core::render::CurrentBackendScope scope(backend_.get());
            content_->paint({width, height, scale_, {0.05f, 0.05f, 0.08f, 1}});
        }
        backend_->present();
        paints.push_back(core::dsl::lastPaintStats());
    }
    return paints;
}

// Runs one frame at a time for up to 10 seconds and keeps every paint made. It returns nullopt if
// any listed node still has no image when time runs out.
std::optional<std::vector<core::dsl::PaintStats>> UiCanvasTest::framesUntilImagesShow(const std::vector<std::string>& ids) {
    std::vector<core::dsl::PaintStats> paints;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (core::dsl::PaintStats& p : frames(1)) paints.push_back(p);
        bool all = true;
        for (const std::string& id : ids) {
            auto it = ui().retained.nodes.find(id);
            all = all && it != ui().retained.nodes.end() && it->second.image && it->second.image->primitive.hasImage();
        }
        if (all) return paints;
        // Sleeping 3 ms between frames gives background image jobs time to complete.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return std::nullopt;
}

void UiCanvasTest::TearDown() {
    // Detach comes first. The content is then released while the backend's context is current and
    // the backend is set as current, before the canvas, the backend and the window are freed in
    // that order.
    if (content_ && window_ != nullptr) content_->detach(window_);
    if (content_ && backend_) {
        backend_->makeCurrent();
        core::render::CurrentBackendScope scope(backend_.get());
        content_->release();
    }
    content_.reset();
    if (backend_) backend_->releaseCanvas();
    backend_.reset();
    if (window_ != nullptr) glfwDestroyWindow(window_);
    window_ = nullptr;
    fitted_ = false;
    scale_ = 1.0f;
}

}  // namespace plexo::testing
