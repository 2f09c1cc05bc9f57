#pragma once
// A compose function shown in a real window under Xvfb: the window, its OpenGL backend and a
// UiContent driven frame by frame the way the main loop drives them, and what the tests read back
// (the paints a stretch of frames made, the retained canvas's pixels).
//
// The main loop itself is not used: it terminates GLFW when it ends, which unloads the GL driver,
// and the allocations the driver made for our shaders and canvas blits would then be reported as
// leaks from code no suppression can name. Here GLFW stays up until the process ends.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gamepad.h"
#include "app/ui_content.h"
#include "app/window_state.h"
#include "core/dsl/paint_stats.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "tests/app/x11_helpers.h"
#include "tests/support/skip_policy.h"

namespace plexo::testing {

// Ends the test when its window did not start: skipped where no X server answers, failed where one
// does (then the backend, the GL context or the content failed).
#define PLEXO_REQUIRE_WINDOW(started)                                                                   \
    do {                                                                                                \
        if (!(started)) {                                                                               \
            if (!::plexo::testing::xDisplayPresent())                                                  \
                GTEST_SKIP() << ::plexo::testing::lacks("display", "no X display (run under xvfb-run)"); \
            FAIL() << "the X display answers, but the window, its OpenGL 3.3 context or its content did " \
                      "not start";                                                                      \
        }                                                                                               \
    } while (false)

struct CanvasPixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // rows top to bottom

    const unsigned char* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    int luminance(int x, int y) const {
        const unsigned char* p = at(x, y);
        return (p[0] * 30 + p[1] * 59 + p[2] * 11) / 100;
    }
    // As the window shows it (opaque).
    bool savePng(const char* path) const;
};

CanvasPixels readCanvas(core::render::RenderBackend* backend);

// Sum of the repainted pixels of `paints` (a full repaint counts the whole window), and of the
// draw calls and clears they made.
std::uint64_t dirtyPixels(const std::vector<core::dsl::PaintStats>& paints);
int drawCalls(const std::vector<core::dsl::PaintStats>& paints);

class UiCanvasTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 1440;
    static constexpr int kHeight = 900;

    void TearDown() override;

    // Opens a visible kWidth × kHeight window showing `options`' content and paints it; false
    // without a display.
    bool start(app::UiContentOptions options);
    // As start, but sized and scaled the way the window host does it for a window designed for
    // designWidth × designHeight on the current screen (app/window_geometry): frames run at the
    // window's UI scale and click maps logical frames to pixels.
    bool startFitted(app::UiContentOptions options, int designWidth, int designHeight, bool fullScreen = false);
    // Processes events and runs `count` frames of 1/60 s, painting those whose update reports a
    // change (the first one forced when `force`); returns their paints. `input` is what the loop
    // passes while a modal window is open (Withheld) or not.
    std::vector<core::dsl::PaintStats> frames(int count, bool force = false,
                                              app::InputMode input = app::InputMode::Enabled);
    // Runs frames (pausing a little between them, so background decodes progress) until every
    // node in `ids` shows a picture, at most ten seconds; returns the paints made meanwhile, or
    // nothing when some picture never arrived.
    std::optional<std::vector<core::dsl::PaintStats>> framesUntilImagesShow(const std::vector<std::string>& ids);

    // By node id: its text ("<absent>" when it is not built), whether it is built, and a real left
    // click at its centre (pointer moved, pressed, released, with frames between the steps).
    std::string textOf(const std::string& id);
    bool shown(const std::string& id);
    void click(const std::string& id);

    GLFWwindow* window() const { return window_; }
    app::UiContent& content() { return *content_; }
    core::dsl::Ui& ui() { return content_->ui(); }
    CanvasPixels readCanvas() { return plexo::testing::readCanvas(backend_.get()); }
    core::render::RenderBackend& backend() { return *backend_; }
    // The UI scale frames run at (1 for start).
    float scale() const { return scale_; }
    app::WindowState& windowState() { return state_; }

private:
    bool open(app::UiContentOptions options);

    GLFWwindow* window_ = nullptr;
    float scale_ = 1.0f;
    bool fitted_ = false;
    app::WindowState state_;
    app::GamepadNavigator gamepad_;
    double clock_ = 0;  // frames × 1/60 s: the gamepad's repeat timing
    std::unique_ptr<core::render::opengl::OpenGLRenderBackend> backend_;
    std::unique_ptr<app::UiContent> content_;
};

}  // namespace plexo::testing
