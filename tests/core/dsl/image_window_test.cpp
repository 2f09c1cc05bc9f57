// Image nodes in a real OpenGL window (under Xvfb): what a node shows while its source changes, read
// back from the window's canvas.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/dsl/background_jobs.h"
#include "core/dsl/image_jobs_host.h"
#include "core/dsl/ui.h"
#include "core/render/current_backend.h"
#include "core/render/image_cache.h"
#include "core/render/image_primitive.h"
#include "tests/core/dsl/ui_harness.h"
#include "tests/core/render/opengl/gl_test_support.h"
#include "tests/support/http_server.h"
#include "tests/support/image_files.h"

namespace {

using namespace core::dsl;
using plexo::testing::HttpResponse;
using plexo::testing::box;
using plexo::testing::HttpServer;
using plexo::testing::Rgba8;

constexpr int kW = 240, kH = 120;
// The placeholder the nodes are drawn over, as a card's is.
constexpr Rgba8 kPlaceholder{128, 128, 128, 255};

std::string squareSvg(const Rgba8& c) {
    char fill[8];
    std::snprintf(fill, sizeof fill, "#%02x%02x%02x", c.r, c.g, c.b);
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" fill=")") + fill +
           R"("/></svg>)";
}

// One picture node (a catalogue card's preview) and one SVG node, each over the placeholder colour.
class ImageWindow : public ::testing::Test {
protected:
    void SetUp() override {
        PLEXO_REQUIRE_GLFW();
        window_ = std::make_unique<plexo::testing::GlWindow>(kW, kH);
        ASSERT_TRUE(window_->ok()) << "no OpenGL 3.3 core context";
        installImageJobs();
        core::render::image::clearImageCaches();
    }
    void TearDown() override {
        if (window_ && window_->ok()) {
            window_->backend->makeCurrent();
            core::render::CurrentBackendScope scope(window_->backend.get());
            ui_.release(ReleaseScope::Everything);
        }
        window_.reset();
        core::render::image::clearImageCaches();
    }

    // A frame as the main loop runs it: completions, update, paint.
    void frame() {
        drainCompletions();
        core::render::opengl::OpenGLRenderBackend& backend = *window_->backend;
        backend.makeCurrent();
        UpdateParams params;
        params.framebufferWidth = kW;
        params.framebufferHeight = kH;
        params.force = true;
        ui_.update(nullptr, params);
        backend.beginFrame({kW, kH, 1});
        core::render::CurrentBackendScope scope(&backend);
        ui_.paint({kW, kH, 1, {0, 0, 0, 1}});
    }

    Rgba8 pixel(int x, int y) {
        core::render::opengl::OpenGLRenderBackend& backend = *window_->backend;
        backend.makeCurrent();
        unsigned char p[4] = {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, backend.canvasFramebuffer());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, kH - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

    // Frames until `done` holds (at most ten seconds).
    template <class Done>
    bool framesUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Frames until no image job has finished for a while: a failing source has settled.
    void settle() {
        std::uint64_t seen = ~0ull;
        int quiet = 0;
        framesUntil([&] {
            const std::uint64_t revision = core::render::image::imageCacheRevision();
            quiet = revision == seen ? quiet + 1 : 0;
            seen = revision;
            return quiet > 50;
        });
    }

    Rgba8 picture() { return pixel(60, 60); }  // the middle of the picture node
    Rgba8 icon() { return pixel(182, 42); }    // the middle of the SVG node

    std::string imageSource_;
    std::string svgSource_;
    std::unique_ptr<plexo::testing::GlWindow> window_;
    Ui ui_{"t", [this](Ui& ui, const Screen& screen) {
               Node& bg = box(ui, "bg", {0, 0, screen.width, screen.height});
               bg.fillColor = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
               NodeBuilder{ui, bg}.children([&] {
                   box(ui, "picture", {10, 10, 100, 100}, NodeKind::Image).imageSource = imageSource_;
                   box(ui, "icon", {150, 10, 64, 64}, NodeKind::Svg).svgSource = svgSource_;
               });
           }};
};

TEST_F(ImageWindow, ANodeShowsItsOwnPictureOrThePlaceholderNeverAnEarlierOne) {
    const Rgba8 red{220, 20, 20, 255}, blue{20, 40, 220, 255};
    HttpServer server;
    const auto png = [](const Rgba8& c) {
        return plexo::testing::encodePng(16, 16, plexo::testing::solidRgba(16, 16, {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                                                                  static_cast<unsigned char>(c.b), 255}));
    };
    server.setRoute("/red.png", HttpResponse::withBody(200, png(red)));
    server.setRoute("/gone.png", HttpResponse::withBody(404, "not here"));
    server.setRoute("/blue.png", HttpResponse::withBody(200, png(blue)));
    core::render::opengl::OpenGLRenderBackend& backend = *window_->backend;

    // Colour A, then a source that answers 404: the placeholder, and nothing of A kept on the GPU.
    imageSource_ = server.url("/red.png");
    ASSERT_TRUE(framesUntil([&] { return plexo::testing::near(picture(), red); })) << picture();
    imageSource_ = server.url("/gone.png");
    settle();
    EXPECT_TRUE(plexo::testing::near(picture(), kPlaceholder)) << picture();
    EXPECT_EQ(core::render::image::sharedImageTextures(backend), 0) << "the node kept the texture of its old picture";
    // Then colour B.
    imageSource_ = server.url("/blue.png");
    ASSERT_TRUE(framesUntil([&] { return !plexo::testing::near(picture(), kPlaceholder); }));
    EXPECT_TRUE(plexo::testing::near(picture(), blue)) << picture();

    // Round after round, colour A, a source that fails, colour B: each new picture is decoded on this
    // thread right after the old one was freed, so it often lands at the old one's address. Its
    // node must draw B (or the placeholder while B is not there), never A.
    int reused = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const Rgba8 a{200, static_cast<unsigned char>(round * 6), 40, 255};
        const Rgba8 b{40, static_cast<unsigned char>(round * 6), 200, 255};
        svgSource_ = squareSvg(a);
        frame();
        ASSERT_TRUE(plexo::testing::near(icon(), a)) << icon();
        const void* aAddress = core::render::image::getSvgStringImage("svg", svgSource_, 64, core::render::image::RowOrder::TopDown).image.get();
        svgSource_ = "no/such/icon.svg";
        frame();
        EXPECT_TRUE(plexo::testing::near(icon(), kPlaceholder)) << icon();
        svgSource_ = squareSvg(b);
        frame();
        const Rgba8 shown = icon();
        EXPECT_FALSE(plexo::testing::near(shown, a)) << "the node drew an earlier picture: " << shown;
        EXPECT_TRUE(plexo::testing::near(shown, b)) << shown;
        reused += core::render::image::getSvgStringImage("svg", svgSource_, 64, core::render::image::RowOrder::TopDown).image.get() == aAddress;
    }
    RecordProperty("rounds_with_a_reused_address", reused);
}

}  // namespace
